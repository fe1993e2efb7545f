// ScatterFile: rules and operations as JSON.
//
// A rules object (one generator's; in a scene file it is the generator's "scatter" key):
//   {"density": 2.0, "spacing": 0.4, "priority": 0,
//    "exclusions": [{"generator": "Rocks", "radius": 0.5}],
//    "slope": [0, 35], "slope_soft": 5, "altitude": [-5, 30], "altitude_soft": 2,
//    "mask": "meadow.png", "mask_threshold": 0.2, "alignment": 0.5,
//    "scale": [1, 1, 1], "random_scale": [0.2, 0.4, 0.2], "uniform_random_scale": 0.3,
//    "turn": [0, 180], "height_offset": 0, "seed": 7}
// Every key may be left out (the defaults of Rules); slope and turn are in degrees.
//
// A scatter file:
//   {"rules": {"Grass": {...}, "Rocks": {...}},
//    "operations": [
//      {"op": "fill", "generator": "Rocks"},                                   (the whole target)
//      {"op": "fill", "generator": "Grass", "rectangle": [x0, z0, x1, z1]},
//      {"op": "brush", "generator": "Grass", "circle": [x, z, radius]},
//      {"op": "erase_to_density", "generator": "Grass", "circle": [x, z, radius]},
//      {"op": "erase", "polygon": [[x, z], [x, z], [x, z]]},                  (every generator)
//      {"op": "reapply", "generator": "Trees", "circle": [x, z, radius]}]}
// A region is "rectangle", "circle" or "polygon" in world x and z, or none for the whole target;
// a brush and an erase to density take a circle. Comments (// and /* */) are allowed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ScatterRules.h"
#include "VelExport.h"

namespace scatter {

struct Operation {
    enum class Kind { Fill, Brush, EraseToDensity, Erase, Reapply };
    Kind kind = Kind::Fill;
    std::string generator;  // empty for an erase of every generator
    Region region;
};

struct ScatterFile {
    std::vector<Rules> rules;
    std::vector<Operation> operations;
};

// The name of an operation's kind as the file spells it ("erase_to_density").
VEL_EXPORT const char* KindName(Operation::Kind kind);

// Reads one rules object (JSON text) for `generator`. A relative mask path is taken from
// `folder`. False with *problem set ("\"density\" must be a number") on anything else.
VEL_EXPORT bool ReadRules(std::string_view objectText, const std::string& generator, const std::string& folder,
                          Rules* rules, std::string* problem);

// Reads a scatter file. Every rules object and operation is checked, and every generator an
// operation or exclusion names must have rules; problems name the file and the entry.
VEL_EXPORT bool ReadScatterFile(const std::string& path, ScatterFile* file, std::string* problem);
// The same from text; `name` is used in problems and its folder for mask paths.
VEL_EXPORT bool ParseScatterFile(std::string_view text, const std::string& name, ScatterFile* file,
                                 std::string* problem);

}  // namespace scatter
