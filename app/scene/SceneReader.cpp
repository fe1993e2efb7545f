// Reading scene files: sections
//   [Schema]        the published schema, checked with valijson; its first error in plain words
//   [Conversion]    the checked document as a SceneDescription, each entry with its place
//   [Names]         names unique, references to entries that exist and are of the right kind
#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "InputFile.h"
#include "JsonLines.h"
#include "ScatterFile.h"
#include "SceneFile.h"
#include "SceneSchemaText.h"

namespace scene {

using Json = nlohmann::json;

const std::string& SceneSchemaText() {
    static const std::string text = kSceneSchemaText;
    return text;
}

namespace {

// Where a pointer stands in the text: "name.json:LINE: key.path".
class Places {
public:
    Places(const std::string& text, const std::string& displayName) : m_lines(text), m_name(displayName) {}
    std::string At(const std::string& pointer) const {
        const int line = m_lines.LineOf(pointer);
        return m_name + (line > 0 ? ":" + std::to_string(line) : "") + ": " + ReadablePath(pointer);
    }
    const std::string& RepeatedKey() const { return m_lines.RepeatedKey(); }

private:
    JsonLines m_lines;
    std::string m_name;
};

// ---------------------------------------------------------------------------------------------
// [Schema]

const Json& SchemaDocument() {
    static const Json schema = Json::parse(SceneSchemaText());
    return schema;
}

const valijson::Schema& CompiledSchema() {
    static const std::unique_ptr<valijson::Schema> schema = [] {
        auto compiled = std::make_unique<valijson::Schema>();
        valijson::SchemaParser parser;
        valijson::adapters::NlohmannJsonAdapter adapter(SchemaDocument());
        parser.populateSchema(adapter, *compiled);
        return compiled;
    }();
    return *schema;
}

// The schema node that describes the document's value at the pointer tokens (null when the
// schema says nothing of it).
const Json* SchemaNodeAt(const std::vector<std::string>& tokens) {
    const Json& root = SchemaDocument();
    auto resolve = [&](const Json* node) {
        while (node && node->contains("$ref")) {
            const std::string ref = (*node)["$ref"].get<std::string>();
            const std::string prefix = "#/definitions/";
            if (ref.rfind(prefix, 0) != 0) return static_cast<const Json*>(nullptr);
            auto it = root["definitions"].find(ref.substr(prefix.size()));
            node = it == root["definitions"].end() ? nullptr : &*it;
        }
        return node;
    };
    const Json* node = resolve(&root);
    for (const std::string& token : tokens) {
        if (!node) return nullptr;
        const Json* next = nullptr;
        if (node->contains("properties") && (*node)["properties"].contains(token)) {
            next = &(*node)["properties"][token];
        } else if (node->contains("items") && !token.empty() && std::isdigit(static_cast<unsigned char>(token[0]))) {
            next = &(*node)["items"];
        }
        node = resolve(next);
    }
    return node;
}

std::string NumberText(const Json& number) {
    std::ostringstream text;
    text << number.get<double>();
    return text.str();
}

std::string Quote(const std::string& text) { return "\"" + PrintableText(text) + "\""; }

std::string TypeWords(const Json& type) {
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

// The first schema error in plain words: "name.json:LINE: key.path: problem". The first error
// valijson reports is the innermost one, the actual cause; those after it are its enclosing
// values failing in turn. An alternative of a choice (oneOf) failing is reported as the choice.
bool CheckAgainstSchema(const Json& document, const Places& places, std::string* error) {
    valijson::Validator validator;
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter target(document);
    if (validator.validate(CompiledSchema(), target, &results)) return true;

    std::vector<valijson::ValidationResults::Error> errors(results.begin(), results.end());
    const valijson::ValidationResults::Error* chosen = &errors.front();
    for (const auto& e : errors) {
        if (e.description.find("oneOf") != std::string::npos ||
            e.description.find("exactly one child") != std::string::npos) {
            chosen = &e;
            break;
        }
    }
    std::vector<std::string> tokens;
    for (const std::string& part : chosen->context) {
        if (part == "<root>") continue;
        std::string token = part;
        if (token.size() >= 2 && token.front() == '[' && token.back() == ']') token = token.substr(1, token.size() - 2);
        if (token.size() >= 2 && token.front() == '"' && token.back() == '"') token = token.substr(1, token.size() - 2);
        tokens.push_back(token);
    }
    std::string extra;
    const std::string problem = DescribeSchemaError(chosen->description, SchemaNodeAt(tokens), &extra);
    if (!extra.empty()) tokens.push_back(extra);
    std::string pointer;
    for (const std::string& token : tokens) pointer += "/" + EscapePointerToken(token);
    *error = places.At(pointer) + ": " + problem;
    return false;
}

// ---------------------------------------------------------------------------------------------
// [Conversion]

D3DXVECTOR3 Vector(const Json& value) {
    return D3DXVECTOR3(value[0].get<float>(), value[1].get<float>(), value[2].get<float>());
}

std::array<float, 3> Triple(const Json& value) {
    return {value[0].get<float>(), value[1].get<float>(), value[2].get<float>()};
}

// Reads the sections of a document that follows the schema.
class Converter {
public:
    Converter(const Places& places, const std::string& folder) : m_places(places), m_folder(folder) {}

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
            for (const Json& key : e["keys"]) envelope.keys.push_back({key[0].get<float>(), key[1].get<float>()});
            scene->envelopes.push_back(envelope);
        });
        ForEach(document, "shaders", [&](const Json& s, const std::string& at) {
            scene->shaders.push_back({s["name"], Where(at), Ref(s, at, "mesh"), s.value("instancing", true)});
        });
        ForEach(document, "generators",
                [&](const Json& g, const std::string& at) { scene->generators.push_back(Generator(g, at)); });
    }

private:
    template <class F>
    void ForEach(const Json& document, const char* section, F read) {
        auto it = document.find(section);
        if (it == document.end()) return;
        for (size_t i = 0; i < it->size(); ++i) read((*it)[i], std::string("/") + section + "/" + std::to_string(i));
    }
    std::string Where(const std::string& pointer) const { return m_places.At(pointer); }
    NameRef Ref(const Json& object, const std::string& at, const char* key) const {
        return {object[key].get<std::string>(), Where(at + "/" + key)};
    }
    std::vector<NameRef> Refs(const Json& object, const std::string& at, const char* key) const {
        std::vector<NameRef> refs;
        auto it = object.find(key);
        if (it == object.end()) return refs;
        for (size_t i = 0; i < it->size(); ++i)
            refs.push_back({(*it)[i].get<std::string>(), Where(at + "/" + key + "/" + std::to_string(i))});
        return refs;
    }

    MeshEntry Mesh(const Json& m, const std::string& at) const {
        MeshEntry mesh;
        mesh.name = m["name"];
        mesh.where = Where(at);
        if (m.contains("file")) {
            mesh.kind = MeshEntry::Kind::File;
            const std::filesystem::path file = m["file"].get<std::string>();
            mesh.file =
                (file.is_absolute() ? file : std::filesystem::path(m_folder) / file).lexically_normal().string();
            mesh.fileWhere = Where(at + "/file");
        } else {
            const std::string kind = m["generate"];
            mesh.kind = kind == "terrain" ? MeshEntry::Kind::Terrain
                        : kind == "tree"  ? MeshEntry::Kind::Tree
                        : kind == "rock"  ? MeshEntry::Kind::Rock
                                          : MeshEntry::Kind::GrassTuft;
        }
        mesh.terrainSize = m.value("size", mesh.terrainSize);
        mesh.terrainResolution = m.value("resolution", mesh.terrainResolution);
        mesh.treeLevel = m.value("level", mesh.treeLevel);
        mesh.transform.unitScale = m.value("unit_scale", 1.0f);
        if (auto t = m.find("transform"); t != m.end()) {
            if (t->contains("scale")) mesh.transform.scale = Vector((*t)["scale"]);
            if (t->contains("rotation")) mesh.transform.rotationDegrees = Vector((*t)["rotation"]);
            if (t->contains("translation")) mesh.transform.translation = Vector((*t)["translation"]);
        }
        return mesh;
    }

    GeneratorEntry Generator(const Json& g, const std::string& at) const {
        GeneratorEntry generator;
        generator.name = g["name"];
        generator.where = Where(at);
        generator.source = Ref(g, at, "source");
        generator.lods = Refs(g, at, "lods");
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
            generator.showAllWhere = Where(at + "/settings/show_all");
        }
        if (auto p = g.find("paint"); p != g.end()) {
            PaintSettings& out = generator.paint;
            generator.paintWhere = Where(at + "/paint");
            if (p->contains("base_scale")) out.baseScale = Triple((*p)["base_scale"]);
            if (p->contains("random_scale")) out.randomScale = Triple((*p)["random_scale"]);
            if (p->contains("uniform_random_scale")) out.uniformRandomScale = (*p)["uniform_random_scale"].get<float>();
            if (p->contains("y_offset")) out.yOffset = (*p)["y_offset"].get<float>();
            if (p->contains("rotation_mode")) out.rotationMode = (*p)["rotation_mode"].get<int>();
            if (p->contains("rotation")) out.rotationDegrees = Triple((*p)["rotation"]);
            if (p->contains("brush_radius")) out.brushRadius = (*p)["brush_radius"].get<float>();
            if (p->contains("brush_items")) out.brushItems = (*p)["brush_items"].get<int>();
            if (p->contains("seed")) out.seed = (*p)["seed"].get<int>();
        }
        if (auto rules = g.find("scatter"); rules != g.end()) generator.scatter = Scatter(*rules, generator.name, at);
        return generator;
    }

    // The schema has checked each key; the scatter library checks the rules as a whole.
    ScatterEntry Scatter(const Json& object, const std::string& generator, const std::string& at) const {
        ScatterEntry entry;
        entry.where = Where(at + "/scatter");
        entry.fill = object.value("fill", false);
        Json rules = object;
        rules.erase("fill");
        scatter::ReadRules(rules.dump(), generator, m_folder, &entry.rules, &entry.problem);
        return entry;
    }

    const Places& m_places;
    std::string m_folder;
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

class NameCheck {
public:
    // The paint gate is made with every scene under this name.
    NameCheck() { m_kinds["Paint gate"] = {Kind::Value, "the paint gate every scene has"}; }

    bool Add(const std::string& name, const std::string& where, Kind kind, std::string* error) {
        auto [it, added] = m_kinds.try_emplace(name, Entry{kind, where});
        if (added) return true;
        *error = where + ".name: the name " + Quote(name) + " is taken (by " + it->second.where + ")";
        return false;
    }

    // The reference must name an entry of one of the kinds.
    bool Refers(const NameRef& ref, std::initializer_list<Kind> kinds, std::string* error) const {
        auto it = m_kinds.find(ref.name);
        if (it != m_kinds.end() && ref.name != "Paint gate") {
            for (Kind kind : kinds) {
                if (it->second.kind == kind) return true;
            }
        }
        std::string wanted;
        for (Kind kind : kinds) wanted += std::string(wanted.empty() ? "" : " or ") + KindWords(kind);
        *error = ref.where + ": no " + wanted + " named " + Quote(ref.name);
        if (it != m_kinds.end() && ref.name != "Paint gate")
            *error += std::string(" (it is a ") + KindWords(it->second.kind) + ")";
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

bool CheckNames(const SceneDescription& scene, std::string* error) {
    NameCheck names;
    for (const auto& m : scene.meshes)
        if (!names.Add(m.name, m.where, Kind::Mesh, error)) return false;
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
            for (const NamedLink& named : NamedLinks()) envelope |= link.link == named.name && named.envelope;
            if (!names.Refers(link.channel, {envelope ? Kind::Envelope : Kind::Value}, error)) return false;
        }
    }
    return true;
}

// Rules that hold together, and exclusions that name generators with rules on the same target.
bool CheckScatterRules(const SceneDescription& scene, std::string* error) {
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
    if (const std::string tooDeep = JsonNestingProblem(text); !tooDeep.empty()) {
        *error = displayName + ": " + tooDeep;
        return false;
    }
    Json document;
    try {
        document = Json::parse(text, nullptr, true, true);
    } catch (const Json::exception& e) {  // a syntax error, or a number too large for a double
        // "[json.exception.parse_error.101] parse error at line 3, column 5: syntax error ..."
        std::string what = e.what();
        if (what.rfind("[json.exception.", 0) == 0 && what.find("] ") != std::string::npos)
            what = what.substr(what.find("] ") + 2);
        const size_t line = what.find("line ");
        const size_t colon = what.find(": ", line == std::string::npos ? 0 : line);
        const std::string lineText =
            line == std::string::npos ? "" : what.substr(line + 5, what.find(',', line) - line - 5);
        *error = displayName + (lineText.empty() ? "" : ":" + lineText) +
                 ": not JSON: " + (colon == std::string::npos ? what : what.substr(colon + 2));
        return false;
    }
    const Places places(text, displayName);
    // The parser keeps only the last of a repeated key: the first would be lost without a word.
    if (!places.RepeatedKey().empty()) {
        *error = places.At(places.RepeatedKey()) + ": the key is given twice";
        return false;
    }
    if (!CheckAgainstSchema(document, places, error)) return false;
    SceneDescription read;
    Converter(places, folder).Read(document, &read);
    if (!CheckNames(read, error) || !CheckScatterRules(read, error)) return false;
    *scene = std::move(read);
    return true;
}

bool ReadSceneFile(const std::string& path, SceneDescription* scene, std::string* error) {
    std::string text;
    if (!ReadInputFile(path, &text, error)) return false;
    const std::filesystem::path p(path);
    return ReadSceneText(text, path, p.parent_path().string(), scene, error);
}

}  // namespace scene
