// verdurescaper resources: the listing, a dump and a disassembly of the built module, and one-line
// errors with a non-zero exit for files it cannot read.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ModuleFile.h"
#include "ModuleResources.h"

namespace {

struct CommandResult {
    // Stays -1 when the command could not be started and is set to -1 when it did not exit
    // normally, a value no real exit status (0 to 255) can take.
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs the built tool through the shell and collects what it prints. The arguments are pasted in
// unquoted, so a path containing spaces or shell characters would be split or interpreted.
CommandResult RunResources(const std::string& arguments) {
    const std::string command = std::string(VERDURE_BIN_DIR) + "/verdurescaper resources " + arguments + " 2>&1";
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    // pclose waits for the command and returns a wait status, not the exit code: an exit with 1
    // typically arrives as 256, from which WEXITSTATUS takes the 1. The output is read to its end
    // first, so the command cannot block on a full pipe.
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A scratch file of this test's own, removed at the end.
class ScratchFile {
public:
    // Only composes the path and creates nothing. The process id separates parallel test runs; two
    // scratch files alive in the same process need different tags.
    explicit ScratchFile(const char* tag)
        : path_(std::filesystem::temp_directory_path() /
                ("verdure_resources_" + std::string(tag) + "_" + std::to_string(getpid()))) {}
    // Removing a file that was never written is not an error, so this also suits a command that
    // failed before writing its output.
    ~ScratchFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

TEST(ResourcesCommand, ListsTypeNameLanguageAndSizeOfEachResource) {
    vel::resources::ModuleResources module;
    ASSERT_TRUE(vel::resources::ReadModuleResources(BuiltModulePath(), &module, nullptr));
    const CommandResult result = RunResources(BuiltModulePath());
    ASSERT_EQ(0, result.exitCode) << result.output;
    for (const auto& r : module.resources) {
        char line[128];
        // Must match the tool's own columns exactly, padding included: EFFECT is followed by ten
        // spaces to fill 16. The search accepts the line anywhere, so the order of the listing is
        // not checked.
        std::snprintf(line, sizeof line, "%-16s %-16s %8u %8zu", r.type.c_str(), r.name.c_str(), r.language,
                      r.data.size());
        EXPECT_NE(std::string::npos, result.output.find(line)) << result.output;
    }
}

TEST(ResourcesCommand, DumpWritesTheResourceBytesAndDisassemblyListsTheProgram) {
    vel::resources::ModuleResources module;
    ASSERT_TRUE(vel::resources::ReadModuleResources(BuiltModulePath(), &module, nullptr));
    ScratchFile out("dump");
    const CommandResult dump = RunResources(BuiltModulePath() + " --dump NOF.TXT --out " + out.path());
    ASSERT_EQ(0, dump.exitCode) << dump.output;
    // Find's result is used directly, so the built module has to contain an EFFECT resource named
    // NOF.TXT.
    EXPECT_EQ(module.Find("EFFECT", "NOF.TXT")->data, ReadFileBytes(out.path()));

    const CommandResult listing = RunResources(BuiltModulePath() + " --disassemble OPL.TXT");
    ASSERT_EQ(0, listing.exitCode) << listing.output;
    // Position 0 means that nothing, not even a heading, may precede the version line.
    EXPECT_EQ(0u, listing.output.find("vs_1_1")) << listing.output;
    EXPECT_NE(std::string::npos, listing.output.find("dp4 oPos.x, v0, c0")) << listing.output;
    EXPECT_NE(std::string::npos, listing.output.find("add oD0.xyz, r1, c5")) << listing.output;
}

TEST(ResourcesCommand, UnreadableModulesGiveOneLineAndAFailingExit) {
    const auto image = ReadFileBytes(BuiltModulePath());
    ScratchFile truncated("truncated");
    {
        // The inner scope closes the stream, so the bytes are on disk before the command runs.
        // Half the file keeps the ELF header, which makes the error one about range and not about
        // the file type.
        std::ofstream out(truncated.path(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size() / 2));
    }
    ScratchFile text("text");
    // The temporary stream closes at the end of this statement. A later case names this same file
    // as its --out target, after the case that reads it as a module.
    std::ofstream(text.path()) << "not a module\n";

    const struct {
        std::string arguments;
        const char* message;
    } cases[] = {
        {truncated.path(), "runs past the end"},
        {text.path(), "not an ELF file"},
        {"/nonexistent/x.so", "cannot open /nonexistent/x.so"},
        {BuiltModulePath() + " --dump NOSUCH.TXT --out " + text.path(), "no resource named NOSUCH.TXT"},
        {BuiltModulePath() + " --dump NOP.TXT", "--dump needs --out"},
    };
    for (const auto& c : cases) {
        const CommandResult result = RunResources(c.arguments);
        EXPECT_NE(0, result.exitCode) << c.arguments;
        EXPECT_NE(std::string::npos, result.output.find(c.message)) << c.arguments << " gave: " << result.output;
        // Counts line breaks over both output streams, so usage text or a second message on either
        // one would fail.
        EXPECT_EQ(1, std::count(result.output.begin(), result.output.end(), '\n')) << result.output;
    }
}
}  // namespace
