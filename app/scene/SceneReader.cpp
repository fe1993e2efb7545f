// Reading scene files: sections (the schema check and its messages are SchemaReading's)
//   [Conversion]    the checked document as a SceneDescription, each entry with its place
//   [Names]         names unique, references to entries that exist and are of the right kind
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "InputFile.h"
#include "JsonLines.h"
#include "ScatterFile.h"
#include "SceneFile.h"
#include "SchemaReading.h"

namespace scene {

using Json = nlohmann::json;

// Takes the schema by the same name that ReadSceneText passes to CheckAgainst. If one of the two
// names changes, the other must change with it, or the text handed out is no longer the one that
// files are checked against.
const std::string& SceneSchemaText() { return PublishedSchemaText("scene.schema.json"); }

namespace {

// ---------------------------------------------------------------------------------------------
// [Conversion]

D3DXVECTOR3 Vector(const Json& value) {
    // Needs an array of at least three numbers: operator[] on a const array checks no bounds, so
    // the schema check has to come first.
    return D3DXVECTOR3(value[0].get<float>(), value[1].get<float>(), value[2].get<float>());
}

// Reads the sections of a document that follows the schema.
class Converter {
public:
    // Keeps a reference to `places`, so the checked document must outlive the converter; the
    // folder is copied.
    Converter(const CheckedJson& places, const std::string& folder) : m_places(places), m_folder(folder) {}

    // The sections may stand in any order in the file, since each is looked up by its key. Nothing
    // is looked up across entries here: references are stored as names with their places, and
    // CheckNames resolves them once everything has been read.
    void Read(const Json& document, SceneDescription* scene) {
        ForEach(document, "meshes",
                [&](const Json& m, const std::string& at) { scene->meshes.push_back(Mesh(m, at)); });
        ForEach(document, "collision_objects", [&](const Json& c, const std::string& at) {
            scene->collisionObjects.push_back({c["name"], Where(at), Ref(c, at, "mesh")});
        });
        ForEach(document, "values", [&](const Json& v, const std::string& at) {
            scene->values.push_back({v["name"], Where(at), v["value"].get<float>()});
        });
        ForEach(document, "envelopes", [&](const Json& e, const std::string& at) {
            EnvelopeEntry envelope{e["name"], Where(at), {}};
            // A key is a pair [position, value], so [10, 0.5] becomes position 10 with value 0.5.
            // The order of the file is kept; nothing is sorted here.
            for (const Json& key : e["keys"]) envelope.keys.push_back({key[0].get<float>(), key[1].get<float>()});
            scene->envelopes.push_back(envelope);
        });
        ForEach(document, "shaders", [&](const Json& s, const std::string& at) {
            scene->shaders.push_back({s["name"], Where(at), Ref(s, at, "mesh"), s.value("instancing", true)});
        });
        ForEach(document, "generators", [&](const Json& g, const std::string& at) {
            // The size before the push is the place the new generator will take. Levels records
            // it, so that NameMadeLevels can find the generator again.
            scene->generators.push_back(Generator(g, at, scene->generators.size()));
        });
        // Has to come last: it needs the names of all sections to avoid clashes, and the
        // generators already in the list to write the names into their lods.
        NameMadeLevels(scene);
    }

private:
    // Calls `read` with each element and its JSON pointer, so the third mesh comes with
    // "/meshes/2". The entry readers append their keys to that pointer to find the place of a
    // single value. A section that is absent counts as empty.
    template <class F>
    void ForEach(const Json& document, const char* section, F read) {
        auto it = document.find(section);
        if (it == document.end()) return;
        for (size_t i = 0; i < it->size(); ++i) read((*it)[i], std::string("/") + section + "/" + std::to_string(i));
    }
    std::string Where(const std::string& pointer) const { return m_places.At(pointer); }
    // The key must be present, since operator[] on a const object does not cope with a missing
    // one. Optional keys are tested by the callers beforehand.
    NameRef Ref(const Json& object, const std::string& at, const char* key) const {
        return {object[key].get<std::string>(), Where(at + "/" + key)};
    }
    // An absent list gives no references. Each reference has the place of its own element, so a
    // message points at the one wrong name and not at the whole list.
    std::vector<NameRef> Refs(const Json& object, const std::string& at, const char* key) const {
        std::vector<NameRef> refs;
        auto it = object.find(key);
        if (it == object.end()) return refs;
        for (size_t i = 0; i < it->size(); ++i)
            refs.push_back({(*it)[i].get<std::string>(), Where(at + "/" + key + "/" + std::to_string(i))});
        return refs;
    }

    // A generator's levels of detail: names as they are, levels to be made as entries with their
    // names still to be given (NameMadeLevels).
    std::vector<NameRef> Levels(const Json& g, const std::string& at, size_t generator) {
        std::vector<NameRef> refs;
        auto it = g.find("lods");
        if (it == g.end()) return refs;
        for (size_t i = 0; i < it->size(); ++i) {
            const Json& item = (*it)[i];
            const std::string where = Where(at + "/lods/" + std::to_string(i));
            // A level to be made gets its slot too, with an empty name for now. That keeps the
            // positions in `refs` equal to those in the file, and NameMadeLevels relies on this
            // when it fills in the name by position.
            refs.push_back({item.is_string() ? item.get<std::string>() : std::string(), where});
            if (item.is_string()) continue;
            MeshEntry level;
            level.kind = MeshEntry::Kind::Level;
            level.where = where;
            level.levelOf = g["source"];
            // A bare number is a ratio: 0.5 reads as ratio 0.5, error 0. An object may give either
            // or both: {"error": 0.02} reads as ratio 0, error 0.02. Zero stands for "not given",
            // and CheckNames refuses a level where neither is above zero.
            level.level.ratio = item.is_number() ? item.get<float>() : item.value("ratio", 0.0f);
            level.level.error = item.is_object() ? item.value("error", 0.0f) : 0.0f;
            m_levels.push_back({std::move(level), generator, i});
        }
        return refs;
    }

    // Names the levels to be made "SOURCE LOD N" (N their place in the generator's list), or with
    // a number after it where a name is taken, and adds them after the scene's meshes. Two
    // generators asking for the same level of the same source share one mesh.
    void NameMadeLevels(SceneDescription* scene) {
        // Names are unique across all kinds, not just among meshes, so a made level must avoid the
        // name of a shader or a value too. Names that the file itself uses twice merge in this set
        // without a message; CheckNames reports them later.
        std::set<std::string> taken;
        auto takeAll = [&](const auto& list) {
            for (const auto& entry : list) taken.insert(entry.name);
        };
        takeAll(scene->meshes);
        takeAll(scene->collisionObjects);
        takeAll(scene->values);
        takeAll(scene->envelopes);
        takeAll(scene->shaders);
        takeAll(scene->generators);
        taken.insert("Paint gate");
        // Only meshes appended from here on are candidates for sharing; those the file lists
        // itself are left out of the search.
        const size_t firstMade = scene->meshes.size();
        for (PendingLevel& pending : m_levels) {
            MeshEntry& level = pending.entry;
            std::string name;
            for (size_t m = firstMade; m < scene->meshes.size() && name.empty(); ++m) {
                const MeshEntry& made = scene->meshes[m];
                // Comparing the floats exactly is enough, because equal numbers in the file
                // convert to equal floats. A level written 0.5 and one written {"ratio": 0.5}
                // therefore share a mesh.
                if (made.levelOf == level.levelOf && made.level.ratio == level.level.ratio &&
                    made.level.error == level.level.error)
                    name = made.name;
            }
            if (name.empty()) {
                // Position counts the whole list, named levels included. For source "Pine" with
                // lods ["Pine low", 0.25], the made level is at index 1 and becomes "Pine LOD 2";
                // if that is taken, "Pine LOD 2 (2)", then "Pine LOD 2 (3)".
                const std::string base = level.levelOf + " LOD " + std::to_string(pending.position + 1);
                name = base;
                for (int n = 2; taken.count(name); ++n) name = base + " (" + std::to_string(n) + ")";
                taken.insert(name);
                level.name = name;
                // Appending puts the level behind every mesh listed in the file, so a source mesh
                // comes before the level made from it.
                scene->meshes.push_back(level);
            }
            // Done for shared levels as well, which take the name of the first one made. If one
            // generator asks for the same level twice, as in [0.5, 0.5], both slots get the same
            // name and NoneTwice refuses the list.
            scene->generators[pending.generator].lods[pending.position].name = name;
        }
    }

    MeshEntry Mesh(const Json& m, const std::string& at) const {
        MeshEntry mesh;
        mesh.name = m["name"];
        mesh.where = Where(at);
        // A mesh has either "file" or "generate"; without the first, the second is read
        // unconditionally and must be there.
        if (m.contains("file")) {
            mesh.kind = MeshEntry::Kind::File;
            // The path is joined and tidied as text only, without touching the disk: folder
            // "scenes" and file "../models/a.obj" give "models/a.obj", in the platform's
            // separators. An absolute path ignores the folder.
            const std::filesystem::path file = m["file"].get<std::string>();
            mesh.file =
                (file.is_absolute() ? file : std::filesystem::path(m_folder) / file).lexically_normal().string();
            mesh.fileWhere = Where(at + "/file");
        } else {
            // Any word other than the three tested ends up as a grass tuft. A new kind in the
            // schema needs its own branch here, or it would silently be read as one.
            const std::string kind = m["generate"];
            mesh.kind = kind == "terrain" ? MeshEntry::Kind::Terrain
                        : kind == "tree"  ? MeshEntry::Kind::Tree
                        : kind == "rock"  ? MeshEntry::Kind::Rock
                                          : MeshEntry::Kind::GrassTuft;
        }
        // The entry's own initial values serve as defaults, so they are set in one place, in
        // MeshEntry. These keys are read whatever the kind of the mesh.
        mesh.terrainSize = m.value("size", mesh.terrainSize);
        mesh.terrainResolution = m.value("resolution", mesh.terrainResolution);
        mesh.treeLevel = m.value("level", mesh.treeLevel);
        mesh.transform.unitScale = m.value("unit_scale", 1.0f);
        mesh.flipWinding = m.value("flip_winding", false);
        if (auto c = m.find("colour"); c != m.end()) {
            // Starts as opaque white, so a colour of three numbers keeps alpha 1. The array has
            // room for four; the schema must not let more through.
            std::array<float, 4> colour{1, 1, 1, 1};
            for (size_t i = 0; i < c->size(); ++i) colour[i] = (*c)[i].get<float>();
            mesh.colour = colour;
        }
        if (auto t = m.find("texture"); t != m.end()) {
            const std::filesystem::path file = t->get<std::string>();
            mesh.texture =
                (file.is_absolute() ? file : std::filesystem::path(m_folder) / file).lexically_normal().string();
            mesh.textureWhere = Where(at + "/texture");
        }
        // Without the key, `alpha` stays empty and does not count towards HasOwnMaterial. An
        // explicit "opaque" does count, so the two cases are not the same.
        if (auto a = m.find("alpha"); a != m.end()) {
            const std::string mode = *a;
            mesh.alpha = mode == "mask"    ? MaterialAlpha::Mask
                         : mode == "blend" ? MaterialAlpha::Blend
                                           : MaterialAlpha::Opaque;
        }
        mesh.alphaCutoff = m.value("alpha_cutoff", 0.5f);
        // Parts that are not given keep their identity values, so a mesh with no transform and a
        // unit scale of 1 has nothing applied to it.
        if (auto t = m.find("transform"); t != m.end()) {
            if (t->contains("scale")) mesh.transform.scale = Vector((*t)["scale"]);
            if (t->contains("rotation")) mesh.transform.rotationDegrees = Vector((*t)["rotation"]);
            if (t->contains("translation")) mesh.transform.translation = Vector((*t)["translation"]);
        }
        return mesh;
    }

    GeneratorEntry Generator(const Json& g, const std::string& at, size_t index) {
        GeneratorEntry generator;
        generator.name = g["name"];
        generator.where = Where(at);
        generator.source = Ref(g, at, "source");
        // Not a plain list of references like the targets: this call also adds to m_levels, which
        // is why this method is not const.
        generator.lods = Levels(g, at, index);
        generator.targets = Refs(g, at, "targets");
        if (auto links = g.find("links"); links != g.end()) {
            // In the order of the generator's links, whatever the order of the keys.
            for (const NamedLink& link : NamedLinks()) {
                if (links->contains(link.name))
                    generator.links.push_back({link.name, Ref(*links, at + "/links", link.name)});
            }
        }
        if (auto s = g.find("settings"); s != g.end()) {
            GeneratorSettings& out = generator.settings;
            // A missing key leaves the field empty, which keeps the generator's default. For the
            // flags, an explicit false is therefore different from leaving the key out.
            auto number = [&](const char* key, std::optional<float>* field) {
                if (s->contains(key)) *field = (*s)[key].get<float>();
            };
            auto flag = [&](const char* key, std::optional<bool>* field) {
                if (s->contains(key)) *field = (*s)[key].get<bool>();
            };
            number("culling_distance", &out.cullingDistance);
            number("fading_distance", &out.fadingDistance);
            number("no_cull_distance", &out.noCullDistance);
            number("sizing_value", &out.sizingValue);
            if (s->contains("object_type")) out.objectType = (*s)["object_type"].get<uint32_t>();
            flag("facing", &out.facing);
            flag("limit_axis", &out.limitAxis);
            flag("use_world_matrix", &out.useWorldMatrix);
            flag("disable_viewport_culling", &out.disableViewportCulling);
            flag("show_all", &out.showAll);
            // Filled whenever there are settings, even without "show_all". Whether the key was
            // given is told by `showAll`, not by this text.
            generator.showAllWhere = Where(at + "/settings/show_all");
        }
        if (auto p = g.find("paint"); p != g.end()) {
            generator.paint = ReadPaintSettings(*p);
            generator.paintWhere = Where(at + "/paint");
        }
        if (auto rules = g.find("scatter"); rules != g.end()) generator.scatter = Scatter(*rules, generator.name, at);
        return generator;
    }

    // The schema has checked each key; the scatter library checks the rules as a whole.
    ScatterEntry Scatter(const Json& object, const std::string& generator, const std::string& at) const {
        ScatterEntry entry;
        entry.where = Where(at + "/scatter");
        entry.fill = object.value("fill", false);
        // "fill" belongs to the scene entry and is not a rule, so it is taken out of a copy before
        // the rest goes to the scatter library as text.
        Json rules = object;
        rules.erase("fill");
        // The result is not acted on here. What is wrong stays in `problem`, and CheckScatterRules
        // reports it after the names have been checked, putting the place of the "scatter" key in
        // front.
        scatter::ReadRules(rules.dump(), generator, m_folder, &entry.rules, &entry.problem);
        return entry;
    }

    // Places are kept as indices because the generator is not in the scene's list yet when its
    // levels are read, and that list may move in memory as it grows.
    struct PendingLevel {
        MeshEntry entry;
        size_t generator;  // the generator's place in the scene's list
        size_t position;   // the level's place in the generator's lods
    };

    const CheckedJson& m_places;
    std::string m_folder;
    // Filled by Levels and read by NameMadeLevels, but not emptied afterwards, so a converter
    // serves for one Read.
    std::vector<PendingLevel> m_levels;
};

// ---------------------------------------------------------------------------------------------
// [Names]

enum class Kind { Mesh, Collision, Value, Envelope, Shader, Generator };

const char* KindWords(Kind kind) {
    switch (kind) {
        case Kind::Mesh:
            return "mesh";
        case Kind::Collision:
            return "collision object";
        case Kind::Value:
            return "value channel";
        case Kind::Envelope:
            return "envelope";
        case Kind::Shader:
            return "shader";
        case Kind::Generator:
            return "generator";
    }
    return "channel";
}

// "a mesh", "an envelope".
std::string WithArticle(const char* words) {
    // Goes by the first letter, so the words must not be empty: strchr also finds the terminating
    // zero.
    return std::string(std::strchr("aeiou", words[0]) ? "an " : "a ") + words;
}

// One map for all kinds makes a name unique in the whole scene. All names must be added before the
// first call of Refers, or a reference to a later entry would count as unknown.
class NameCheck {
public:
    // The paint gate is made with every scene under this name.
    NameCheck() { m_kinds["Paint gate"] = {Kind::Value, "the paint gate every scene has"}; }

    bool Add(const std::string& name, const std::string& where, Kind kind, std::string* error) {
        // try_emplace leaves an existing entry alone, so the message can give both places: the
        // second use in front, the first holder in the brackets.
        auto [it, added] = m_kinds.try_emplace(name, Entry{kind, where});
        if (added) return true;
        *error = where + ".name: the name " + Quote(name) + " is taken (by " + it->second.where + ")";
        return false;
    }

    // The reference must name an entry of one of the kinds.
    bool Refers(const NameRef& ref, std::initializer_list<Kind> kinds, std::string* error) const {
        auto it = m_kinds.find(ref.name);
        // The paint gate is in the map only to reserve its name. A reference to it is treated as
        // unknown, although its kind is a value channel.
        if (it != m_kinds.end() && ref.name != "Paint gate") {
            for (Kind kind : kinds) {
                if (it->second.kind == kind) return true;
            }
        }
        std::string wanted;
        // For a generator's source this gives "mesh or shader". If the name exists but is of
        // another kind, the message ends with, for example, "(it is a collision object)", which
        // tells a wrong kind from a misspelt name.
        for (Kind kind : kinds) wanted += std::string(wanted.empty() ? "" : " or ") + KindWords(kind);
        *error = ref.where + ": no " + wanted + " named " + Quote(ref.name);
        if (it != m_kinds.end() && ref.name != "Paint gate")
            *error += std::string(" (it is ") + WithArticle(KindWords(it->second.kind)) + ")";
        return false;
    }

private:
    struct Entry {
        Kind kind;
        std::string where;
    };
    std::map<std::string, Entry> m_kinds;
};

// A generator links each of its levels of detail and targets once: the same channel twice in a
// list would be linked twice. The levels of detail share the source's link, so the source counts
// as already there for them.
bool NoneTwice(const GeneratorEntry& generator, const std::vector<NameRef>& refs, const char* list,
               const std::string* alreadyLinked, std::string* error) {
    std::set<std::string> seen;
    // With the source already in the set, a level of detail that names it fails on its first
    // mention. Targets pass null, as they have nothing to share with the source.
    if (alreadyLinked) seen.insert(*alreadyLinked);
    for (const NameRef& ref : refs) {
        if (seen.insert(ref.name).second) continue;
        const bool isSource = alreadyLinked && ref.name == *alreadyLinked;
        *error =
            ref.where + ": " + Quote(ref.name) +
            (isSource ? " is the source of generator " + Quote(generator.name) + " already"
                      : " is listed twice in the " + std::string(list) + " of generator " + Quote(generator.name)) +
            "; each is linked once";
        return false;
    }
    return true;
}

// Works in two passes, first all names and then all references, so an entry may refer to one that
// stands later in the file. It stops at the first problem and writes only that one.
bool CheckNames(const SceneDescription& scene, std::string* error) {
    NameCheck names;
    for (const auto& m : scene.meshes) {
        // An item such as 0 or {} arrives here with both numbers at zero. The place reported is
        // that of the item in the generator's "lods", as a made level has no entry of its own in
        // the file.
        if (m.kind == MeshEntry::Kind::Level && m.level.ratio <= 0.0f && m.level.error <= 0.0f) {
            *error = m.where + ": give the level a \"ratio\", an \"error\" or both";
            return false;
        }
        if (!names.Add(m.name, m.where, Kind::Mesh, error)) return false;
    }
    for (const auto& c : scene.collisionObjects)
        if (!names.Add(c.name, c.where, Kind::Collision, error)) return false;
    for (const auto& v : scene.values)
        if (!names.Add(v.name, v.where, Kind::Value, error)) return false;
    for (const auto& e : scene.envelopes)
        if (!names.Add(e.name, e.where, Kind::Envelope, error)) return false;
    for (const auto& s : scene.shaders)
        if (!names.Add(s.name, s.where, Kind::Shader, error)) return false;
    for (const auto& g : scene.generators)
        if (!names.Add(g.name, g.where, Kind::Generator, error)) return false;

    for (const auto& c : scene.collisionObjects)
        if (!names.Refers(c.mesh, {Kind::Mesh}, error)) return false;
    for (const auto& s : scene.shaders)
        if (!names.Refers(s.mesh, {Kind::Mesh}, error)) return false;
    for (const auto& g : scene.generators) {
        // Comes before the checks of kind, so that a shader used as source and repeated as a level
        // is reported as the repeated source, not as a wrong kind.
        if (!NoneTwice(g, g.lods, "levels of detail", &g.source.name, error) ||
            !NoneTwice(g, g.targets, "targets", nullptr, error))
            return false;
        if (!names.Refers(g.source, {Kind::Mesh, Kind::Shader}, error)) return false;
        for (const NameRef& lod : g.lods)
            if (!names.Refers(lod, {Kind::Mesh}, error)) return false;
        for (const NameRef& target : g.targets)
            if (!names.Refers(target, {Kind::Collision}, error)) return false;
        for (const LinkEntry& link : g.links) {
            bool envelope = false;
            // The envelope flag comes from the link table, matched by text. A value channel on an
            // envelope link fails here, with a message that ends "(it is a value channel)".
            for (const NamedLink& named : NamedLinks()) envelope |= link.link == named.name && named.envelope;
            if (!names.Refers(link.channel, {envelope ? Kind::Envelope : Kind::Value}, error)) return false;
        }
    }
    return true;
}

// Rules that hold together, and exclusions that name generators with rules on the same target.
bool CheckScatterRules(const SceneDescription& scene, std::string* error) {
    // Only the first target counts for scatter rules, the same one that `fill` fills. A generator
    // without targets gives an empty name.
    auto firstTarget = [](const GeneratorEntry& g) { return g.targets.empty() ? std::string() : g.targets[0].name; };
    for (const GeneratorEntry& g : scene.generators) {
        if (!g.scatter) continue;
        if (!g.scatter->problem.empty()) {
            *error = g.scatter->where + ": " + g.scatter->problem;
            return false;
        }
        if (g.targets.empty()) {
            *error = g.scatter->where + ": generator " + Quote(g.name) + " has no target to scatter on";
            return false;
        }
        for (const scatter::Exclusion& e : g.scatter->rules.exclusions) {
            const GeneratorEntry* other = nullptr;
            // The loop would keep the last match, but CheckNames has already made names unique, so
            // there is at most one. The excluded generator may stand before or after this one.
            for (const GeneratorEntry& o : scene.generators) other = o.name == e.generator ? &o : other;
            if (!other || !other->scatter || firstTarget(*other) != firstTarget(g)) {
                *error = g.scatter->where + ": the exclusion names " + Quote(e.generator) +
                         ", which is no generator with scatter rules on the same target";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool ReadSceneText(const std::string& text, const std::string& displayName, const std::string& folder,
                   SceneDescription* scene, std::string* error) {
    CheckedJson document;
    // The converter reads values without checking their types or presence, so nothing may be
    // converted before both steps have succeeded. Parse comes first, as the schema check works on
    // the parsed document.
    if (!document.Parse(text, displayName, error) || !document.CheckAgainst("scene.schema.json", error)) return false;
    // Everything is read into a local description and moved out only at the end, so the caller's
    // scene is untouched when a check fails.
    SceneDescription read;
    Converter(document, folder).Read(document.Document(), &read);
    // The names go first: the scatter check looks generators up by name and counts on finding one
    // at most.
    if (!CheckNames(read, error) || !CheckScatterRules(read, error)) return false;
    *scene = std::move(read);
    return true;
}

bool ReadSceneFile(const std::string& path, SceneDescription* scene, std::string* error) {
    std::string text;
    if (!ReadInputFile(path, &text, error)) return false;
    // For a bare file name such as "garden.json" the parent path is empty, and mesh paths then
    // stay relative to the working directory. The path as given also starts the messages.
    const std::filesystem::path p(path);
    return ReadSceneText(text, path, p.parent_path().string(), scene, error);
}

}  // namespace scene
