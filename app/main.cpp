// verdurescaper: the reference host program for the nature generator plug-in.

#include <CLI/CLI.hpp>

#include "Commands.h"

int main(int argc, char** argv) {
    CLI::App app{"verdurescaper: scatter, paint, render and save nature items with the nature generator plug-in"};
    app.require_subcommand(1);
    RegisterDemoCommand(app);
    RegisterRenderCommand(app);
    RegisterPaintCommand(app);
    RegisterInspectCommand(app);
    RegisterResourcesCommand(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
