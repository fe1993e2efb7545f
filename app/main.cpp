// verdurescaper: the reference host program for the nature generator plug-in.

#include <CLI/CLI.hpp>
#include <csignal>

#include "Commands.h"

int main(int argc, char** argv) {
    // Past the file size limit a write then fails with EFBIG, and the save says so, rather than
    // the signal ending the program half-way through writing.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"verdurescaper: scatter, paint, render and save nature items with the nature generator plug-in"};
    app.require_subcommand(1);
    RegisterDemoCommand(app);
    RegisterNewCommand(app);
    RegisterRenderCommand(app);
    RegisterPaintCommand(app);
    RegisterInspectCommand(app);
    RegisterResourcesCommand(app);
    RegisterExportCommand(app);
    RegisterEditCommand(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
