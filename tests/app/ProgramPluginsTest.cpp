// A copy of the program finds its plug-in in the lib/ folder beside its own bin/ folder and
// nowhere else: not in the build tree it came from, and not a plug-in file cut short.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "AppTestSupport.h"
#include "ChannelTypeGuids.h"
#include "GuidText.h"
#include "ProjectFile.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"

namespace fs = std::filesystem;

namespace {

// Runs a copied program against a plug-in that is absent, complete or truncated, and checks exit
// codes and messages. The fixture lays out bin/ and lib/ in a temporary folder, leaves the plug-in
// out, and saves a small project for the copy to inspect. Tests then call InstallPlugin to choose
// the plug-in's state and Run to start the copy and collect its output.
const std::string kPluginName = GuidToString(GUID_NatureGenerator) + ".so";

class CopiedProgram : public ::testing::Test {
protected:
    CopiedProgram() : folder("verdurescaper-copied-program-test") {
        fs::create_directories(folder / "bin");
        fs::create_directories(folder / "lib");
        fs::copy_file(fs::path(VERDURE_BIN_DIR) / "verdurescaper", folder / "bin/verdurescaper");
        // Every library but the plug-in, found through the program's relative run path.
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(VERDURE_BIN_DIR) / "../lib")) {
            if (entry.path().filename() != kPluginName)
                fs::copy_file(entry.path(), folder / "lib" / entry.path().filename());
        }
        // The project is built inside the test process, because the copied program has no plug-in
        // yet. EXPECT is used since gtest's ASSERT macros cannot return from a constructor.
        std::string error;
        auto session = scene::HostSession::Open(64, 48, &error);
        EXPECT_TRUE(session) << error;
        scene::DemoOptions options;
        options.terrainResolution = 16;
        scene::DemoScene demo;
        EXPECT_TRUE(scene::BuildDemoScene(*session, options, &demo, &error)) << error;
        EXPECT_TRUE(SaveProjectFile((folder / "small.vproj").string(), session->Host(), &error)) << error;
    }

    apptest::RunResult Run(const std::string& arguments) {
        const fs::path out = folder / "stdout.txt", err = folder / "stderr.txt";
        const std::string command = apptest::Quoted(folder / "bin/verdurescaper") + " " + arguments + " > " +
                                    apptest::Quoted(out) + " 2> " + apptest::Quoted(err);
        const int status = std::system(command.c_str());
        apptest::RunResult result;
        // std::system returns a wait status, not an exit code. A death by signal is mapped the way
        // shells do it, so a segmentation fault (11) reads as 139 and cannot pass for an ordinary
        // failure.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = apptest::ReadText(out);
        result.err = apptest::ReadText(err);
        return result;
    }

    // Writes the first `bytes` bytes of the real plug-in; std::string::npos is cut to the file's
    // size and so installs all of it.
    void InstallPlugin(size_t bytes) {
        const std::string whole = apptest::ReadText(fs::path(VERDURE_BIN_DIR) / "../lib" / kPluginName);
        std::ofstream(folder / "lib" / kPluginName, std::ios::binary | std::ios::trunc)
            << whole.substr(0, std::min(bytes, whole.size()));
    }

    apptest::TempFolder folder;
};

}  // namespace

TEST_F(CopiedProgram, LooksForItsPluginOnlyBesideItself) {
    const std::string project = apptest::Quoted(folder / "small.vproj");
    apptest::RunResult result = Run("inspect " + project);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.err.find("no plug-in " + kPluginName), std::string::npos) << result.err;
    result = Run("resources");
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.err.find((folder / "lib" / kPluginName).string()), std::string::npos) << result.err;

    // The same inspect command that failed above now succeeds, so the absent plug-in was the only
    // thing in its way.
    InstallPlugin(std::string::npos);
    result = Run("inspect " + project);
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(CopiedProgram, RefusesAPluginFileCutShortWithAMessage) {
    InstallPlugin(20000);
    const apptest::RunResult result = Run("inspect " + apptest::Quoted(folder / "small.vproj"));
    EXPECT_EQ(result.exitCode, 1) << result.err;  // not killed by a fault inside the loader
    EXPECT_NE(result.err.find("cut short"), std::string::npos) << result.err;
}
