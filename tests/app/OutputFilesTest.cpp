// Every writing command against every kind of thing its output may name: a regular file is
// replaced (its mode kept, a link followed), and anything else, a folder that is missing or
// read-only, a full disk and the file size limit give one line naming the call and the system's
// reason, a non-zero exit, the old bytes whole and no temporary left. Then two writers of one
// project, in both orders, and .gltf exports killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "AppTestSupport.h"
#include "ProjectFile.h"
#include "ProjectLock.h"
#include "SmallDemo.h"
#include "scene/HostSession.h"

namespace fs = std::filesystem;

namespace {

using apptest::Quoted;

// The input of the "new" command. Its parts refer to each other by name: the generator draws from
// the mesh "Bush" and lands on "Ground target", which in turn uses the mesh "Ground", so a rename
// has to be made in both places.
constexpr const char* kSceneFile = R"({"version": 1,
  "meshes": [{"name": "Ground", "generate": "terrain", "size": 60, "resolution": 11},
             {"name": "Bush", "generate": "tree", "level": 2}],
  "collision_objects": [{"name": "Ground target", "mesh": "Ground"}],
  "generators": [{"name": "Bushes", "source": "Bush", "targets": ["Ground target"]}]})";

// The folder and its input projects are built once for a suite and shared by its tests, so each
// test writes under names of its own and only reads or copies small.vproj. OutputKinds derives
// from this class but is a suite of its own, so the inputs are built again for it.
class OutputFiles : public ::testing::Test {
protected:
    // Builds the inputs in the order they depend on each other: small.vproj comes from the
    // in-process demo session, and items.vproj is then painted from it by the program itself, so
    // the paint command has to work before any export case means anything.
    static void SetUpTestSuite() {
        folder = new apptest::TempFolder("verdurescaper-output-files");
        scene::DemoScene demo;
        auto session = apptest::SmallDemo(&demo);
        ASSERT_TRUE(session);
        std::string error;
        ASSERT_TRUE(SaveProjectFile(Path("small.vproj"), session->Host(), &error)) << error;
        Write("strokes.json", R"({"strokes": [{"generator": "Trees", "mode": "brush", "at": [0, -20], "items": 40,
                                  "radius": 15, "seed": 3}]})");
        Write("scene.json", kSceneFile);
        // Items enough that every export is larger than the small file systems take.
        Write("items.json", R"({"strokes": [{"generator": "Trees", "mode": "brush", "at": [0, -20], "items": 300,
                                "radius": 30, "seed": 4}]})");
        // The --out keeps small.vproj as it was, because later tests take it as their starting
        // point and compare item counts with it.
        const apptest::RunResult painted = Run("paint " + Quoted(Path("small.vproj")) + " --strokes " +
                                               Quoted(Path("items.json")) + " --out " + Quoted(Path("items.vproj")));
        ASSERT_EQ(painted.exitCode, 0) << painted.err;
    }
    // The suites run one after the other and use the same static pointer, so the folder is deleted
    // here before the next suite makes its own.
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static std::string Path(const std::string& name) { return (*folder / name).string(); }
    // The stream is a temporary that is flushed and closed at the end of the statement, so a
    // command started on the next line reads the whole file.
    static void Write(const std::string& name, const std::string& text) {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    static apptest::RunResult Run(const std::string& arguments) {
        return apptest::RunProgram(arguments, folder->Path());
    }

    static apptest::TempFolder* folder;
};

apptest::TempFolder* OutputFiles::folder = nullptr;

// A small tmpfs of its own, unmounted with the object; Mounted() is false where mounting is not
// allowed.
class SmallFileSystem {
public:
    // The mount point has to exist before mount() is called. Mounting usually needs root rights; a
    // refusal is only recorded here, and the caller decides to skip the case.
    SmallFileSystem(const fs::path& at, const char* options) : m_at(at) {
        fs::create_directories(at);
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
    }
    ~SmallFileSystem() {
        // Only a mount that this object made is undone. MNT_DETACH takes the file system out of
        // the tree at once even if something still has a file open on it, so the folder can be
        // removed afterwards.
        if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    // Remounts the same tmpfs in place, so files written before the call stay readable while later
    // writes fail with EROFS. Whatever the case needs on it must be written first.
    bool MakeReadOnly() { return ::mount("tmpfs", m_at.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    fs::path m_at;
    bool m_mounted = false;
};

// The extension includes its dot, which the test names skip and the messages compare with. The
// function expects an output path that is already quoted for the shell.
struct WritingCommand {
    const char* name;
    const char* extension;
    std::function<std::string(const std::string& out)> arguments;
};

// Looks for the mark ".saving-" in file names at any depth, which also covers a tmpfs mounted
// below the folder. The error code makes a folder that cannot be opened count as having no
// temporary instead of throwing.
bool HasTemporary(const fs::path& where) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(where, ec))
        if (entry.path().filename().string().find(".saving-") != std::string::npos) return true;
    return false;
}

// Uses stat, so a link gives the mode of the file it leads to. The result holds the type bits as
// well as the permissions; a path that cannot be read gives 0, which no S_ISCHR or S_ISFIFO test
// accepts, so a vanished file fails those checks.
mode_t ModeOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// The writing commands, each with the arguments that write to OUT (quoted) and the extension
// OUT takes.
std::vector<WritingCommand> WritingCommands(const std::string& small, const std::string& items,
                                            const std::string& strokes, const std::string& scene) {
    // The lambdas capture copies, since they outlive this function's parameters. The tests pick a
    // command by its position here, so an entry added to the list runs only when the range in
    // INSTANTIATE_TEST_SUITE_P grows with it.
    return {
        {"render", ".png", [=](const std::string& out) { return "render " + small + " --size 320x240 --out " + out; }},
        {"export", ".glb", [=](const std::string& out) { return "export " + items + " --out " + out; }},
        {"export", ".gltf", [=](const std::string& out) { return "export " + items + " --out " + out; }},
        {"export", ".csv", [=](const std::string& out) { return "export " + items + " --out " + out; }},
        {"paint", ".vproj",
         [=](const std::string& out) { return "paint " + small + " --strokes " + strokes + " --out " + out; }},
        {"new", ".vproj", [=](const std::string& out) { return "new " + scene + " --force --out " + out; }},
    };
}

// One writing command (by its place in WritingCommands) against every kind of output.
class OutputKinds : public OutputFiles, public ::testing::WithParamInterface<size_t> {};

// Each kind is run through the same steps: prepare a folder with that kind of thing at the output
// path, run the program through the shell, then compare exit status, message, surviving bytes and
// leftovers. A kind that the machine does not allow is printed as skipped and the loop goes on
// with the next.
TEST_P(OutputKinds, ReplaceRegularFilesOnlyAndKeepTheOldBytesOnFailure) {
    const WritingCommand command = WritingCommands(Quoted(Path("small.vproj")), Quoted(Path("items.vproj")),
                                                   Quoted(Path("strokes.json")), Quoted(Path("scene.json")))
                                       .at(GetParam());
    // Refused and Failed both mean exit code 1 and one line. Refused also demands an empty
    // standard output, because the command must stop before its work, while Failed is met only
    // once bytes are being written.
    enum class Expect { Replaced, Refused, Failed };
    struct Kind {
        const char* name;
        Expect expect;
        std::string reason;  // in the message after "cannot write OUT: "
    };
    // The system's reasons are taken from strerror and copied into strings at once, as a later
    // strerror call may reuse its buffer. The read-only folder has no "write: " before its reason
    // because it is refused before any write is tried.
    const std::vector<Kind> kinds = {
        {"regular", Expect::Replaced, ""},
        {"symbolic link", Expect::Replaced, ""},
        {"dangling link", Expect::Replaced, ""},
        {"missing folder", Expect::Refused, "no folder "},
        {"character device", Expect::Refused, "it is a character device, not a regular file"},
        {"pipe", Expect::Refused, "it is a pipe, not a regular file"},
        {"folder", Expect::Refused, "it is a folder, not a regular file"},
        {"read-only folder", Expect::Refused, std::strerror(EROFS)},
        {"full file system", Expect::Failed, std::string("write: ") + std::strerror(ENOSPC)},
        {"file size limit", Expect::Failed, std::string("write: ") + std::strerror(EFBIG)},
    };
    const std::string old = "old bytes";
    int at = 0;
    for (const Kind& kind : kinds) {
        // All parameters share the suite's folder, so both numbers go into the name: the second
        // command (1) into a pipe (the sixth kind, 5) works in "case-1-5". The counter also moves
        // on for skipped kinds.
        const fs::path place = *folder / ("case-" + std::to_string(GetParam()) + "-" + std::to_string(at++));
        fs::create_directories(place);
        const std::string kindName = kind.name;
        const std::string out = (place / (std::string("out") + command.extension)).string();
        std::string replaced = out;  // the file the write replaces
        // Declared inside the loop so that the file system stays mounted through all checks of its
        // kind and is unmounted before the next one, also when a continue leaves early.
        std::unique_ptr<SmallFileSystem> mounted;
        std::string prefix;
        // Mode 0640 is neither the 0644 a new file gets under the common umask 022 nor the 0600
        // usual for temporaries, so a replacement that loses the old mode shows up.
        if (kindName == "regular") {
            std::ofstream(out) << old;
            ::chmod(out.c_str(), 0640);
        } else if (kindName == "symbolic link") {
            replaced = (place / (std::string("real") + command.extension)).string();
            std::ofstream(replaced) << old;
            // The link holds a bare file name, which is resolved from the link's own folder. A
            // writer that follows it has to reach the file beside the link, wherever the command
            // itself was started.
            fs::create_symlink(fs::path(replaced).filename(), out);
        } else if (kindName == "dangling link") {
            // Nothing exists under this name yet: the write has to create the file the link points
            // to and leave the link standing.
            replaced = (place / (std::string("made") + command.extension)).string();
            fs::create_symlink(fs::path(replaced).filename(), out);
        } else if (kindName == "missing folder") {
            replaced = (place / "none" / (std::string("out") + command.extension)).string();
        } else if (kindName == "character device") {
            // A null device of the test's own: a bug here must not replace the system's.
            if (::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                std::printf("skipped %s: mknod: %s\n", kind.name, std::strerror(errno));
                continue;
            }
        } else if (kindName == "pipe") {
            ASSERT_EQ(::mkfifo(out.c_str(), 0644), 0);
        } else if (kindName == "folder") {
            fs::create_directory(out);
        } else if (kindName == "read-only folder" || kindName == "full file system") {
            const bool full = kindName == "full file system";
            // With 4 KiB pages, 8k is two pages. The nine old bytes take one of them, so only one
            // is left for the new file and a larger output runs into ENOSPC. The read-only case
            // gets 64k so that space plays no part in it.
            mounted = std::make_unique<SmallFileSystem>(place / "fs", full ? "size=8k" : "size=64k");
            if (!mounted->Mounted()) {
                std::printf("skipped %s: cannot mount a tmpfs here\n", kind.name);
                continue;
            }
            replaced = (place / "fs" / (std::string("out") + command.extension)).string();
            // The old bytes must be on the file system before it turns read-only, as this write
            // would fail afterwards.
            std::ofstream(replaced) << old;
            if (!full) {
                ASSERT_TRUE(mounted->MakeReadOnly());
            }
        } else if (kindName == "file size limit") {
            std::ofstream(out) << old;
            // The shell counts this limit in 512-byte blocks under POSIX, so 4 allows 2048 bytes.
            // Going past it raises SIGXFSZ, which ends a process by default; the expected exit
            // code 1 and EFBIG message are possible only if the program outlives that signal.
            prefix = "ulimit -f 4; ";
        }
        // The link cases must hand over the link itself and not the file behind it, so they pass
        // out. For the missing folder and the mounted cases, out lies in the wrong folder and the
        // path in replaced is the one to write.
        const std::string target = kindName == "missing folder" || mounted ? replaced : out;
        // Both logs lie beside the mounted file system and not on it, so a full or read-only one
        // cannot swallow the message being checked.
        const fs::path stdoutFile = place / "stdout.txt", stderrFile = place / "stderr.txt";
        // The inner sh carries the ulimit, which therefore ends with that process and never
        // touches the test. Its exec puts the program in the shell's place, so the exit status is
        // the program's own.
        const std::string line = "sh -c \"" + prefix + "exec '" + std::string(VERDURE_BIN_DIR) + "/verdurescaper' " +
                                 command.arguments(Quoted(target)) + "\" > " + Quoted(stdoutFile) + " 2> " +
                                 Quoted(stderrFile);
        const int status = std::system(line.c_str());
        const std::string err = apptest::ReadText(stderrFile);
        const std::string what = std::string(command.name) + command.extension + " into a " + kind.name;
        ASSERT_TRUE(WIFEXITED(status)) << what;
        if (kind.expect == Expect::Replaced) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << what << ": " << err;
            EXPECT_NE(apptest::ReadText(replaced), old) << what;
            // An empty file would also differ from the old bytes, so the size is checked
            // separately.
            EXPECT_GT(fs::file_size(replaced), 0u) << what;
            if (kindName == "regular") {
                // The mask drops the file type bits that ModeOf returns along with the
                // permissions.
                EXPECT_EQ(ModeOf(replaced) & 07777, 0640u) << what;
            }
            // In both link cases the link must survive: renaming a temporary over the link itself
            // would give the right bytes but leave a regular file here.
            if (kindName != "regular") {
                EXPECT_TRUE(fs::is_symlink(out)) << what;
            }
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1) << what;
            // A .gltf's buffer is written first, and a failure names it.
            const std::string buffer = target.substr(0, target.size() - 5) + ".bin";
            // The 5 above is the length of ".gltf", turning "out.gltf" into "out.bin". For other
            // extensions the buffer name is not used, because the condition below looks at it only
            // for .gltf.
            const std::string message = "verdurescaper " + std::string(command.name) + ": cannot write ";
            EXPECT_TRUE(err.rfind(message + target + ": ", 0) == 0 ||
                        (command.extension == std::string(".gltf") && err.rfind(message + buffer + ": ", 0) == 0))
                << what << ": " << err;
            EXPECT_NE(err.find(kind.reason), std::string::npos) << what << ": " << err;
            // The reason may stand anywhere in the message, so the line count is what rules out a
            // second message or a usage text after it.
            EXPECT_EQ(apptest::LineCount(err), 1u) << what << ": " << err;
            if (kind.expect == Expect::Refused) {
                // Refused before any work: nothing was loaded or printed.
                EXPECT_EQ(apptest::ReadText(stdoutFile), "") << what;
            }
            // For the things that are no regular file, the refusal counts only if they are still
            // there with their type unchanged; a rename over them would have left a regular file.
            if (kindName == "character device") {
                EXPECT_TRUE(S_ISCHR(ModeOf(out))) << what;
            }
            if (kindName == "pipe") {
                EXPECT_TRUE(S_ISFIFO(ModeOf(out))) << what;
            }
            if (kindName == "folder") {
                EXPECT_TRUE(fs::is_directory(out)) << what;
            }
            if (kindName == "missing folder") {
                // The missing folder must not be created on the way to refusing it.
                EXPECT_FALSE(fs::exists(place / "none")) << what;
            }
            // Only the kinds that wrote old bytes are read back: the two failing ones and the
            // read-only folder, which is refused but mounted. Reading the pipe here would block,
            // as opening one waits for a writer.
            if (kind.expect == Expect::Failed || mounted) {
                EXPECT_EQ(apptest::ReadText(replaced), old) << what;
            }
        }
        // This runs while the small file system is still mounted, so a temporary left on it is
        // found too.
        EXPECT_FALSE(HasTemporary(place)) << what;
        // A failed export leaves no buffer behind.
        size_t extra = 0;
        // This iterator does not descend, so a mounted case has to be pointed at the folder the
        // export really wrote to.
        for (const auto& entry : fs::directory_iterator(mounted ? place / "fs" : place)) {
            const std::string name = entry.path().filename().string();
            // A successful .gltf export rightly has a buffer beside it, so buffers count only for
            // the kinds that must not be replaced.
            extra += name.find(".bin") != std::string::npos && kind.expect != Expect::Replaced ? 1 : 0;
        }
        EXPECT_EQ(extra, 0u) << what << ": a failed export left a buffer";
    }
}

// The range excludes its end, so 0 to 6 covers the positions 0 to 5, one for each entry in
// WritingCommands.
INSTANTIATE_TEST_SUITE_P(EveryWritingCommand, OutputKinds, ::testing::Range<size_t>(0, 6),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             // Empty inputs will do, since only the name and extension are read.
                             // Test names may hold letters, digits and underscores, so the dot is
                             // skipped: the second command becomes "export_glb". The extension
                             // keeps the three exports apart, as gtest needs unique names.
                             const WritingCommand command = WritingCommands("", "", "", "").at(param.param);
                             return std::string(command.name) + "_" + (command.extension + 1);
                         });

// Each write to /dev/full fails with ENOSPC. A short output can sit in a buffer until the end,
// where the error appears only on flushing, so a command that ignores that last step would report
// success with nothing written.
TEST_F(OutputFiles, StandardOutputThatCannotBeWrittenFailsTheCommand) {
    for (const std::string& arguments :
         {"inspect " + Quoted(Path("small.vproj")) + " --json --items", "inspect " + Quoted(Path("small.vproj")),
          "export " + Quoted(Path("small.vproj")) + " --format csv --out -"}) {
        const std::string line = "'" + std::string(VERDURE_BIN_DIR) + "/verdurescaper' " + arguments +
                                 " > /dev/full 2> " + Quoted(Path("full.txt"));
        const int status = std::system(line.c_str());
        // The shell empties this file on each redirect, so it holds only the messages of the
        // current command.
        const std::string err = apptest::ReadText(Path("full.txt"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << arguments;
        EXPECT_NE(err.find("cannot write standard output: write: " + std::string(std::strerror(ENOSPC))),
                  std::string::npos)
            << arguments << ": " << err;
    }
    // The CSV itself on standard output, its summary on stderr.
    const apptest::RunResult csv = Run("export " + Quoted(Path("small.vproj")) + " --format csv --out -");
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    // The column header has to be the very first thing on standard output; a summary line before
    // it would break any reader of the CSV.
    EXPECT_EQ(csv.out.rfind("generator,m11,", 0), 0u) << csv.out.substr(0, 100);
    EXPECT_NE(csv.err.find("wrote standard output: "), std::string::npos) << csv.err;
}

// The demo checks every picture and the project in its folder before it builds anything.
TEST_F(OutputFiles, TheDemoRefusesAnOutputThatIsNoFileBeforeItStarts) {
    const fs::path out = *folder / "demo-out";
    // Puts a folder where the demo wants a picture. The name starts with 03, so a demo that
    // checked each output only when reaching it could already have written 01-paint.png.
    fs::create_directories(out / "03-closeup.png");
    const apptest::RunResult r = Run("demo --quick --out " + Quoted(out));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "verdurescaper demo: cannot write " + (out / "03-closeup.png").string() +
                         ": it is a folder, not a regular file\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out / "01-paint.png"));
}

// Loads the project in the test's own process and returns the number of items under each
// generator's name. If loading fails it records a test failure and returns an empty map, so a
// caller should not rely on a name being there.
std::map<std::string, size_t> ItemCounts(const std::string& path) {
    std::string error;
    auto session = scene::HostSession::Open(16, 16, &error);
    std::map<std::string, size_t> counts;
    if (!session || !LoadProjectFile(path, session->Host(), &error)) {
        ADD_FAILURE() << path << ": " << error;
        return counts;
    }
    for (const auto& [name, items] : session->ItemMatrices()) counts[name] = items.size();
    return counts;
}

// A second writer of a project is refused with the holder's name, or waits with --wait; either
// way no writer's items are lost, whichever comes first.
TEST_F(OutputFiles, TwoWritersOfOneProjectLoseNothingInEitherOrder) {
    Write("trees.json", R"({"strokes": [{"generator": "Trees", "mode": "brush", "at": [0, -20], "items": 2500,
                            "radius": 30, "seed": 5}]})");
    Write("rocks.json", R"({"strokes": [{"generator": "Rocks", "mode": "brush", "at": [10, -40], "items": 1500,
                            "radius": 30, "seed": 6}]})");
    const std::string project = Path("conc.vproj");
    // Each writer alone, for the counts both together must reach.
    fs::copy_file(Path("small.vproj"), project, fs::copy_options::overwrite_existing);
    // The counts before any painting. They serve twice: to show that both strokes add items, and
    // as the state a refused writer must leave.
    const std::map<std::string, size_t> before = ItemCounts(project);
    // These paints have no --out, so they change the project in place and the second stroke is
    // added to the result of the first.
    for (const char* strokes : {"trees.json", "rocks.json"}) {
        const apptest::RunResult alone = Run("paint " + Quoted(project) + " --strokes " + Quoted(Path(strokes)));
        ASSERT_EQ(alone.exitCode, 0) << alone.err;
    }
    const std::map<std::string, size_t> both = ItemCounts(project);
    // Without this, a stroke that places nothing would let the later comparison pass even if that
    // writer's work were lost.
    ASSERT_GT(both.at("Trees"), before.at("Trees"));
    ASSERT_GT(both.at("Rocks"), before.at("Rocks"));

    // Held by another writer: refused with its name, the project untouched.
    fs::copy_file(Path("small.vproj"), project, fs::copy_options::overwrite_existing);
    {
        std::string error;
        // The lock is taken inside the test process, which is why the message below has to name
        // the test's own pid together with the name passed here.
        auto held = velfiles::ProjectLock::Acquire(project, "verdurescaper edit", false, &error);
        ASSERT_TRUE(held) << error;
        const apptest::RunResult refused = Run("paint " + Quoted(project) + " --strokes " + Quoted(Path("trees.json")));
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err, "verdurescaper paint: " + project + " is being changed by verdurescaper edit (pid " +
                                   std::to_string(::getpid()) + "); try again, or pass --wait\n");
        EXPECT_EQ(ItemCounts(project), before);
    }

    // Two painters at once, either first: the second waits for the first and paints on its work.
    for (const auto& [first, second] : {std::pair{"trees.json", "rocks.json"}, std::pair{"rocks.json", "trees.json"}}) {
        fs::copy_file(Path("small.vproj"), project, fs::copy_options::overwrite_existing);
        std::string error;
        auto gate = velfiles::ProjectLock::Acquire(project, "the test", false, &error);
        ASSERT_TRUE(gate) << error;
        auto paint = [&](const std::string& strokes, const std::string& log) {
            // launch::async starts the command on its own thread at once. A deferred call would
            // run only at get(), and the loop below would wait for a message that nobody prints.
            // The copies keep the strings alive for that thread.
            return std::async(std::launch::async, [=] {
                const std::string line = "'" + std::string(VERDURE_BIN_DIR) + "/verdurescaper' paint " +
                                         Quoted(project) + " --wait --strokes " + Quoted(Path(strokes)) +
                                         " > /dev/null 2> " + Quoted(Path(log));
                return std::system(line.c_str());
            });
        };
        // Both wait on the test's lock; the first is let in before the second starts waiting.
        auto a = paint(first, "first.txt");
        while (apptest::ReadText(Path("first.txt")).find("waiting") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.reset();
        auto b = paint(second, "second.txt");
        // Both commands must have ended before their logs are read and before the next round
        // copies over the project.
        const int statusA = a.get(), statusB = b.get();
        EXPECT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0) << apptest::ReadText(Path("first.txt"));
        EXPECT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0) << apptest::ReadText(Path("second.txt"));
        // A painter that loaded the project before the other one saved would write back the old
        // count for the other's generator, so the maps would differ in "Trees" or "Rocks".
        EXPECT_EQ(ItemCounts(project), both) << first << " first";
        EXPECT_FALSE(fs::exists(velfiles::ProjectLock::LockFilePath(project)));
    }
}

// A .gltf export killed at any moment leaves the old .gltf with its buffer or the new one with
// its own: each export alternates between two projects, and a kill at a moment spread over an
// export's length (fixed seed) must leave a .gltf equal to one of the two whole exports, naming a
// buffer equal to that export's.
TEST_F(OutputFiles, AGltfExportKilledAtAnyMomentLeavesTheOldOrTheNewPairWhole) {
    const std::string painted = Path("painted.vproj");
    Write("many.json", R"({"strokes": [{"generator": "Trees", "mode": "brush", "at": [0, -20], "items": 9000,
                          "radius": 60, "seed": 8}]})");
    ASSERT_EQ(Run("paint " + Quoted(Path("small.vproj")) + " --strokes " + Quoted(Path("many.json")) + " --out " +
                  Quoted(painted))
                  .exitCode,
              0);
    // The position matters below: 0 is the small project and 1 the painted one, in the same order
    // as the whole exports collected in wholes.
    const std::vector<std::string> projects = {Path("small.vproj"), painted};
    // The two whole exports, each in a folder of its own.
    struct Whole {
        std::string gltf, bin;
    };
    std::vector<Whole> wholes;
    std::chrono::steady_clock::duration length{};
    for (size_t i = 0; i < projects.size(); ++i) {
        const fs::path place = *folder / ("whole-" + std::to_string(i));
        fs::create_directories(place);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Run("export " + Quoted(projects[i]) + " --out " + Quoted(place / "scene.gltf")).exitCode, 0);
        // The longer of the two exports, process start included, sets the span from which the kill
        // moments are drawn.
        length = std::max(length, std::chrono::steady_clock::now() - start);
        const std::string gltf = apptest::ReadText(place / "scene.gltf");
        // The buffer's name is read from the .gltf and not assumed, because the pair belongs
        // together only through this entry. It is resolved from the .gltf's own folder.
        const std::string uri = nlohmann::json::parse(gltf)["buffers"][0]["uri"];
        wholes.push_back({gltf, apptest::ReadText(place / uri)});
    }
    // If both exports were equal, finding a match after a kill would say nothing about which one
    // is in place.
    ASSERT_NE(wholes[0].gltf, wholes[1].gltf);

    const fs::path place = *folder / "killed";
    fs::create_directories(place);
    const fs::path out = place / "scene.gltf";
    // Starts from a complete pair, so a kill that comes before the first byte is written still has
    // an old export to leave behind.
    ASSERT_EQ(Run("export " + Quoted(projects[0]) + " --out " + Quoted(out)).exitCode, 0);
    std::mt19937 random(4242);
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
    // The range runs a quarter past the measured length: for an export of 800 ms the moments lie
    // between 0 and 1000 ms. That also reaches the last steps of an export that runs slower than
    // the measured one.
    std::uniform_int_distribution<long long> moment(0, micros + micros / 4);
    int killed = 0;
    for (int round = 0; round < 20; ++round) {
        // Round 0 exports project 1 over the starting export of project 0, round 1 exports project
        // 0, and so on, so a finished export is followed by one with different content.
        const std::string project = projects[(round + 1) % 2];
        const pid_t child = ::fork();
        // If the program cannot be started, _exit ends the child without running the test's exit
        // handlers or flushing its copied buffers a second time. Such a child is not counted as
        // killed.
        if (child == 0) {
            ::freopen("/dev/null", "w", stdout);
            ::execl((std::string(VERDURE_BIN_DIR) + "/verdurescaper").c_str(), "verdurescaper", "export",
                    project.c_str(), "--out", out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        // An export that had already finished stays a zombie until this wait, so its pid cannot
        // have passed to another process when the kill is sent.
        int status = 0;
        ::waitpid(child, &status, 0);
        // Only exports that were really cut short count; one that ended by itself before the
        // signal has a normal exit status.
        killed += WIFSIGNALED(status) ? 1 : 0;
        const std::string gltf = apptest::ReadText(out);
        const auto whole = std::find_if(wholes.begin(), wholes.end(), [&](const Whole& w) { return w.gltf == gltf; });
        // The match has to be confirmed before its buffer is used below. A half-written .gltf
        // equals neither text and stops the test here.
        ASSERT_NE(whole, wholes.end()) << "round " << round << ": the .gltf is neither export (" << gltf.size()
                                       << " bytes)";
        // Only the buffer that the .gltf names is compared. A kill between writing a new buffer
        // and replacing the .gltf can leave an additional file, which does not harm the pair.
        const std::string uri = nlohmann::json::parse(gltf)["buffers"][0]["uri"];
        ASSERT_EQ(apptest::ReadText(place / uri), whole->bin) << "round " << round << ": its buffer " << uri;
    }
    // If every export had finished before its signal, the rounds above would have tested no
    // interruption at all.
    EXPECT_GT(killed, 0);
    // A finished export removes the buffer the replaced .gltf named.
    ASSERT_EQ(Run("export " + Quoted(projects[1]) + " --out " + Quoted(out)).exitCode, 0);
    // The export before this one puts project 1's pair in place whatever the last kill left, so
    // this one is known to replace it and to have its buffer to remove.
    ASSERT_EQ(Run("export " + Quoted(projects[0]) + " --out " + Quoted(out)).exitCode, 0);
    const std::string uri = nlohmann::json::parse(apptest::ReadText(out))["buffers"][0]["uri"];
    // This name comes from the export made in another folder, so the check relies on the buffer's
    // name not depending on where it is written. The two names must also differ, or the last two
    // expectations would contradict each other.
    const std::string other = nlohmann::json::parse(wholes[1].gltf)["buffers"][0]["uri"];
    EXPECT_TRUE(fs::exists(place / uri));
    EXPECT_FALSE(fs::exists(place / other));
}

}  // namespace
