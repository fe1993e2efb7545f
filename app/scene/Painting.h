// Painting through the plug-in's paint tool, as an editor user would: for each action the host
// puts one generator in paint mode, sets its tool, looks down at the place from above, moves
// the mouse there and clicks, one frame per cursor state. On a session drawing no pictures
// (HostSession::SetDrawing) the frames of brushes and single items call the paint tool alone:
// the same items, without the tree rebuilt or the items drawn between the tool's calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "HostSession.h"
#include "SceneDescription.h"

class CollisionObject;
class NaturePaintTool;

namespace scene {

// The paint tool's contract on the host's side. The tool takes its rotation mode
// (SetRotationMode) and brush type (SetBrushType) as plain integers; these name their values.
enum class RotationMode : int {
    RandomAboutY = 0,  // a random turn about y
    FixedTurns = 1,    // the turns of ToolSettings::rotation, about z, then x, then y
    AlongSurface = 2,  // the item's y axis along the surface normal
    PlaceOnly = 3,     // neither turned nor scaled: the matrix carries the place alone
};
inline constexpr int kHighestRotationMode = static_cast<int>(RotationMode::PlaceOnly);
enum class BrushType : int {
    Single = 0,  // one item under the cursor
    Brush = 1,   // many items around it
};
constexpr int ToolValue(RotationMode mode) { return static_cast<int>(mode); }
constexpr int ToolValue(BrushType type) { return static_cast<int>(type); }

// What a stroke does, wherever strokes come from (a strokes file, the demo, the editor's panel).
enum class StrokeMode { Single, Brush, Erase };
// "single", "brush", "erase": the strokes file's and the editor's name of the mode.
const char* StrokeModeName(StrokeMode mode);

// The tool's settings for an action (what the host's editor would set).
struct ToolSettings {
    int rotationMode = ToolValue(RotationMode::RandomAboutY);  // a RotationMode
    float rotation[3] = {0, 0, 0};                             // fixed turns about x, y, z (radians)
    float baseScale[3] = {1, 1, 1};
    float randomScale[3] = {0, 0, 0};
    float uniformRandomScale = 0.0f;
    float yOffset = 0.0f;
};

// The settings of a new tool, which a project without saved tool settings has.
inline constexpr int kToolDefaultSeed = 100;

// The settings the tool holds now.
ToolSettings SettingsOf(NaturePaintTool& tool);
// `base` with the settings a file gives (turns in degrees) put over it.
ToolSettings WithGiven(ToolSettings base, const PaintSettings& given);

struct PaintAction {
    StrokeMode kind = StrokeMode::Brush;
    Obn_DX8_NatureGenerator* generator = nullptr;
    // World (x, z) places: one for a brush or an eraser; one per item for singles.
    std::vector<D3DXVECTOR2> places;
    int items = 100;       // brush items (1 to 9999)
    float radius = 10.0f;  // brush or eraser radius in world units
    int seed = kToolDefaultSeed;
    ToolSettings settings;
    // New items that land exactly on an item of the generator that was there before the action
    // (the same seed at the same place: a copy nobody sees) are taken out again.
    bool leaveOutItemsOnOthers = false;
};

// What painting reports after each action: its index (from 1), the action count, the items of
// all generators so far.
using PaintProgress = std::function<void(size_t done, size_t total, int items)>;

// What one action did, so that a host can say when it did nothing.
struct PaintOutcome {
    size_t placesOffTarget = 0;  // places with no surface of the target below them (skipped)
    int itemsBefore = 0;         // the action's generator's items before and after the action
    int itemsAfter = 0;
    int itemsOnOthers = 0;              // new items placed exactly where an item of the generator already stood
    bool itemsOnOthersLeftOut = false;  // and taken out again (PaintAction::leaveOutItemsOnOthers)
};

// Plays the actions on `target`, the collision object whose surface places are looked up on
// (the generators should have it linked as a target). Returns the frames played (the same
// count with pictures or without). With `outcomes` given, it receives one entry per action.
int Paint(HostSession& session, CollisionObject& target, const std::vector<PaintAction>& actions,
          const PaintProgress& progress, std::vector<PaintOutcome>* outcomes = nullptr);

// Puts `generator` (alone) in paint mode and returns its tool, made by the generator's first
// frame in paint mode, with its mouse input switched on (again, after EndPainting); null when
// the generator makes none.
NaturePaintTool* StartPainting(HostSession& session, Obn_DX8_NatureGenerator* generator, const CameraPose& pose);
void ApplySettings(NaturePaintTool& tool, const ToolSettings& settings);

// The surface point of the target under the world place (x, z); false when nothing is there.
bool SurfaceAt(CollisionObject& target, float x, float z, D3DXVECTOR3* point);
// Looking down at a point from above and a little to the south, far enough back that a circle
// of `reach` around it is in view, but never farther than kFarthestLook from it: the paint tool
// picks only within a fixed distance of the camera, and a brush or an eraser reaches its whole
// radius from the picked point whether or not the circle is in view.
inline constexpr float kFarthestLook = 1000.0f;
CameraPose LookDownAt(const D3DXVECTOR3& point, float reach);

// Paint mode off on every generator, their mouse input off, and their item data rebuilt on the
// next frame, so a frame draws exactly what a freshly loaded project draws.
void EndPainting(HostSession& session);

}  // namespace scene
