// verdurescaper is the reference host program for the nature generator plug-in.

#include <oneapi/tbb/global_control.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "CommandSupport.h"
#include "Commands.h"
#include "MemoryLimits.h"

namespace {

// A command word that is no command: the parser would only say that a command is required.
bool RefuseUnknownCommand(CLI::App& app, int argc, char** argv) {
    // The word after the program's own options (and the values they take).
    int at = 1;
    while (at < argc && argv[at][0] == '-') {
        const std::string word = argv[at];
        const CLI::Option* option = word.find('=') == std::string::npos ? app.get_option_no_throw(word) : nullptr;
        at += option && option->get_items_expected_min() > 0 ? 2 : 1;
    }
    if (at >= argc) return false;
    std::string names;
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->get_name() == argv[at]) return false;
        names += (names.empty() ? "" : ", ") + command->get_name();
    }
    std::fprintf(stderr, "verdurescaper: no command named \"%s\" (the commands: %s)\n", argv[at], names.c_str());
    return true;
}

// The one line an allocation failure ends a command with, in the form of the commands' errors.
int NotEnoughMemory(const CLI::App& app) {
    std::fflush(stdout);
    std::string who = "verdurescaper";
    for (const CLI::App* command : app.get_subcommands()) who += " " + command->get_name();
    std::fprintf(stderr, "%s: not enough memory to %s\n", who.c_str(), app::Activity());
    return 1;
}

// The command's one line of failure on stderr, after what it printed on stdout.
int ReportFailure(const CLI::App& app, const app::Status& outcome) {
    std::fflush(stdout);
    for (const CLI::App* command : app.get_subcommands())
        std::fprintf(stderr, "verdurescaper %s: %s\n", command->get_name().c_str(), outcome.Message().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Past the file size limit a write then fails with EFBIG, and the save says so, rather than
    // the signal ending the program half-way through writing.
    std::signal(SIGXFSZ, SIG_IGN);
    const auto fittedThreads = app::FitThreadsToAddressSpace();
    CLI::App app{"verdurescaper: scatter, paint, render and save nature items with the nature generator plug-in"};
    app.require_subcommand(1);
    // The parser's errors in the commands' own one-line form: "verdurescaper render: --out is
    // required (...)".
    app.failure_message([](const CLI::App* top, const CLI::Error& e) {
        std::string who = "verdurescaper";
        for (const CLI::App* command : top->get_subcommands()) who += " " + command->get_name();
        return who + ": " + e.what() + " (" + who + " --help lists the options)\n";
    });
    // The plug-in's tree builds and large loads fan out to worker threads; --threads 1 keeps them
    // on the frame thread. Held until the program ends.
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
           "Threads for the plug-in's KD-tree builds and large loads (1: the frame thread alone; default: "
           "every CPU)")
        ->trigger_on_parse();
    app::Status outcome;
    RegisterCommands(app, &outcome);
    if (RefuseUnknownCommand(app, argc, argv)) return 1;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const std::bad_alloc&) {
        return NotEnoughMemory(app);
    }
    if (!outcome) return ReportFailure(app, outcome);
    // What a command printed may not all have reached its file (a full disk, a closed pipe).
    outcome = app::FinishStandardOutput();
    if (!outcome) return ReportFailure(app, outcome);
    return 0;
}
