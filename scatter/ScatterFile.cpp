/*
 * Reads a scatter file, JSON with rules for each generator and a list of operations, into checked
 * structures. ReadScatterFile loads the text for ParseScatterFile, while ReadRules takes the text
 * of one rules object; both parse through the same nesting check, and the objects' keys then go
 * through Fields. A failure returns false with the first problem found, to which the outer
 * functions add the file's name and the place in it. Rules are read before operations, because an
 * operation may name only a generator that has rules. After a failure the output may already hold
 * the part read so far.
 */
#include "ScatterFile.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace scatter {

namespace {

using Json = nlohmann::json;

// Deeper nesting than this is refused before parsing: the parser recurses once per level.
constexpr int kDeepestNesting = 64;
constexpr double kFarthest = 1e7;  // places and sizes, in world units
constexpr size_t kMostCorners = 100000;
// 64 x 1048576 = 67108864 bytes; the message in ReadScatterFile spells this limit out, so the two
// change together.
constexpr uintmax_t kLargestFile = 64u << 20;

// Counts open brackets in one pass without recursion, so hostile depth costs no stack here. Level
// 64 passes and level 65 is refused. An empty result means no problem; brackets that do not match
// are left for the parser to report.
std::string NestingProblem(std::string_view text) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so an escaped quote does
            // not end the string and brackets later in the string stay uncounted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') inString = true;
        if (c == '[' || c == '{') {
            if (++depth > kDeepestNesting) return "nested deeper than " + std::to_string(kDeepestNesting) + " levels";
        }
        if (c == ']' || c == '}') --depth;
    }
    return {};
}

// Parses the text into *out, or returns false with the reason in *problem. The nesting test has to
// come first, since running out of stack in the parser is not an exception that could be caught
// below.
bool Parse(std::string_view text, Json* out, std::string* problem) {
    if (std::string deep = NestingProblem(text); !deep.empty()) {
        *problem = deep;
        return false;
    }
    // The last two arguments make the parser throw on errors and accept comments in the text.
    // Syntax errors arrive as parse_error with a byte position; a number beyond the range of a
    // double arrives as another exception of the library, hence the second handler.
    try {
        *out = Json::parse(text.begin(), text.end(), nullptr, true, true);
    } catch (const Json::parse_error& e) {
        *problem = "not valid JSON at byte " + std::to_string(e.byte);
        return false;
    } catch (const Json::exception&) {
        *problem = "a number is too large";
        return false;
    }
    return true;
}

// Reads the keys of one object, each checked for type and range; false with the first problem.
class Fields {
public:
    // Keeps only a reference and a pointer, so the object and the string must outlive this reader.
    // Nothing is looked up yet, which lets callers construct it before they have checked that the
    // value is an object.
    Fields(const Json& object, std::string* problem) : m_object(object), m_problem(problem) {}

    // Returns false so that a caller can record the problem and leave in one statement.
    bool Fail(const std::string& what) {
        *m_problem = what;
        return false;
    }
    // A missing key succeeds and leaves *out as it was, which is how defaults survive. Both limits
    // are allowed values, and the test is made on the double, before it is rounded to float.
    bool Number(const char* key, double lo, double hi, float* out) {
        auto it = m_object.find(key);
        if (it == m_object.end()) return true;
        if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < lo || it->get<double>() > hi)
            return Fail(Quote(key) + " must be a number from " + Text(lo) + " to " + Text(hi));
        *out = static_cast<float>(it->get<double>());
        return true;
    }
    // Takes only numbers written as integers: 7 passes, 7.0 does not. The result is a double
    // because a float cannot hold every 32-bit seed exactly.
    bool Integer(const char* key, double lo, double hi, double* out) {
        auto it = m_object.find(key);
        if (it == m_object.end()) return true;
        if (!it->is_number_integer() || it->get<double>() < lo || it->get<double>() > hi)
            return Fail(Quote(key) + " must be a whole number from " + Text(lo) + " to " + Text(hi));
        *out = it->get<double>();
        return true;
    }
    // A list of exactly `count` numbers within lo .. hi.
    bool Numbers(const Json& value, const std::string& what, size_t count, double lo, double hi, float* out) {
        if (!value.is_array() || value.size() != count)
            return Fail(what + " must be " + std::to_string(count) + " numbers");
        // Elements are written as they pass, so a failure at the third leaves the first two
        // already changed in out.
        for (size_t k = 0; k < count; ++k) {
            if (!value[k].is_number() || !std::isfinite(value[k].get<double>()) || value[k].get<double>() < lo ||
                value[k].get<double>() > hi)
                return Fail(what + " must be " + std::to_string(count) + " numbers from " + Text(lo) + " to " +
                            Text(hi));
            out[k] = static_cast<float>(value[k].get<double>());
        }
        return true;
    }
    bool List(const char* key, size_t count, double lo, double hi, float* out) {
        auto it = m_object.find(key);
        return it == m_object.end() || Numbers(*it, Quote(key), count, lo, hi, out);
    }
    bool RangeOf(const char* key, double lo, double hi, Range* out) {
        // Starts from the current range, so a missing key passes the order test with the default
        // and writes it back unchanged. Equal ends are allowed: [5, 5] is a range of one value.
        float pair[2] = {out->low, out->high};
        if (!List(key, 2, lo, hi, pair)) return false;
        if (pair[0] > pair[1]) return Fail(Quote(key) + " must go from low to high");
        *out = {pair[0], pair[1]};
        return true;
    }
    // Turns a misspelt key into an error that lists the accepted ones; otherwise the optional
    // readers would treat it as missing and silently keep the default. A key added to a reader
    // must be added to its list too.
    bool OnlyKeys(std::initializer_list<const char*> keys, const std::string& what) {
        for (const auto& [key, value] : m_object.items()) {
            bool known = false;
            for (const char* k : keys) known = known || key == k;
            if (known) continue;
            std::string list;
            for (const char* k : keys) list += (list.empty() ? "" : ", ") + std::string(k);
            return Fail(Quote(key.c_str()) + " is not a key of " + what + " (it takes " + list + ")");
        }
        return true;
    }

    static std::string Quote(const char* key) { return std::string("\"") + key + "\""; }
    // The stream's default format keeps six significant digits, so a limit of 1e7 reads 1e+07 in a
    // message.
    static std::string Text(double v) {
        std::ostringstream s;
        s << v;
        return s.str();
    }

private:
    const Json& m_object;
    std::string* m_problem;
};

// Fills *rules from one JSON object, over the defaults it already holds. The folder is used only
// to resolve a relative mask path.
bool RulesFrom(const Json& object, const std::string& generator, const std::string& folder, Rules* rules,
               std::string* problem) {
    if (!object.is_object()) {
        *problem = "rules must be an object";
        return false;
    }
    Fields f(object, problem);
    Rules& r = *rules;
    r.generator = generator;
    if (!f.OnlyKeys({"density", "spacing", "priority", "exclusions", "slope", "slope_soft", "altitude", "altitude_soft",
                     "mask", "mask_threshold", "alignment", "scale", "random_scale", "uniform_random_scale", "turn",
                     "height_offset", "seed"},
                    "scatter rules"))
        return false;
    // Integer writes doubles, so these two fields pass through locals that start at their
    // defaults. The ranges checked below fit int and uint32_t, which keeps the casts back exact.
    double priority = r.priority, seed = r.seed;
    if (!f.Number("density", 0.0, 1e4, &r.density) || !f.Number("spacing", 0.0, 1e4, &r.spacing) ||
        !f.Integer("priority", -1e6, 1e6, &priority) || !f.RangeOf("slope", 0.0, 90.0, &r.slopeDegrees) ||
        !f.Number("slope_soft", 0.0, 90.0, &r.slopeSoft) ||
        !f.RangeOf("altitude", -kFarthest, kFarthest, &r.altitude) ||
        !f.Number("altitude_soft", 0.0, kFarthest, &r.altitudeSoft) ||
        !f.Number("mask_threshold", 0.0, 1.0, &r.maskThreshold) || !f.Number("alignment", 0.0, 1.0, &r.alignment) ||
        !f.List("scale", 3, 0.0, 1000.0, r.baseScale.data()) ||
        !f.List("random_scale", 3, 0.0, 1000.0, r.randomScale.data()) ||
        !f.Number("uniform_random_scale", 0.0, 1000.0, &r.uniformRandomScale) ||
        !f.RangeOf("turn", -3600.0, 3600.0, &r.turnDegrees) ||
        !f.Number("height_offset", -kFarthest, kFarthest, &r.heightOffset) ||
        !f.Integer("seed", 0.0, 4294967295.0, &seed))
        return false;
    r.priority = static_cast<int>(priority);
    r.seed = static_cast<uint32_t>(seed);
    // Only the path is worked out here; the image is not opened. With the folder \"maps\",
    // \"grass.png\" becomes maps/grass.png, while an absolute path is kept as given.
    if (auto mask = object.find("mask"); mask != object.end()) {
        if (!mask->is_string() || mask->get<std::string>().empty())
            return f.Fail("\"mask\" must be an image file's path");
        const std::filesystem::path path(mask->get<std::string>());
        r.maskFile =
            path.is_absolute() || folder.empty() ? path.string() : (std::filesystem::path(folder) / path).string();
    }
    if (auto list = object.find("exclusions"); list != object.end()) {
        if (!list->is_array()) return f.Fail("\"exclusions\" must be a list of {\"generator\", \"radius\"}");
        // Both keys of an exclusion are required, so their presence is tested first; Number would
        // accept a missing radius. That the named generator has rules is checked in
        // ParseScatterFile, where all the rules are known.
        for (const Json& e : *list) {
            Fields ef(e, problem);
            Exclusion exclusion;
            if (!e.is_object() || !e.contains("generator") || !e["generator"].is_string() || !e.contains("radius"))
                return f.Fail("each exclusion must be {\"generator\": NAME, \"radius\": NUMBER}");
            exclusion.generator = e["generator"].get<std::string>();
            if (!ef.OnlyKeys({"generator", "radius"}, "an exclusion") ||
                !ef.Number("radius", 0.0, 1e4, &exclusion.radius))
                return false;
            r.exclusions.push_back(exclusion);
        }
    }
    // The tests above look at one key at a time; this one sees the finished rules as a whole,
    // defaults included.
    if (std::string p = RulesProblem(r); !p.empty()) return f.Fail(p);
    return true;
}

// Reads at most one shape. With none given, *region keeps the value it came with and the call
// succeeds.
bool RegionFrom(const Json& op, Region* region, std::string* problem) {
    Fields f(op, problem);
    int given = 0;
    if (auto it = op.find("rectangle"); it != op.end()) {
        float v[4];
        if (!f.Numbers(*it, "\"rectangle\"", 4, -kFarthest, kFarthest, v)) return false;
        *region = Region::Rectangle({v[0], v[1]}, {v[2], v[3]});
        ++given;
    }
    if (auto it = op.find("circle"); it != op.end()) {
        float v[3];
        if (!f.Numbers(*it, "\"circle\"", 3, -kFarthest, kFarthest, v)) return false;
        if (!(v[2] > 0.0f)) return f.Fail("a circle's radius must be more than 0");
        *region = Region::Circle({v[0], v[1]}, v[2]);
        ++given;
    }
    if (auto it = op.find("polygon"); it != op.end()) {
        // The corner count is checked before the list is walked, so an oversized polygon is
        // refused without building its corners.
        if (!it->is_array() || it->size() < 3 || it->size() > kMostCorners)
            return f.Fail("\"polygon\" must be a list of 3 to " + std::to_string(kMostCorners) + " corners [x, z]");
        std::vector<Point2> corners;
        for (const Json& c : *it) {
            float v[2];
            if (!f.Numbers(c, "a polygon's corner", 2, -kFarthest, kFarthest, v)) return false;
            corners.push_back({v[0], v[1]});
        }
        *region = Region::Polygon(std::move(corners));
        ++given;
    }
    // Each shape found has overwritten the one before, so a second one is an error, not a choice
    // by order.
    if (given > 1) return f.Fail("give one of \"rectangle\", \"circle\" and \"polygon\"");
    return true;
}

bool OperationFrom(const Json& op, Operation* out, std::string* problem) {
    if (!op.is_object() || !op.contains("op") || !op["op"].is_string()) {
        *problem = "must be an object with \"op\": fill, brush, erase_to_density, erase or reapply";
        return false;
    }
    const std::string kind = op["op"].get<std::string>();
    // The words accepted for \"op\" come from KindName through this list; a new kind needs an
    // entry here as well as a case there.
    const Operation::Kind kinds[] = {Operation::Kind::Fill, Operation::Kind::Brush, Operation::Kind::EraseToDensity,
                                     Operation::Kind::Erase, Operation::Kind::Reapply};
    bool known = false;
    for (Operation::Kind k : kinds) {
        if (kind == KindName(k)) {
            out->kind = k;
            known = true;
        }
    }
    Fields f(op, problem);
    if (!known) return f.Fail("\"op\" must be fill, brush, erase_to_density, erase or reapply, not \"" + kind + "\"");
    if (!f.OnlyKeys({"op", "generator", "rectangle", "circle", "polygon"}, "an operation")) return false;
    if (auto g = op.find("generator"); g != op.end()) {
        if (!g->is_string() || g->get<std::string>().empty()) return f.Fail("\"generator\" must be a generator's name");
        out->generator = g->get<std::string>();
    } else if (out->kind != Operation::Kind::Erase) {
        return f.Fail(std::string("a ") + kind + " needs \"generator\"");
    }
    if (!RegionFrom(op, &out->region, problem)) return false;
    // The shape is looked at after RegionFrom has run, so a missing shape and a wrong one give the
    // same message.
    const bool circle = out->region.shape == Region::Shape::Circle;
    if ((out->kind == Operation::Kind::Brush || out->kind == Operation::Kind::EraseToDensity) && !circle)
        return f.Fail(std::string("a ") + kind + " needs \"circle\": [x, z, radius]");
    return true;
}

}  // namespace

// These words are also the file format's: OperationFrom compares \"op\" with them, so changing one
// changes which files can be read.
const char* KindName(Operation::Kind kind) {
    switch (kind) {
        case Operation::Kind::Fill:
            return "fill";
        case Operation::Kind::Brush:
            return "brush";
        case Operation::Kind::EraseToDensity:
            return "erase_to_density";
        case Operation::Kind::Erase:
            return "erase";
        case Operation::Kind::Reapply:
            return "reapply";
    }
    return "";
}

// RulesFrom runs only if the text parsed. Exclusions are not checked against other generators
// here, as only one generator's rules are known.
bool ReadRules(std::string_view objectText, const std::string& generator, const std::string& folder, Rules* rules,
               std::string* problem) {
    Json object;
    return Parse(objectText, &object, problem) && RulesFrom(object, generator, folder, rules, problem);
}

bool ParseScatterFile(std::string_view text, const std::string& name, ScatterFile* file, std::string* problem) {
    Json root;
    if (!Parse(text, &root, problem)) {
        *problem = name + ": " + *problem;
        return false;
    }
    // The new message is built in full before it is assigned, so passing *problem itself as the
    // text is fine.
    auto fail = [&](const std::string& where, const std::string& what) {
        *problem = name + ": " + where + what;
        return false;
    };
    if (!root.is_object() || !root.contains("rules") || !root["rules"].is_object())
        return fail("", "needs {\"rules\": {GENERATOR: {...}}, \"operations\": [...]}");
    Fields top(root, problem);
    if (!top.OnlyKeys({"rules", "operations"}, "a scatter file")) return fail("", *problem);
    // The name doubles as a path: relative masks are looked for beside the scatter file. A bare
    // file name gives an empty folder, and the mask path is then kept as written.
    const std::string folder = std::filesystem::path(name).parent_path().string();
    // The JSON library keeps an object's keys sorted, so the rules come out in order of generator
    // name, not in the order of the file.
    for (const auto& [generator, object] : root["rules"].items()) {
        Rules rules;
        if (!RulesFrom(object, generator, folder, &rules, problem))
            return fail("rules for \"" + generator + "\": ", *problem);
        file->rules.push_back(std::move(rules));
    }
    auto hasRules = [&](const std::string& generator) {
        for (const Rules& r : file->rules) {
            if (r.generator == generator) return true;
        }
        return false;
    };
    // A second pass, after every rule is in, so that an exclusion may name a generator whose rules
    // come later.
    for (const Rules& r : file->rules) {
        for (const Exclusion& e : r.exclusions) {
            if (!hasRules(e.generator))
                return fail("rules for \"" + r.generator + "\": ",
                            "the exclusion names \"" + e.generator + "\", which has no rules here");
        }
    }
    if (auto ops = root.find("operations"); ops != root.end()) {
        if (!ops->is_array()) return fail("", "\"operations\" must be a list");
        for (size_t i = 0; i < ops->size(); ++i) {
            Operation op;
            // Operations are counted from 1 in messages: the first in the list is operation 1.
            const std::string where = "operation " + std::to_string(i + 1) + ": ";
            if (!OperationFrom((*ops)[i], &op, problem)) return fail(where, *problem);
            // An empty name passes, which is the erase without a generator.
            if (!op.generator.empty() && !hasRules(op.generator))
                return fail(where, "\"" + op.generator + "\" has no rules in the file");
            file->operations.push_back(std::move(op));
        }
    }
    return true;
}

bool ReadScatterFile(const std::string& path, ScatterFile* file, std::string* problem) {
    // With an error code these calls report failure by their result and do not throw.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        *problem = path + ": no such file";
        return false;
    }
    // If the size cannot be found, file_size returns the largest value of its type, so such a file
    // is refused here as well.
    if (std::filesystem::file_size(path, error) > kLargestFile) {
        *problem = path + ": larger than a scatter file can be (64 MiB)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Tests the input stream, which catches a failed open. An empty file is not caught here; its
    // empty text fails in the parser.
    if (!in) {
        *problem = path + ": cannot be read";
        return false;
    }
    return ParseScatterFile(text.str(), path, file, problem);
}

}  // namespace scatter
