// The subcommands run in the caller's process: each leaves its outcome for the caller, a failure
// as the one line that main prints after "verdurescaper <command>: ".
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "Commands.h"
#include "Status.h"

namespace {

// The quotes-free path goes to the command as a single word, because no shell splits the words
// here.
const std::string kModule = std::string(VERDURE_PLUGIN_DIR) + "/5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71.so";

// Runs the command line as main would, without printing the outcome.
vel::Status RunCommand(std::vector<std::string> words) {
    CLI::App app;
    app.require_subcommand(1);
    // Starts as an error, so a command that never sets its outcome counts as failed and can't pass
    // for a success.
    vel::Status outcome = vel::Status::Error("the command did not run");
    RegisterCommands(app, &outcome);
    // argv[0] is the program's name by convention, and CLI11 skips it when parsing. The pointers
    // gathered below point into words, so the list must not change once they are taken.
    words.insert(words.begin(), "verdurescaper");
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    // CLI11 throws on a command line it can't parse. Nothing here catches that, so such a case
    // fails its test with an exception instead of returning a Status.
    app.parse(static_cast<int>(argv.size()), argv.data());
    return outcome;
}

TEST(CommandOutcome, AFailureComesBackAsItsOneLine) {
    // The file is missing on purpose. The option cases still expect a message about the option, so
    // those checks must come before the project is opened. The inspect case alone gets as far as
    // the file.
    const std::string missing = "/nonexistent-verdure-folder/missing.vproj";
    const struct {
        std::vector<std::string> words;
        std::string line;
    } cases[] = {
        {{"render", missing, "--out", "picture.txt"}, "--out must name a .png file"},
        {{"render", missing, "--out", "p.png", "--size", "0x5"},
         "--size must be WxH, each from 1 to 8192, for example 1280x720"},
        {{"export", missing, "--out", "scatter.obj"},
         "--out must name a .glb, .gltf or .csv file, or --format must be glb, gltf or csv"},
        {{"export", missing, "--out", "-", "--format", "glb"},
         "--out - (standard output) takes CSV only: add --format csv"},
        {{"export", missing, "--out", "scatter.glb", "--format", "csv"},
         "--out scatter.glb ends in .glb, not .csv as --format csv asks"},
        {{"export", missing, "--out", "scatter.csv", "--columns", "rows"}, "--columns must be matrix or trs"},
        {{"inspect", missing}, missing + ": no such file"},
        {{"resources", kModule, "--dump", "NOSUCH.TXT"}, "--dump needs --out FILE"},
    };
    for (const auto& c : cases) {
        const vel::Status outcome = RunCommand(c.words);
        EXPECT_FALSE(outcome.Ok()) << c.line;
        EXPECT_EQ(outcome.Message(), c.line);
    }
}

TEST(CommandOutcome, ASuccessLeavesNoLineAndTheNextRunStartsAfresh) {
    EXPECT_TRUE(RunCommand({"resources", kModule}).Ok());
    const vel::Status refused = RunCommand({"resources", kModule, "--disassemble", "NOSUCH.TXT"});
    EXPECT_EQ(refused.Message(), "the module has no resource named NOSUCH.TXT");
    // Follows a refused run: the empty message shows that nothing of that failure is carried into
    // the next run.
    const vel::Status listed = RunCommand({"resources", kModule});
    EXPECT_TRUE(listed.Ok());
    EXPECT_EQ(listed.Message(), "");
}

}  // namespace
