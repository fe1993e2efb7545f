// The editor's panels (Dear ImGui): the menu, the generators with their settings, the paint
// tool's settings, the status line, and the dialogs (save as, unsaved changes, recovery, a file
// changed on disk).
#pragma once

#include <string>

#include "EditorDocument.h"

namespace editor {

// What the panels ask of the window this frame, and what they keep between frames.
struct PanelRequests {
    bool save = false;
    bool saveAs = false;  // open the save-as dialog
    bool quit = false;    // the user chose to quit (unsaved changes are asked about first)
    bool undo = false;
    bool redo = false;
};

struct DialogState {
    bool saveAsOpen = false;
    char saveAsPath[1024] = {};
    bool confirmCloseOpen = false;  // unsaved changes: save, discard or cancel
    bool recoveryOpen = false;      // a recovery file was found on start
    std::string recoveryWhen;
    bool changedOnDiskOpen = false;  // a save found the file changed: reload, overwrite or save as
};

// What the dialogs decided this frame.
struct DialogResult {
    std::string saveAsPath;  // save to this path
    bool saveThenClose = false;
    bool discardAndClose = false;
    bool openRecovery = false;
    bool discardRecovery = false;
    bool reloadFromDisk = false;  // the file changed on disk: take it, dropping the unsaved changes
    bool overwrite = false;       // the file changed on disk: save over it all the same
};

struct FrameFigures {
    scene::FrameStats stats;
    double pluginMilliseconds = 0.0;  // the channels' calls less the device's share
    double deviceMilliseconds = 0.0;  // inside the device's calls: submitting the draws
    double finishMilliseconds = 0.0;  // waiting for the rasterizer, and the picture shown in the window
    double uiMilliseconds = 0.0;      // the panels: made, drawn and the window's buffers swapped
};

// Draws the panels for this frame; `message` is the status line's last event.
PanelRequests DrawPanels(EditorDocument& doc, const FrameFigures& figures, const std::string& message);
DialogResult DrawDialogs(EditorDocument& doc, DialogState& dialogs);

}  // namespace editor
