// verdurescaper export PROJECT --out FILE writes the scatter of a saved project as glTF 2.0
// (.glb, or .gltf with a .bin beside it) with one instanced node per generator, or as a CSV
// point list. The project is loaded without a GL device: exporting draws nothing.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CommandSupport.h"
#include "Commands.h"
#include "MemoryLimits.h"
#include "OutputTarget.h"
#include "export/ExportScene.h"
#include "export/Exporters.h"
#include "scene/HostSession.h"

namespace {

const char* const kCommand = "export";

// Exports of fewer items finish too soon to need progress lines.
constexpr size_t kProgressFrom = 100000;

struct ExportArgs {
    std::string project;
    std::string out;
    std::string format;  // glb, gltf or csv; empty: from the extension of --out
    std::string columns = "matrix";
    bool strict = false;
};

// Gives the extension in lower case without its dot: "Out.GLB" gives "glb", and "scatter" gives an
// empty string. The empty case is returned early because substr(1) would throw on it.
std::string Extension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which its
    // result is undefined.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension.empty() ? extension : extension.substr(1);
}

void PrintProgressOnStderr(size_t done, size_t total) {
    const bool terminal = isatty(fileno(stderr));
    std::fprintf(stderr, "%s  items %zu/%zu%s", terminal ? "\r" : "", done, total,
                 terminal && done < total ? "" : "\n");
}

// Passed to the writers as their progress callback. It rewrites one line on a terminal and prints
// a line per call elsewhere.
void PrintProgress(size_t done, size_t total) {
    const bool terminal = isatty(fileno(stdout));
    std::printf("%s  items %zu/%zu%s", terminal ? "\r" : "", done, total, terminal && done < total ? "" : "\n");
    std::fflush(stdout);
}

// A generator's items that could not be read are refused as the load refuses a file: after
// its path.
void NameProjectInRefusals(const std::string& project, exporter::ExportGenerator& generator) {
    if (!generator.itemsRead) return;
    generator.itemsRead = [check = std::move(generator.itemsRead), project](std::string* error) {
        if (check(error)) return true;
        if (error) *error = project + ": " + *error;
        return false;
    };
}

// Lists the formats' names or extensions as "a, b or c", each after `prefix`.
std::string FormatList(const char* prefix, bool extensions) {
    const auto formats = exporter::ExportFormats();
    std::string list;
    for (size_t i = 0; i < formats.size(); ++i) {
        if (i > 0) list += i + 1 == formats.size() ? " or " : ", ";
        list += prefix + std::string(extensions ? formats[i].extension : formats[i].name);
    }
    return list;
}

const exporter::ExportFormat* FormatOfExtension(const std::string& extension) {
    for (const exporter::ExportFormat& format : exporter::ExportFormats()) {
        if (extension == format.extension) return &format;
    }
    return nullptr;
}

std::string Uppercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Chooses the format --format names, or else the one --out's extension names; fails when neither
// names one, or when they disagree.
app::Status ChooseFormat(const ExportArgs& args, const exporter::ExportFormat** chosen) {
    const std::string extension = Extension(args.out);
    const exporter::ExportFormat* named = FormatOfExtension(extension);
    *chosen = args.format.empty() ? named : exporter::FindExportFormat(args.format);
    const exporter::ExportFormat* format = *chosen;
    if (!format)
        return app::Status::Error("--out must name a " + FormatList(".", true) + " file, or --format must be " +
                                  FormatList("", false));
    if (velfiles::IsStandardOutput(args.out) && !format->standardOutput) {
        for (const exporter::ExportFormat& other : exporter::ExportFormats()) {
            if (other.standardOutput)
                return app::Status::Error("--out - (standard output) takes " + Uppercase(other.name) +
                                          " only: add --format " + other.name);
        }
    }
    // --format names the format of a file whatever its name, but not against a name that says otherwise.
    if (named && named != format)
        return app::Status::Error("--out " + args.out + " ends in ." + extension + ", not ." + format->extension +
                                  " as --format " + format->name + " asks");
    return {};
}

app::Status RunExport(const ExportArgs& args) {
    const exporter::ExportFormat* format = nullptr;
    if (app::Status s = ChooseFormat(args, &format); !s) return s;
    if (args.columns != "matrix" && args.columns != "trs") return app::Status::Error("--columns must be matrix or trs");
    if (app::Status s = app::RequireWritableOutput(args.out, format->standardOutput); !s) return s;
    if (app::Status s = app::RequireInputFile(args.project); !s) return s;

    app::SetActivity("load the project");
    // The items are read from the file as they are written: no generator holds them.
    scene::ProjectWithoutDevice project;
    std::string error;
    if (!scene::LoadProjectWithoutDevice(args.project, &project, &error, scene::ItemLoading::HeldBack))
        return app::Status::Error(args.project + ": " + error);

    app::SetActivity("export the items");
    exporter::ExportScene scene = exporter::CollectScene(*project.host, &project.loaded);
    for (exporter::ExportGenerator& generator : scene.generators) NameProjectInRefusals(args.project, generator);
    for (const exporter::ExportGenerator& generator : scene.generators) {
        if (generator.sourceMesh < 0 && generator.itemCount > 0 && format->placesMeshes) {
            std::fprintf(stderr,
                         "verdurescaper export: warning: generator \"%s\" has no source mesh; its %zu items are "
                         "not in the file\n",
                         generator.name.c_str(), generator.itemCount);
        }
    }
    const size_t items = scene.ItemCount();
    exporter::ExportProgress progress;
    const bool toStdout = velfiles::IsStandardOutput(args.out);
    if (items >= kProgressFrom) progress = toStdout ? PrintProgressOnStderr : PrintProgress;
    exporter::FaultCounts faults;
    exporter::ExportSettings settings;
    settings.strict = args.strict;
    settings.columns = args.columns == "trs" ? exporter::CsvLayout::Trs : exporter::CsvLayout::Matrix;
    const bool ok = format->write(scene, args.out, settings, progress, &faults, &error);
    if (!ok) return app::Status::Error(error + (args.strict && faults.Total() > 0 ? " (--strict)" : ""));
    if (faults.Total() > 0) {
        std::fprintf(stderr,
                     "verdurescaper export: warning: %zu items are not a translation, rotation and scale (%s); "
                     "written as the nearest ones (--strict refuses them)\n",
                     faults.Total(), faults.Describe().c_str());
    }
    std::string counts =
        app::Count(scene.generators.size(), "generator", "generators") + ", " + app::Count(items, "item", "items");
    if (format->placesMeshes)
        counts += ", " + app::Count(scene.meshes.size(), "mesh", "meshes") + ", " +
                  app::Count(scene.targets.size(), "target", "targets");
    // On standard output the summary would end up in the file.
    std::fprintf(toStdout ? stderr : stdout, "wrote %s: %s\n", toStdout ? "standard output" : args.out.c_str(),
                 counts.c_str());
    return {};
}

}  // namespace

void RegisterExportCommand(CLI::App& app, vel::Status* outcome) {
    auto args = std::make_shared<ExportArgs>();
    auto* cmd = app.add_subcommand("export",
                                   "Write a saved project's scatter as glTF 2.0 (one instanced node per "
                                   "generator) or as a CSV point list");
    cmd->add_option("project", args->project, "Project file")->required();
    cmd->add_option("--out", args->out,
                    "File to write: .glb, .gltf (with a .bin beside it) or .csv; - for standard output (CSV)")
        ->required();
    cmd->add_option("--format", args->format, FormatList("", false) + " (default: from the extension of --out)");
    cmd->add_option("--columns", args->columns,
                    "CSV columns: matrix (16 numbers) or trs (position, rotation quaternion, scale)")
        ->capture_default_str();
    cmd->add_flag("--strict", args->strict,
                  "Refuse items whose matrix is not a translation, rotation and scale instead of writing the "
                  "nearest ones");
    cmd->callback([args, outcome] { *outcome = RunExport(*args); });
}
