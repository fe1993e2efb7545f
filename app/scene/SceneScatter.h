// Placement by rules in the host's session: the scatterers for a session's generators, one per
// target, and the fills a scene file's rules ask for when it is built.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HostSession.h"
#include "Scatterer.h"
#include "SceneDescription.h"

namespace scene {

struct SceneNotes;

using ScatterMasks = std::map<std::string, std::shared_ptr<const scatter::Mask>>;

// Reads every mask the rules name (by file path), before anything is built. False and one line
// ("meadow.png: not an image ...") when one cannot be read.
bool LoadScatterMasks(const std::vector<scatter::Rules>& rules, ScatterMasks* masks, std::string* error);

// The session's generators with rules, grouped into one scatterer per target (each generator's
// first target collision object).
class ScatterSet {
public:
    // False and one line when a rule names no generator of the session, the generator has no
    // target collision object, or the target cannot be cast at.
    bool Make(HostSession& session, const std::vector<scatter::Rules>& rules, const ScatterMasks& masks,
              std::string* error);
    // The scatterer holding the generator's rules and its layer there; null when none does.
    scatter::Scatterer* Find(const std::string& generator, int* layer) const;
    const std::vector<std::unique_ptr<scatter::Scatterer>>& All() const { return m_scatterers; }

private:
    std::vector<std::unique_ptr<scatter::Scatterer>> m_scatterers;
};

// Empty unless the rules' spacing caps their density; then what the spacing allows, in words.
std::string SpacingCapsDensity(const scatter::Rules& rules);

// The rules of the scene's generators (those with a "scatter" key).
std::vector<scatter::Rules> SceneScatterRules(const SceneDescription& scene);

// Fills the generators whose rules say "fill", higher priority first (file order among equals),
// each over its whole first target; warnings go to `notes` (may be null).
bool FillByRules(HostSession& session, const SceneDescription& scene, const ScatterMasks& masks, SceneNotes* notes,
                 std::string* error);

}  // namespace scene
