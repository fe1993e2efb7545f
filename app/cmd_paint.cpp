#include <cstdio>

#include "Commands.h"

void RegisterPaintCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("paint", "(not built yet)");
    cmd->callback([] {
        std::fprintf(stderr, "verdurescaper paint: not available in this build\n");
        throw CLI::RuntimeError(2);
    });
}
