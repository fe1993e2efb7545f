// verdurescaper resources [MODULE] lists the resources a module file carries, read from the file
// without loading it, and dumps one as raw bytes or, for a vertex shader, as a listing.
//
//   verdurescaper resources                      the plug-in built with this program
//   verdurescaper resources MODULE               type, name, language and size of each resource
//   verdurescaper resources MODULE --dump NAME --out FILE
//   verdurescaper resources MODULE --disassemble NAME
#include <cstdio>
#include <memory>
#include <string>

#include "ChannelTypeGuids.h"
#include "Commands.h"
#include "FileReplacement.h"
#include "GuidText.h"
#include "ModuleResources.h"
#include "OutputTarget.h"
#include "ShaderDisassembler.h"
#include "ShaderProgram.h"
#include "scene/HostSession.h"

namespace {

// Returns the plug-in the program loads: the one in the library folder beside it.
std::string DefaultModule() {
    // The first plug-in folder wins, and whether the file exists there is not checked. With no
    // folders the bare file name is returned, which is then relative to the current directory.
    const std::vector<std::string> folders = scene::PluginDirectories();
    const std::string name = GuidToString(GUID_NatureGenerator) + ".so";
    return folders.empty() ? name : folders.front() + "/" + name;
}

struct ResourcesOptions {
    // Evaluated when the options are created, which is at registration, so the folder lookup runs
    // even if another subcommand is then chosen.
    std::string module = DefaultModule();
    std::string dump;
    std::string out;
    std::string disassemble;
    std::string type;
};

void List(const vel::resources::ModuleResources& module) {
    std::printf("%-16s %-16s %8s %8s\n", "TYPE", "NAME", "LANGUAGE", "SIZE");
    for (const auto& r : module.resources) {
        std::printf("%-16s %-16s %8u %8zu\n", r.type.c_str(), r.name.c_str(), r.language, r.data.size());
    }
}

// Finds the one resource named `name` (of --type, when given) and puts it in *found.
vel::Status FindNamed(const vel::resources::ModuleResources& module, const ResourcesOptions& options,
                      const std::string& name, const vel::resources::Resource** found) {
    *found = nullptr;
    for (const auto& r : module.resources) {
        if (r.name != name || (!options.type.empty() && r.type != options.type)) continue;
        if (*found) return vel::Status::Error("several resources are named " + name + "; choose one with --type");
        *found = &r;
    }
    if (!*found) return vel::Status::Error("the module has no resource named " + name);
    return {};
}

vel::Status Dump(const vel::resources::Resource& r, const std::string& path) {
    velfiles::FileReplacement out;
    std::string error;
    if (!out.Open(path, &error)) return vel::Status::Error(error);
    out.Write(r.data.data(), r.data.size());
    if (!out.Commit(&error)) return vel::Status::Error(error);
    std::printf("wrote %s (%zu bytes) to %s\n", r.name.c_str(), r.data.size(), path.c_str());
    return {};
}

vel::Status Disassemble(const vel::resources::Resource& r) {
    vel::shader::Program program;
    std::string error;
    if (!vel::shader::DecodeProgramBytes(r.data, &program, &error))
        return vel::Status::Error(r.name + " is not a vs_1_1 program: " + error);
    std::fputs(vel::shader::DisassembleVertexShader(program).c_str(), stdout);
    return {};
}

vel::Status Run(const ResourcesOptions& options) {
    vel::resources::ModuleResources module;
    std::string error;
    if (!vel::resources::ReadModuleResources(options.module, &module, &error)) return vel::Status::Error(error);
    const vel::resources::Resource* found = nullptr;
    if (!options.dump.empty()) {
        if (options.out.empty()) return vel::Status::Error("--dump needs --out FILE");
        const std::string problem = velfiles::OutputProblem(options.out);
        if (!problem.empty()) return vel::Status::Error(problem);
        if (vel::Status s = FindNamed(module, options, options.dump, &found); !s) return s;
        return Dump(*found, options.out);
    }
    if (!options.disassemble.empty()) {
        if (vel::Status s = FindNamed(module, options, options.disassemble, &found); !s) return s;
        return Disassemble(*found);
    }
    List(module);
    return {};
}

}  // namespace

void RegisterResourcesCommand(CLI::App& app, vel::Status* outcome) {
    auto options = std::make_shared<ResourcesOptions>();
    auto* cmd = app.add_subcommand("resources", "List the resources of a module file, or dump one");
    cmd->add_option("module", options->module, "Module file (default: the plug-in built with this program)");
    auto* dump = cmd->add_option("--dump", options->dump, "Write the resource of this name to --out as raw bytes");
    cmd->add_option("--out", options->out, "File for --dump")->needs(dump);
    auto* disassemble =
        cmd->add_option("--disassemble", options->disassemble, "Print the vertex shader of this name as a listing");
    disassemble->excludes(dump);
    cmd->add_option("--type", options->type, "Resource type, when several resources share a name");
    cmd->callback([options, outcome] { *outcome = Run(*options); });
}
