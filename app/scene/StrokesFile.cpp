/*
 * Turns the JSON text of a strokes file into a list of stroke requests, or into one error line at
 * the first problem found. The text is parsed, its outer shape is tested, two passes over the raw
 * strokes look for outdated and misplaced keys, and only then does the schema check run.
 * Conversion comes last and leans on all of these, reading values without testing their types
 * again. The checks share one parsed document, which also supplies the file and line for their
 * messages.
 */
#include "StrokesFile.h"

#include <algorithm>

#include "InputFile.h"
#include "SchemaReading.h"
#include "Status.h"

namespace scene {

namespace {

using Json = nlohmann::json;

// The keys each mode of stroke takes. The schema knows every key; which of them a mode takes
// is said here, so that a misspelt or misplaced key names what the stroke does take.
std::vector<std::string> KeysOf(StrokeMode mode) {
    std::vector<std::string> keys{"generator", "mode"};
    if (mode == StrokeMode::Brush) keys.insert(keys.end(), {"at", "items", "radius"});
    if (mode == StrokeMode::Single) keys.push_back("points");
    if (mode == StrokeMode::Erase) keys.insert(keys.end(), {"at", "radius"});
    if (mode != StrokeMode::Erase) {
        // Both iterators must come from the same vector, which holds because PaintToolKeys returns
        // a reference and not a copy.
        keys.insert(keys.end(), PaintToolKeys().begin(), PaintToolKeys().end());
        keys.push_back("save_settings");
    }
    return keys;
}

// Leaves *mode untouched when it returns false, which happens for a missing, non-text or unknown
// "mode".
bool ModeOf(const Json& stroke, StrokeMode* mode) {
    auto it = stroke.find("mode");
    if (it == stroke.end() || !it->is_string()) return false;
    for (StrokeMode m : {StrokeMode::Brush, StrokeMode::Single, StrokeMode::Erase}) {
        if (*it == StrokeModeName(m)) {
            *mode = m;
            return true;
        }
    }
    return false;
}

// "a brush stroke", "a single stroke", "an erase stroke".
std::string StrokeWords(StrokeMode mode) {
    return std::string(mode == StrokeMode::Erase ? "an " : "a ") + StrokeModeName(mode) + " stroke";
}

std::string StrokePointer(size_t index) { return "/strokes/" + std::to_string(index); }

// The first format gave turns in radians and the base scale as "scale": such a file is refused
// with what changed, since reading its turns as degrees would place every item wrongly.
bool RefuseFirstFormat(const CheckedJson& file, std::string* error) {
    // Needs "strokes" to be present already: the const operator[] does not insert a missing key.
    const Json& strokes = file.Document()["strokes"];
    const bool versioned = file.Document().contains("version");
    for (size_t i = 0; i < strokes.size(); ++i) {
        const Json& stroke = strokes[i];
        if (!stroke.is_object()) continue;
        if (stroke.contains("scale")) {
            return vel::Fail(error, file.At(StrokePointer(i) + "/scale") +
                                        ": the base scale is \"base_scale\" now, as in scene files");
        }
        // Only the presence of "version" counts here, not its value. A "scale" key is refused with
        // or without it.
        if (stroke.contains("rotation") && !versioned) {
            return vel::Fail(error, file.At(StrokePointer(i) + "/rotation") +
                                        ": turns are in degrees now (they were radians); give them in degrees with "
                                        "\"version\": 2 at the top of the file");
        }
    }
    return true;
}

// Every key of each stroke is one its mode takes.
bool CheckModeKeys(const CheckedJson& file, std::string* error) {
    const Json& strokes = file.Document()["strokes"];
    for (size_t i = 0; i < strokes.size(); ++i) {
        StrokeMode mode;
        // Strokes without a usable mode are passed over, since there is no key list to hold them
        // against; the schema check that follows judges them. It also keeps the uninitialised mode
        // from being read.
        if (!strokes[i].is_object() || !ModeOf(strokes[i], &mode)) continue;
        const std::vector<std::string> keys = KeysOf(mode);
        for (const auto& [key, value] : strokes[i].items()) {
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
            std::string known;
            // For an erase stroke this gives "generator, mode, at, radius".
            for (const std::string& k : keys) known += (known.empty() ? "" : ", ") + k;
            // The key comes from the file and may hold a "/", which unescaped would read as a
            // further step of the pointer.
            return vel::Fail(error, file.At(StrokePointer(i) + "/" + EscapePointerToken(key)) + ": not a key of " +
                                        StrokeWords(mode) + " (it takes " + known + ")");
        }
    }
    return true;
}

// Expects an array of at least two numbers, in the order x, z; nothing is tested here.
D3DXVECTOR2 Place(const Json& value) { return D3DXVECTOR2(value[0].get<float>(), value[1].get<float>()); }

// A stroke the schema checked, with the place its mode needs.
bool ReadStroke(const CheckedJson& file, size_t index, StrokeRequest* request, std::string* error) {
    const Json& stroke = file.Document()["strokes"][index];
    const std::string at = StrokePointer(index);
    request->generator = stroke["generator"].get<std::string>();
    request->where = file.At(at);
    request->generatorWhere = file.At(at + "/generator");
    PaintAction& a = request->action;
    // The result can be ignored because ReadStrokesText calls this only after the schema check has
    // passed.
    ModeOf(stroke, &a.kind);
    const char* needed = a.kind == StrokeMode::Single ? "points" : "at";
    // Must come before the places are read, as indexing a const object with a missing key is
    // undefined.
    if (!stroke.contains(needed)) {
        return vel::Fail(error, request->where + ": " + StrokeWords(a.kind) + " needs \"" + needed + "\"" +
                                    (a.kind == StrokeMode::Single ? ": a list of [x, z]" : ": [x, z]"));
    }
    if (a.kind == StrokeMode::Single) {
        for (const Json& point : stroke["points"]) a.places.push_back(Place(point));
    } else {
        a.places.push_back(Place(stroke["at"]));
    }
    // An absent key keeps the value PaintAction starts with. CheckModeKeys has already refused
    // "items" and "radius" where the mode does not take them.
    a.items = stroke.value("items", a.items);
    a.radius = stroke.value("radius", a.radius);
    if (a.kind != StrokeMode::Erase) {
        request->given = ReadPaintSettings(stroke);
        request->saveSettings = stroke.value("save_settings", false);
    }
    return true;
}

}  // namespace

bool ReadStrokesText(const std::string& text, const std::string& displayName, std::vector<StrokeRequest>* strokes,
                     std::string* error) {
    CheckedJson file;
    if (!file.Parse(text, displayName, error)) return false;
    const Json& root = file.Document();
    if (!root.is_object() || !root.contains("strokes") || !root["strokes"].is_array()) {
        return vel::Fail(error, displayName + ": needs {\"strokes\": [...]}");
    }
    // The order decides which message the user sees: what changed since the first format, then the
    // keys a mode takes, then the schema's general complaint.
    if (!RefuseFirstFormat(file, error) || !CheckModeKeys(file, error) ||
        !file.CheckAgainst("strokes.schema.json", error))
        return false;
    // Filled apart from *strokes, so a failure at a later stroke leaves the caller's list as it
    // was.
    std::vector<StrokeRequest> read(root["strokes"].size());
    for (size_t i = 0; i < read.size(); ++i) {
        if (!ReadStroke(file, i, &read[i], error)) return false;
    }
    *strokes = std::move(read);
    return true;
}

bool ReadStrokesFile(const std::string& path, std::vector<StrokeRequest>* strokes, std::string* error) {
    std::string text;
    if (!ReadInputFile(path, &text, error)) return false;
    return ReadStrokesText(text, path, strokes, error);
}

}  // namespace scene
