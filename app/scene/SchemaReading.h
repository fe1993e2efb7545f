// What the readers of the program's JSON files (scene files, strokes files) share: the text is
// parsed with comments allowed and its nesting bounded, a key given twice is refused, the
// document is checked against its published JSON Schema, and every problem is one line naming
// the file, the line and the key:
//   garden.json:16: generators[0].paint.seed: must be a whole number
// Both files read the paint tool's settings through the one schema fragment
// "scene.schema.json#/definitions/paint_tool" and the one conversion, ReadPaintSettings.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "JsonLines.h"
#include "SceneDescription.h"

namespace scene {

// The schemas the program publishes (schema/ in the repository, compiled in), by file name:
// "scene.schema.json", "strokes.schema.json". An unknown name gives an empty text.
const std::string& PublishedSchemaText(const std::string& file);

class CheckedJson {
public:
    // Parses the text (comments allowed). False and one line in *error when it nests too deep,
    // is not JSON, holds a number too large for a double or gives a key twice in one object.
    bool Parse(const std::string& text, const std::string& displayName, std::string* error);
    // Checks the parsed document against a published schema; false and one line in *error
    // naming the first problem in plain words.
    bool CheckAgainst(const std::string& schemaFile, std::string* error) const;

    const nlohmann::json& Document() const { return m_document; }
    // "name.json:LINE: key.path" for the value at the JSON pointer ("/strokes/0/mode"); the line
    // is left out when the text has none for it.
    std::string At(const std::string& pointer) const;
    const std::string& DisplayName() const { return m_name; }

private:
    nlohmann::json m_document;
    std::unique_ptr<JsonLines> m_lines;
    std::string m_name;
};

// The paint tool's settings of an object the schema fragment "paint_tool" checked (a scene
// file's "paint", a strokes file's brush or single stroke); keys it does not hold stay unset.
// Turns stay in degrees, as the files give them.
PaintSettings ReadPaintSettings(const nlohmann::json& object);
// The keys of the schema fragment "paint_tool", sorted by name.
const std::vector<std::string>& PaintToolKeys();

// A text from the file in quotes, its control characters escaped.
std::string Quote(const std::string& text);

}  // namespace scene
