/*
 * Turns pointer input into paint and erase strokes on one nature generator, and records what each
 * frame changed so that it can be undone. The paint tool itself does the adding and removing while
 * the session renders a frame; this code decides which frames may paint, by setting the mouse
 * button it passes on. In each frame the panel settings go to the tool first, then the stroke
 * state and the pick under the cursor are worked out, and the item count is taken before
 * rendering. Comparing the generator with that count afterwards gives the change to record.
 */
#include "Painter.h"

#include <cmath>

#include "CollisionObject.h"
#include "Vel_MouseInputChannel.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"

namespace editor {

namespace {
// The host's pick and the tool's agree to rounding; erase candidates are taken a little wider
// than the radius so that every item the tool removes is among them.
constexpr float kCandidateMargin = 0.05f;

// Height is left out, so on a steep slope two points can count as close although they are far
// apart along the surface.
float HorizontalDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z));
}
}  // namespace

const char* PaintModeName(PaintMode mode) { return scene::StrokeModeName(mode); }

// Casts a ray of length reach from the eye through the pixel and keeps the nearest hit among the
// generator's target links. On false, *hit is left unwritten. Both width and height must be above
// zero.
bool PickTarget(Obn_DX8_NatureGenerator& generator, const scene::CameraPose& pose, int x, int y, int width, int height,
                float reach, D3DXVECTOR3* hit) {
    const D3DXMATRIX view = scene::ViewMatrix(pose);
    const D3DXMATRIX projection = scene::ProjectionMatrix(pose, static_cast<float>(width) / height);
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &view)) return false;
    // Pixels become the range -1 to 1, with y turned over because it grows downward on screen. In
    // a 1280 by 720 view, pixel (320, 180) gives nx = -0.5 and ny = 0.5.
    const float nx = 2.0f * x / width - 1.0f;
    const float ny = -(2.0f * y / height - 1.0f);
    const D3DXVECTOR3 inView(nx / projection._11, ny / projection._22, 1.0f);
    D3DXVECTOR3 direction;
    // The inverse view matrix turns the direction into world space without its translation; that
    // translation row is the eye, read below.
    D3DXVec3TransformNormal(&direction, &inView, &inverse);
    D3DXVec3Normalize(&direction, &direction);
    const D3DXVECTOR3 eye(inverse._41, inverse._42, inverse._43);
    const D3DXVECTOR3 ray = direction * reach;
    float best = Vel_CollisionObject::kMiss;
    for (int i = 0; i < generator.GetChildLinkPositionCount(kTargetLink); ++i) {
        auto* target = dynamic_cast<Vel_CollisionObject*>(generator.GetChildFromLinkPosition(kTargetLink, i));
        if (!target) continue;
        D3DXVECTOR3 point, normal;
        const float t = target->IntersectRay(&eye, &ray, &point, &normal, true);
        if (t == Vel_CollisionObject::kMiss) continue;
        if (best == Vel_CollisionObject::kMiss || t < best) {
            best = t;
            *hit = point;
        }
    }
    return best != Vel_CollisionObject::kMiss;
}

Painter::Painter(scene::HostSession& session, StrokeHistory& history) : m_session(session), m_history(history) {}

// The open stroke is ended before the switch, so no stroke spans two generators. Null is allowed
// and turns paint mode off for every generator.
void Painter::SetGenerator(Obn_DX8_NatureGenerator* generator) {
    if (generator == m_generator) return;
    EndStroke();
    for (Obn_DX8_NatureGenerator* g : m_session.Generators()) g->SetPaintMode(g == generator);
    m_generator = generator;
    // No real item count equals -1, so the next ApplySettings is sure to send the count to the new
    // tool.
    m_toolItemCount = -1;
    // A tool the generator already has (loaded with the project's saved settings) shows its own
    // settings in the panel; a new one starts from the panel's.
    if (NaturePaintTool* tool = generator ? generator->GetNaturePaint() : nullptr) TakeSettings(*tool);
}

void Painter::TakeSettings(NaturePaintTool& tool) {
    scene::ToolSettings& t = m_settings.tool;
    t.rotationMode = tool.GetRotationMode();
    t.rotation[0] = tool.GetRotationX();
    t.rotation[1] = tool.GetRotationY();
    t.rotation[2] = tool.GetRotationZ();
    for (int axis = 0; axis < 3; ++axis) {
        t.baseScale[axis] = tool.GetBaseScale(axis);
        t.randomScale[axis] = tool.GetRandomScale(axis);
    }
    t.uniformRandomScale = tool.GetUniformRandomScale();
    t.yOffset = tool.GetYOffset();
    // A radius or item count too small to paint with leaves the panel's value as it was. The count
    // is stored one lower than the tool's: 51 there shows as 50 here, and ApplySettings adds the
    // one back.
    if (tool.GetBrushRadius() > 0.0f) m_settings.radius = tool.GetBrushRadius();
    if (tool.GetBrushItemCount() > 1) m_settings.items = tool.GetBrushItemCount() - 1;
    // A scene file may give the seed (it holds while the scene is open); the first dab takes it.
    m_settings.seed = tool.GetRandomSeed();
}

// Creates the tool on first use; null when no generator is chosen or the tool can't be started.
NaturePaintTool* Painter::Tool(const scene::CameraPose& pose) {
    if (!m_generator) return nullptr;
    NaturePaintTool* tool = m_generator->GetNaturePaint();
    if (!tool) tool = scene::StartPainting(m_session, m_generator, pose);
    if (!tool) return nullptr;
    // A tool made by loading or by an earlier painting may have had its mouse input switched off.
    if (Vel_MouseInputChannel* mouse = tool->GetMouseInputChannel()) mouse->SetActive(true);
    return tool;
}

void Painter::ApplySettings(NaturePaintTool& tool) {
    scene::ApplySettings(tool, m_settings.tool);
    tool.SetEraseMode(m_settings.mode == PaintMode::Erase);
    tool.SetBrushType(
        scene::ToolValue(m_settings.mode == PaintMode::Single ? scene::BrushType::Single : scene::BrushType::Brush));
    tool.SetBrushRadius(m_settings.radius);
    tool.SetRandomSeed(m_settings.seed);
    // A brush frame makes (item count - 1) attempts.
    const int count = m_settings.items + 1;
    if (count != m_toolItemCount) {
        tool.SetBrushItemCount(count);
        m_toolItemCount = count;
    }
}

// Erasing commits on every frame that has a hit, and so does the first dab of a stroke. Later dabs
// must lie far enough from the last one: with a brush radius of 5, moving 4 paints nothing and
// moving 5 paints again.
bool Painter::ShouldCommit(const D3DXVECTOR3& hit) const {
    if (m_settings.mode == PaintMode::Erase || !m_haveCommit) return true;
    const float spacing = m_settings.mode == PaintMode::Brush ? m_settings.radius : m_settings.singleSpacing;
    return HorizontalDistance(hit, m_lastCommit) >= spacing;
}

// Must run before the frame is rendered, since it copies the items while they still exist.
// Candidates come out in ascending index order, which RecordErased relies on.
std::vector<Painter::Candidate> Painter::EraseCandidates(const D3DXVECTOR3& hit) const {
    std::vector<Candidate> candidates;
    const D3DXMATRIX world = m_generator->GetWorldMatrix();
    // A radius of 10 gives a reach of 10.55; the fixed part keeps a margin even for a tiny radius.
    const float reach = m_settings.radius * (1.0f + kCandidateMargin) + kCandidateMargin;
    const int count = m_generator->GetNatureItemCount();
    for (int i = 0; i < count; ++i) {
        const NatureItemInfo* item = m_generator->GetNatureItem(i);
        if (!item) continue;
        const D3DXVECTOR3 local(item->Matrix._41, item->Matrix._42, item->Matrix._43);
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &local, &world);
        if (HorizontalDistance(p, hit) < reach) candidates.push_back({i, item, *item});
    }
    return candidates;
}

// Takes every item from countBefore onward as new, which holds as long as the tool appends to the
// end of the list.
void Painter::RecordAdded(int countBefore) {
    const int count = m_generator->GetNatureItemCount();
    if (count <= countBefore) return;
    ItemChange change;
    change.generator = m_generator;
    change.kind = ItemChange::Kind::Added;
    change.first = countBefore;
    change.countBefore = countBefore;
    change.records.reserve(count - countBefore);
    for (int i = countBefore; i < count; ++i) change.records.push_back(*m_generator->GetNatureItem(i));
    m_history.Record(std::move(change));
}

void Painter::RecordErased(int countBefore, const std::vector<Candidate>& candidates) {
    const int removed = countBefore - m_generator->GetNatureItemCount();
    if (removed <= 0) return;
    // Removal keeps the order of the rest and removes no item outside the candidates: a
    // candidate that survived sits at its old index less the candidates removed before it.
    ItemChange change;
    change.generator = m_generator;
    change.kind = ItemChange::Kind::Removed;
    change.countBefore = countBefore;
    for (const Candidate& c : candidates) {
        // If 4 and 9 of the candidates 4, 7 and 9 were removed, 7 is looked up at 6 and found,
        // while 9 is looked up at 8 and is not. The record pointer is only compared, never
        // followed, because its item may be gone; the data comes from the copy.
        const int now = c.index - static_cast<int>(change.indices.size());
        if (m_generator->GetNatureItem(now) == c.record) continue;
        change.indices.push_back(c.index);
        change.records.push_back(c.copy);
    }
    if (static_cast<int>(change.indices.size()) != removed) {
        m_problem = "an erase could not be recorded; undo history cleared";
        m_history.Clear();
        return;
    }
    m_history.Record(std::move(change));
}

// Forgetting the last commit lets the next stroke paint its first dab at once, however near it is
// to this one.
void Painter::EndStroke() {
    m_history.EndStroke();
    m_wasDown = false;
    m_haveCommit = false;
}

scene::FrameStats Painter::Frame(const scene::CameraPose& pose, const Pointer& pointer) {
    NaturePaintTool* tool = Tool(pose);
    if (tool) ApplySettings(*tool);
    const bool pressed = tool && pointer.leftDown && !m_wasDown && pointer.overScene;
    if (pressed) {
        m_history.BeginStroke(PaintModeName(m_settings.mode));
        m_haveCommit = false;
    }
    if (!pointer.leftDown && m_wasDown) EndStroke();
    // True only while a stroke is running, not whenever the button is down. A press outside the
    // scene leaves it false until the pointer, still held, enters the scene and starts the stroke
    // there.
    m_wasDown = pointer.leftDown && (m_wasDown || pressed);

    bool commit = false;
    D3DXVECTOR3 hit;
    GLDevice& device = m_session.Device();
    // The host looks no farther than the tool's pick, so it never commits a frame in which the tool
    // would not find the same point.
    if (m_wasDown && m_history.StrokeOpen() &&
        PickTarget(*m_generator, pose, pointer.x, pointer.y, device.Width(), device.Height(),
                   NaturePaintTool::kPickReach, &hit))
        commit = ShouldCommit(hit);

    const int countBefore = m_generator ? m_generator->GetNatureItemCount() : 0;
    std::vector<Candidate> candidates;
    if (commit && m_settings.mode == PaintMode::Erase) candidates = EraseCandidates(hit);

    MouseState mouse;
    mouse.x = pointer.x;
    mouse.y = pointer.y;
    // The tool sees the button down only in frames that commit, so a held button does not paint
    // between dabs.
    mouse.button = commit ? 1.0f : 0.0f;
    // A stroke already running keeps its input when the pointer leaves the scene.
    mouse.blocked = !pointer.overScene && !m_wasDown;
    m_session.Mouse().Set(mouse);
    const scene::FrameStats stats = m_session.RenderFrame(pose, false);

    if (commit) {
        m_haveCommit = true;
        m_lastCommit = hit;
        if (m_settings.mode == PaintMode::Erase) {
            RecordErased(countBefore, candidates);
        } else {
            RecordAdded(countBefore);
            // The next dab gets a new seed through ApplySettings; otherwise each dab would start
            // from the same random numbers.
            ++m_settings.seed;
        }
    }
    return stats;
}

}  // namespace editor
