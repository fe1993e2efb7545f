/*
 * Turns scatter rules into filled generators. Masks are loaded first into a map keyed by file
 * path, and ScatterSet::Make then looks them up there while it groups the rules by target object
 * and builds a scatterer for each group. FillByRules drives this for a scene: it picks the entries
 * that ask to be filled, builds the set, and runs the fills by priority. Failures return false
 * with a line in `error`, while a density capped by spacing only adds a note.
 */
#include "SceneScatter.h"

#include <algorithm>
#include <sstream>

#include "CollisionObject.h"
#include "Mask.h"
#include "SceneFile.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"

namespace scene {

bool LoadScatterMasks(const std::vector<scatter::Rules>& rules, ScatterMasks* masks, std::string* error) {
    for (const scatter::Rules& r : rules) {
        // Rules that share a mask file share one loaded mask. On a failed load, the masks read
        // before it stay in the map.
        if (r.maskFile.empty() || masks->count(r.maskFile)) continue;
        std::shared_ptr<const scatter::Mask> mask = scatter::Mask::Load(r.maskFile, error);
        if (!mask) return false;
        (*masks)[r.maskFile] = mask;
    }
    return true;
}

bool ScatterSet::Make(HostSession& session, const std::vector<scatter::Rules>& rules, const ScatterMasks& masks,
                      std::string* error) {
    // A vector rather than a map keyed by pointer, so scatterers follow the order in which the
    // rules first reach each target, not memory addresses.
    std::vector<std::pair<CollisionObject*, std::vector<scatter::Layer>>> byTarget;
    for (const scatter::Rules& r : rules) {
        Obn_DX8_NatureGenerator* generator = nullptr;
        for (Obn_DX8_NatureGenerator* g : session.Generators()) {
            // There is no break, so the last generator wins if two carry the same channel name.
            if (r.generator == g->GetChannelName()) generator = g;
        }
        if (!generator) {
            *error = "the project has no generator named \"" + r.generator + "\"";
            return false;
        }
        auto* target = dynamic_cast<CollisionObject*>(generator->GetChildFromLinkPosition(kTargetLink, 0));
        if (!target) {
            *error = "generator \"" + r.generator + "\" has no target collision object to scatter on";
            return false;
        }
        scatter::Layer layer;
        layer.generator = generator;
        layer.rules = r;
        // The mask must already be in `masks`: at() throws for a path that was not loaded.
        if (!r.maskFile.empty()) layer.mask = masks.at(r.maskFile);
        auto group = std::find_if(byTarget.begin(), byTarget.end(), [&](const auto& g) { return g.first == target; });
        if (group == byTarget.end()) group = byTarget.insert(byTarget.end(), {target, {}});
        group->second.push_back(std::move(layer));
    }
    for (auto& [target, layers] : byTarget) {
        auto scatterer = std::make_unique<scatter::Scatterer>(*target, std::move(layers));
        if (!scatterer->Problem().empty()) {
            *error = scatterer->Problem();
            return false;
        }
        // Scatterers are appended, so a second Make adds to the first, and a failure keeps those
        // already built.
        m_scatterers.push_back(std::move(scatterer));
    }
    return true;
}

scatter::Scatterer* ScatterSet::Find(const std::string& generator, int* layer) const {
    for (const auto& s : m_scatterers) {
        // `layer` is written only on a match; a negative index means this scatterer does not hold
        // the generator.
        if (const int at = s->FindLayer(generator); at >= 0) {
            *layer = at;
            return s.get();
        }
    }
    return nullptr;
}

std::string SpacingCapsDensity(const scatter::Rules& rules) {
    const float highest = scatter::HighestDensityForSpacing(rules.spacing);
    // With a highest density of 4, a request for 4 gives no text and a request for 5 gives the
    // warning.
    if (rules.density <= highest) return {};
    std::ostringstream s;
    s << "\"" << rules.generator << "\" asks for " << rules.density << " items per square unit, but its spacing "
      << rules.spacing << " allows at most " << highest << "; it is filled as densely as the spacing allows";
    return s.str();
}

std::vector<scatter::Rules> SceneScatterRules(const SceneDescription& scene) {
    std::vector<scatter::Rules> rules;
    for (const GeneratorEntry& g : scene.generators) {
        if (g.scatter) rules.push_back(g.scatter->rules);
    }
    return rules;
}

bool FillByRules(HostSession& session, const SceneDescription& scene, const ScatterMasks& masks, SceneNotes* notes,
                 std::string* error) {
    std::vector<const GeneratorEntry*> filled;
    for (const GeneratorEntry& g : scene.generators) {
        if (g.scatter && g.scatter->fill) filled.push_back(&g);
    }
    // Returning here means that rules are not checked against the session when nothing is to be
    // filled.
    if (filled.empty()) return true;
    ScatterSet set;
    // The set takes in all the scene's rules, so layers that are not filled still belong to their
    // target's scatterer.
    if (!set.Make(session, SceneScatterRules(scene), masks, error)) return false;
    std::stable_sort(filled.begin(), filled.end(), [](const GeneratorEntry* a, const GeneratorEntry* b) {
        return a->scatter->rules.priority > b->scatter->rules.priority;
    });
    for (const GeneratorEntry* g : filled) {
        int layer = 0;
        scatter::Scatterer* scatterer = set.Find(g->name, &layer);
        // Fills take effect one by one: if a later one fails, the earlier ones are not undone
        // here.
        const scatter::Outcome outcome = scatterer->Fill(layer, scatter::Region::Whole());
        if (!outcome.problem.empty()) {
            *error = g->scatter->where + ": " + outcome.problem;
            return false;
        }
        if (!notes) continue;
        if (std::string capped = SpacingCapsDensity(g->scatter->rules); !capped.empty())
            notes->lines.push_back(g->scatter->where + ": " + capped);
    }
    return true;
}

}  // namespace scene
