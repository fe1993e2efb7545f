// verdurescaper render PROJECT --camera ... --size WxH --out FILE.png draws one picture of a
// saved project in a fresh host.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "CollisionObject.h"
#include "CommandSupport.h"
#include "Commands.h"
#include "MemoryLimits.h"
#include "generator/NatureGenerator.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"

namespace {

const char* kCommand = "render";

struct RenderArgs {
    std::string project;
    std::string camera = "closeup";
    std::string size = "1280x720";
    std::string out;
    bool showAll = false;
};

// The length test comes first because the subtraction is unsigned and would wrap for a text
// shorter than the suffix. For "out.png" and ".png" the comparison starts at 7 - 4 = 3. Case
// counts, so "out.PNG" does not match.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Resolves a named view of the demo's scene, fitted to the first collision object, or explicit
// numbers.
bool ResolveCamera(const std::string& text, scene::HostSession& session, scene::CameraPose* pose, std::string* error) {
    if (text == "closeup" || text == "overview" || text == "paint") {
        scene::DemoScene found;
        std::string ignored;
        // A project without the demo's layout is no error here, so the reason goes to a throwaway
        // string and the loop below looks for something else to fit.
        if (!scene::FindDemoScene(session, &found, &ignored)) {
            // Not a demo project: fit the view to the first collision object, if any.
            for (Vel_Channel* channel : session.Host().Channels()) {
                if (auto* target = dynamic_cast<CollisionObject*>(channel)) {
                    found.target = target;
                    found.frame = scene::FrameOfMesh(target->GetMesh());
                    break;
                }
            }
        }
        // With no collision object at all, the check is skipped and the poses work from what
        // `found` holds by default.
        if (found.target && !scene::TargetCanBeFramed(*found.target, error)) return false;
        if (text == "closeup") *pose = scene::CloseUpPose(found);
        if (text == "overview") *pose = scene::OverviewPose(found.frame);
        if (text == "paint") *pose = scene::PaintPose(found);
        return true;
    }
    // ParseCamera puts no reason in *error, which is why RunRender tries explicit numbers itself
    // beforehand and reports kCameraProblem.
    return app::ParseCamera(text, pose);
}

app::Status RunRender(const RenderArgs& args) {
    int width = 0, height = 0;
    if (!app::ParseSize(args.size, &width, &height)) return app::Status::Error(app::kSizeProblem);
    if (!EndsWith(args.out, ".png")) return app::Status::Error("--out must name a .png file");
    scene::CameraPose check;
    const bool named = args.camera == "closeup" || args.camera == "overview" || args.camera == "paint";
    if (!named && !app::ParseCamera(args.camera, &check)) return app::Status::Error(app::kCameraProblem);
    if (app::Status s = app::RequireWritableOutput(args.out); !s) return s;
    if (app::Status s = app::RequireInputFile(args.project); !s) return s;

    std::string error;
    app::SetActivity("load the project");
    std::unique_ptr<scene::HostSession> session = scene::HostSession::Open(width, height, &error);
    if (!session) return app::Status::Error(error);
    if (!session->LoadProject(args.project, &error)) return app::Status::Error(args.project + ": " + error);
    scene::CameraPose pose;
    if (!ResolveCamera(args.camera, *session, &pose, &error)) return app::Status::Error(args.project + ": " + error);
    for (Obn_DX8_NatureGenerator* generator : session->Generators()) generator->SetPaintMode(false);
    session->SetShowAll(args.showAll);
    app::SetActivity("draw the picture");
    // A fresh host's first frame also builds every generator's item tree and the device's
    // objects; the picture is the next frame's, timed as the demo times its frames.
    const scene::FrameStats first = session->RenderFrame(pose);
    const scene::FrameStats stats = session->RenderFrame(pose);
    // Neither the plug-in nor the driver stops a frame that ran short of memory: a picture with
    // items missing is refused rather than written as if whole.
    if (session->Device().TakeOutOfMemory()) return app::Status::Error("not enough memory to draw the picture");
    if (stats.itemsLeftOut > 0)
        return app::Status::Error("not enough memory to draw the picture (" +
                                  app::Count(static_cast<unsigned long>(stats.itemsLeftOut), "item", "items") +
                                  " in view left out)");
    if (!WritePngFile(args.out, session->Pixels(), &error)) return app::Status::Error(error);
    std::printf(
        "wrote %s: %dx%d, %d items drawn of %d, %s, %.1f ms a frame (the first, which builds the item trees and "
        "the device's objects, %.1f ms)\n",
        args.out.c_str(), width, height, stats.itemsDrawn, session->ItemCount(),
        app::Count(stats.drawCalls, "draw call", "draw calls").c_str(), stats.milliseconds, first.milliseconds);
    return {};
}

}  // namespace

void RegisterRenderCommand(CLI::App& app, vel::Status* outcome) {
    auto args = std::make_shared<RenderArgs>();
    auto* cmd = app.add_subcommand(kCommand, "Render one picture of a saved project to PNG");
    cmd->add_option("project", args->project, "Project file")->required();
    cmd->add_option("--camera", args->camera,
                    "closeup, overview, paint, or eye and target as ex,ey,ez,tx,ty,tz[,fov degrees]")
        ->capture_default_str();
    cmd->add_option("--size", args->size, "Picture size, WxH")->capture_default_str();
    cmd->add_option("--out", args->out, "PNG file to write")->required();
    cmd->add_flag("--show-all", args->showAll,
                  "Draw every item, whatever its distance and fully opaque (the project's culling and fading "
                  "distances and fading envelopes are set aside for this picture)");
    cmd->callback([args, outcome] { *outcome = RunRender(*args); });
}
