#include <cstdio>

#include "Commands.h"

void RegisterResourcesCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("resources", "(not built yet)");
    cmd->callback([] {
        std::fprintf(stderr, "verdurescaper resources: not available in this build\n");
        throw CLI::RuntimeError(2);
    });
}
