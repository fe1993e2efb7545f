#include "Painting.h"

#include <algorithm>
#include <cfloat>

#include "CollisionObject.h"
#include "Vel_MouseInputChannel.h"
#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"

namespace scene {

bool SurfaceAt(CollisionObject& target, float x, float z, D3DXVECTOR3* point) {
    const MeshData& mesh = target.GetMesh();
    if (mesh.positions.empty()) return false;
    // From far above the target's highest point, straight down past its lowest.
    float lowest = FLT_MAX, highest = -FLT_MAX;
    for (const D3DXVECTOR3& p : mesh.positions) {
        D3DXVECTOR3 w;
        D3DXVec3TransformCoord(&w, &p, &target.GetWorldMatrix());
        lowest = std::min(lowest, w.y);
        highest = std::max(highest, w.y);
    }
    const float span = std::max(highest - lowest, 1.0f);
    const D3DXVECTOR3 start(x, highest + span, z), ray(0, -3.0f * span, 0);
    D3DXVECTOR3 normal;
    return target.IntersectRay(&start, &ray, point, &normal, true) != -1.0f;
}

CameraPose LookDownAt(const D3DXVECTOR3& point, float reach) {
    CameraPose pose;
    pose.target = point;
    const float height = std::max(reach, 1.0f);
    pose.eye = point + D3DXVECTOR3(0, height, -0.45f * height);
    return pose;
}

NaturePaintTool* StartPainting(HostSession& session, Obn_DX8_NatureGenerator* generator, const CameraPose& pose) {
    for (Obn_DX8_NatureGenerator* g : session.Generators()) g->SetPaintMode(g == generator);
    NaturePaintTool* tool = generator->GetNaturePaint();
    if (!tool) {
        session.Mouse().Set(MouseState{});
        session.RenderFrame(pose, false);
        return generator->GetNaturePaint();
    }
    // A tool made earlier (by a previous painting, or by loading its saved settings) may have had
    // its mouse input switched off when that painting ended; the tool itself never switches it
    // back on.
    if (Vel_MouseInputChannel* mouse = tool->GetMouseInputChannel()) mouse->SetActive(true);
    return tool;
}

void ApplySettings(NaturePaintTool& tool, const ToolSettings& s) {
    tool.SetRotationMode(s.rotationMode);
    tool.SetRotationX(s.rotation[0]);
    tool.SetRotationY(s.rotation[1]);
    tool.SetRotationZ(s.rotation[2]);
    for (int axis = 0; axis < 3; ++axis) {
        tool.SetBaseScale(axis, s.baseScale[axis]);
        tool.SetRandomScale(axis, s.randomScale[axis]);
    }
    tool.SetUniformRandomScale(s.uniformRandomScale);
    tool.SetYOffset(s.yOffset);
}

namespace {
// One frame with the cursor over the point and the button as given.
void Frame(HostSession& session, const CameraPose& pose, const D3DXVECTOR3& point, float button) {
    MouseState state;
    session.ScreenPoint(pose, point, &state.x, &state.y);
    state.button = button;
    session.Mouse().Set(state);
    session.RenderFrame(pose, false);
}

// Hover, click (one frame with the button down commits a brush or an erase), release.
int Click(HostSession& session, const CameraPose& pose, const D3DXVECTOR3& point) {
    Frame(session, pose, point, 0.0f);
    Frame(session, pose, point, 1.0f);
    Frame(session, pose, point, 0.0f);
    return 3;
}

int PlaySingles(HostSession& session, CollisionObject& target, NaturePaintTool& tool, const PaintAction& action) {
    std::vector<D3DXVECTOR3> points;
    for (const D3DXVECTOR2& place : action.places) {
        D3DXVECTOR3 p;
        if (SurfaceAt(target, place.x, place.y, &p)) points.push_back(p);
    }
    if (points.empty()) return 0;
    D3DXVECTOR3 lo = points[0], hi = points[0];
    for (const D3DXVECTOR3& p : points) {
        lo = D3DXVECTOR3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = D3DXVECTOR3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    const D3DXVECTOR3 extent = hi - lo;
    const CameraPose pose = LookDownAt((lo + hi) * 0.5f, 1.2f * D3DXVec3Length(&extent) + 10.0f);
    tool.SetBrushType(0);
    int frames = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        // Every frame with the button down places one item under the cursor; a seed of its
        // own gives each its own scale and turn.
        tool.SetRandomSeed(action.seed + static_cast<int>(i));
        Frame(session, pose, points[i], 1.0f);
        ++frames;
    }
    Frame(session, pose, points.back(), 0.0f);
    return frames + 1;
}
}  // namespace

int Paint(HostSession& session, CollisionObject& target, const std::vector<PaintAction>& actions,
          const PaintProgress& progress) {
    int frames = 0;
    for (size_t a = 0; a < actions.size(); ++a) {
        const PaintAction& action = actions[a];
        D3DXVECTOR3 at;
        if (action.generator && !action.places.empty() &&
            SurfaceAt(target, action.places[0].x, action.places[0].y, &at)) {
            CameraPose pose = LookDownAt(at, 2.5f * action.radius);
            if (NaturePaintTool* tool = StartPainting(session, action.generator, pose)) {
                ApplySettings(*tool, action.settings);
                tool->SetRandomSeed(action.seed);
                tool->SetEraseMode(action.kind == PaintAction::Kind::Erase);
                tool->SetBrushRadius(action.radius);
                if (action.kind == PaintAction::Kind::Singles) {
                    frames += PlaySingles(session, target, *tool, action);
                } else {
                    tool->SetBrushType(1);
                    // A brush frame makes (item count - 1) attempts.
                    if (action.kind == PaintAction::Kind::Brush) tool->SetBrushItemCount(action.items + 1);
                    frames += Click(session, pose, at);
                }
                tool->SetEraseMode(false);
            }
        }
        if (progress) progress(a + 1, actions.size(), session.ItemCount());
    }
    return frames;
}

void EndPainting(HostSession& session) {
    for (Obn_DX8_NatureGenerator* generator : session.Generators()) {
        generator->SetPaintMode(false);
        if (NaturePaintTool* tool = generator->GetNaturePaint()) tool->DeactivateMouseInput();
        // Single items went into the KD-tree one by one; a rebuild gives the tree (and so the
        // drawing order) that a freshly loaded project has.
        generator->InvalidateDeviceObjects();
    }
    session.Mouse().Set(MouseState{});
}

}  // namespace scene
