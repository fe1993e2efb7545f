// The demo scene: terrain, trees with two lower levels of detail, rocks and instanced grass,
// linked to three nature generators, built from the demo's scene file; plus the camera poses and
// the scripted paint strokes of the demo.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"
#include "MeshData.h"
#include "Painting.h"
#include "SceneContent.h"
#include "SceneDescription.h"

class CollisionObject;

namespace scene {

// Channel names: a loaded project finds its parts by them.
inline constexpr const char* kTerrainName = "Terrain";
inline constexpr const char* kTerrainTargetName = "Terrain target";
inline constexpr const char* kTreesName = "Trees";
inline constexpr const char* kRocksName = "Rocks";
inline constexpr const char* kGrassName = "Grass";

// The width of the target the demo's scene is made for; other targets scale it.
inline constexpr float kDemoTargetSize = 240.0f;

struct DemoOptions {
    int terrainResolution = 400;  // vertices per side: 2 x 399^2 = 318402 triangles
    float brushScale = 1.0f;      // scales every brush's item count (smaller demos for tests)
    std::string sourceMeshFile;   // replaces the tree (and its levels of detail) when given
    bool flipSource = false;      // the source's triangles turned round (a file wound inside out)
    std::string targetMeshFile;   // replaces the terrain when given
};

// The scene's extent, from the target's bounds: what cameras and strokes are placed by.
struct SceneFrame {
    D3DXVECTOR3 centre{0, 0, 0};
    float halfX = 120.0f, halfZ = 120.0f;
    float top = 40.0f;    // highest point of the target
    float size = 240.0f;  // the larger side
};

struct DemoScene {
    SceneFrame frame;
    CollisionObject* target = nullptr;
    Obn_DX8_NatureGenerator* trees = nullptr;
    Obn_DX8_NatureGenerator* rocks = nullptr;
    Obn_DX8_NatureGenerator* grass = nullptr;
    size_t sourceTriangles = 0;    // of the trees' source mesh, per copy
    bool sourceInsideOut = false;  // the source file looks wound inside out (and was not flipped)
};

// The demo's camera poses.
CameraPose PaintPose(const DemoScene& scene);
CameraPose OverviewPose(const SceneFrame& frame);
CameraPose CloseUpPose(const DemoScene& scene);

// The demo's scene file (examples/demo.scene.json, compiled in) with the options applied: the
// target replaces the terrain, the source replaces the tree and its lower levels, and every other
// mesh and every distance is scaled to the target's size. *frame is the target's extent. False
// and a one-line reason when a mesh file does not load.
bool DemoDescription(const DemoOptions& options, SceneDescription* description, SceneFrame* frame, std::string* error);

// Builds the scene into the session's (empty) host. False and a one-line reason on failure
// (a mesh file that does not load, the plug-in not found).
bool BuildDemoScene(HostSession& session, const DemoOptions& options, DemoScene* scene, std::string* error);

// Finds the demo's parts in a loaded project by their names; false when it has no terrain
// target (the generators found may be null).
bool FindDemoScene(HostSession& session, DemoScene* scene, std::string* error);

// The extent of a mesh's positions (the default frame for an empty mesh).
SceneFrame FrameOfMesh(const MeshData& mesh);

// Whether the host can frame and probe the target: its extent, in its own space and in the
// world, is finite with room to spare for the cameras and surface rays placed by it. False and
// a one-line reason naming the target otherwise (a damaged vertex far out, a world matrix that
// scales past the float range).
bool TargetCanBeFramed(CollisionObject& target, std::string* error);

// One scripted stroke of the demo: which generator, and where on the target (u, v in -1..1
// across the target's extent) the cursor clicks. The tool's settings follow the generator.
struct DemoStroke {
    StrokeMode kind;
    const char* generator;  // kTreesName, kRocksName or kGrassName
    float u0, v0, u1, v1;   // a click at (u0, v0), or a line of clicks to (u1, v1) for Single
    int items;              // brush item count, or number of single items along the line
    float radius;           // brush or eraser radius as a fraction of the scene's size
    int seed;
};
std::vector<DemoStroke> DemoStrokes();

// Plays the strokes through the real paint tool (see Paint in Painting.h), brush item counts
// scaled by brushScale; returns the number of frames rendered.
int PaintStrokes(HostSession& session, DemoScene& scene, const std::vector<DemoStroke>& strokes, float brushScale,
                 const PaintProgress& progress);

// Leaves the scene showing the paint tool: the tree brush hovering over the target, button up.
void HoverBrush(HostSession& session, DemoScene& scene);

}  // namespace scene
