// The commands under address-space limits (ulimit -v), on a project of a million items: each run
// either does its whole job or ends with exactly one line and a non-zero exit code, never a
// signal, and a paint that fails leaves its project's bytes as they were. A run that succeeds
// did its whole job: no generator lost items on the way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ProjectFile.h"
#include "SmallDemo.h"
#include "generator/NatureGenerator.h"
#include "portable/Portability.h"

namespace {

constexpr int kAddedItems = 1'000'000;

struct LimitedRun {
    bool exited = false;  // false: ended by a signal
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs verdurescaper with its address space limited to `megabytes`, in a child process.
LimitedRun RunLimited(const std::vector<std::string>& arguments, size_t megabytes,
                      const std::filesystem::path& scratch) {
    const std::filesystem::path out = scratch / "limited-out.txt", err = scratch / "limited-err.txt";
    const std::string program = std::string(VERDURE_BIN_DIR) + "/verdurescaper";
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{megabytes << 20, megabytes << 20};
        ::setrlimit(RLIMIT_AS, &limit);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, STDOUT_FILENO);
        ::dup2(e, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    LimitedRun run;
    run.exited = WIFEXITED(status);
    run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
    run.out = apptest::ReadText(out);
    run.err = apptest::ReadText(err);
    return run;
}

// The program's own lines: the EGL loader prints its warnings on stderr by itself when it cannot
// load its driver, which is not the program speaking.
std::string OwnLines(const std::string& text) {
    std::istringstream lines(text);
    std::string line, own;
    while (std::getline(lines, line)) {
        if (line.rfind("libEGL warning", 0) != 0 && !line.empty()) own += line + "\n";
    }
    return own;
}

std::string FileBytes(const std::filesystem::path& path) { return apptest::ReadText(path); }

// The number in front of `word` in the last line that holds it ("1002145 items").
long NumberBefore(const std::string& text, const std::string& word) {
    const size_t at = text.rfind(word);
    if (at == std::string::npos || at == 0) return -1;
    size_t start = at - 1;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    return std::strtol(text.c_str() + start, nullptr, 10);
}

class MemoryLimit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new apptest::TempFolder("verdurescaper-memory-limit-test");
        scene::DemoScene demo;
        auto session = apptest::SmallDemo(&demo);
        ASSERT_TRUE(session && demo.grass);
        for (int i = 0; i < kAddedItems; ++i) {
            NatureItemInfo info{};
            D3DXMatrixIdentity(&info.Matrix);
            info.Matrix._41 = static_cast<float>(i % 1000) * 0.2f - 100.0f;
            info.Matrix._43 = static_cast<float>(i / 1000) * 0.2f - 100.0f;
            demo.grass->AddNatureItem(&info, false);
        }
        total = session->ItemCount();
        std::string error;
        ASSERT_TRUE(SaveProjectFile(Path("big.vproj"), session->Host(), &error)) << error;
        std::ofstream(Path("strokes.json"))
            << R"({"strokes": [{"generator": "Grass", "mode": "brush", "at": [0, -40], "items": 200, "seed": 5}]})";
    }
    static void TearDownTestSuite() { delete folder; }
    static std::string Path(const std::string& name) { return (*folder / name).string(); }

    void SetUp() override {
#if defined(VERDURE_ASAN) || defined(VERDURE_TSAN)
        GTEST_SKIP() << "the sanitizer reserves terabytes of shadow address space: no address-space limit "
                        "leaves it room to start";
#endif
    }

    // Runs the command under each limit; a run either succeeds (and `whole` holds for it) or
    // says one line in the command's form and exits with 1. Returns how many runs failed.
    static int ExpectWholeOrOneLine(const std::string& command, const std::vector<std::string>& arguments,
                                    const std::vector<size_t>& limits,
                                    const std::function<void(const LimitedRun&)>& whole,
                                    const std::function<void()>& before = {},
                                    const std::function<void()>& afterFailure = {}) {
        int failed = 0;
        for (size_t megabytes : limits) {
            SCOPED_TRACE(command + " under " + std::to_string(megabytes) + " MB");
            if (before) before();
            std::vector<std::string> all{command};
            all.insert(all.end(), arguments.begin(), arguments.end());
            const LimitedRun run = RunLimited(all, megabytes, folder->Path());
            EXPECT_TRUE(run.exited) << "ended by a signal; stderr: " << run.err;
            if (run.exitCode == 0) {
                whole(run);
                continue;
            }
            ++failed;
            const std::string own = OwnLines(run.err);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_EQ(apptest::LineCount(own), 1u) << run.err;
            EXPECT_EQ(own.rfind("verdurescaper " + command + ": ", 0), 0u) << own;
            if (afterFailure) afterFailure();
        }
        return failed;
    }

    static inline apptest::TempFolder* folder = nullptr;
    static inline int total = 0;
};

TEST_F(MemoryLimit, InspectAndExportReportEveryItemOrRefuseInOneLine) {
    const std::vector<size_t> limits{80, 120, 160, 240, 800};
    const int inspectFailed = ExpectWholeOrOneLine("inspect", {Path("big.vproj")}, limits, [](const LimitedRun& run) {
        EXPECT_NE(run.out.find("items: " + std::to_string(kAddedItems)), std::string::npos)
            << "a generator lost items:\n"
            << run.out;
    });
    const int exportFailed = ExpectWholeOrOneLine(
        "export", {Path("big.vproj"), "--out", Path("items.csv")}, limits,
        [](const LimitedRun& run) { EXPECT_EQ(NumberBefore(run.out, " items"), total) << run.out; });
    // The limits span both outcomes for inspect: the lowest refuses, the highest runs through.
    EXPECT_GT(inspectFailed, 0);
    EXPECT_LT(inspectFailed, static_cast<int>(limits.size()));
    // Export reads the items from the file as it writes them, and needs no room for them.
    EXPECT_EQ(exportFailed, 0);
}

TEST_F(MemoryLimit, RenderDrawsEveryItemOrRefusesInOneLine) {
    const std::vector<size_t> limits{300, 700, 900, 2400};
    const int failed = ExpectWholeOrOneLine(
        "render", {Path("big.vproj"), "--out", Path("view.png"), "--camera", "overview", "--show-all"}, limits,
        [](const LimitedRun& run) { EXPECT_EQ(NumberBefore(run.out, " items drawn"), total) << run.out; });
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, static_cast<int>(limits.size()));
}

TEST_F(MemoryLimit, PaintSavesTheWholeProjectOrLeavesItsBytesAsTheyWere) {
    const std::string original = FileBytes(Path("big.vproj"));
    const std::vector<size_t> limits{150, 300, 700, 900, 1100, 2400};
    const int failed = ExpectWholeOrOneLine(
        "paint", {Path("painted.vproj"), "--strokes", Path("strokes.json")}, limits,
        [](const LimitedRun& run) {
            const long written = NumberBefore(run.out, " items (was");
            EXPECT_GT(written, total) << run.out << run.err;
            EXPECT_NE(run.out.find("(was " + std::to_string(total) + ")"), std::string::npos) << run.out;
        },
        [&] {
            std::filesystem::copy_file(Path("big.vproj"), Path("painted.vproj"),
                                       std::filesystem::copy_options::overwrite_existing);
        },
        [&] { EXPECT_TRUE(FileBytes(Path("painted.vproj")) == original) << "a failed paint changed the project"; });
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, static_cast<int>(limits.size()));
}

TEST_F(MemoryLimit, NewWritesTheWholeProjectOrLeavesTheOldFileAsItWas) {
    const std::string scene = std::string(VERDURE_SOURCE_DIR) + "/examples/garden.scene.json";
    const std::string old = "the project this run must not lose\n";
    const std::vector<size_t> limits{300, 600, 1200, 2400};
    const int failed = ExpectWholeOrOneLine(
        "new", {scene, "--out", Path("new.vproj"), "--force"}, limits,
        [](const LimitedRun& run) { EXPECT_NE(run.out.find("3 generators"), std::string::npos) << run.out; },
        [&] { std::ofstream(Path("new.vproj"), std::ios::binary) << old; },
        [&] { EXPECT_EQ(FileBytes(Path("new.vproj")), old) << "a failed new replaced the file"; });
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, static_cast<int>(limits.size()));
}

}  // namespace
