// The editor window under a real X server: the test starts Xvfb, runs `verdurescaper edit` on a
// project, and sends real pointer and key events with xdotool: a brush stroke, an erase, undo,
// redo and saves, checking each saved project's item matrices, and the editor's screenshot
// against the headless renderer's picture of the same camera. The editor says what it did on
// standard output, one line per event; the test waits for those lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "AppTestSupport.h"
#include "ProjectFile.h"
#include "generator/NatureGenerator.h"
#include "portable/Portability.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"
#include "scene/ImageCompare.h"

namespace {

using Matrices = std::map<std::string, std::vector<D3DXMATRIX>>;
constexpr int kWidth = 640, kHeight = 480;

// Xvfb on a display number of its own, ended with the object. Numbers are tried from one picked
// by the process id; a number another server holds makes Xvfb exit at once (its lock file), and
// the next is tried. A display is taken once its socket is there and the server still runs.
class VirtualDisplay {
public:
    VirtualDisplay() {
        for (int attempt = 0; attempt < 20 && m_display.empty(); ++attempt) {
            const int number = 200 + static_cast<int>((getpid() * 7 + attempt * 13) % 700);
            const std::string name = ":" + std::to_string(number);
            m_pid = fork();
            if (m_pid == 0) {
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            if (Ready(number)) {
                m_display = name;
            } else {
                Stop();
            }
        }
    }
    ~VirtualDisplay() { Stop(); }
    const std::string& Name() const { return m_display; }

private:
    bool Ready(int number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        for (int wait = 0; wait < 200; ++wait) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;  // the number was taken, or Xvfb is missing
                return false;
            }
            if (std::filesystem::exists(socket)) {
                // Still running a moment later: the socket is this server's, not a stale one.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return waitpid(m_pid, nullptr, WNOHANG) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    pid_t m_pid = -1;
    std::string m_display;
};

// The editor running on the display, its standard output in a file.
class Editor {
public:
    // With `megabytes`, the editor's address space is limited to that (ulimit -v).
    Editor(const std::string& display, const std::string& arguments, const std::filesystem::path& log,
           size_t megabytes = 0)
        : m_log(log) {
        const std::string limit = megabytes ? "ulimit -v " + std::to_string(megabytes << 10) + "; " : "";
        const std::string command = limit + "exec '" + std::string(VERDURE_BIN_DIR) + "/verdurescaper' edit " +
                                    arguments + " > '" + log.string() + "' 2>&1";
        m_pid = fork();
        if (m_pid == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            // Under the sanitizers the window's system libraries (X11 and D-Bus, which SDL opens
            // and closes at run time) leave allocations that the leak check reports in the
            // editor's process; the editor's own objects are leak-checked headless in
            // editor_core_tests. Address and undefined-behaviour checks stay on.
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0").c_str(), 1);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Editor() { Kill(); }
    // Ends the editor at once, as a crash would.
    void Kill() {
        if (m_pid > 0 && !Exited()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_exited = true;
        }
    }
    // Waits for the next output line holding `text` (after those already waited for); the line,
    // or empty after the timeout.
    std::string WaitFor(const std::string& text, double seconds = 20.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const std::string out = apptest::ReadText(m_log);
            const size_t at = out.find(text, m_seen);
            if (at != std::string::npos) {
                const size_t lineEnd = out.find('\n', at);
                if (lineEnd != std::string::npos) {
                    const size_t lineStart = out.rfind('\n', at);
                    m_seen = lineEnd + 1;
                    return out.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                      lineEnd - (lineStart == std::string::npos ? 0 : lineStart + 1));
                }
            }
            if (Exited()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }
    bool Exited() {
        if (m_exited) return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_exited;
    }
    int WaitForExit(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!Exited() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return m_exited ? m_code : -2;
    }
    std::string Output() const { return apptest::ReadText(m_log); }

private:
    std::filesystem::path m_log;
    pid_t m_pid = -1;
    size_t m_seen = 0;
    bool m_exited = false;
    int m_code = -1;
};

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// xdotool on the display, aimed at the editor's window.
class Pointer {
public:
    Pointer(const std::string& display) : m_display(display) {
        m_window = Capture("DISPLAY=" + display + " xdotool search --sync --name verdurescaper 2>/dev/null | head -1");
        Run("windowfocus --sync " + m_window);
    }
    bool Found() const { return !m_window.empty(); }
    const std::string& Window() const { return m_window; }
    void Run(const std::string& arguments) const {
        std::system(("DISPLAY=" + m_display + " xdotool " + arguments + " >/dev/null 2>&1").c_str());
    }
    void MoveTo(int x, int y) const {
        Run("mousemove --window " + m_window + " " + std::to_string(x) + " " + std::to_string(y));
        Pause();
    }
    void Key(const std::string& keys) const {
        Run("key --window " + m_window + " " + keys);
        Pause();
    }
    // A key held for a few frames (also slow ones, in the sanitizer build): the panels and the
    // camera see a key only while it is down in a frame.
    void Hold(const std::string& key) const {
        Run("keydown --window " + m_window + " " + key);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        Run("keyup --window " + m_window + " " + key);
        Pause();
    }
    // Press at the first point, drag through the others, release at the last.
    void Drag(const std::vector<std::pair<int, int>>& points) const {
        MoveTo(points.front().first, points.front().second);
        Run("mousedown 1");
        Pause();
        for (const auto& [x, y] : points) MoveTo(x, y);
        Run("mouseup 1");
        Pause();
    }
    std::string Title() const { return Capture("DISPLAY=" + m_display + " xdotool getwindowname " + m_window); }
    // Whether the title shows unsaved changes ("* " in front), once it has settled: the editor
    // sets it at the end of the frame that changed it.
    bool TitleShowsUnsaved(bool expected) const {
        for (int wait = 0; wait < 50; ++wait) {
            if ((Title().rfind("* ", 0) == 0) == expected) return expected;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return !expected;
    }

private:
    // Long enough for the editor to draw a frame or two with the new state.
    static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }
    std::string m_display;
    std::string m_window;
};

Matrices ReadProject(const std::filesystem::path& path) {
    std::string error;
    std::unique_ptr<scene::HostSession> session = scene::HostSession::Open(16, 16, &error);
    Matrices matrices;
    if (!session || !LoadProjectFile(path.string(), session->Host(), &error)) {
        ADD_FAILURE() << path << ": " << error;
        return matrices;
    }
    return session->ItemMatrices();
}

bool Same(const Matrices& a, const Matrices& b) { return scene::SameItemMatrices(a, b); }

// A small demo scene, not painted yet, saved as a project.
void MakeProject(const std::filesystem::path& path) {
    std::string error;
    std::unique_ptr<scene::HostSession> session = scene::HostSession::Open(16, 16, &error);
    ASSERT_TRUE(session) << error;
    scene::DemoOptions options;
    options.terrainResolution = 64;
    scene::DemoScene demo;
    ASSERT_TRUE(scene::BuildDemoScene(*session, options, &demo, &error)) << error;
    ASSERT_TRUE(SaveProjectFile(path.string(), session->Host(), &error)) << error;
}

class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start (install it: scripts/install-deps.sh)";
        MakeProject(project);
    }
    // Saves with Ctrl+S and keeps a copy of what was saved under `name`.
    Matrices SaveAndRead(Editor& editor, const Pointer& pointer, const std::string& name) {
        pointer.Key("ctrl+s");
        EXPECT_FALSE(editor.WaitFor("saved ").empty()) << editor.Output();
        std::filesystem::copy_file(project, folder / name, std::filesystem::copy_options::overwrite_existing);
        return ReadProject(folder / name);
    }

    apptest::TempFolder folder{"verdurescaper-editor"};
    VirtualDisplay display;
    std::filesystem::path project = folder / "scene.vproj";
};

TEST_F(EditorWindow, PaintsErasesUndoesRedoesAndSavesWithRealPointerEvents) {
    const std::filesystem::path shot = folder / "shot.png";
    Editor editor(display.Name(),
                  apptest::Quoted(project) + " --size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                      " --screenshot " + apptest::Quoted(shot),
                  folder / "editor.log");
    ASSERT_FALSE(editor.WaitFor("editor ready").empty()) << editor.Output();
    Pointer pointer(display.Name());
    ASSERT_TRUE(pointer.Found());
    const Matrices original = ReadProject(project);

    // A click on a panel and an orbit with the right button paint nothing: the strokes undone
    // at the end lead back to the project as it was opened.
    pointer.Key("2");
    pointer.MoveTo(150, 300);
    pointer.Run("click 1");
    pointer.MoveTo(450, 260);
    pointer.Run("mousedown 3");
    pointer.MoveTo(470, 262);
    pointer.Run("mouseup 3");

    // A brush stroke right of the panels, across the hillside in view.
    pointer.Drag({{400, 260}, {440, 262}, {480, 264}, {520, 266}});
    ASSERT_FALSE(editor.WaitFor("stroke brush").empty()) << editor.Output();
    EXPECT_TRUE(pointer.TitleShowsUnsaved(true)) << pointer.Title();
    const Matrices painted = SaveAndRead(editor, pointer, "painted.vproj");
    ASSERT_GT(painted.at("Trees").size(), original.at("Trees").size());
    EXPECT_FALSE(pointer.TitleShowsUnsaved(false)) << pointer.Title();

    // An erase in the middle of the stroke.
    pointer.Key("3");
    pointer.Drag({{460, 263}, {462, 263}});
    ASSERT_FALSE(editor.WaitFor("stroke erase").empty()) << editor.Output();
    const Matrices erased = SaveAndRead(editor, pointer, "erased.vproj");
    ASSERT_LT(erased.at("Trees").size(), painted.at("Trees").size());
    ASSERT_GT(erased.at("Trees").size(), 0u);

    // Undo gives back exactly the painted items, redo exactly the erased ones.
    pointer.Key("ctrl+z");
    ASSERT_FALSE(editor.WaitFor("undone").empty()) << editor.Output();
    EXPECT_TRUE(Same(SaveAndRead(editor, pointer, "undone.vproj"), painted));
    pointer.Key("ctrl+shift+z");
    ASSERT_FALSE(editor.WaitFor("redone").empty()) << editor.Output();
    EXPECT_TRUE(Same(SaveAndRead(editor, pointer, "redone.vproj"), erased));
    // Each undo is seen before the next key: two keys within one slow frame may count once.
    pointer.Key("ctrl+z");
    ASSERT_FALSE(editor.WaitFor("undone").empty());
    pointer.Key("ctrl+z");
    ASSERT_FALSE(editor.WaitFor("undone").empty());
    EXPECT_TRUE(Same(SaveAndRead(editor, pointer, "start.vproj"), original));
    pointer.Key("ctrl+shift+z");
    ASSERT_FALSE(editor.WaitFor("redone").empty());
    const Matrices final = SaveAndRead(editor, pointer, "final.vproj");
    EXPECT_TRUE(Same(final, painted));

    // The editor's picture of its camera against the headless renderer's of the saved project.
    pointer.Key("F12");
    ASSERT_FALSE(editor.WaitFor("screenshot").empty()) << editor.Output();
    const std::string camera = apptest::ReadText(shot.string() + ".camera");
    const std::filesystem::path headless = folder / "headless.png";
    const apptest::RunResult render = apptest::RunProgram(
        "render " + apptest::Quoted(project) + " --camera '" + camera.substr(0, camera.find('\n')) + "' --size " +
            std::to_string(kWidth) + "x" + std::to_string(kHeight) + " --out " + apptest::Quoted(headless),
        folder.Path());
    ASSERT_EQ(render.exitCode, 0) << render.err;
    RgbaImage a, b;
    std::string error;
    ASSERT_TRUE(ReadPngFile(shot.string(), &a, &error)) << error;
    ASSERT_TRUE(ReadPngFile(headless.string(), &b, &error)) << error;
    const scene::ImageDifference d = scene::CompareImages(a, b, scene::kGoldenChannelTolerance);
    ASSERT_TRUE(d.sameSize);
    EXPECT_LE(d.differingPixels, static_cast<long>(scene::kGoldenPixelShare * kWidth * kHeight))
        << "largest channel difference " << d.maxChannelDifference;

    // W flies the view forward, eye and target together; Ctrl+S, a shortcut, moves nothing.
    auto cameraNow = [&] {
        pointer.Key("F12");
        EXPECT_FALSE(editor.WaitFor("screenshot").empty()) << editor.Output();
        scene::CameraPose pose;
        float fov = 0;
        const std::string text = apptest::ReadText(shot.string() + ".camera");
        EXPECT_EQ(std::sscanf(text.c_str(), "%f,%f,%f,%f,%f,%f,%f", &pose.eye.x, &pose.eye.y, &pose.eye.z,
                              &pose.target.x, &pose.target.y, &pose.target.z, &fov),
                  7)
            << text;
        return pose;
    };
    const scene::CameraPose before = cameraNow();
    pointer.Hold("w");
    const scene::CameraPose flown = cameraNow();
    const D3DXVECTOR3 eyeMove = flown.eye - before.eye, targetMove = flown.target - before.target;
    EXPECT_GT(D3DXVec3Length(&eyeMove), 0.5f);
    const D3DXVECTOR3 sameMove = eyeMove - targetMove;
    EXPECT_LT(D3DXVec3Length(&sameMove), 1e-3f);
    pointer.Key("ctrl+s");
    ASSERT_FALSE(editor.WaitFor("saved ").empty());
    const scene::CameraPose afterSave = cameraNow();
    const D3DXVECTOR3 still = afterSave.eye - flown.eye;
    EXPECT_LT(D3DXVec3Length(&still), 1e-3f) << "Ctrl+S saves and does not fly";

    // Save as: the dialog takes a typed name and Enter; the new file holds the same items.
    const std::filesystem::path copy = folder / "copy.vproj";
    pointer.Key("ctrl+shift+s");
    pointer.Key("ctrl+a");
    pointer.Run("type --window " + pointer.Window() + " --delay 20 " + apptest::Quoted(copy));
    pointer.Hold("Return");
    ASSERT_FALSE(editor.WaitFor("saved " + copy.string()).empty()) << editor.Output();
    EXPECT_TRUE(Same(ReadProject(copy), final));

    // A resized window draws at its new size.
    pointer.Run("windowsize --sync " + pointer.Window() + " 560 400");
    pointer.Key("F12");
    ASSERT_FALSE(editor.WaitFor("screenshot").empty()) << editor.Output();
    RgbaImage resized;
    ASSERT_TRUE(ReadPngFile(shot.string(), &resized, &error)) << error;
    EXPECT_EQ(resized.width, 560);
    EXPECT_EQ(resized.height, 400);

    pointer.Key("ctrl+q");
    EXPECT_EQ(editor.WaitForExit(10), 0) << editor.Output();
}

// On the project the demo saved, as a new user would go on from it.
TEST_F(EditorWindow, PaintsTheDemosProjectAsksBeforeClosingUnsavedAndKeepsARecoveryFile) {
    const apptest::RunResult demo =
        apptest::RunProgram("demo --quick --out " + apptest::Quoted(folder / "demo"), folder.Path());
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
    const std::filesystem::path saved = folder / "demo" / "demo.vproj";
    const size_t trees = ReadProject(saved).at("Trees").size();
    ASSERT_GT(trees, 0u);

    Editor editor(display.Name(), apptest::Quoted(saved) + " --size 640x480 --recovery-seconds 1",
                  folder / "editor.log");
    ASSERT_FALSE(editor.WaitFor("editor ready").empty()) << editor.Output();
    Pointer pointer(display.Name());
    pointer.Drag({{420, 300}, {421, 300}});
    ASSERT_FALSE(editor.WaitFor("stroke brush").empty()) << editor.Output();
    ASSERT_FALSE(editor.WaitFor("recovery file written", 10).empty()) << editor.Output();
    const std::filesystem::path recovery = saved.string() + ".recovery";
    EXPECT_GT(ReadProject(recovery).at("Trees").size(), trees);

    pointer.Key("ctrl+q");
    EXPECT_EQ(editor.WaitForExit(1.5), -2) << "closing with unsaved changes asks first";
    EXPECT_EQ(ReadProject(saved).at("Trees").size(), trees) << "nothing was saved without asking";

    // After a crash the next start offers the recovered work (the crashed editor's lock went
    // with it).
    editor.Kill();
    Editor again(display.Name(), apptest::Quoted(saved) + " --size 640x480", folder / "again.log");
    ASSERT_FALSE(again.WaitFor("recovery file found").empty()) << again.Output();
}

// While the editor has a project open a second writer is refused, naming the editor, and one
// that waits paints once the editor has quit, on what it saved. A program that writes the file
// without the lock is found at the save: the editor asks, and reload, overwrite and save as each
// do what they say.
TEST_F(EditorWindow, HoldsItsProjectAndAsksBeforeSavingOverChangesMadeOnDisk) {
    const std::filesystem::path strokes = folder / "strokes.json", other = folder / "other.vproj",
                                start = folder / "start.vproj";
    std::ofstream(strokes) << R"({"strokes": [{"generator": "Trees", "mode": "brush", "at": [0, -20], "items": 60,
                                 "radius": 15, "seed": 3}]})";
    std::filesystem::copy_file(project, start);
    ASSERT_EQ(apptest::RunProgram("paint " + apptest::Quoted(project) + " --strokes " + apptest::Quoted(strokes) +
                                      " --out " + apptest::Quoted(other),
                                  folder.Path())
                  .exitCode,
              0);
    const Matrices outside = ReadProject(other), original = ReadProject(start);
    ASSERT_FALSE(Same(outside, original));

    Editor editor(display.Name(), apptest::Quoted(project) + " --size 640x480", folder / "editor.log");
    ASSERT_FALSE(editor.WaitFor("editor ready").empty()) << editor.Output();
    Pointer pointer(display.Name());
    ASSERT_TRUE(pointer.Found());
    const apptest::RunResult refused = apptest::RunProgram(
        "paint " + apptest::Quoted(project) + " --strokes " + apptest::Quoted(strokes), folder.Path());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(project.string() + " is being changed by verdurescaper edit (pid "), std::string::npos)
        << refused.err;

    auto paintAndSaveOverAChange = [&](const std::filesystem::path& changed) {
        std::filesystem::copy_file(changed, project, std::filesystem::copy_options::overwrite_existing);
        pointer.Key("2");
        pointer.Drag({{400, 260}, {440, 262}, {480, 264}});
        EXPECT_FALSE(editor.WaitFor("stroke brush").empty()) << editor.Output();
        pointer.Key("ctrl+s");
        EXPECT_FALSE(editor.WaitFor("changed on disk: " + project.string()).empty()) << editor.Output();
        EXPECT_TRUE(Same(ReadProject(project), ReadProject(changed))) << "nothing saved before asking";
    };
    // Reload: the file's items replace the unsaved stroke; a save then asks nothing.
    paintAndSaveOverAChange(other);
    pointer.Hold("r");
    ASSERT_FALSE(editor.WaitFor("reloaded " + project.string()).empty()) << editor.Output();
    pointer.Key("ctrl+s");
    ASSERT_FALSE(editor.WaitFor("saved " + project.string()).empty()) << editor.Output();
    EXPECT_TRUE(Same(ReadProject(project), outside));

    // Overwrite: the editor's items go over the file's.
    paintAndSaveOverAChange(start);
    pointer.Hold("o");
    ASSERT_FALSE(editor.WaitFor("saved " + project.string()).empty()) << editor.Output();
    const Matrices overwritten = ReadProject(project);
    EXPECT_GT(overwritten.at("Trees").size(), outside.at("Trees").size());

    // Save as: the changed file stays as it is, the work goes to the new name.
    const std::filesystem::path copy = folder / "copy.vproj";
    paintAndSaveOverAChange(start);
    pointer.Hold("a");
    // The name field takes the keys once the dialog has appeared, a frame or two later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    pointer.Key("ctrl+a");
    pointer.Run("type --window " + pointer.Window() + " --delay 20 " + apptest::Quoted(copy));
    pointer.Hold("Return");
    ASSERT_FALSE(editor.WaitFor("saved " + copy.string()).empty()) << editor.Output();
    EXPECT_TRUE(Same(ReadProject(project), original));
    const Matrices saved = ReadProject(copy);
    // The file saved as holds the lock now; the one opened is free.
    const apptest::RunResult freed = apptest::RunProgram(
        "paint " + apptest::Quoted(project) + " --strokes " + apptest::Quoted(strokes), folder.Path());
    EXPECT_EQ(freed.exitCode, 0) << freed.err;
    EXPECT_GT(saved.at("Trees").size(), overwritten.at("Trees").size());

    // The editor now holds the copy: a painter that waits for it paints on what the editor saved
    // (which holds the strokes' items already: they are laid again on them).
    std::thread waiting([&] {
        const apptest::RunResult r = apptest::RunProgram(
            "paint " + apptest::Quoted(copy) + " --wait --keep-duplicates --strokes " + apptest::Quoted(strokes),
            folder.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("waiting: " + copy.string() + " is being changed by verdurescaper edit"),
                  std::string::npos)
            << r.err;
    });
    // Time for the painter to start and find the lock taken, on a loaded machine too.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    pointer.Key("ctrl+q");
    EXPECT_EQ(editor.WaitForExit(10), 0) << editor.Output();
    waiting.join();
    EXPECT_GT(ReadProject(copy).at("Trees").size(), saved.at("Trees").size());
}

// The number after "drawn " in a screenshot line: the items the editor's frame drew.
int DrawnIn(const std::string& line) {
    const size_t at = line.find(" drawn ");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 7);
}

// Framed from far out the trees lie beyond their culling distance, and the editor says so; show
// all on Trees then draws every tree, as render --show-all draws them from the same camera.
TEST_F(EditorWindow, FramingTheTargetAndShowAllDrawWhatRenderShowAllDraws) {
    const std::filesystem::path strokes = folder / "strokes.json", shot = folder / "shot.png";
    std::ofstream(strokes) << R"({"strokes": [{"generator": "Trees", "mode": "brush", "at": [0, -20], "items": 60,
                                 "radius": 15, "seed": 3}]})";
    ASSERT_EQ(apptest::RunProgram("paint " + apptest::Quoted(project) + " --strokes " + apptest::Quoted(strokes),
                                  folder.Path())
                  .exitCode,
              0);
    const int trees = static_cast<int>(ReadProject(project).at("Trees").size());
    ASSERT_GT(trees, 0);
    Editor editor(display.Name(), apptest::Quoted(project) + " --size 900x560 --screenshot " + apptest::Quoted(shot),
                  folder / "editor.log");
    ASSERT_FALSE(editor.WaitFor("editor ready").empty()) << editor.Output();
    Pointer pointer(display.Name());
    ASSERT_TRUE(pointer.Found());

    pointer.Key("f");
    const std::string framed = editor.WaitFor("framed the target");
    EXPECT_NE(framed.find("beyond the culling distance of Trees"), std::string::npos) << editor.Output();
    pointer.MoveTo(880, 40);  // over the sky: no brush preview
    pointer.Key("F12");
    EXPECT_EQ(DrawnIn(editor.WaitFor("screenshot")), 0) << editor.Output();

    // The Trees header, then its show all box, in the generators panel at the top left.
    pointer.MoveTo(190, 63);
    pointer.Run("click 1");
    pointer.MoveTo(25, 132);
    pointer.Run("click 1");
    pointer.MoveTo(880, 40);
    pointer.Key("F12");
    const std::string line = editor.WaitFor("screenshot");
    EXPECT_EQ(DrawnIn(line), trees) << editor.Output();

    const std::string camera = apptest::ReadText(shot.string() + ".camera");
    const std::filesystem::path headless = folder / "headless.png";
    const apptest::RunResult render = apptest::RunProgram(
        "render " + apptest::Quoted(project) + " --show-all --camera '" + camera.substr(0, camera.find('\n')) +
            "' --size 900x560 --out " + apptest::Quoted(headless),
        folder.Path());
    ASSERT_EQ(render.exitCode, 0) << render.err;
    EXPECT_NE(render.out.find(std::to_string(trees) + " items drawn of " + std::to_string(trees)), std::string::npos)
        << render.out;
    RgbaImage a, b;
    std::string error;
    ASSERT_TRUE(ReadPngFile(shot.string(), &a, &error)) << error;
    ASSERT_TRUE(ReadPngFile(headless.string(), &b, &error)) << error;
    const scene::ImageDifference d = scene::CompareImages(a, b, scene::kGoldenChannelTolerance);
    ASSERT_TRUE(d.sameSize);
    EXPECT_LE(d.differingPixels, static_cast<long>(scene::kGoldenPixelShare * 900 * 560))
        << "largest channel difference " << d.maxChannelDifference;
    pointer.Key("ctrl+q");
    EXPECT_EQ(editor.WaitForExit(10), 0) << editor.Output();
}

// A project of one's own, made from a scene file and painted, opens at a view that shows its
// items; a quick Enter confirms a typed slider value (the keys after it are the view's again) and
// the save-as dialog.
TEST_F(EditorWindow, OpensItsOwnProjectOnItsItemsAndTakesAQuickEnter) {
    const std::string examples = std::string(VERDURE_SOURCE_DIR) + "/examples/";
    const std::filesystem::path garden = folder / "garden.vproj", copy = folder / "copy.vproj";
    ASSERT_EQ(
        apptest::RunProgram("new '" + examples + "garden.scene.json' --out " + apptest::Quoted(garden), folder.Path())
            .exitCode,
        0);
    ASSERT_EQ(
        apptest::RunProgram("paint " + apptest::Quoted(garden) + " --strokes '" + examples + "garden.strokes.json'",
                            folder.Path())
            .exitCode,
        0);
    Editor editor(display.Name(),
                  apptest::Quoted(garden) + " --size 900x560 --screenshot " + apptest::Quoted(folder / "shot.png"),
                  folder / "editor.log");
    ASSERT_FALSE(editor.WaitFor("editor ready").empty()) << editor.Output();
    Pointer pointer(display.Name());
    ASSERT_TRUE(pointer.Found());
    pointer.MoveTo(880, 40);
    pointer.Key("F12");
    EXPECT_GT(DrawnIn(editor.WaitFor("screenshot")), 0) << editor.Output();

    // Ctrl+click makes the paint panel's radius slider a text field.
    pointer.MoveTo(100, 323);
    pointer.Run("keydown ctrl click 1 keyup ctrl");
    pointer.Key("ctrl+a");
    pointer.Run("type --window " + pointer.Window() + " --delay 20 12");
    pointer.Key("Return");
    pointer.MoveTo(880, 40);
    pointer.Key("f");
    EXPECT_FALSE(editor.WaitFor("framed the target", 5).empty()) << editor.Output();

    pointer.Key("ctrl+shift+s");
    // The name field takes the keys once the dialog has appeared, a frame or two later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    pointer.Key("ctrl+a");
    pointer.Run("type --window " + pointer.Window() + " --delay 20 " + apptest::Quoted(copy));
    pointer.Key("Return");
    ASSERT_FALSE(editor.WaitFor("saved " + copy.string()).empty()) << editor.Output();
    EXPECT_TRUE(Same(ReadProject(copy), ReadProject(garden)));
    pointer.Key("ctrl+q");
    EXPECT_EQ(editor.WaitForExit(10), 0) << editor.Output();
}

// Under an address-space limit the editor opens its project or ends with one line of its own
// (the graphics libraries' warnings aside) and exit code 1, never a signal or another
// library's exit.
TEST_F(EditorWindow, UnderAMemoryLimitOpensOrRefusesInOneLine) {
#if defined(VERDURE_ASAN) || defined(VERDURE_TSAN)
    GTEST_SKIP() << "the sanitizer reserves terabytes of shadow address space: no address-space limit "
                    "leaves it room to start";
#endif
    int refused = 0, opened = 0;
    for (size_t megabytes : {200, 300, 600, 2400}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        Editor editor(display.Name(), apptest::Quoted(project) + " --size 640x480", folder / "limited.log", megabytes);
        if (!editor.WaitFor("editor ready", 30).empty()) {
            ++opened;
            continue;
        }
        EXPECT_EQ(editor.WaitForExit(20), 1) << editor.Output();
        std::istringstream lines(editor.Output());
        std::string line, own;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.rfind("libEGL", 0) != 0 && line.rfind("libGL", 0) != 0) own += line + "\n";
        }
        EXPECT_EQ(apptest::LineCount(own), 1u) << own;
        EXPECT_EQ(own.rfind("verdurescaper edit: not enough memory to ", 0), 0u) << own;
        ++refused;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0);
}

TEST_F(EditorWindow, AFileThatCannotBeReadGivesOneLineAndNoWindow) {
    const std::filesystem::path broken = folder / "broken.vproj", badScene = folder / "bad.json";
    std::ofstream(broken, std::ios::binary) << "not a project";
    std::ofstream(badScene, std::ios::binary) << "{\"meshes\": [";
    for (const std::filesystem::path& path : {broken, badScene, folder / "missing.vproj"}) {
        Editor editor(display.Name(), apptest::Quoted(path), folder / "broken.log");
        EXPECT_EQ(editor.WaitForExit(20), 1);
        const std::string out = editor.Output();
        EXPECT_EQ(apptest::LineCount(out), 1u) << out;
        EXPECT_NE(out.find(path.filename().string()), std::string::npos) << out;
        EXPECT_EQ(out.find("editor ready"), std::string::npos) << out;
    }
}

}  // namespace
