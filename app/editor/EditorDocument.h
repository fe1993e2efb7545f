// EditorDocument: what the editor has open: a host session over the window's GL device, the
// stroke history and the painter, the file it came from, and whether it has unsaved changes.
// A document is made whole or not at all: opening a file that cannot be read gives null and
// the one-line reason, and nothing else happens.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "OrbitCamera.h"
#include "Painter.h"
#include "StrokeHistory.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"

namespace editor {

// Whether the file is a scene file (JSON) rather than a project.
bool IsSceneFile(const std::string& path);
// Where a project's recovery file lies: beside it, named after it.
std::string RecoveryPath(const std::string& projectPath);
// The project the editor saves for `file`: the file itself, or for a scene file NAME.vproj beside it.
std::string ProjectPathOf(const std::string& file);

// Which file a path named on disk, and its size and time: a save renames a new file over the old
// one, and a writer in place changes the size or the time.
struct DiskStamp {
    bool exists = false;
    unsigned long long device = 0, inode = 0;
    long long size = 0, seconds = 0, nanoseconds = 0;
    static DiskStamp Of(const std::string& path);
    bool operator==(const DiskStamp&) const = default;
};

class EditorDocument {
public:
    // Opens `path` on `device`: a project file, a scene file (built into a new project that
    // saves as NAME.vproj beside it), or empty for a new demo scene not yet saved anywhere.
    // `loadFrom` is the file actually read: the project itself or its recovery file. Null and a
    // one-line reason in *error when it cannot be read.
    static std::unique_ptr<EditorDocument> Open(std::unique_ptr<GLDevice> device, const std::string& path,
                                                const std::string& loadFrom, std::string* error);

    scene::HostSession& Session() { return *m_session; }
    StrokeHistory& History() { return m_history; }
    Painter& Paint() { return *m_painter; }
    OrbitCamera& Camera() { return m_camera; }
    const std::string& Path() const { return m_path; }
    // What building a scene file had to say (one line each).
    const std::vector<std::string>& Notes() const { return m_notes; }
    // The sphere that F frames: the paint target's extent. Returns what the view shows from
    // there: the generators whose items all lie beyond their culling distance are named, with
    // the way to see them.
    std::string FrameTarget();

    bool Dirty() const { return m_settingsChanged || m_history.StateId() != m_savedState; }
    // A setting of a generator was changed in a panel.
    void MarkSettingsChanged() { m_settingsChanged = true; }
    // After a recovery file was opened: everything counts as unsaved.
    void MarkAllChanged() { m_savedState = ~0ul; }

    // Saves to `path` (it becomes the document's path); false and a reason on failure. The
    // recovery file of the document's path is removed after a successful save.
    bool Save(const std::string& path, std::string* error);
    // Whether the project file changed on disk since the document read or last saved it: some
    // other program wrote it, and a save would replace that program's work.
    bool ChangedOnDisk() const { return !m_path.empty() && DiskStamp::Of(m_path) != m_stamp; }

    // Writes the recovery file when there are unsaved changes and `interval` has passed since
    // the last one (or since the changes began); true when it wrote one.
    bool WriteRecoveryIfDue(std::chrono::seconds interval, std::string* error);
    // Writes the recovery file at once when there are unsaved changes, as the program ends on a
    // failure; a recovery file that cannot be written leaves the last one as it was.
    void WriteRecoveryNow() noexcept;
    // Removes the recovery file (the user discarded the changes, or saved them).
    void RemoveRecovery();

    // Renders one frame with paint mode off everywhere and the item trees rebuilt, as a fresh
    // load of the saved project draws it, and returns its pixels; paint mode is restored after.
    RgbaImage CleanPicture();

private:
    EditorDocument() = default;

    std::unique_ptr<scene::HostSession> m_session;
    StrokeHistory m_history;
    std::unique_ptr<Painter> m_painter;
    OrbitCamera m_camera;
    std::string m_path;
    DiskStamp m_stamp;  // of m_path, when it was read or last saved
    scene::SceneFrame m_frame;
    unsigned long m_savedState = 0;
    bool m_settingsChanged = false;
    bool m_wasDirty = false;
    std::chrono::steady_clock::time_point m_recoveryDue;
    std::vector<std::string> m_notes;
};

}  // namespace editor
