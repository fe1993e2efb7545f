// verdurescaper edit [PROJECT | SCENE.json] opens the editor window, in which the plug-in paints,
// erases, draws and saves a project through the same host channels as the other subcommands.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "CommandSupport.h"
#include "Commands.h"
#include "MemoryLimits.h"
#include "editor/EditorDocument.h"
#include "editor/EditorWindow.h"
#include "scene/InputFile.h"

namespace {

const char* kCommand = "edit";

struct EditArgs {
    std::string file;
    std::string size = "1280x720";
    std::string screenshot;
    int recoverySeconds = 60;
    bool wait = false;  // for a project another writer holds
};

app::Status RunEdit(const EditArgs& args) {
    editor::EditorOptions options;
    if (!app::ParseSize(args.size, &options.width, &options.height)) return app::Status::Error(app::kSizeProblem);
    options.file = args.file;
    options.screenshot = args.screenshot;
    options.recoverySeconds = args.recoverySeconds;
    // A file that cannot be read is the editor's to refuse; one that can is locked before it is.
    if (!args.file.empty() && scene::InputFileProblem(args.file).empty()) {
        std::unique_ptr<velfiles::ProjectLock> lock;
        app::Status locked = app::LockProject(kCommand, editor::ProjectPathOf(args.file), args.wait, &lock);
        if (!locked) return locked;
        options.lock = std::move(lock);
    }
    std::string error;
    app::SetActivity("edit the project");
    const int code = editor::RunEditor(std::move(options), &error);
    if (code != 0) return app::Status::Error(error);
    return {};
}

}  // namespace

void RegisterEditCommand(CLI::App& app, vel::Status* outcome) {
    auto args = std::make_shared<EditArgs>();
    auto* cmd = app.add_subcommand("edit", "Open the editor window: paint, erase, undo and save with the mouse");
    cmd->add_option("file", args->file,
                    "Project file, or scene file (JSON) to build a project from (none: a new demo scene)");
    cmd->add_option("--size", args->size, "Window size, WxH")->capture_default_str();
    cmd->add_option("--screenshot", args->screenshot,
                    "F12 writes the scene's picture to this PNG, and its camera to PNG.camera");
    cmd->add_option("--recovery-seconds", args->recoverySeconds, "Seconds of unsaved work between recovery files")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    cmd->add_flag("--wait", args->wait, "Wait while another writer changes the project, instead of refusing");
    cmd->callback([args, outcome] { *outcome = RunEdit(*args); });
}
