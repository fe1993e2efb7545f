#include "Painting.h"

#include <algorithm>
#include <bitset>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "CollisionObject.h"
#include "Placement.h"
#include "Vel_MouseInputChannel.h"
#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"

namespace scene {

namespace {
// The world heights of the target's lowest and highest vertices; false when it has none.
bool HeightRange(CollisionObject& target, float* lowest, float* highest) {
    const MeshData& mesh = target.GetMesh();
    if (mesh.positions.empty()) return false;
    *lowest = FLT_MAX;
    *highest = -FLT_MAX;
    for (const D3DXVECTOR3& p : mesh.positions) {
        D3DXVECTOR3 w;
        D3DXVec3TransformCoord(&w, &p, &target.GetWorldMatrix());
        *lowest = std::min(*lowest, w.y);
        *highest = std::max(*highest, w.y);
    }
    return true;
}

// The surface point below (x, z): a ray from far above the highest point straight down past the
// lowest.
bool CastDown(CollisionObject& target, float lowest, float highest, float x, float z, D3DXVECTOR3* point) {
    const float span = std::max(highest - lowest, 1.0f);
    if (!std::isfinite(3.0f * span) || !std::isfinite(highest + span)) return false;
    scatter::SurfaceHit hit;
    if (!scatter::SurfaceDown(target, x, z, highest + span, 3.0f * span, &hit)) return false;
    *point = hit.point;
    return true;
}
}  // namespace

bool SurfaceAt(CollisionObject& target, float x, float z, D3DXVECTOR3* point) {
    float lowest, highest;
    return HeightRange(target, &lowest, &highest) && CastDown(target, lowest, highest, x, z, point);
}

CameraPose LookDownAt(const D3DXVECTOR3& point, float reach) {
    CameraPose pose;
    pose.target = point;
    // The eye lies 1.097 x height from the point.
    const float height = std::clamp(reach, 1.0f, kFarthestLook / 1.1f);
    pose.eye = point + D3DXVECTOR3(0, height, -0.45f * height);
    return pose;
}

NaturePaintTool* StartPainting(HostSession& session, Obn_DX8_NatureGenerator* generator, const CameraPose& pose) {
    for (Obn_DX8_NatureGenerator* g : session.Generators()) g->SetPaintMode(g == generator);
    NaturePaintTool* tool = generator->GetNaturePaint();
    if (!tool) {
        session.Mouse().Set(MouseState{});
        session.RunFrame(pose);
        return generator->GetNaturePaint();
    }
    // A tool made earlier (by a previous painting, or by loading its saved settings) may have had
    // its mouse input switched off when that painting ended; the tool itself never switches it
    // back on.
    if (Vel_MouseInputChannel* mouse = tool->GetMouseInputChannel()) mouse->SetActive(true);
    return tool;
}

const char* StrokeModeName(StrokeMode mode) {
    switch (mode) {
        case StrokeMode::Single:
            return "single";
        case StrokeMode::Brush:
            return "brush";
        case StrokeMode::Erase:
            return "erase";
    }
    return "";
}

ToolSettings SettingsOf(NaturePaintTool& tool) {
    ToolSettings s;
    s.rotationMode = tool.GetRotationMode();
    s.rotation[0] = tool.GetRotationX();
    s.rotation[1] = tool.GetRotationY();
    s.rotation[2] = tool.GetRotationZ();
    for (int axis = 0; axis < 3; ++axis) {
        s.baseScale[axis] = tool.GetBaseScale(axis);
        s.randomScale[axis] = tool.GetRandomScale(axis);
    }
    s.uniformRandomScale = tool.GetUniformRandomScale();
    s.yOffset = tool.GetYOffset();
    return s;
}

ToolSettings WithGiven(ToolSettings s, const PaintSettings& given) {
    constexpr float kRadiansPerDegree = 3.14159265358979f / 180.0f;
    for (size_t axis = 0; axis < 3; ++axis) {
        if (given.baseScale) s.baseScale[axis] = (*given.baseScale)[axis];
        if (given.randomScale) s.randomScale[axis] = (*given.randomScale)[axis];
        if (given.rotationDegrees) s.rotation[axis] = (*given.rotationDegrees)[axis] * kRadiansPerDegree;
    }
    if (given.uniformRandomScale) s.uniformRandomScale = *given.uniformRandomScale;
    if (given.yOffset) s.yOffset = *given.yOffset;
    if (given.rotationMode) s.rotationMode = *given.rotationMode;
    return s;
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
// What the frames of one stroke drive.
struct StrokeFrames {
    HostSession& session;
    Obn_DX8_NatureGenerator& generator;
    NaturePaintTool& tool;
    // A frame that makes no picture calls the paint tool alone, as the generator's own frame
    // does, with the tool's world matrix and the view the frame would give: the rest of that
    // frame (the tree rebuilt, the items drawn) serves only the picture. An eraser finds the
    // items to remove through the tree, so its frames are always whole.
    bool toolAlone;
};

D3DXMATRIX ToolWorldMatrix(Obn_DX8_NatureGenerator& generator) {
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    if (generator.GetUseWorldMatrix()) world = generator.GetWorldMatrix();
    return world;
}

// One frame with the cursor over the point and the button as given.
void Frame(const StrokeFrames& f, const CameraPose& pose, const D3DXVECTOR3& point, float button) {
    MouseState state;
    f.session.ScreenPoint(pose, point, &state.x, &state.y);
    state.button = button;
    f.session.Mouse().Set(state);
    if (!f.toolAlone) {
        f.session.RunFrame(pose);
        return;
    }
    f.session.SetCamera(pose);
    f.tool.SetWorldMatrix(ToolWorldMatrix(f.generator));
    f.tool.CallPaint();
}

// Hover, click (one frame with the button down commits a brush or an erase), release.
int Click(const StrokeFrames& f, const CameraPose& pose, const D3DXVECTOR3& point) {
    Frame(f, pose, point, 0.0f);
    Frame(f, pose, point, 1.0f);
    Frame(f, pose, point, 0.0f);
    return 3;
}

// The surface points under the places; *missed counts the places with none.
std::vector<D3DXVECTOR3> SurfacePoints(CollisionObject& target, const std::vector<D3DXVECTOR2>& places,
                                       size_t* missed) {
    std::vector<D3DXVECTOR3> points;
    // The target's heights once for all the places: a stroke may hold a hundred thousand.
    float lowest, highest;
    const bool hasSurface = HeightRange(target, &lowest, &highest);
    for (const D3DXVECTOR2& place : places) {
        D3DXVECTOR3 p;
        if (hasSurface && CastDown(target, lowest, highest, place.x, place.y, &p)) points.push_back(p);
    }
    *missed = places.size() - points.size();
    return points;
}

int PlaySingles(const StrokeFrames& f, const PaintAction& action, const std::vector<D3DXVECTOR3>& points) {
    if (points.empty()) return 0;
    D3DXVECTOR3 lo = points[0], hi = points[0];
    for (const D3DXVECTOR3& p : points) {
        lo = D3DXVECTOR3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = D3DXVECTOR3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    const D3DXVECTOR3 extent = hi - lo;
    const float reach = 1.2f * D3DXVec3Length(&extent) + 10.0f;
    // Points too far apart for one view are each looked at on their own.
    const bool oneView = reach <= kFarthestLook;
    const CameraPose shared = LookDownAt((lo + hi) * 0.5f, reach);
    // A small tree refuses most insertions, and every refusal rebuilds the whole tree: without
    // it each item is only appended, and the next frame that draws builds the tree once.
    if (f.toolAlone) f.generator.ReleaseNatureInfo();
    f.tool.SetBrushType(ToolValue(BrushType::Single));
    int frames = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        // Every frame with the button down places one item under the cursor; a seed of its
        // own gives each its own scale and turn.
        f.tool.SetRandomSeed(action.seed + static_cast<int>(i));
        Frame(f, oneView ? shared : LookDownAt(points[i], 10.0f), points[i], 1.0f);
        ++frames;
    }
    Frame(f, oneView ? shared : LookDownAt(points.back(), 10.0f), points.back(), 0.0f);
    if (f.toolAlone) f.generator.InvalidateDeviceObjects();
    return frames + 1;
}

// An item's position as its bits: an exact match is a copy laid on another.
struct PositionBits {
    uint32_t x, y, z;
    bool operator==(const PositionBits& other) const { return x == other.x && y == other.y && z == other.z; }
};
PositionBits PositionOf(const NatureItemInfo& item) {
    PositionBits bits;
    std::memcpy(&bits.x, &item.Matrix._41, 4);
    std::memcpy(&bits.y, &item.Matrix._42, 4);
    std::memcpy(&bits.z, &item.Matrix._43, 4);
    return bits;
}
struct PositionHash {
    size_t operator()(const PositionBits& p) const {
        uint64_t h = (uint64_t{p.x} * 0x9E3779B97F4A7C15ull) ^ (uint64_t{p.y} * 0xC2B2AE3D27D4EB4Full) ^
                     (uint64_t{p.z} * 0x165667B19E3779F9ull);
        return static_cast<size_t>(h ^ (h >> 32));
    }
};

// The indices of the items from index `first` on that stand exactly where one before `first`
// stands, ascending. The index holds the new items only, so a stroke onto a large forest
// allocates for its own items alone. Each earlier item is looked up in it only when it lies
// within the new items' bounds and its bits pass a small filter of the new positions, which
// turns most of a dense forest away without a lookup.
std::vector<int> ItemsOnOthers(Obn_DX8_NatureGenerator& generator, int first) {
    std::unordered_map<PositionBits, std::vector<int>, PositionHash> newItems;  // position -> new items there
    std::bitset<1 << 16> maybeNew;
    const PositionHash hash;
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int i = first; i < generator.GetNatureItemCount(); ++i) {
        const NatureItemInfo* item = generator.GetNatureItem(i);
        if (!item) continue;
        const PositionBits at = PositionOf(*item);
        newItems[at].push_back(i);
        maybeNew.set(hash(at) & 0xFFFF);
        const float xyz[3] = {item->Matrix._41, item->Matrix._42, item->Matrix._43};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], xyz[k]);
            hi[k] = std::max(hi[k], xyz[k]);
        }
    }
    std::vector<int> on;
    for (int i = 0; i < first && !newItems.empty(); ++i) {
        const NatureItemInfo* item = generator.GetNatureItem(i);
        if (!item) continue;
        const float xyz[3] = {item->Matrix._41, item->Matrix._42, item->Matrix._43};
        // Outside the bounds no bits can match, apart from a zero of the other sign and the
        // not-a-numbers, which the lookup decides.
        bool outside = false;
        for (int k = 0; k < 3; ++k) outside = outside || xyz[k] < lo[k] || xyz[k] > hi[k];
        if (outside) continue;
        const PositionBits at = PositionOf(*item);
        if (!maybeNew.test(hash(at) & 0xFFFF)) continue;
        auto match = newItems.find(at);
        if (match == newItems.end()) continue;
        // Every new item at that place counts once, however many earlier items share it.
        on.insert(on.end(), match->second.begin(), match->second.end());
        newItems.erase(match);
    }
    std::sort(on.begin(), on.end());
    return on;
}

// Takes the items out, last first: each removal then leaves the indices before it as they are,
// and the new items lie at the end of the list, where a removal moves nothing.
void RemoveItems(Obn_DX8_NatureGenerator& generator, const std::vector<int>& ascending) {
    for (auto it = ascending.rbegin(); it != ascending.rend(); ++it) generator.RemoveNatureItem(*it);
}
}  // namespace

int Paint(HostSession& session, CollisionObject& target, const std::vector<PaintAction>& actions,
          const PaintProgress& progress, std::vector<PaintOutcome>* outcomes) {
    int frames = 0;
    for (size_t a = 0; a < actions.size(); ++a) {
        const PaintAction& action = actions[a];
        PaintOutcome outcome;
        outcome.itemsBefore = action.generator ? action.generator->GetNatureItemCount() : 0;
        const std::vector<D3DXVECTOR3> points = SurfacePoints(target, action.places, &outcome.placesOffTarget);
        if (action.generator && !points.empty()) {
            const D3DXVECTOR3 at = points[0];
            CameraPose pose = LookDownAt(at, 2.5f * action.radius);
            if (NaturePaintTool* tool = StartPainting(session, action.generator, pose)) {
                // An eraser places nothing: the scales, turn and offset the project saved for the
                // tool stay as they are.
                if (action.kind != StrokeMode::Erase) ApplySettings(*tool, action.settings);
                tool->SetRandomSeed(action.seed);
                tool->SetEraseMode(action.kind == StrokeMode::Erase);
                tool->SetBrushRadius(action.radius);
                const StrokeFrames f{session, *action.generator, *tool,
                                     !session.Drawing() && action.kind != StrokeMode::Erase};
                if (action.kind == StrokeMode::Single) {
                    frames += PlaySingles(f, action, points);
                } else {
                    tool->SetBrushType(ToolValue(BrushType::Brush));
                    // A brush frame makes (item count - 1) attempts.
                    if (action.kind == StrokeMode::Brush) tool->SetBrushItemCount(action.items + 1);
                    frames += Click(f, pose, at);
                }
                tool->SetEraseMode(false);
            }
        }
        // Brushes and single items only add, at the end of the generator's list.
        const bool added = action.generator && action.generator->GetNatureItemCount() > outcome.itemsBefore;
        if ((outcomes || action.leaveOutItemsOnOthers) && action.kind != StrokeMode::Erase && added) {
            const std::vector<int> on = ItemsOnOthers(*action.generator, outcome.itemsBefore);
            outcome.itemsOnOthers = static_cast<int>(on.size());
            if (action.leaveOutItemsOnOthers && !on.empty()) {
                RemoveItems(*action.generator, on);
                outcome.itemsOnOthersLeftOut = true;
            }
        }
        outcome.itemsAfter = action.generator ? action.generator->GetNatureItemCount() : 0;
        if (outcomes) outcomes->push_back(outcome);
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
