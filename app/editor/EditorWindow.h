// The editor window: SDL2 for the window, its input and its OpenGL context; the host's GL device
// draws the scene into that context and Dear ImGui draws the panels over it.
#pragma once

#include <memory>
#include <string>

#include "ProjectLock.h"

namespace editor {

struct EditorOptions {
    std::string file;  // a project to open; empty: a new demo scene
    int width = 1280, height = 720;
    std::string screenshot;    // F12 writes the scene picture here, and its camera beside it
    int recoverySeconds = 60;  // a recovery file every this many seconds of unsaved work
    // The lock of the project the editor opens, taken by the caller before the file is read, and
    // held while it is open; a save as another file takes that file's lock first.
    std::shared_ptr<velfiles::ProjectLock> lock;
};

// Runs the editor until the user closes it; the program's exit code. A file that cannot be
// opened, or no display, ends it at once with the one-line reason in *error and code 1.
int RunEditor(EditorOptions options, std::string* error);

}  // namespace editor
