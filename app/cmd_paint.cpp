// verdurescaper paint PROJECT --strokes STROKES.json [--out NEW_PROJECT]: paints a saved
// project through the plug-in's paint tool with scripted strokes (see scene/StrokesFile.h),
// then saves it (in place unless --out is given). The whole script is checked before anything
// is loaded or written.
//
// Places are world x and z; the host finds the surface below them on the generator's first
// target collision object. A stroke's tool settings default to those the project saved for the
// generator, which stay saved unless the stroke asks to save its own; a stroke that changes
// nothing gets a warning line and the rest still paints.
#include <cstdio>
#include <map>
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
#include "paint/NaturePaintTool.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"
#include "scene/Painting.h"
#include "scene/StrokesFile.h"

namespace {

// Paints in two passes, with a script of strokes going in and a saved project coming out.
// ReadStrokes first turns the JSON into StrokeRequest values, checking keys and ranges while the
// generator is still just a name. RunPaint then loads the project, resolves each name to a
// generator and its target, and starts to paint once every stroke has both. A failed check leaves
// its message in StrokeReader; ReadStroke and ReadStrokes pass it outward, the latter adding the
// path, until RunPaint hands it to app::Fail. RunPaint relies on app::Fail not returning, since
// the lines after it use what was just checked.
const char* kCommand = "paint";

struct PaintArgs {
    std::string project;
    std::string strokes;
    std::string out;
    bool wait = false;            // for a project another writer holds
    bool keepDuplicates = false;  // lay items exactly on items already there too
};

// Six significant digits, the stream's default: 12.5 and -3 give "[12.5, -3]", while 1234567 shows
// as 1.23457e+06.
std::string PlaceText(const D3DXVECTOR2& place) {
    std::ostringstream s;
    s << "[" << place.x << ", " << place.y << "]";
    return s.str();
}

// Empty when the stroke did what it was for; otherwise why it changed less than asked.
std::string NothingDone(const scene::PaintAction& action, const scene::PaintOutcome& outcome, CollisionObject& target) {
    using Kind = scene::StrokeMode;
    const std::string offTarget = std::string(" off the target \"") + target.GetChannelName() + "\"";
    const size_t places = action.places.size();
    if (outcome.placesOffTarget == places) {
        return (places == 1 ? PlaceText(action.places[0]) + " lies"
                            : "all of its " + std::to_string(places) + " points lie") +
               offTarget + "; nothing was painted";
    }
    // Laid exactly where items already were, the stroke's items are left out: it is run again.
    if (outcome.itemsOnOthersLeftOut)
        return std::to_string(outcome.itemsOnOthers) + " of its " +
               std::to_string(outcome.itemsAfter - outcome.itemsBefore + outcome.itemsOnOthers) +
               " items would lie exactly on items already there (the same seed at the same place) and were left "
               "out (--keep-duplicates lays them)";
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
    if (action.kind == Kind::Single && outcome.placesOffTarget > 0)
        return std::to_string(outcome.placesOffTarget) + " of its " + std::to_string(places) + " points lie" +
               offTarget + " and were skipped";
    return {};
}

// A stroke that changes nothing is not an error: the rest still paints and the project is saved.
void Warn(const std::string& text) {
    // Standard output may be buffered when redirected; flushing it first keeps a warning after the
    // progress line of its stroke.
    std::fflush(stdout);
    std::fprintf(stderr, "verdurescaper %s: warning: %s\n", kCommand, text.c_str());
}

// The stroke's generator in the project and the target it paints on, in *target; a stroke
// that names none, or a target the host cannot paint on, fails the command before anything is
// painted.
app::Status FindTarget(scene::HostSession& session, scene::StrokeRequest* request, CollisionObject** target) {
    Obn_DX8_NatureGenerator* generator = nullptr;
    for (Obn_DX8_NatureGenerator* g : session.Generators()) {
        if (request->generator == g->GetChannelName()) generator = g;
    }
    if (!generator)
        return app::Status::Error(request->generatorWhere + ": the project has no generator named \"" +
                                  request->generator + "\"");
    *target = dynamic_cast<CollisionObject*>(generator->GetChildFromLinkPosition(kTargetLink, 0));
    if (!*target)
        return app::Status::Error(request->where + ": generator \"" + request->generator +
                                  "\" has no target collision object to paint on");
    std::string error;
    if (!scene::TargetCanBeFramed(**target, &error)) return app::Status::Error(request->where + ": " + error);
    if (!(*target)->PrepareRayCasts())
        return app::Status::Error(std::string("not enough memory to cast rays at the target \"") +
                                  (*target)->GetChannelName() + "\" of " + request->where);
    request->action.generator = generator;
    return {};
}

// The tool settings each generator's project saved. A stroke takes the settings it leaves out
// from them, and they are put back on the tools before the save, so that a stroke changes them
// only when it asks to ("save_settings").
class SavedToolSettings {
public:
    // Sets the stroke's action to the saved settings with the stroke's own over them.
    void Settle(scene::StrokeRequest& request) {
        Obn_DX8_NatureGenerator* generator = request.action.generator;
        auto it = m_saved.find(generator);
        if (it == m_saved.end()) {
            // A project that saved no settings for the tool gets those of a new tool.
            NaturePaintTool* tool = generator->GetNaturePaint();
            it = m_saved.emplace(generator, tool ? scene::SettingsOf(*tool) : scene::ToolSettings{}).first;
        }
        request.action.settings = scene::WithGiven(it->second, request.given);
        request.action.seed = request.given.seed.value_or(scene::kToolDefaultSeed);
        if (request.saveSettings) it->second = request.action.settings;
    }
    void PutBack() const {
        for (const auto& [generator, settings] : m_saved) {
            if (NaturePaintTool* tool = generator->GetNaturePaint()) scene::ApplySettings(*tool, settings);
        }
    }

private:
    std::map<Obn_DX8_NatureGenerator*, scene::ToolSettings> m_saved;
};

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
    std::vector<scene::StrokeRequest> requests;
    std::string error;
    if (!scene::ReadStrokesFile(args.strokes, &requests, &error)) return app::Status::Error(error);

    app::SetActivity("load the project");
    // The strokes' frames make no picture anyone sees.
    std::unique_ptr<scene::HostSession> session = scene::HostSession::OpenWithoutPictures(320, 240, &error);
    if (!session) return app::Status::Error(error);
    if (!session->LoadProject(args.project, &error)) return app::Status::Error(args.project + ": " + error);

    std::vector<CollisionObject*> targets;
    for (scene::StrokeRequest& request : requests) {
        CollisionObject* target = nullptr;
        if (app::Status s = FindTarget(*session, &request, &target); !s) return s;
        request.action.leaveOutItemsOnOthers = !args.keepDuplicates;
        targets.push_back(target);
    }
    app::SetActivity("paint the strokes");
    const int before = session->ItemCount();
    if (requests.empty()) Warn(args.strokes + ": holds no strokes; nothing was painted");
    SavedToolSettings saved;
    for (size_t i = 0; i < requests.size(); ++i) {
        scene::PaintAction& action = requests[i].action;
        if (action.kind != scene::StrokeMode::Erase) saved.Settle(requests[i]);
        std::vector<scene::PaintOutcome> outcome;
        scene::Paint(*session, *targets[i], {action}, nullptr, &outcome);
        std::printf("  stroke %zu/%zu: %d items\n", i + 1, requests.size(), session->ItemCount());
        const std::string warning = NothingDone(action, outcome.at(0), *targets[i]);
        if (!warning.empty()) Warn("stroke " + std::to_string(i + 1) + ": " + warning);
    }
    saved.PutBack();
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
    cmd->add_flag("--keep-duplicates", args->keepDuplicates,
                  "Lay items exactly on items already there too (a strokes file run again), instead of leaving "
                  "them out");
    cmd->callback([args, outcome] { *outcome = RunPaint(*args); });
}
