// verdurescaper demo does the whole job in one run. It loads the plug-in by its type GUID, builds a
// scene through the host's registry, paints it with scripted strokes through the real paint
// tool, renders pictures, saves the project, reloads it into a fresh host and renders again.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "CollisionObject.h"
#include "CommandSupport.h"
#include "Commands.h"
#include "GuidText.h"
#include "ProjectFile.h"
#include "generator/NatureGenerator.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"
#include "scene/ImageCompare.h"
#include "scene/SceneFile.h"

namespace {

// The command line's values, with the defaults that --help shows. An empty source or target stands
// for the built-in tree or terrain. RunDemo also compares the size with a fresh DemoArgs to tell
// whether it is still the default, so a changed default needs no second edit there.
struct DemoArgs {
    std::string out = "verdurescaper-demo";
    std::string size = "1280x720";
    bool quick = false;
    std::string source;
    std::string target;
    bool flipWinding = false;
};

const char* kCommand = "demo";

// Groups digits in threes from the right. Going leftwards keeps the positions still to come valid,
// as each insertion moves only what follows it: 1234567 becomes "1234,567" at position 4, then
// "1,234,567" at position 1. The sign is added last so that it is not counted as a digit: -123456
// gives "-123,456", not "-,123,456".
std::string WithSeparators(long value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    if (value < 0) digits.insert(digits.begin(), '-');
    return digits;
}

void PrintTypeRecord(const ChannelType& type) {
    std::printf("  channel type   \"%s\"\n", type.TypeName);
    std::printf("  type GUID      %s\n", GuidToString(type.TypeGuid).c_str());
    std::printf("  base type GUID %s\n", GuidToString(type.BaseTypeGuid).c_str());
    std::printf("  integers       %d, %d, %d\n", type.TypeValue1, type.TypeValue2, type.TypeValue3);
}

void PrintLinks(Vel_Channel& generator) {
    std::printf("  %-4s %-18s %-16s %-36s %7s %5s\n", "link", "name", "accepts", "type GUID", "integer", "flags");
    for (int link = 0; link < generator.GetDeclaredLinkCount(); ++link) {
        const ChildCreation* c = generator.GetLinkDeclaration(link);
        // A link without a declaration is left out, and the rows after it keep their own link
        // numbers.
        if (!c) continue;
        std::printf("  %-4d %-18s %-16s %-36s %7d %2u/%-2u\n", link, c->LinkName, c->Type.TypeName,
                    GuidToString(c->Type.TypeGuid).c_str(), c->LinkInteger, c->FirstLinkFlag, c->SecondLinkFlag);
    }
}

// One row of the summary's frame table, kept from the moment of rendering because the first
// session is gone when the table is printed.
struct NamedFrame {
    std::string name;
    scene::FrameStats stats;
};

// Used twice: to check the outputs before any work and to list them at the end. RunDemo spells the
// same names again where it writes each file, so a new or renamed output has to change in both
// places.
constexpr const char* kOutputFiles[] = {"01-paint.png", "02-overview.png", "03-closeup.png", "04-reloaded.png",
                                        "demo.vproj"};

// Writes the picture of the session's latest frame, so it must be called before another frame is
// rendered.
app::Status SaveFrame(scene::HostSession& session, const std::string& path) {
    std::string error;
    if (!WritePngFile(path, session.Pixels(), &error)) return app::Status::Error(error);
    return {};
}

// On a terminal each call returns to the start of the line and writes over the last count, and
// only the final one (done equal to total) ends the line. In a pipe or file every call prints a
// line of its own.
void PrintProgress(const char* what, size_t done, size_t total, const std::string& detail) {
    const bool terminal = isatty(fileno(stdout));
    std::printf("%s  %s %zu/%zu%s%s", terminal ? "\r" : "", what, done, total, detail.c_str(),
                terminal && done < total ? "" : "\n");
    // An unfinished terminal line has no newline to push it out of the buffer, so it would
    // otherwise show up late.
    std::fflush(stdout);
}

// A heavy source makes painting and every frame slow: thousands of copies of it are drawn.
void WarnHeavySource(const DemoArgs& args, size_t triangles) {
    // The warning goes to stderr; flushing first keeps it after the lines already printed when
    // both streams end up in one place.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "verdurescaper demo: warning: %s has %s triangles per copy (more than %s); the demo draws "
                 "thousands of copies, so it may take minutes. Use a simplified mesh%s.\n",
                 args.source.c_str(), WithSeparators(static_cast<long>(triangles)).c_str(),
                 WithSeparators(static_cast<long>(scene::kHeavySourceTriangles)).c_str(),
                 // With --quick given there are as few copies as there will be.
                 args.quick ? "" : ", or --quick for fewer copies and smaller pictures");
}

// A source wound inside out shows its inside and draws dark.
void WarnInsideOut(const DemoArgs& args) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "verdurescaper demo: warning: %s looks wound inside out (most of its faces point into it), so "
                 "its inside shows and it draws dark. Run again with --flip-winding, or give the mesh "
                 "\"flip_winding\": true in a scene file.\n",
                 args.source.c_str());
}

// Runs the seven steps in order and returns at the first failure, leaving the files written so far
// in place. Values needed for the final comparison are copied out of the first session before it
// is destroyed.
app::Status RunDemo(const DemoArgs& args) {
    int width = 0, height = 0;
    // --quick shrinks the picture only while the size is the default: with --size 640x360 it stays
    // 640x360.
    const std::string size = args.quick && args.size == DemoArgs{}.size ? "480x270" : args.size;
    if (!app::ParseSize(size, &width, &height)) return app::Status::Error(app::kSizeProblem);
    scene::DemoOptions options;
    options.sourceMeshFile = args.source;
    options.flipSource = args.flipWinding;
    options.targetMeshFile = args.target;
    if (args.quick) {
        options.terrainResolution = 120;
        options.brushScale = 0.12f;
    }

    std::string error;
    // Every output in an existing folder is checked before anything is built (a folder made
    // later holds none yet).
    std::error_code ec;
    if (std::filesystem::is_directory(args.out, ec)) {
        for (const char* file : kOutputFiles)
            if (app::Status s = app::RequireWritableOutput((std::filesystem::path(args.out) / file).string()); !s)
                return s;
    }
    std::printf("Verdurescaper demo\n\n[1/7] Loading the nature generator plug-in by its type GUID\n");
    std::unique_ptr<scene::HostSession> session = scene::HostSession::Open(width, height, &error);
    if (!session) return app::Status::Error(error);
    // Asking for the type first lets a plug-in that cannot be loaded fail with its own message,
    // before any scene is built.
    const ChannelType* type = session->Registry().FindType(GUID_NatureGenerator, &error);
    if (!type) return app::Status::Error("cannot load the plug-in: " + error);
    PrintTypeRecord(*type);
    std::printf("  renderer       %s, %dx%d\n", session->Device().RendererName().c_str(), width, height);

    std::printf("\n[2/7] Building the scene of examples/demo.scene.json through the host's channel registry\n");
    scene::DemoScene demo;
    if (!scene::BuildDemoScene(*session, options, &demo, &error)) return app::Status::Error(error);
    // The folder is made only once the scene has been built, so a mesh that cannot be read leaves
    // no empty folder behind.
    if (!app::EnsureFolder(args.out, &error)) return app::Status::Error(error);
    std::printf("  %zu channels; terrain of %s triangles; generators Trees, Rocks, Grass\n",
                session->Host().Channels().size(),
                WithSeparators(static_cast<long>(demo.target->GetMesh().TriangleCount())).c_str());
    std::printf("  the links of \"%s\":\n", scene::kTreesName);
    PrintLinks(*demo.trees);
    // The triangle count and the winding are known only after the build has read the source. A
    // mesh of exactly the limit gets no warning.
    if (demo.sourceTriangles > scene::kHeavySourceTriangles) WarnHeavySource(args, demo.sourceTriangles);
    if (demo.sourceInsideOut) WarnInsideOut(args);

    std::printf("\n[3/7] Painting with scripted strokes through the paint tool\n");
    const std::vector<scene::DemoStroke> strokes = scene::DemoStrokes();
    // The strokes' frames are no picture of the demo's: they draw nothing.
    session->SetDrawing(false);
    const int paintFrames =
        scene::PaintStrokes(*session, demo, strokes, options.brushScale, [](size_t done, size_t total, int items) {
            PrintProgress("stroke", done, total, ", " + WithSeparators(items) + " items");
        });
    std::printf("  %d frames painted\n", paintFrames);
    session->SetDrawing(true);

    const std::filesystem::path out(args.out);
    std::vector<NamedFrame> frames;
    // Renders one frame and records its statistics under `name`, then saves the picture if `file`
    // is given. The camera path passes null: its frames appear in the summary but leave no file.
    auto render = [&](const std::string& name, const scene::CameraPose& pose, const char* file) {
        scene::FrameStats stats = session->RenderFrame(pose);
        frames.push_back({name, stats});
        return file ? SaveFrame(*session, (out / file).string()) : app::Status();
    };

    std::printf("\n[4/7] Rendering the paint view: brush outline and preview\n");
    scene::HoverBrush(*session, demo);
    if (app::Status s = render("paint view", scene::PaintPose(demo), "01-paint.png"); !s) return s;
    // Painting ends only after the paint view has been rendered, since that picture shows the
    // brush.
    scene::EndPainting(*session);

    std::printf("\n[5/7] Rendering the overview, a camera path and the close-up\n");
    // Everything in the overview, opaque: show all lifts the distances and sets the trees'
    // fading envelope aside.
    session->SetShowAll(true);
    if (app::Status s = render("overview", scene::OverviewPose(demo.frame), "02-overview.png"); !s) return s;
    session->SetShowAll(false);
    const int pathFrames = args.quick ? 3 : 8;
    for (int i = 0; i < pathFrames; ++i) {
        // Spreads the frames over 0 to 1 with both ends included: three frames give 0, 0.5 and 1.
        // The divisor means there must be at least two frames.
        const scene::CameraPose pose = scene::CameraPath(static_cast<float>(i) / (pathFrames - 1));
        if (app::Status s = render("path " + std::to_string(i + 1), pose, nullptr); !s) return s;
        PrintProgress("path frame", static_cast<size_t>(i + 1), static_cast<size_t>(pathFrames), "");
    }
    if (app::Status s = render("close-up", scene::CloseUpPose(demo), "03-closeup.png"); !s) return s;
    // Taken right after the close-up, while the session still holds that frame; the reloaded
    // picture is compared with it.
    const RgbaImage closeUp = session->Pixels();

    std::printf("\n[6/7] Saving the project\n");
    const std::string project = (out / "demo.vproj").string();
    if (!SaveProjectFile(project, session->Host(), &error)) return app::Status::Error(error);
    // A copy, like the item count below, because both are still needed after the session is
    // destroyed. `demo` describes that session's scene and is not used again after it; `again`
    // takes its place.
    const auto before = session->ItemMatrices();
    const int items = session->ItemCount();
    session.reset();  // the fresh host below shares nothing with this one

    std::printf("\n[7/7] Reloading the project into a fresh host and rendering the close-up again\n");
    // Opened at the same size as the first, or the two close-ups could not match pixel for pixel.
    std::unique_ptr<scene::HostSession> reloaded = scene::HostSession::Open(width, height, &error);
    if (!reloaded) return app::Status::Error(error);
    if (!reloaded->LoadProject(project, &error)) return app::Status::Error("cannot reload " + project + ": " + error);
    scene::DemoScene again;
    if (!scene::FindDemoScene(*reloaded, &again, &error)) return app::Status::Error(error);
    const bool sameItems = scene::SameItemMatrices(before, reloaded->ItemMatrices());
    // The camera is worked out anew from the reloaded scene, so a scene that came back changed can
    // also show up as a different view.
    scene::FrameStats reloadStats = reloaded->RenderFrame(scene::CloseUpPose(again));
    frames.push_back({"close-up, reloaded", reloadStats});
    const RgbaImage reloadedPixels = reloaded->Pixels();
    if (!WritePngFile((out / "04-reloaded.png").string(), reloadedPixels, &error)) return app::Status::Error(error);
    const scene::ImageDifference difference = scene::CompareImages(closeUp, reloadedPixels);

    std::printf("\nSummary\n");
    std::printf("  items            %s (", WithSeparators(items).c_str());
    bool first = true;
    for (const auto& [name, list] : before) {
        std::printf("%s%s %s", first ? "" : ", ", name.c_str(), WithSeparators(static_cast<long>(list.size())).c_str());
        first = false;
    }
    // The widths here repeat those of the rows below; change them together to keep the columns
    // aligned.
    std::printf(")\n  %-20s %10s %11s %9s\n", "frame", "items drawn", "draw calls", "ms");
    for (const NamedFrame& f : frames) {
        std::printf("  %-20s %10s %11s %9.1f\n", f.name.c_str(), WithSeparators(f.stats.itemsDrawn).c_str(),
                    WithSeparators(static_cast<long>(f.stats.drawCalls)).c_str(), f.stats.milliseconds);
    }
    std::printf("  reloaded items   %s\n",
                sameItems ? "the same matrices, bit for bit" : "DIFFERENT from the saved ones");
    // The joined text is a temporary that lives until printf returns, so its c_str() is valid for
    // the call.
    std::printf("  reloaded render  %s\n",
                difference.sameSize && difference.differingPixels == 0
                    ? "identical to the close-up, pixel for pixel"
                    : ("differs from the close-up in " + WithSeparators(difference.differingPixels) +
                       " pixels (largest channel difference " + std::to_string(difference.maxChannelDifference) + ")")
                          .c_str());
    std::printf("\nFiles in %s\n", std::filesystem::absolute(out).string().c_str());
    for (const char* file : kOutputFiles) std::printf("  %s\n", file);
    // Differing items fail the command, but only after the whole summary is out. Differing pixels
    // are reported above and do not change the outcome.
    if (!sameItems) return app::Status::Error("the reloaded project's items differ from the saved ones");
    return {};
}

}  // namespace

// The options write into `args` during parsing, after this function has returned. The callback
// holds a shared pointer to it, which keeps it alive until the command runs; `outcome` is a plain
// pointer that the caller must keep valid as long.
void RegisterDemoCommand(CLI::App& app, vel::Status* outcome) {
    auto args = std::make_shared<DemoArgs>();
    auto* cmd = app.add_subcommand(
        kCommand, "Build a scene, paint it through the paint tool, render PNG pictures, save and reload the project");
    cmd->add_option("--out", args->out, "Folder for the pictures and the project")->capture_default_str();
    cmd->add_option("--size", args->size, "Picture size, WxH")->capture_default_str();
    cmd->add_flag("--quick", args->quick, "A small terrain, fewer items and small pictures go faster");
    cmd->add_option("--source", args->source, "Mesh to scatter instead of the tree (.obj, .gltf, .glb)");
    cmd->add_option("--target", args->target, "Mesh to paint on instead of the terrain (.obj, .gltf, .glb)");
    cmd->add_flag("--flip-winding", args->flipWinding,
                  "Turn the --source mesh's triangles round (for a file wound inside out)");
    cmd->callback([args, outcome] { *outcome = RunDemo(*args); });
}
