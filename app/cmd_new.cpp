// verdurescaper new SCENE.json --out PROJECT.vproj builds the scene file's channels through the
// host's channel registry, as the demo builds its scene, and saves them as a project that
// render, paint and inspect open. Nothing is written unless the whole scene builds.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "CommandSupport.h"
#include "Commands.h"
#include "ProjectFile.h"
#include "generator/NatureGenerator.h"
#include "scene/HostSession.h"
#include "scene/SceneFile.h"

namespace {

const char* kCommand = "new";

// Filled in by the command-line parser; the flags keep their false defaults when they are not
// given.
struct NewArgs {
    std::string scene;
    std::string out;
    bool force = false;
    bool wait = false;  // for a project another writer holds
};

// Prints one line per generator. A link L with children A and B comes out as: L "A", "B"; and the
// distances end the line.
void PrintGenerator(Obn_DX8_NatureGenerator& g) {
    std::printf("  generator \"%s\":", g.GetChannelName());
    for (int link = 0; link < g.GetDeclaredLinkCount(); ++link) {
        const ChildCreation* declaration = g.GetLinkDeclaration(link);
        const int count = g.GetChildLinkPositionCount(link);
        // Links without children are left out, and so are those without a declaration, which have
        // no name to print.
        if (!declaration || count == 0) continue;
        std::printf(" %s", declaration->LinkName);
        for (int i = 0; i < count; ++i)
            std::printf("%s\"%s\"", i == 0 ? " " : ", ", g.GetChildFromLinkPosition(link, i)->GetChannelName());
        std::printf(";");
    }
    // The getters answer with a linked channel's value where there is one, so these can differ
    // from the generator's own stored distances.
    std::printf(" culling %g, fading %g\n", static_cast<double>(g.GetCullingDistance()),
                static_cast<double>(g.GetFadingDistance()));
}

// Every failure returns before SaveProjectFile is reached. The checks on paths come first, so a
// bad argument costs no session or scene build.
app::Status RunNew(const NewArgs& args) {
    // Tested ahead of --force, which therefore cannot replace the scene file with the project made
    // from it.
    if (app::Status s = app::RefuseToOverwriteInput(args.out, args.scene, "the scene file"); !s) return s;
    if (app::Status s = app::RequireWritableOutput(args.out); !s) return s;
    // Held until this function returns, so the lock covers the existence test, the build and the
    // save.
    std::unique_ptr<velfiles::ProjectLock> lock;
    if (app::Status s = app::LockProject(kCommand, args.out, args.wait, &lock); !s) return s;
    std::error_code ec;
    // Looked up only under the lock: with --wait, a project that another writer finished in the
    // meantime is noticed here.
    if (std::filesystem::exists(args.out, ec) && !args.force)
        return app::Status::Error(args.out + " exists; give --force to replace it");
    std::string error;
    // The session's pictures are never looked at; the paint tool needs a device to be made on.
    std::unique_ptr<scene::HostSession> session = scene::HostSession::Open(64, 64, &error);
    if (!session) return app::Status::Error(error);
    scene::SceneNotes notes;
    if (!scene::BuildSceneFile(*session, args.scene, &notes, &error)) return app::Status::Error(error);
    // Warnings and notes go to stderr, apart from the summary on stdout. They appear before the
    // save, so they are seen even if it fails.
    for (const std::string& line : notes.warnings)
        std::fprintf(stderr, "verdurescaper new: warning: %s\n", line.c_str());
    for (const std::string& line : notes.lines) std::fprintf(stderr, "verdurescaper new: note: %s\n", line.c_str());
    if (!SaveProjectFile(args.out, session->Host(), &error)) return app::Status::Error(error);

    // Reached only once the save has succeeded.
    std::printf("wrote %s: %zu channels, %zu generators\n", args.out.c_str(), session->Host().Channels().size(),
                session->Generators().size());
    for (Obn_DX8_NatureGenerator* g : session->Generators()) PrintGenerator(*g);
    for (const std::string& line : notes.levels) std::printf("  %s\n", line.c_str());
    std::printf("next: verdurescaper paint %s --strokes STROKES.json, then verdurescaper render %s --out PICTURE.png\n",
                args.out.c_str(), args.out.c_str());
    return {};
}

}  // namespace

void RegisterNewCommand(CLI::App& app, vel::Status* outcome) {
    // The callback runs during parsing, after this function has returned. Its copy of the shared
    // pointer keeps alive the fields that the options write into.
    auto args = std::make_shared<NewArgs>();
    auto* cmd = app.add_subcommand("new", "Make a project from a scene file (JSON; see schema/scene.schema.json)");
    cmd->add_option("scene", args->scene, "Scene file")->required();
    cmd->add_option("--out", args->out, "Project file to write")->required();
    cmd->add_flag("--force", args->force, "Replace the project file if it exists");
    cmd->add_flag("--wait", args->wait, "Wait while another writer changes the project, instead of refusing");
    // The callback returns nothing itself, so the result goes out through outcome, which must
    // still exist when the command line is parsed.
    cmd->callback([args, outcome] { *outcome = RunNew(*args); });
}
