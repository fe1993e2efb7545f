// Reading checked JSON files: sections
//   [Schemas]       the published schemas, compiled with valijson, the files they refer to found
//   [Errors]        the first schema error in plain words
//   [Reading]       parsing with lines, the settings of the paint tool
#include "SchemaReading.h"

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

#include <cctype>
#include <map>
#include <sstream>

#include "SceneSchemaText.h"
#include "Status.h"
#include "StrokesSchemaText.h"

namespace scene {

using Json = nlohmann::json;

std::string Quote(const std::string& text) { return "\"" + PrintableText(text) + "\""; }

// ---------------------------------------------------------------------------------------------
// [Schemas]

const std::string& PublishedSchemaText(const std::string& file) {
    static const std::map<std::string, std::string> texts = {{"scene.schema.json", kSceneSchemaText},
                                                             {"strokes.schema.json", kStrokesSchemaText}};
    static const std::string none;
    auto it = texts.find(file);
    return it == texts.end() ? none : it->second;
}

namespace {

// The parsed schema of a published file; null for an unknown name. Parsed once, kept for the run.
const Json* SchemaDocument(const std::string& file) {
    static std::map<std::string, Json> documents;
    auto it = documents.find(file);
    if (it != documents.end()) return &it->second;
    const std::string& text = PublishedSchemaText(file);
    if (text.empty()) return nullptr;
    return &documents.emplace(file, Json::parse(text)).first->second;
}

const valijson::Schema& CompiledSchema(const std::string& file) {
    static std::map<std::string, std::unique_ptr<valijson::Schema>> compiled;
    std::unique_ptr<valijson::Schema>& schema = compiled[file];
    if (!schema) {
        schema = std::make_unique<valijson::Schema>();
        valijson::SchemaParser parser;
        valijson::adapters::NlohmannJsonAdapter adapter(*SchemaDocument(file));
        // A "$ref" to another published file ("scene.schema.json#/definitions/paint_tool") is
        // resolved among the published schemas; they live for the run, so nothing is freed.
        parser.populateSchema(
            adapter, *schema, [](const std::string& uri) { return SchemaDocument(uri); }, [](const Json*) {});
    }
    return *schema;
}

// A schema node with its "$ref"s followed: "#/definitions/x" within its own file, "other.json#/definitions/x"
// in another published one. Null when a reference leads nowhere.
struct SchemaNode {
    const Json* node = nullptr;
    const Json* root = nullptr;  // the file the node lies in
};

SchemaNode Resolve(SchemaNode at) {
    while (at.node && at.node->is_object() && at.node->contains("$ref")) {
        const std::string ref = (*at.node)["$ref"].get<std::string>();
        const size_t hash = ref.find('#');
        if (hash == std::string::npos) return {};
        if (hash > 0) at.root = SchemaDocument(ref.substr(0, hash));
        if (!at.root) return {};
        const std::string prefix = "/definitions/";
        const std::string pointer = ref.substr(hash + 1);
        if (pointer.rfind(prefix, 0) != 0) return {};
        auto definitions = at.root->find("definitions");
        if (definitions == at.root->end()) return {};
        auto it = definitions->find(pointer.substr(prefix.size()));
        at.node = it == definitions->end() ? nullptr : &*it;
    }
    return at;
}

// The schema of the property `key` of an object schema: its own "properties", or where those
// only name the key (true), the fragments it takes in through "allOf".
SchemaNode PropertyOf(const SchemaNode& object, const std::string& key) {
    const Json& node = *object.node;
    if (node.contains("properties") && node["properties"].contains(key) && node["properties"][key].is_object())
        return Resolve({&node["properties"][key], object.root});
    if (node.contains("allOf")) {
        for (const Json& part : node["allOf"]) {
            const SchemaNode fragment = Resolve({&part, object.root});
            if (!fragment.node || !fragment.node->is_object()) continue;
            if (const SchemaNode found = PropertyOf(fragment, key); found.node) return found;
        }
    }
    return {};
}

// The schema node that describes the document's value at the pointer tokens (null when the
// schema says nothing of it).
const Json* SchemaNodeAt(const std::string& schemaFile, const std::vector<std::string>& tokens) {
    const Json* root = SchemaDocument(schemaFile);
    SchemaNode at = Resolve({root, root});
    for (const std::string& token : tokens) {
        if (!at.node || !at.node->is_object()) return nullptr;
        if (const SchemaNode property = PropertyOf(at, token); property.node) {
            at = property;
        } else if (at.node->contains("items") && !token.empty() && std::isdigit(static_cast<unsigned char>(token[0]))) {
            at = Resolve({&(*at.node)["items"], at.root});
        } else {
            return nullptr;
        }
    }
    return at.node;
}

// ---------------------------------------------------------------------------------------------
// [Errors]

std::string NumberText(const Json& number) {
    std::ostringstream text;
    text << number.get<double>();
    return text.str();
}

std::string TypeWords(const Json& type) {
    if (type.is_array()) {
        std::string words;
        for (size_t i = 0; i < type.size(); ++i)
            words += (i == 0 ? "" : i + 1 == type.size() ? " or " : ", ") + TypeWords(type[i]);
        return words;
    }
    const std::string t = type.is_string() ? type.get<std::string>() : "";
    if (t == "number") return "a number";
    if (t == "integer") return "a whole number";
    if (t == "string") return "a text";
    if (t == "boolean") return "true or false";
    if (t == "array") return "a list";
    if (t == "object") return "an object";
    return "of another type";
}

std::string RangeWords(const Json& node) {
    std::string words;
    if (node.contains("exclusiveMinimum")) words = "above " + NumberText(node["exclusiveMinimum"]);
    if (node.contains("minimum")) words = "at least " + NumberText(node["minimum"]);
    if (node.contains("maximum")) words += (words.empty() ? "at most " : " and at most ") + NumberText(node["maximum"]);
    return words;
}

// The problem of one schema error, in plain words, from valijson's description and the schema.
std::string DescribeSchemaError(const std::string& description, const Json* node, std::string* extraToken) {
    auto quoted = [&](const std::string& after) {
        const size_t start = description.find(after);
        if (start == std::string::npos) return std::string();
        const size_t open = description.find('\'', start + after.size() - 1);
        const size_t close = description.find('\'', open + 1);
        return open == std::string::npos || close == std::string::npos ? std::string()
                                                                       : description.substr(open + 1, close - open - 1);
    };
    if (description.find("could not be validated using 'properties'") != std::string::npos) {
        *extraToken = quoted("constraints: '");
        return "unknown key";
    }
    if (description.rfind("Missing required property", 0) == 0)
        return "the key " + Quote(quoted("property '")) + " is missing";
    if (!node) return description;
    if (description.find("'type' constraint") != std::string::npos)
        return "must be " + TypeWords(node->value("type", Json()));
    if (description.find("any enum values") != std::string::npos && node->contains("enum")) {
        std::string choices;
        for (const Json& choice : (*node)["enum"])
            choices += (choices.empty() ? "" : ", ") + (choice.is_string() ? choice.get<std::string>() : choice.dump());
        return ((*node)["enum"].size() == 1 ? "must be " : "must be one of ") + choices;
    }
    if (description.rfind("Expected number", 0) == 0) return "must be " + RangeWords(*node);
    if (description.find("no fewer than") != std::string::npos ||
        description.find("no more than") != std::string::npos) {
        const bool text = node->value("type", "") == "string";
        const std::string unit = text ? " characters" : " entries";
        if (node->contains("minItems") && node->contains("maxItems") && (*node)["minItems"] == (*node)["maxItems"])
            return "must hold exactly " + (*node)["minItems"].dump() + unit;
        std::string words;
        if (node->contains(text ? "minLength" : "minItems"))
            words = "at least " + (*node)[text ? "minLength" : "minItems"].dump();
        if (node->contains(text ? "maxLength" : "maxItems"))
            words += (words.empty() ? "at most " : " and at most ") + (*node)[text ? "maxLength" : "maxItems"].dump();
        return "must hold " + words + unit;
    }
    if (description.find("oneOf") != std::string::npos || description.find("exactly one child") != std::string::npos)
        return "needs exactly one of \"file\" and \"generate\"";
    return description;
}

// Whether valijson's error is a failing choice (oneOf), which is reported as the choice rather
// than as the alternative that came closest.
bool IsChoice(const valijson::ValidationResults::Error& e) {
    return e.description.find("oneOf") != std::string::npos ||
           e.description.find("exactly one child") != std::string::npos;
}

// The pointer tokens of valijson's context ("<root>", "[meshes]", "[0]").
std::vector<std::string> ContextTokens(const std::vector<std::string>& context) {
    std::vector<std::string> tokens;
    for (const std::string& part : context) {
        if (part == "<root>") continue;
        std::string token = part;
        if (token.size() >= 2 && token.front() == '[' && token.back() == ']') token = token.substr(1, token.size() - 2);
        if (token.size() >= 2 && token.front() == '"' && token.back() == '"') token = token.substr(1, token.size() - 2);
        tokens.push_back(token);
    }
    return tokens;
}

// "[json.exception.parse_error.101] parse error at line 3, column 5: syntax error ..." as
// "name.json:3: not JSON: syntax error ..."; a number too large for a double, which the parser
// reports without a place, as "name.json: a number is too large (1e999)".
std::string ParseProblem(const Json::exception& e, const std::string& displayName) {
    std::string what = e.what();
    if (dynamic_cast<const Json::out_of_range*>(&e)) {
        const size_t open = what.find('\'');
        const size_t close = what.rfind('\'');
        const std::string number = close > open + 1 ? " (" + what.substr(open + 1, close - open - 1) + ")" : "";
        return displayName + ": a number is too large" + number;
    }
    if (what.rfind("[json.exception.", 0) == 0 && what.find("] ") != std::string::npos)
        what = what.substr(what.find("] ") + 2);
    const size_t line = what.find("line ");
    const size_t colon = what.find(": ", line == std::string::npos ? 0 : line);
    const std::string lineText =
        line == std::string::npos ? "" : what.substr(line + 5, what.find(',', line) - line - 5);
    return displayName + (lineText.empty() ? "" : ":" + lineText) +
           ": not JSON: " + (colon == std::string::npos ? what : what.substr(colon + 2));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [Reading]

bool CheckedJson::Parse(const std::string& text, const std::string& displayName, std::string* error) {
    m_name = displayName;
    if (const std::string tooDeep = JsonNestingProblem(text); !tooDeep.empty()) {
        return vel::Fail(error, displayName + ": " + tooDeep);
    }
    try {
        m_document = Json::parse(text, nullptr, true, true);
    } catch (const Json::exception& e) {
        return vel::Fail(error, ParseProblem(e, displayName));
    }
    m_lines = std::make_unique<JsonLines>(text);
    // The parser keeps only the last of a repeated key: the first would be lost without a word.
    if (!m_lines->RepeatedKey().empty()) {
        return vel::Fail(error, At(m_lines->RepeatedKey()) + ": the key is given twice");
    }
    return true;
}

std::string CheckedJson::At(const std::string& pointer) const {
    const int line = m_lines ? m_lines->LineOf(pointer) : 0;
    return m_name + (line > 0 ? ":" + std::to_string(line) : "") + ": " + ReadablePath(pointer);
}

// The first error valijson reports is the innermost one, the actual cause; those after it are
// its enclosing values failing in turn.
bool CheckedJson::CheckAgainst(const std::string& schemaFile, std::string* error) const {
    valijson::Validator validator;
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter target(m_document);
    if (validator.validate(CompiledSchema(schemaFile), target, &results)) return true;

    std::vector<valijson::ValidationResults::Error> errors(results.begin(), results.end());
    const valijson::ValidationResults::Error* chosen = &errors.front();
    for (const auto& e : errors) {
        if (IsChoice(e)) {
            chosen = &e;
            break;
        }
    }
    std::vector<std::string> tokens = ContextTokens(chosen->context);
    std::string extra;
    const std::string problem = DescribeSchemaError(chosen->description, SchemaNodeAt(schemaFile, tokens), &extra);
    if (!extra.empty()) tokens.push_back(extra);
    std::string pointer;
    for (const std::string& token : tokens) pointer += "/" + EscapePointerToken(token);
    return vel::Fail(error, At(pointer) + ": " + problem);
}

const std::vector<std::string>& PaintToolKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        const Json& properties = (*SchemaDocument("scene.schema.json"))["definitions"]["paint_tool"]["properties"];
        for (const auto& [key, value] : properties.items()) names.push_back(key);
        return names;
    }();
    return keys;
}

PaintSettings ReadPaintSettings(const Json& object) {
    auto triple = [&](const char* key, std::optional<std::array<float, 3>>* field) {
        if (auto it = object.find(key); it != object.end())
            *field = std::array<float, 3>{(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
    };
    auto number = [&](const char* key, std::optional<float>* field) {
        if (auto it = object.find(key); it != object.end()) *field = it->get<float>();
    };
    auto whole = [&](const char* key, std::optional<int>* field) {
        if (auto it = object.find(key); it != object.end()) *field = it->get<int>();
    };
    PaintSettings out;
    triple("base_scale", &out.baseScale);
    triple("random_scale", &out.randomScale);
    number("uniform_random_scale", &out.uniformRandomScale);
    number("y_offset", &out.yOffset);
    whole("rotation_mode", &out.rotationMode);
    triple("rotation", &out.rotationDegrees);
    whole("seed", &out.seed);
    number("brush_radius", &out.brushRadius);
    whole("brush_items", &out.brushItems);
    return out;
}

}  // namespace scene
