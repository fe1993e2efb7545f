// verdurescaper scatter PROJECT --rules SCATTER.json [--out NEW_PROJECT]: places, thins, erases
// and re-places a saved project's items by rules (density, spacing, exclusions, slope, altitude,
// masks), then saves it (in place unless --out is given). The scatter file's format is shown in
// scatter/ScatterFile.h; the whole file and its masks are checked before anything is written.
#include <cstdio>
#include <memory>
#include <string>

#include "CommandSupport.h"
#include "Commands.h"
#include "MemoryLimits.h"
#include "ProjectFile.h"
#include "ScatterFile.h"
#include "generator/NatureGenerator.h"
#include "scene/HostSession.h"
#include "scene/SceneScatter.h"

namespace {

const char* kCommand = "scatter";

struct ScatterArgs {
    std::string project;
    std::string rules;
    // Empty means the result is saved over the project itself.
    std::string out;
    bool wait = false;  // for a project another writer holds
};

void Warn(const std::string& text) {
    // Flushing stdout first keeps the warning after the report lines already printed when both
    // streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "verdurescaper %s: warning: %s\n", kCommand, text.c_str());
}

// Progress lines for a long operation: one at every tenth of its places, when there are many.
scatter::Progress ProgressLines(const std::string& what) {
    // Held by shared pointer so that copies of the callback go on counting from the same last
    // printed tenth.
    auto shown = std::make_shared<size_t>(0);
    return [what, shown](size_t done, size_t total) {
        // Short operations print nothing. This return also keeps a total of zero away from the
        // division below.
        if (total < 20000) return;
        // With 12500 of 50000 places done this gives 2, so "20%" is printed; later calls stay
        // silent until 15000 gives 3. A call that jumps several tenths prints just the latest one.
        const size_t tenth = done * 10 / total;
        if (tenth <= *shown) return;
        *shown = tenth;
        std::printf("    %s: %zu%%\n", what.c_str(), tenth * 10);
        std::fflush(stdout);
    };
}

std::string Describe(const scatter::Operation& op) {
    return std::string(scatter::KindName(op.kind)) + " " +
           (op.generator.empty() ? "of every generator" : "\"" + op.generator + "\"");
}

scatter::Outcome Run(const scatter::Operation& op, const scene::ScatterSet& set) {
    using Kind = scatter::Operation::Kind;
    // An erase that names no generator goes to each scatterer in the set, and the removed counts
    // are added up so that the caller reports a single operation.
    if (op.kind == Kind::Erase && op.generator.empty()) {
        scatter::Outcome all;
        for (const auto& s : set.All()) all.removed += s->Erase(-1, op.region).removed;
        return all;
    }
    int layer = 0;
    // Find also sets the layer, and the calls below need both: the scatterer and the layer that
    // belong to this generator name.
    scatter::Scatterer* s = set.Find(op.generator, &layer);
    switch (op.kind) {
        // Fill and Brush take the same path, and they alone report progress.
        case Kind::Fill:
        case Kind::Brush:
            return s->Fill(layer, op.region, ProgressLines(Describe(op)));
        case Kind::EraseToDensity:
            return s->EraseToDensity(layer, op.region);
        case Kind::Erase:
            return s->Erase(layer, op.region);
        case Kind::Reapply:
            return s->Reapply(layer, op.region);
    }
    return {};
}

// Works on the project in memory and writes it once at the end, so a return before the save leaves
// the project on disk as it was. The path checks come first, ahead of the lock and the load.
app::Status RunScatter(const ScatterArgs& args) {
    if (app::Status s = app::RequireInputFile(args.project); !s) return s;
    if (app::Status s = app::RequireInputFile(args.rules); !s) return s;
    if (!args.out.empty()) {
        // Without this check, saving to --out could replace the rules that were just read.
        app::Status s = app::RefuseToOverwriteInput(args.out, args.rules, "the scatter file");
        if (!s) return s;
    }
    const std::string out = args.out.empty() ? args.project : args.out;
    if (app::Status s = app::RequireWritableOutput(out); !s) return s;
    // Held from before the project is read until it is written: no other writer's work is lost.
    std::unique_ptr<velfiles::ProjectLock> lock;
    // The lock is taken on the output path, which is the project itself unless --out is given. It
    // is released when this function returns, on the error paths too.
    if (app::Status s = app::LockProject(kCommand, out, args.wait, &lock); !s) return s;
    std::string error;
    scatter::ScatterFile file;
    if (!scatter::ReadScatterFile(args.rules, &file, &error)) return app::Status::Error(error);
    scene::ScatterMasks masks;
    // Rules and masks are read before the host is opened, so a bad scatter file is reported
    // without loading the project.
    if (!scene::LoadScatterMasks(file.rules, &masks, &error)) return app::Status::Error(error);

    app::SetActivity("load the project");
    std::unique_ptr<scene::HostSession> session = scene::HostSession::OpenWithoutPictures(320, 240, &error);
    if (!session) return app::Status::Error(error);
    if (!session->LoadProject(args.project, &error)) return app::Status::Error(args.project + ": " + error);
    // Declared after the masks and the session, so it is destroyed before them.
    scene::ScatterSet set;
    if (!set.Make(*session, file.rules, masks, &error)) return app::Status::Error(args.rules + ": " + error);

    app::SetActivity("scatter the items");
    for (const scatter::Rules& r : file.rules) {
        if (std::string capped = scene::SpacingCapsDensity(r); !capped.empty()) Warn(capped);
    }
    const int before = session->ItemCount();
    // This is only a warning: the save below still runs, so with --out the project is written to
    // the new path.
    if (file.operations.empty()) Warn(args.rules + ": holds no operations; nothing was changed");
    // Operations run in file order on the same session, so each one meets the items left by those
    // before it. The first problem ends the run, and earlier operations are then not saved either.
    for (size_t i = 0; i < file.operations.size(); ++i) {
        const scatter::Operation& op = file.operations[i];
        const scatter::Outcome outcome = Run(op, set);
        if (!outcome.problem.empty())
            return app::Status::Error("operation " + std::to_string(i + 1) + " (" + Describe(op) +
                                      "): " + outcome.problem);
        std::printf("  operation %zu/%zu, %s: %d added, %d removed, %d items\n", i + 1, file.operations.size(),
                    Describe(op).c_str(), outcome.added, outcome.removed, session->ItemCount());
        // A shortfall does not fail the run; the items that were placed are kept and saved.
        if (outcome.shortfall > 0)
            Warn("operation " + std::to_string(i + 1) + ": " + std::to_string(outcome.shortfall) +
                 " items of the density found no free place (the spacing or exclusions left no room)");
    }
    app::SetActivity("save the scattered project");
    if (!SaveProjectFile(out, session->Host(), &error)) return app::Status::Error(error);
    std::printf("wrote %s: %d items (was %d)\n", out.c_str(), session->ItemCount(), before);
    return {};
}

}  // namespace

void RegisterScatterCommand(CLI::App& app, vel::Status* outcome) {
    // The callback runs during parsing, after this function has returned, so its copy of the
    // shared pointer keeps the option fields alive until then.
    auto args = std::make_shared<ScatterArgs>();
    auto* cmd =
        app.add_subcommand("scatter", "Place, thin and erase a saved project's items by rules from a scatter file");
    cmd->add_option("project", args->project, "Project file")->required();
    cmd->add_option("--rules", args->rules, "Scatter file (JSON): rules per generator and the operations")->required();
    cmd->add_option("--out", args->out, "Write the scattered project here instead of over PROJECT");
    cmd->add_flag("--wait", args->wait, "Wait while another writer changes the project, instead of refusing");
    cmd->callback([args, outcome] { *outcome = RunScatter(*args); });
}
