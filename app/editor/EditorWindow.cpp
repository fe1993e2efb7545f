// EditorWindow: sections
//   [Window]     SDL window and OpenGL context, Dear ImGui's two back ends
//   [Input]      camera moves, shortcuts, the brush radius, the pointer handed to the painter
//   [Files]      opening (and recovery), saving, the title, the screenshot
//   [Loop]       one frame: events, painting, presenting, panels
#include "EditorWindow.h"

#include <SDL.h>
#include <fcntl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "EditorDocument.h"
#include "EditorPanels.h"
#include "FileReplacement.h"
#include "Status.h"
#include "generator/NatureGenerator.h"
#include "scene/AddressSpace.h"
#include "scene/InputFile.h"

namespace editor {

namespace {

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// An environment variable set to something: an empty DISPLAY names no display either.
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Why no window opens when the window system finds no display: the one DISPLAY names cannot be
// opened (no server there, or one that refuses us), or none is named.
std::string NoDisplay() {
    if (IsSet("DISPLAY"))
        return std::string("cannot open a window: the display ") + std::getenv("DISPLAY") +
               " (DISPLAY) cannot be opened";
    return "cannot open a window: no display (DISPLAY is not set)";
}

// ---------------------------------------------------------------------------------------------
// [Window]

class Window {
public:
    ~Window() {
        if (m_imgui) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
            ImGui::DestroyContext();
        }
        Close();
    }

    // A hidden window with an OpenGL 3.3 core context made current; false and a reason.
    bool Open(int width, int height, std::string* error) {
        // A terminating signal ends the program as it ends any other; the recovery file keeps
        // the unsaved work up to its last minute. (SDL would turn it into a close request that
        // waits on the unsaved-changes dialog.)
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("SDL_VIDEODRIVER"))
            return vel::Fail(error, NoDisplay());
        // An X display alone is asked for alone: a probe of other window systems prints lines of
        // its own, and their failure would hide that the display named is not there.
        if (!IsSet("WAYLAND_DISPLAY") && !IsSet("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        // Both of the host's surfaces through EGL where the display offers it (the offscreen one
        // and this window's), else the window's context through GLX.
        std::string why;
        for (const char* egl : {"1", "0"}) {
            SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, egl);
            if (OpenWith(width, height, &why)) return true;
            Close();
        }
        return vel::Fail(error, why);
    }

    void StartPanels() {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;  // no layout file left in the user's folder
        ImGui::StyleColorsDark();
        ImGui_ImplSDL2_InitForOpenGL(m_window, m_context);
        ImGui_ImplOpenGL3_Init("#version 330 core");
        m_imgui = true;
    }

    std::function<void()> MakeCurrent() const {
        SDL_Window* window = m_window;
        SDL_GLContext context = m_context;
        return [window, context] { SDL_GL_MakeCurrent(window, context); };
    }
    SDL_Window* Get() const { return m_window; }
    void DrawableSize(int* w, int* h) const { SDL_GL_GetDrawableSize(m_window, w, h); }

private:
    bool OpenWith(int width, int height, std::string* error) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            if (!IsSet("WAYLAND_DISPLAY") && !IsSet("SDL_VIDEODRIVER")) return vel::Fail(error, NoDisplay());
            return vel::Fail(error, std::string("cannot open a window: ") + SDL_GetError());
        }
        m_sdl = true;
        // Without a display SDL falls back to drivers that show nothing; a user asks for those
        // by name (SDL_VIDEODRIVER) or not at all.
        const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
        if ((driver == "offscreen" || driver == "dummy") && !IsSet("SDL_VIDEODRIVER"))
            return vel::Fail(error, NoDisplay());
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        m_window = SDL_CreateWindow("verdurescaper", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                    SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
        if (!m_window) return vel::Fail(error, std::string("cannot open a window: ") + SDL_GetError());
        m_context = SDL_GL_CreateContext(m_window);
        if (!m_context) return vel::Fail(error, std::string("no OpenGL 3.3 context for the window: ") + SDL_GetError());
        SDL_GL_MakeCurrent(m_window, m_context);
        SDL_GL_SetSwapInterval(1);
        return true;
    }
    void Close() {
        if (m_context) SDL_GL_DeleteContext(m_context);
        if (m_window) SDL_DestroyWindow(m_window);
        if (m_sdl) SDL_Quit();
        m_context = nullptr;
        m_window = nullptr;
        m_sdl = false;
    }
    bool m_sdl = false;
    bool m_imgui = false;
    SDL_Window* m_window = nullptr;
    SDL_GLContext m_context = nullptr;
};

// Under an address-space limit the window system's libraries may end the program themselves
// (the X library's own message and exit) rather than fail, when they cannot have their memory.
// Whether the window opens is tried first in a child process, a copy of this one made before
// any window exists; false when the child did not end by returning from the attempt.
bool WindowOpensWithinLimit(int width, int height) {
    size_t limit = 0;
    if (!scene::AddressSpaceLimit(&limit)) return true;
    // Exit 2: the attempt returned and failed, for a reason the parent's own attempt gives.
    const int status = scene::ExitOfAttemptInChild([&] {
        Window window;
        return window.Open(width, height, nullptr) ? 0 : 2;
    });
    return status == 0 || status == 2;
}

// One line on stdout per thing the editor did, for the user's terminal and for scripts.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string ItemCounts(EditorDocument& doc) {
    std::string text;
    for (Obn_DX8_NatureGenerator* g : doc.Session().Generators()) {
        if (!text.empty()) text += ", ";
        text += std::string(g->GetChannelName()) + " " + std::to_string(g->GetNatureItemCount());
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// [Input]

struct InputState {
    bool orbiting = false, panning = false;
    // A left press since the last frame: a click shorter than a frame still paints once, where
    // it was pressed.
    bool pressed = false;
    int pressX = 0, pressY = 0;
    bool rightPressed = false, middlePressed = false;
    // Keys that went down with Ctrl (a shortcut such as Ctrl+S): they do not fly until released.
    bool shortcutKey[SDL_NUM_SCANCODES] = {};
    float zoomSteps = 0.0f, radiusSteps = 0.0f;
    bool quitRequested = false;
    PanelRequests keys;
    bool screenshot = false;  // the scene alone, as the headless renderer draws it
    bool windowShot = false;  // the whole window, panels included
    bool frame = false;
};

void ChangeRadius(BrushSettings& s, float steps) {
    s.radius = std::clamp(s.radius * std::pow(1.15f, steps), 0.5f, 200.0f);
}

void HandleKey(const SDL_KeyboardEvent& key, EditorDocument& doc, InputState& in) {
    const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    const bool shift = (key.keysym.mod & KMOD_SHIFT) != 0;
    BrushSettings& s = doc.Paint().Settings();
    switch (key.keysym.sym) {
        case SDLK_z:
            if (ctrl) (shift ? in.keys.redo : in.keys.undo) = true;
            break;
        case SDLK_y:
            if (ctrl) in.keys.redo = true;
            break;
        case SDLK_s:
            if (ctrl) (shift ? in.keys.saveAs : in.keys.save) = true;
            break;
        case SDLK_q:
            if (ctrl) in.keys.quit = true;
            break;
        case SDLK_LEFTBRACKET:
            ChangeRadius(s, -1.0f);
            break;
        case SDLK_RIGHTBRACKET:
            ChangeRadius(s, 1.0f);
            break;
        case SDLK_1:
            s.mode = PaintMode::Single;
            break;
        case SDLK_2:
            s.mode = PaintMode::Brush;
            break;
        case SDLK_3:
            s.mode = PaintMode::Erase;
            break;
        case SDLK_f:
            if (!ctrl) in.frame = true;
            break;
        case SDLK_F12:
            (shift ? in.windowShot : in.screenshot) = true;
            break;
        default:
            break;
    }
}

void HandleEvent(const SDL_Event& e, EditorDocument& doc, InputState& in, int viewHeight) {
    const ImGuiIO& io = ImGui::GetIO();
    OrbitCamera& camera = doc.Camera();
    switch (e.type) {
        case SDL_QUIT:
            in.quitRequested = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) in.quitRequested = true;
            break;
        case SDL_MOUSEBUTTONDOWN:
            // Whether a panel takes the press is known after the panels' next frame has seen
            // it (TakeMouse); until then it is only noted.
            if (e.button.button == SDL_BUTTON_RIGHT) in.rightPressed = true;
            if (e.button.button == SDL_BUTTON_MIDDLE) in.middlePressed = true;
            if (e.button.button == SDL_BUTTON_LEFT && !in.pressed) {
                in.pressed = true;
                in.pressX = e.button.x;
                in.pressY = e.button.y;
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_RIGHT) in.orbiting = false;
            if (e.button.button == SDL_BUTTON_MIDDLE) in.panning = false;
            break;
        case SDL_MOUSEMOTION:
            if (in.orbiting) camera.Orbit(static_cast<float>(e.motion.xrel), static_cast<float>(e.motion.yrel));
            if (in.panning)
                camera.Pan(static_cast<float>(e.motion.xrel), static_cast<float>(e.motion.yrel), viewHeight);
            break;
        case SDL_MOUSEWHEEL:
            // With Ctrl or Shift the wheel sizes the brush; alone it zooms.
            if (SDL_GetModState() & (KMOD_CTRL | KMOD_SHIFT)) {
                in.radiusSteps += static_cast<float>(e.wheel.y);
            } else {
                in.zoomSteps += static_cast<float>(e.wheel.y);
            }
            break;
        case SDL_KEYUP:
            in.shortcutKey[e.key.keysym.scancode] = false;
            break;
        case SDL_KEYDOWN:
            if (e.key.keysym.mod & KMOD_CTRL) in.shortcutKey[e.key.keysym.scancode] = true;
            // A panel typing text keeps the keys, but for the screenshots, which type nothing.
            if (!io.WantCaptureKeyboard || e.key.keysym.sym == SDLK_F12) HandleKey(e.key, doc, in);
            break;
        default:
            break;
    }
}

// The presses and wheel turns of this frame's events go to the scene unless the panels, having
// seen them in their frame, take the mouse.
void TakeMouse(EditorDocument& doc, InputState& in) {
    const bool panels = ImGui::GetIO().WantCaptureMouse;
    if (!panels) {
        if (in.rightPressed) in.orbiting = true;
        if (in.middlePressed) in.panning = true;
        if (in.zoomSteps != 0.0f) doc.Camera().Zoom(in.zoomSteps);
        if (in.radiusSteps != 0.0f) ChangeRadius(doc.Paint().Settings(), in.radiusSteps);
    } else {
        in.pressed = false;
    }
    in.rightPressed = in.middlePressed = false;
    in.zoomSteps = in.radiusSteps = 0.0f;
}

// WASD (and Q, E for down and up) fly while held, unless a panel takes the keyboard or Ctrl
// makes them shortcuts.
void Fly(EditorDocument& doc, const InputState& in, float seconds) {
    if (ImGui::GetIO().WantCaptureKeyboard || (SDL_GetModState() & KMOD_CTRL)) return;
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    auto held = [&](SDL_Scancode key) { return keys[key] && !in.shortcutKey[key] ? 1.0f : 0.0f; };
    const float forward = held(SDL_SCANCODE_W) - held(SDL_SCANCODE_S);
    const float right = held(SDL_SCANCODE_D) - held(SDL_SCANCODE_A);
    const float up = held(SDL_SCANCODE_E) - held(SDL_SCANCODE_Q);
    if (forward != 0 || right != 0 || up != 0) doc.Camera().Fly(forward, right, up, seconds);
}

Pointer PointerState(InputState& in) {
    Pointer p;
    const Uint32 buttons = SDL_GetMouseState(&p.x, &p.y);
    p.leftDown = (buttons & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0;
    if (in.pressed && !p.leftDown) {
        p.leftDown = true;
        p.x = in.pressX;
        p.y = in.pressY;
    }
    in.pressed = false;
    p.leftDown = p.leftDown && !in.orbiting && !in.panning;
    p.overScene = !ImGui::GetIO().WantCaptureMouse && SDL_GetMouseFocus() != nullptr;
    return p;
}

// ---------------------------------------------------------------------------------------------
// [Files]

std::string FormatCamera(const scene::CameraPose& pose) {
    char text[256];
    auto d = [](float v) { return static_cast<double>(v); };
    std::snprintf(text, sizeof text, "%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g", d(pose.eye.x), d(pose.eye.y), d(pose.eye.z),
                  d(pose.target.x), d(pose.target.y), d(pose.target.z), d(pose.fovY) * 180.0 / 3.14159265358979);
    return text;
}

bool WriteScreenshot(EditorDocument& doc, const std::string& path, std::string* error) {
    if (path.empty()) {
        if (error) *error = "no --screenshot file was given";
        return false;
    }
    velfiles::FileReplacement camera;
    if (!camera.Open(path + ".camera", error)) return false;
    if (!WritePngFile(path, doc.CleanPicture(), error)) return false;
    camera.Write(FormatCamera(doc.Camera().Pose()) + "\n");
    return camera.Commit(error);
}

// Beside the scene's screenshot: NAME.png gives NAME-window.png.
std::string WindowShotPath(const std::string& screenshot) {
    if (screenshot.empty()) return "";
    std::filesystem::path path(screenshot);
    return (path.parent_path() / (path.stem().string() + "-window.png")).string();
}

std::string FileTime(const std::string& path) {
    std::error_code ec;
    const auto when = std::filesystem::last_write_time(path, ec);
    if (ec) return "time unknown";
    const auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        when - std::filesystem::file_time_type::clock::now() + std::chrono::system_clock::now());
    const std::time_t t = std::chrono::system_clock::to_time_t(system);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&t));
    return text;
}

void UpdateTitle(Window& window, EditorDocument& doc, std::string* shown) {
    const std::string name = doc.Path().empty() ? "new scene" : std::filesystem::path(doc.Path()).filename().string();
    const std::string title = (doc.Dirty() ? "* " : "") + name + " - verdurescaper";
    if (title != *shown) {
        SDL_SetWindowTitle(window.Get(), title.c_str());
        *shown = title;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [Loop]

int RunEditor(EditorOptions options, std::string* error) {
    // A file that cannot be read is refused before any window shows.
    if (!options.file.empty()) {
        if (const std::string problem = scene::InputFileProblem(options.file); !problem.empty()) {
            *error = options.file + ": " + problem;
            return 1;
        }
    }
    if (!WindowOpensWithinLimit(options.width, options.height)) {
        *error = "not enough memory to open the window";
        return 1;
    }
    Window window;
    if (!window.Open(options.width, options.height, error)) return 1;
    auto openDocument = [&](const std::string& path, const std::string& loadFrom,
                            std::string* why) -> std::unique_ptr<EditorDocument> {
        int w = 0, h = 0;
        window.DrawableSize(&w, &h);
        std::unique_ptr<GLDevice> device = GLDevice::CreateInContext(w, h, window.MakeCurrent(), why);
        if (!device) return nullptr;
        return EditorDocument::Open(std::move(device), path, loadFrom, why);
    };
    // The editor's own from here: a save as another file lets the opened one's lock go.
    std::string lockedPath = options.lock ? ProjectPathOf(options.file) : std::string();
    std::shared_ptr<velfiles::ProjectLock> lock = std::move(options.lock);
    std::unique_ptr<EditorDocument> doc = openDocument(options.file, options.file, error);
    if (!doc) return 1;

    window.StartPanels();
    SDL_ShowWindow(window.Get());
    DialogState dialogs;
    for (const std::string& note : doc->Notes()) Say(note);
    const std::string recovery = RecoveryPath(doc->Path());
    std::error_code ec;
    if (!doc->Path().empty() && std::filesystem::is_regular_file(recovery, ec)) {
        dialogs.recoveryOpen = true;
        dialogs.recoveryWhen = "written " + FileTime(recovery);
        Say("recovery file found: " + recovery);
    }

    InputState in;
    std::vector<SDL_Event> lateReleases;
    FrameFigures figures;
    std::string message = "opened " + (options.file.empty() ? std::string("a new scene") : options.file);
    std::string title;
    bool closing = false;
    bool closeAfterSave = false;  // the save that asked about changes on disk was to close
    unsigned long announced = doc->History().StateId();
    auto last = std::chrono::steady_clock::now();
    Say("editor ready: " + ItemCounts(*doc));
    while (!closing) {
        try {
            const auto now = std::chrono::steady_clock::now();
            const float seconds = std::min(std::chrono::duration<float>(now - last).count(), 0.1f);
            last = now;
            in.keys = PanelRequests{};
            in.screenshot = in.windowShot = in.frame = false;
            // The panels see a key only while it is down in one of their frames: a key let go in
            // the frame it went down in (a quick Enter in a field) reaches them a frame later.
            for (const SDL_Event& release : lateReleases) ImGui_ImplSDL2_ProcessEvent(&release);
            lateReleases.clear();
            bool downThisFrame[SDL_NUM_SCANCODES] = {};
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                // Only key events carry a scan code; any other event's bytes there are not one.
                const bool isKey = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
                const int key = isKey ? static_cast<int>(event.key.keysym.scancode) : -1;
                const bool known = key >= 0 && key < SDL_NUM_SCANCODES;
                if (event.type == SDL_KEYDOWN && known) downThisFrame[key] = true;
                if (event.type == SDL_KEYUP && known && downThisFrame[key]) {
                    lateReleases.push_back(event);
                } else {
                    ImGui_ImplSDL2_ProcessEvent(&event);
                }
                HandleEvent(event, *doc, in, doc->Session().Device().Height());
            }
            // The size after this frame's events, a resize among them.
            int w = 0, h = 0;
            window.DrawableSize(&w, &h);
            if (w > 0 && h > 0 && (w != doc->Session().Device().Width() || h != doc->Session().Device().Height()))
                doc->Session().Resize(w, h);
            Fly(*doc, in, seconds);
            if (in.frame) {
                message = doc->FrameTarget();
                Say(message);
            }

            // The panels' frame first, so that it is known whether they take this frame's mouse.
            const auto uiStart = std::chrono::steady_clock::now();
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplSDL2_NewFrame();
            ImGui::NewFrame();
            PanelRequests r = DrawPanels(*doc, figures, message);
            TakeMouse(*doc, in);
            const double uiMilliseconds = MillisecondsSince(uiStart);

            // The scene: painting through the plug-in, then shown in the window.
            Painter& painter = doc->Paint();
            const scene::FrameStats stats = painter.Frame(doc->Camera().Pose(), PointerState(in));
            figures.stats = stats;
            figures.deviceMilliseconds = doc->Session().Device().DeviceSeconds() * 1000.0;
            figures.pluginMilliseconds = std::max(0.0, stats.milliseconds - figures.deviceMilliseconds);
            // The rasterizer's own share: the wait for it to end the frame, apart from the submits.
            const auto finishStart = std::chrono::steady_clock::now();
            doc->Session().Device().Finish();
            // A stroke is announced once, when it has ended.
            if (!painter.StrokeOpen() && doc->History().StateId() != announced) {
                if (const Stroke* s = doc->History().LastDone();
                    s && s->id == doc->History().StateId() && s->id > announced) {
                    message = std::string("stroke: ") + s->label;
                    Say("stroke " + s->label + ": " + ItemCounts(*doc));
                }
                announced = doc->History().StateId();
            }
            if (!painter.Problem().empty()) {
                message = painter.Problem();
                Say(message);
                painter.ClearProblem();
            }
            doc->Session().Device().PresentToWindow(w, h);
            figures.finishMilliseconds = MillisecondsSince(finishStart);

            r.save |= in.keys.save;
            r.saveAs |= in.keys.saveAs;
            r.undo |= in.keys.undo;
            r.redo |= in.keys.redo;
            r.quit |= in.keys.quit || in.quitRequested;
            in.quitRequested = false;

            std::string why;
            if (r.undo || r.redo) {
                painter.EndStroke();
                const bool done = r.undo ? doc->History().Undo(&why) : doc->History().Redo(&why);
                if (done) {
                    message = r.undo ? "undone" : "redone";
                    Say(message + ": " + ItemCounts(*doc));
                } else if (!why.empty()) {
                    message = why;
                    Say(why);
                }
                announced = doc->History().StateId();
            }
            if (r.save && doc->Path().empty()) {  // nothing to save to yet: ask for a name
                r.saveAs = true;
                r.save = false;
            }
            if (r.saveAs) dialogs.saveAsOpen = true;
            if (r.quit) {
                if (doc->Dirty()) {
                    dialogs.confirmCloseOpen = true;
                } else {
                    closing = true;
                }
            }
            const DialogResult d = DrawDialogs(*doc, dialogs);
            auto notSaved = [&](const std::string& reason) {
                message = "not saved: " + reason;
                Say(message);
                return false;
            };
            // Saving over the file the document came from asks first when another program changed
            // it meanwhile; saving as another file takes that file's lock first.
            auto save = [&](const std::string& path, bool overChanges, bool thenClose) {
                if (path == doc->Path() && !overChanges && doc->ChangedOnDisk()) {
                    dialogs.changedOnDiskOpen = true;
                    closeAfterSave = thenClose;
                    message = path + " changed on disk";
                    Say("changed on disk: " + path);
                    return false;
                }
                std::shared_ptr<velfiles::ProjectLock> target = lock;
                if (!lock || path != lockedPath) {
                    target = velfiles::ProjectLock::Acquire(path, "verdurescaper edit", false, &why);
                    if (!target) return notSaved(why);
                }
                try {
                    if (!doc->Save(path, &why)) return notSaved(why);
                } catch (const std::bad_alloc&) {
                    // The file on disk is replaced only once the whole project is written: it stays
                    // as it was, and the work stays open.
                    return notSaved("not enough memory to save " + path);
                }
                lock = target;
                lockedPath = path;
                message = "saved " + path;
                Say("saved " + path + ": " + ItemCounts(*doc));
                if (thenClose) closing = true;
                return true;
            };
            if (r.save) save(doc->Path(), false, false);
            if (!d.saveAsPath.empty()) save(d.saveAsPath, false, false);
            if (d.saveThenClose) {
                if (doc->Path().empty()) {
                    dialogs.saveAsOpen = true;
                } else {
                    save(doc->Path(), false, true);
                }
            }
            if (d.overwrite) save(doc->Path(), true, closeAfterSave);
            if (d.reloadFromDisk) {
                // Tried without a device first: a file that cannot be read now keeps the work open.
                scene::ProjectWithoutDevice trial;
                if (!scene::LoadProjectWithoutDevice(doc->Path(), &trial, &why)) {
                    message = "cannot reload " + doc->Path() + ": " + why;
                    Say(message);
                } else {
                    const std::string path = doc->Path();
                    std::unique_ptr<EditorDocument> reloaded;
                    doc.reset();  // the old session's device lets go of the context's objects first
                    reloaded = openDocument(path, path, error);
                    if (!reloaded) return 1;
                    doc = std::move(reloaded);
                    doc->RemoveRecovery();
                    announced = doc->History().StateId();
                    message = "reloaded " + path;
                    Say("reloaded " + path + ": " + ItemCounts(*doc));
                }
            }
            if (d.discardAndClose) {
                doc->RemoveRecovery();
                closing = true;
            }
            if (d.discardRecovery) {
                doc->RemoveRecovery();
                Say("recovery file discarded");
            }
            if (d.openRecovery) {
                std::unique_ptr<EditorDocument> recovered;
                {
                    // The old session's device lets go of the context's objects first.
                    doc.reset();
                    recovered = openDocument(options.file, recovery, &why);
                }
                if (!recovered) {
                    Say("the recovery file cannot be read: " + why);
                    recovered = openDocument(options.file, options.file, error);
                    if (!recovered) return 1;
                } else {
                    recovered->MarkAllChanged();
                    message = "opened the recovered work";
                    Say("recovered: " + ItemCounts(*recovered));
                }
                doc = std::move(recovered);
                announced = doc->History().StateId();
            }
            if (in.screenshot) {
                if (WriteScreenshot(*doc, options.screenshot, &why)) {
                    message = "screenshot " + options.screenshot;
                    Say("screenshot " + options.screenshot + " camera " + FormatCamera(doc->Camera().Pose()) +
                        " drawn " + std::to_string(figures.stats.itemsDrawn) + ", " +
                        std::to_string(figures.stats.drawCalls) + " draw calls");
                } else {
                    message = "no screenshot: " + why;
                    Say(message);
                }
            }
            why.clear();
            bool recoveryWritten = false;
            try {
                recoveryWritten = doc->WriteRecoveryIfDue(std::chrono::seconds(options.recoverySeconds), &why);
            } catch (const std::bad_alloc&) {
                why = "not enough memory to write it";
            }
            if (recoveryWritten) {
                Say("recovery file written: " + RecoveryPath(doc->Path()));
            } else if (!why.empty()) {
                message = "no recovery file: " + why;
                Say(message);
            }

            const auto uiDrawStart = std::chrono::steady_clock::now();
            ImGui::Render();
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            if (in.windowShot) {
                const std::string path = WindowShotPath(options.screenshot);
                if (!path.empty() && WritePngFile(path, doc->Session().Device().ReadWindowPixels(w, h), &why)) {
                    Say("window screenshot " + path);
                } else {
                    Say("no window screenshot: " +
                        (path.empty() ? std::string("no --screenshot file was given") : why));
                }
            }
            SDL_GL_SwapWindow(window.Get());
            figures.uiMilliseconds = uiMilliseconds + MillisecondsSince(uiDrawStart);
            UpdateTitle(window, *doc, &title);
        } catch (const std::bad_alloc&) {
            // The program ends with its one line on memory; the unsaved work goes to the
            // recovery file first, where the next start offers it.
            if (doc) doc->WriteRecoveryNow();
            throw;
        }
    }
    Say("closed");
    return 0;
}

}  // namespace editor
