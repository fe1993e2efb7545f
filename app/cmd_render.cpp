#include <cstdio>

#include "Commands.h"

void RegisterRenderCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("render", "(not built yet)");
    cmd->callback([] {
        std::fprintf(stderr, "verdurescaper render: not available in this build\n");
        throw CLI::RuntimeError(2);
    });
}
