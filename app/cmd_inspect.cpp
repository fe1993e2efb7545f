#include <cstdio>

#include "Commands.h"

void RegisterInspectCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("inspect", "(not built yet)");
    cmd->callback([] {
        std::fprintf(stderr, "verdurescaper inspect: not available in this build\n");
        throw CLI::RuntimeError(2);
    });
}
