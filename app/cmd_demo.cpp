#include <cstdio>

#include "Commands.h"

void RegisterDemoCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("demo", "(not built yet)");
    cmd->callback([] {
        std::fprintf(stderr, "verdurescaper demo: not available in this build\n");
        throw CLI::RuntimeError(2);
    });
}
