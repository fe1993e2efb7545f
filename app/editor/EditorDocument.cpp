#include "EditorDocument.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>

#include "CollisionObject.h"
#include "ProjectFile.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "scene/InputFile.h"
#include "scene/SceneFile.h"

namespace editor {

// The comparison is case-sensitive, so "a.JSON" counts as a project.
bool IsSceneFile(const std::string& path) { return std::filesystem::path(path).extension() == ".json"; }

std::string RecoveryPath(const std::string& projectPath) {
    return (projectPath.empty() ? std::string("untitled.vproj") : projectPath) + ".recovery";
}

std::string ProjectPathOf(const std::string& file) {
    return IsSceneFile(file) ? std::filesystem::path(file).replace_extension(".vproj").string() : file;
}

DiskStamp DiskStamp::Of(const std::string& path) {
    DiskStamp stamp;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.seconds = info.st_mtim.tv_sec;
    stamp.nanoseconds = info.st_mtim.tv_nsec;
    return stamp;
}

std::unique_ptr<EditorDocument> EditorDocument::Open(std::unique_ptr<GLDevice> device, const std::string& path,
                                                     const std::string& loadFrom, std::string* error) {
    std::unique_ptr<EditorDocument> doc(new EditorDocument());
    doc->m_session = scene::HostSession::OpenOn(std::move(device), error);
    if (!doc->m_session) return nullptr;
    // A scene file is a description to build from; what the editor saves is a project beside it.
    doc->m_path = ProjectPathOf(path);
    // Taken before reading: a change made while the file is read shows as a change at the save.
    doc->m_stamp = DiskStamp::Of(doc->m_path);
    scene::HostSession& session = *doc->m_session;
    scene::DemoScene demo;
    if (loadFrom.empty()) {
        scene::DemoOptions options;
        options.terrainResolution = 200;
        if (!scene::BuildDemoScene(session, options, &demo, error)) return nullptr;
    } else {
        if (const std::string problem = scene::InputFileProblem(loadFrom); !problem.empty()) {
            if (error) *error = loadFrom + ": " + problem;
            return nullptr;
        }
        if (IsSceneFile(loadFrom)) {
            scene::SceneNotes notes;
            // The messages of the scene reader start with the file's name already.
            if (!scene::BuildSceneFile(session, loadFrom, &notes, error)) return nullptr;
            doc->m_notes = notes.lines;
        } else if (!session.LoadProject(loadFrom, error)) {
            if (error) *error = loadFrom + ": " + *error;
            return nullptr;
        }
        if (!scene::FindDemoScene(session, &demo, error)) {
            // Not the demo's layout: the first generator's target frames the view.
            for (Obn_DX8_NatureGenerator* g : session.Generators()) {
                if (auto* target = dynamic_cast<CollisionObject*>(g->GetChildFromLinkPosition(kTargetLink, 0))) {
                    demo.target = target;
                    break;
                }
            }
        }
    }
    if (session.Generators().empty()) {
        if (error) *error = (loadFrom.empty() ? path : loadFrom) + ": the project has no nature generator to paint";
        return nullptr;
    }
    // The view is placed by the target's extent: one that is not finite cannot be framed.
    if (demo.target && !scene::TargetCanBeFramed(*demo.target, error)) {
        if (error) *error = (loadFrom.empty() ? path : loadFrom) + ": " + *error;
        return nullptr;
    }
    doc->m_frame = demo.target ? scene::FrameOfMesh(demo.target->GetMesh()) : scene::SceneFrame{};
    // The demo's painting view where there is one, else the view `render` draws by default, which
    // starts close enough to the target for its items to be within their culling distance.
    demo.frame = doc->m_frame;
    doc->m_camera.SetPose(demo.target && demo.trees ? scene::PaintPose(demo) : scene::CloseUpPose(demo));
    doc->m_painter = std::make_unique<Painter>(session, doc->m_history);
    doc->m_painter->SetGenerator(session.Generators().front());
    // A new or built scene is unsaved from the start.
    if (loadFrom.empty() || IsSceneFile(loadFrom)) doc->m_savedState = ~0ul;
    return doc;
}

std::string EditorDocument::FrameTarget() {
    const float radius = 0.5f * m_frame.size;
    m_camera.Frame(m_frame.centre, radius);
    // The nearest point of the framed sphere is its radius short of the target.
    const float nearest = std::max(m_camera.Distance() - radius, 0.0f);
    std::string beyond;
    for (Obn_DX8_NatureGenerator* g : m_session->Generators()) {
        if (g->GetNatureItemCount() == 0 || m_session->ShowsAll(g) || g->GetCullingDistance() > nearest) continue;
        beyond += std::string(beyond.empty() ? "" : ", ") + g->GetChannelName();
    }
    char text[160];
    std::snprintf(text, sizeof text, "framed the target from %.0f units", static_cast<double>(m_camera.Distance()));
    if (beyond.empty()) return text;
    return std::string(text) + "; beyond the culling distance of " + beyond + ": tick show all to see every item";
}

bool EditorDocument::Save(const std::string& path, std::string* error) {
    if (path.empty()) {
        if (error) *error = "no file name given";
        return false;
    }
    if (!m_session->SaveProject(path, error)) return false;
    RemoveRecovery();
    m_path = path;
    m_stamp = DiskStamp::Of(path);
    m_savedState = m_history.StateId();
    m_settingsChanged = false;
    return true;
}

bool EditorDocument::WriteRecoveryIfDue(std::chrono::seconds interval, std::string* error) {
    const auto now = std::chrono::steady_clock::now();
    const bool dirty = Dirty();
    if (dirty && !m_wasDirty) m_recoveryDue = now + interval;
    m_wasDirty = dirty;
    if (!dirty || now < m_recoveryDue || m_history.StrokeOpen()) return false;
    m_recoveryDue = now + interval;
    return m_session->SaveProject(RecoveryPath(m_path), error);
}

void EditorDocument::WriteRecoveryNow() noexcept {
    try {
        if (!Dirty()) return;
        std::string ignored;
        m_session->SaveProject(RecoveryPath(m_path), &ignored);
    } catch (const std::bad_alloc&) {
    }
}

void EditorDocument::RemoveRecovery() {
    std::error_code ec;
    // The error-code overload does not throw, so a recovery file that is absent or cannot be
    // removed is passed over.
    std::filesystem::remove(RecoveryPath(m_path), ec);
}

RgbaImage EditorDocument::CleanPicture() {
    Obn_DX8_NatureGenerator* painting = m_painter->Generator();
    for (Obn_DX8_NatureGenerator* g : m_session->Generators()) {
        g->SetPaintMode(false);
        g->InvalidateDeviceObjects();
    }
    m_session->RenderFrame(m_camera.Pose(), true);
    // Taken before paint mode is restored. Only the painter's current generator gets it back; the
    // others stay off.
    RgbaImage picture = m_session->Pixels();
    if (painting) painting->SetPaintMode(true);
    return picture;
}

}  // namespace editor
