// verdurescaper paint PROJECT --strokes STROKES.json [--out NEW_PROJECT]: paints a saved
// project through the plug-in's paint tool with scripted strokes, then saves it (in place
// unless --out is given). The whole script is checked before anything is loaded or written.
//
// The strokes file:
//   {"strokes": [
//      {"generator": "Trees", "mode": "brush", "at": [x, z], "items": 500, "radius": 20, "seed": 7,
//       "rotation_mode": 0, "scale": [1, 1, 1], "random_scale": [0.2, 0.6, 0.2],
//       "uniform_random_scale": 0.5, "y_offset": 0},
//      {"generator": "Trees", "mode": "single", "points": [[x, z], [x, z]]},
//      {"generator": "Trees", "mode": "erase", "at": [x, z], "radius": 8}]}
// Places are world x and z; the host finds the surface below them on the generator's first
// target collision object. A key that the stroke's mode does not take is refused; a stroke that
// changes nothing gets a warning line and the rest still paints.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "CollisionObject.h"
#include "CommandSupport.h"
#include "Commands.h"
#include "MemoryLimits.h"
#include "ProjectFile.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"
#include "scene/InputFile.h"
#include "scene/JsonLines.h"
#include "scene/Painting.h"

namespace {

const char* kCommand = "paint";

struct PaintArgs {
    std::string project;
    std::string strokes;
    std::string out;
    bool wait = false;  // for a project another writer holds
};

// One stroke as read from the file, before the project is loaded.
struct StrokeRequest {
    std::string generator;
    scene::PaintAction action;  // everything but the generator pointer
};

using Json = nlohmann::json;

// Reads a stroke field; on a wrong type or range returns false with *problem set.
class StrokeReader {
public:
    StrokeReader(const Json& stroke, size_t index) : m_stroke(stroke), m_where("stroke " + std::to_string(index + 1)) {}

    bool Fail(const std::string& what) {
        m_problem = m_where + ": " + what;
        return false;
    }
    const std::string& Problem() const { return m_problem; }

    bool Text(const char* key, std::string* out) {
        auto it = m_stroke.find(key);
        if (it == m_stroke.end() || !it->is_string()) return Fail(std::string("\"") + key + "\" must be a text");
        *out = it->get<std::string>();
        return true;
    }
    // Optional number within [lo, hi]; missing keeps *out.
    bool Number(const char* key, float lo, float hi, float* out) {
        auto it = m_stroke.find(key);
        if (it == m_stroke.end()) return true;
        if (!it->is_number()) return Fail(std::string("\"") + key + "\" must be a number");
        const double v = it->get<double>();
        if (!std::isfinite(v) || v < double{lo} || v > double{hi})
            return Fail(std::string("\"") + key + "\" must lie between " + Format(lo) + " and " + Format(hi));
        *out = static_cast<float>(v);
        return true;
    }
    bool Integer(const char* key, long lo, long hi, int* out) {
        auto it = m_stroke.find(key);
        if (it == m_stroke.end()) return true;
        if (!it->is_number_integer()) return Fail(std::string("\"") + key + "\" must be a whole number");
        const long v = it->get<long>();
        if (v < lo || v > hi)
            return Fail(std::string("\"") + key + "\" must lie between " + std::to_string(lo) + " and " +
                        std::to_string(hi));
        *out = static_cast<int>(v);
        return true;
    }
    bool Triple(const char* key, float lo, float hi, float out[3]) {
        auto it = m_stroke.find(key);
        if (it == m_stroke.end()) return true;
        if (!it->is_array() || it->size() != 3) return Fail(std::string("\"") + key + "\" must be three numbers");
        for (int k = 0; k < 3; ++k) {
            const Json& v = (*it)[k];
            if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < double{lo} ||
                v.get<double>() > double{hi})
                return Fail(std::string("\"") + key + "\" must be three numbers between " + Format(lo) + " and " +
                            Format(hi));
            out[k] = v.get<float>();
        }
        return true;
    }
    bool Place(const Json& value, D3DXVECTOR2* out) {
        if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number() ||
            !std::isfinite(value[0].get<double>()) || !std::isfinite(value[1].get<double>()) ||
            std::fabs(value[0].get<double>()) > 1e7 || std::fabs(value[1].get<double>()) > 1e7)
            return Fail("a place must be [x, z], two numbers");
        *out = D3DXVECTOR2(value[0].get<float>(), value[1].get<float>());
        return true;
    }
    const Json& Raw() const { return m_stroke; }

private:
    static std::string Format(float v) {
        std::ostringstream s;
        s << v;
        return s.str();
    }
    const Json& m_stroke;
    std::string m_where;
    std::string m_problem;
};

// The keys each kind of stroke takes; any other key is refused, so that a misspelt setting is
// not quietly left at its default.
const char* const kToolSettingKeys[] = {"seed",         "rotation_mode",        "rotation", "scale",
                                        "random_scale", "uniform_random_scale", "y_offset"};
std::vector<std::string> KeysOf(scene::PaintAction::Kind kind) {
    using Kind = scene::PaintAction::Kind;
    std::vector<std::string> keys{"generator", "mode"};
    if (kind == Kind::Brush) keys.insert(keys.end(), {"at", "items", "radius"});
    if (kind == Kind::Singles) keys.push_back("points");
    if (kind == Kind::Erase) keys.insert(keys.end(), {"at", "radius"});
    if (kind != Kind::Erase) keys.insert(keys.end(), std::begin(kToolSettingKeys), std::end(kToolSettingKeys));
    return keys;
}

const char* ModeName(scene::PaintAction::Kind kind) {
    switch (kind) {
        case scene::PaintAction::Kind::Brush:
            return "brush";
        case scene::PaintAction::Kind::Singles:
            return "single";
        case scene::PaintAction::Kind::Erase:
            return "erase";
    }
    return "";
}

// Empty when every key of the stroke is one its mode takes; otherwise the first that is not.
std::string CheckKeys(const Json& stroke, scene::PaintAction::Kind kind) {
    const std::vector<std::string> keys = KeysOf(kind);
    for (const auto& [key, value] : stroke.items()) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        std::string known;
        for (const std::string& k : keys) known += (known.empty() ? "" : ", ") + k;
        const char* article = kind == scene::PaintAction::Kind::Erase ? "an " : "a ";
        return "\"" + key + "\" is not a key of " + article + ModeName(kind) + " stroke (it takes " + known + ")";
    }
    return {};
}

bool ReadStroke(const Json& stroke, size_t index, StrokeRequest* request, std::string* problem) {
    StrokeReader r(stroke, index);
    auto fail = [&] {
        *problem = r.Problem();
        return false;
    };
    if (!stroke.is_object()) {
        r.Fail("must be an object");
        return fail();
    }
    std::string mode;
    if (!r.Text("generator", &request->generator) || !r.Text("mode", &mode)) return fail();
    scene::PaintAction& a = request->action;
    if (mode == "brush") {
        a.kind = scene::PaintAction::Kind::Brush;
    } else if (mode == "single") {
        a.kind = scene::PaintAction::Kind::Singles;
    } else if (mode == "erase") {
        a.kind = scene::PaintAction::Kind::Erase;
    } else {
        r.Fail("\"mode\" must be brush, single or erase, not \"" + mode + "\"");
        return fail();
    }
    if (const std::string unknown = CheckKeys(stroke, a.kind); !unknown.empty()) {
        r.Fail(unknown);
        return fail();
    }
    if (a.kind == scene::PaintAction::Kind::Singles) {
        auto points = stroke.find("points");
        if (points == stroke.end() || !points->is_array() || points->empty() || points->size() > 100000) {
            r.Fail("a single stroke needs \"points\": a list of [x, z] (at most 100000)");
            return fail();
        }
        for (const Json& p : *points) {
            D3DXVECTOR2 place;
            if (!r.Place(p, &place)) return fail();
            a.places.push_back(place);
        }
    } else {
        auto at = stroke.find("at");
        D3DXVECTOR2 place;
        if (at == stroke.end()) {
            r.Fail("a " + mode + " stroke needs \"at\": [x, z]");
            return fail();
        }
        if (!r.Place(*at, &place)) return fail();
        a.places.push_back(place);
    }
    scene::ToolSettings& s = a.settings;
    if (!r.Integer("items", 1, 9999, &a.items) || !r.Number("radius", 0.001f, 1e6f, &a.radius) ||
        !r.Integer("seed", -2147483647L, 2147483647L, &a.seed) || !r.Integer("rotation_mode", 0, 3, &s.rotationMode) ||
        !r.Triple("rotation", -100.0f, 100.0f, s.rotation) || !r.Triple("scale", 0.0f, 1000.0f, s.baseScale) ||
        !r.Triple("random_scale", 0.0f, 1000.0f, s.randomScale) ||
        !r.Number("uniform_random_scale", 0.0f, 1000.0f, &s.uniformRandomScale) ||
        !r.Number("y_offset", -1e6f, 1e6f, &s.yOffset))
        return fail();
    return true;
}

bool ReadStrokes(const std::string& path, std::vector<StrokeRequest>* requests, std::string* problem) {
    std::string text;
    if (!scene::ReadInputFile(path, &text, problem)) return false;
    if (const std::string tooDeep = scene::JsonNestingProblem(text); !tooDeep.empty()) {
        *problem = path + ": " + tooDeep;
        return false;
    }
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::parse_error& e) {
        *problem = path + ": not valid JSON at byte " + std::to_string(e.byte);
        return false;
    } catch (const Json::out_of_range& e) {
        // The parser refuses a number beyond the range of a double (1e999) and quotes it.
        const std::string what = e.what();
        const size_t open = what.find('\'');
        const size_t close = what.rfind('\'');
        const std::string number = close > open + 1 ? " (" + what.substr(open + 1, close - open - 1) + ")" : "";
        *problem = path + ": a number is too large" + number;
        return false;
    }
    auto strokes = root.is_object() ? root.find("strokes") : root.end();
    if (!root.is_object() || strokes == root.end() || !strokes->is_array()) {
        *problem = path + ": needs {\"strokes\": [...]}";
        return false;
    }
    for (size_t i = 0; i < strokes->size(); ++i) {
        StrokeRequest request;
        if (!ReadStroke((*strokes)[i], i, &request, problem)) {
            *problem = path + ": " + *problem;
            return false;
        }
        requests->push_back(std::move(request));
    }
    return true;
}

std::string PlaceText(const D3DXVECTOR2& place) {
    std::ostringstream s;
    s << "[" << place.x << ", " << place.y << "]";
    return s.str();
}

// Empty when the stroke did what it was for; otherwise why it changed less than asked.
std::string NothingDone(const scene::PaintAction& action, const scene::PaintOutcome& outcome, CollisionObject& target) {
    using Kind = scene::PaintAction::Kind;
    const std::string offTarget = std::string(" off the target \"") + target.GetChannelName() + "\"";
    const size_t places = action.places.size();
    if (outcome.placesOffTarget == places) {
        return (places == 1 ? PlaceText(action.places[0]) + " lies"
                            : "all of its " + std::to_string(places) + " points lie") +
               offTarget + "; nothing was painted";
    }
    std::ostringstream radius;
    radius << action.radius;
    if (action.kind == Kind::Erase && outcome.itemsAfter == outcome.itemsBefore)
        return "the eraser found no items within " + radius.str() + " of " + PlaceText(action.places[0]);
    if (action.kind == Kind::Brush && outcome.itemsAfter == outcome.itemsBefore)
        return "the brush placed no items: no drop within " + radius.str() + " of " + PlaceText(action.places[0]) +
               " met the target";
    if (outcome.itemsOnOthers > 0)
        return std::to_string(outcome.itemsOnOthers) + " of its " +
               std::to_string(outcome.itemsAfter - outcome.itemsBefore) +
               " new items lie exactly on items already there (the same seed at the same place) and add nothing "
               "to the picture";
    if (action.kind == Kind::Singles && outcome.placesOffTarget > 0)
        return std::to_string(outcome.placesOffTarget) + " of its " + std::to_string(places) + " points lie" +
               offTarget + " and were skipped";
    return {};
}

// A stroke that changes nothing is not an error: the rest still paints and the project is saved.
void Warn(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "verdurescaper %s: warning: %s\n", kCommand, text.c_str());
}

app::Status RunPaint(const PaintArgs& args) {
    if (app::Status s = app::RequireInputFile(args.project); !s) return s;
    if (!args.out.empty()) {
        app::Status s = app::RefuseToOverwriteInput(args.out, args.strokes, "the strokes file");
        if (!s) return s;
    }
    const std::string out = args.out.empty() ? args.project : args.out;
    if (app::Status s = app::RequireWritableOutput(out); !s) return s;
    // Held from before the project is read until it is written: no other writer's work is lost.
    std::unique_ptr<velfiles::ProjectLock> lock;
    if (app::Status s = app::LockProject(kCommand, out, args.wait, &lock); !s) return s;
    std::vector<StrokeRequest> requests;
    std::string error;
    if (!ReadStrokes(args.strokes, &requests, &error)) return app::Status::Error(error);

    app::SetActivity("load the project");
    // The strokes' frames make no picture anyone sees.
    std::unique_ptr<scene::HostSession> session = scene::HostSession::OpenWithoutPictures(320, 240, &error);
    if (!session) return app::Status::Error(error);
    if (!session->LoadProject(args.project, &error)) return app::Status::Error(args.project + ": " + error);

    // Every stroke names a generator of the project that has a target to paint on.
    std::vector<CollisionObject*> targets;
    for (size_t i = 0; i < requests.size(); ++i) {
        Obn_DX8_NatureGenerator* generator = nullptr;
        for (Obn_DX8_NatureGenerator* g : session->Generators()) {
            if (requests[i].generator == g->GetChannelName()) generator = g;
        }
        if (!generator)
            return app::Status::Error("stroke " + std::to_string(i + 1) + ": the project has no generator named \"" +
                                      requests[i].generator + "\"");
        auto* own = dynamic_cast<CollisionObject*>(generator->GetChildFromLinkPosition(kTargetLink, 0));
        if (!own)
            return app::Status::Error("stroke " + std::to_string(i + 1) + ": generator \"" + requests[i].generator +
                                      "\" has no target collision object to paint on");
        if (!scene::TargetCanBeFramed(*own, &error))
            return app::Status::Error("stroke " + std::to_string(i + 1) + ": " + error);
        if (!own->PrepareRayCasts())
            return app::Status::Error(std::string("not enough memory to cast rays at the target \"") +
                                      own->GetChannelName() + "\" of stroke " + std::to_string(i + 1));
        requests[i].action.generator = generator;
        targets.push_back(own);
    }
    app::SetActivity("paint the strokes");
    const int before = session->ItemCount();
    if (requests.empty()) Warn(args.strokes + ": holds no strokes; nothing was painted");
    for (size_t i = 0; i < requests.size(); ++i) {
        std::vector<scene::PaintOutcome> outcome;
        scene::Paint(*session, *targets[i], {requests[i].action}, nullptr, &outcome);
        std::printf("  stroke %zu/%zu: %d items\n", i + 1, requests.size(), session->ItemCount());
        const std::string warning = NothingDone(requests[i].action, outcome.at(0), *targets[i]);
        if (!warning.empty()) Warn("stroke " + std::to_string(i + 1) + ": " + warning);
    }
    scene::EndPainting(*session);
    app::SetActivity("save the painted project");
    if (!SaveProjectFile(out, session->Host(), &error)) return app::Status::Error(error);
    std::printf("wrote %s: %d items (was %d)\n", out.c_str(), session->ItemCount(), before);
    return {};
}

}  // namespace

void RegisterPaintCommand(CLI::App& app, vel::Status* outcome) {
    auto args = std::make_shared<PaintArgs>();
    auto* cmd = app.add_subcommand("paint", "Paint a saved project through the paint tool with scripted strokes");
    cmd->add_option("project", args->project, "Project file")->required();
    cmd->add_option("--strokes", args->strokes, "Strokes file (JSON)")->required();
    cmd->add_option("--out", args->out, "Write the painted project here instead of over PROJECT");
    cmd->add_flag("--wait", args->wait, "Wait while another writer changes the project, instead of refusing");
    cmd->callback([args, outcome] { *outcome = RunPaint(*args); });
}
