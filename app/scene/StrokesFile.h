// Strokes files: the paint actions `verdurescaper paint` plays, checked against the published
// schema (schema/strokes.schema.json, which takes the paint tool's settings from the scene
// file's schema) before a project is loaded. The format is shown in README.md and examples/.
//
// Every failure is one line: "FILE:LINE: key.path: problem", for example
//   strokes.json:3: strokes[1].raduis: not a key of a brush stroke (it takes generator, mode, ...)
// A file of the first format (turns in radians, the base scale as "scale") is refused with a
// line saying what changed, never read in the other unit.
#pragma once

#include <string>
#include <vector>

#include "Painting.h"
#include "SceneDescription.h"

namespace scene {

// One stroke as read from the file, before the project is loaded.
struct StrokeRequest {
    std::string generator;
    std::string where;           // "strokes.json:2: strokes[0]"
    std::string generatorWhere;  // where its "generator" key stands
    // Everything but the generator pointer and the tool's settings, which come from the project.
    PaintAction action;
    // The tool settings the stroke gives; the others keep what the project saved. Unset for an
    // eraser, which places nothing.
    PaintSettings given;
    bool saveSettings = false;  // the project keeps this stroke's settings as the tool's
};

// Reads and checks a strokes file (JSON, comments allowed). False and one line in *error when
// it is not JSON, does not follow the schema or gives a stroke a key its mode does not take.
bool ReadStrokesFile(const std::string& path, std::vector<StrokeRequest>* strokes, std::string* error);
// The same for text in memory; `displayName` starts every message.
bool ReadStrokesText(const std::string& text, const std::string& displayName, std::vector<StrokeRequest>* strokes,
                     std::string* error);

}  // namespace scene
