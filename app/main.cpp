// verdurescaper: the reference host program for the nature generator plug-in.

#include <oneapi/tbb/global_control.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Commands.h"

int main(int argc, char** argv) {
    // Past the file size limit a write then fails with EFBIG, and the save says so, rather than
    // the signal ending the program half-way through writing.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"verdurescaper: scatter, paint, render and save nature items with the nature generator plug-in"};
    app.require_subcommand(1);
    // The plug-in's tree builds fan out to worker threads; --threads 1 keeps them on the frame
    // thread. Held until the program ends.
    std::unique_ptr<oneapi::tbb::global_control> threads;
    app.add_option_function<std::string>(
           "--threads",
           [&threads](const std::string& text) {
               char* end = nullptr;
               const long n = std::strtol(text.c_str(), &end, 10);
               if (text.empty() || *end != '\0' || n < 1 || n > 1024) {
                   std::fprintf(stderr, "verdurescaper: --threads must be a whole number from 1 to 1024\n");
                   throw CLI::RuntimeError(1);
               }
               threads = std::make_unique<oneapi::tbb::global_control>(
                   oneapi::tbb::global_control::max_allowed_parallelism, static_cast<size_t>(n));
           },
           "Threads for the plug-in's KD-tree builds (1: build on the frame thread alone; default: every CPU)")
        ->trigger_on_parse();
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
