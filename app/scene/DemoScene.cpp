// The demo scene: sections
//   [Frame and poses]   the target's extent, the cameras placed by it
//   [Building]          the demo's scene file, with the options' meshes, scaled to the target
//   [Painting]          scripted strokes through the plug-in's paint tool
#include "DemoScene.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <iterator>

#include "ChannelTypeGuids.h"
#include "CollisionObject.h"
#include "DemoSceneText.h"
#include "MeshChannel.h"
#include "MeshFiles.h"
#include "MeshWinding.h"
#include "Placement.h"
#include "SceneFile.h"
#include "Status.h"
#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"

namespace scene {

// ---------------------------------------------------------------------------------------------
// [Frame and poses]

SceneFrame FrameOfMesh(const MeshData& mesh) {
    D3DXVECTOR3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const D3DXVECTOR3& p : mesh.positions) {
        lo = D3DXVECTOR3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = D3DXVECTOR3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    SceneFrame frame;
    if (mesh.positions.empty()) return frame;
    frame.centre = D3DXVECTOR3((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f);
    frame.halfX = std::max((hi.x - lo.x) * 0.5f, 1e-3f);
    frame.halfZ = std::max((hi.z - lo.z) * 0.5f, 1e-3f);
    frame.top = hi.y;
    frame.size = 2.0f * std::max(frame.halfX, frame.halfZ);
    return frame;
}

namespace {
// Cameras and surface rays reach a few times the extent out from it.
constexpr float kFramingReach = 16.0f;

// The smallest and largest coordinates of a set of points, and whether all of them were finite.
struct Extent {
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    bool finite = true;
    void Add(const D3DXVECTOR3& p) {
        const float v[3] = {p.x, p.y, p.z};
        for (int axis = 0; axis < 3; ++axis) {
            finite = finite && std::isfinite(v[axis]);
            lo[axis] = std::min(lo[axis], v[axis]);
            hi[axis] = std::max(hi[axis], v[axis]);
        }
    }
    bool Framable() const {
        if (!finite) return false;
        for (int axis = 0; axis < 3; ++axis) {
            const float reach[3] = {hi[axis] - lo[axis], lo[axis], hi[axis]};
            for (float r : reach) {
                if (!std::isfinite(r * kFramingReach)) return false;
            }
        }
        return true;
    }
};
}  // namespace

bool TargetCanBeFramed(CollisionObject& target, std::string* error) {
    Extent own, world;
    for (const D3DXVECTOR3& p : target.GetMesh().positions) {
        D3DXVECTOR3 w;
        D3DXVec3TransformCoord(&w, &p, &target.GetWorldMatrix());
        own.Add(p);
        world.Add(w);
    }
    if (own.Framable() && world.Framable()) return true;
    if (error) {
        *error = std::string("the target \"") + target.GetChannelName() +
                 "\" has an extent that is not finite (a vertex or its world matrix is out of range; the file may "
                 "be damaged): it cannot be framed or painted";
    }
    return false;
}

namespace {
D3DXVECTOR3 OnFrame(const SceneFrame& f, float u, float v, float y) {
    return D3DXVECTOR3(f.centre.x + u * f.halfX, y, f.centre.z + v * f.halfZ);
}

// The target's surface under (u, v), or the top of the frame there when the ray misses.
D3DXVECTOR3 SurfacePoint(CollisionObject& target, const SceneFrame& f, float u, float v) {
    const D3DXVECTOR3 start = OnFrame(f, u, v, f.top + f.size);
    scatter::SurfaceHit hit;
    if (!scatter::SurfaceDown(target, start.x, start.z, start.y, 4.0f * f.size, &hit)) return OnFrame(f, u, v, f.top);
    return hit.point;
}

}  // namespace

// Where the paint view's brush hovers, across the target.
constexpr float kHoverU = 0.58f, kHoverV = 0.02f;

CameraPose PaintPose(const DemoScene& scene) {
    const SceneFrame& f = scene.frame;
    D3DXVECTOR3 hover = OnFrame(f, kHoverU, kHoverV, f.centre.y);
    if (scene.target) hover = SurfacePoint(*scene.target, f, kHoverU, kHoverV);
    CameraPose pose;
    // Above and behind the brush on the open hillside, the forest in view to its left.
    pose.target = hover + D3DXVECTOR3(-0.04f * f.size, 0, 0.03f * f.size);
    pose.eye = hover + D3DXVECTOR3(-0.1f * f.size, 0.13f * f.size, -0.15f * f.size);
    return pose;
}

CameraPose OverviewPose(const SceneFrame& f) {
    CameraPose pose;
    pose.target = OnFrame(f, 0.0f, 0.05f, f.centre.y - 0.05f * f.size);
    pose.eye = OnFrame(f, 0.35f, -1.55f, f.top + 0.45f * f.size);
    pose.fovY = 0.85f;
    return pose;
}

CameraPose CloseUpPose(const DemoScene& scene) {
    const SceneFrame& f = scene.frame;
    CameraPose pose;
    // Above the southern edge of the forest, looking north over it: full trees below, reduced
    // ones behind them, cards further on, fading out toward the culling distance.
    D3DXVECTOR3 ground = OnFrame(f, -0.06f, -0.86f, f.centre.y);
    D3DXVECTOR3 ahead = OnFrame(f, 0.0f, 0.1f, f.centre.y);
    if (scene.target) {
        ground = SurfacePoint(*scene.target, f, -0.06f, -0.86f);
        ahead = SurfacePoint(*scene.target, f, 0.0f, 0.1f);
    }
    pose.eye = ground + D3DXVECTOR3(0, 0.075f * f.size, 0);
    pose.target = ahead;
    pose.fovY = 0.9f;
    return pose;
}

// ---------------------------------------------------------------------------------------------
// [Building]

namespace {
// Scales and lifts a mesh from a file so that it stands on y = 0 and is `height` tall.
MeshData FitToHeight(MeshData mesh, float height) {
    const SceneFrame f = FrameOfMesh(mesh);
    float lowest = FLT_MAX, highest = -FLT_MAX;
    for (const D3DXVECTOR3& p : mesh.positions) {
        lowest = std::min(lowest, p.y);
        highest = std::max(highest, p.y);
    }
    const float scale = height / std::max(highest - lowest, 1e-6f);
    for (D3DXVECTOR3& p : mesh.positions)
        p = D3DXVECTOR3((p.x - f.centre.x) * scale, (p.y - lowest) * scale, (p.z - f.centre.z) * scale);
    return mesh;
}

// Scales every distance of the scene and every mesh but the target by `unit`: the demo's scene
// is made for a target 240 units wide. The cull angle is a cosine, not a distance.
void ScaleToTarget(SceneDescription& d, float unit) {
    for (MeshEntry& mesh : d.meshes) {
        if (mesh.name != kTerrainName) mesh.transform.unitScale *= unit;
    }
    for (ValueEntry& value : d.values) {
        bool angle = false;
        for (const GeneratorEntry& g : d.generators) {
            for (const LinkEntry& link : g.links) angle |= link.link == "Cull angle" && link.channel.name == value.name;
        }
        if (!angle) value.value *= unit;
    }
    for (EnvelopeEntry& envelope : d.envelopes) {
        for (EnvelopeEntry::Key& key : envelope.keys) key.position *= unit;
    }
    for (GeneratorEntry& g : d.generators) {
        for (std::optional<float>* distance :
             {&g.settings.cullingDistance, &g.settings.fadingDistance, &g.settings.noCullDistance}) {
            if (*distance) **distance *= unit;
        }
    }
}

// A mesh of the demo's scene file by name; the file is compiled in, so a missing one is a fault
// of the build.
MeshEntry& DemoMesh(SceneDescription& d, const char* name) {
    MeshEntry* mesh = d.FindMesh(name);
    assert(mesh && "the demo's scene file names this mesh");
    return *mesh;
}

// Puts a mesh from a file in place of a scene file's mesh: `option` names it in messages.
bool ReplaceWithFile(MeshEntry& mesh, const std::string& file, const char* option, MeshData* loaded,
                     std::string* error) {
    std::string why;
    if (!LoadMeshFile(file, loaded, &why)) {
        *error = std::string(option) + ": " + why;
        return false;
    }
    Extent extent;
    for (const D3DXVECTOR3& p : loaded->positions) extent.Add(p);
    if (!extent.Framable()) {
        *error = std::string(option) + ": " + file +
                 " has an extent that is not finite (a coordinate is out of range): it cannot be framed";
        return false;
    }
    mesh.kind = MeshEntry::Kind::Given;
    mesh.where = std::string(option) + " " + file;
    return true;
}
}  // namespace

bool DemoDescription(const DemoOptions& options, SceneDescription* description, SceneFrame* frame, std::string* error) {
    SceneDescription d;
    if (!ReadSceneText(kDemoSceneText, "examples/demo.scene.json", "", &d, error)) return false;
    MeshEntry& terrain = DemoMesh(d, kTerrainName);
    float unit = 1.0f;
    if (options.targetMeshFile.empty()) {
        terrain.terrainResolution = options.terrainResolution;
        frame->size = terrain.terrainSize;
    } else {
        if (!ReplaceWithFile(terrain, options.targetMeshFile, "--target", &terrain.given, error)) return false;
        *frame = FrameOfMesh(terrain.given);
        unit = frame->size / kDemoTargetSize;
    }

    if (!options.sourceMeshFile.empty()) {
        MeshEntry& tree = DemoMesh(d, "Tree");
        MeshData source;
        if (!ReplaceWithFile(tree, options.sourceMeshFile, "--source", &source, error)) return false;
        // Sized like the tree it replaces (the scaling below makes it fit the target).
        tree.given = FitToHeight(std::move(source), 6.0f);
        tree.flipWinding = options.flipSource;
        // The tree's lower levels become levels made from the mesh given.
        constexpr float kLevelRatios[] = {0.25f, 0.06f};
        GeneratorEntry* trees = d.FindGenerator(kTreesName);
        for (size_t i = 0; i < trees->lods.size(); ++i) {
            MeshEntry& level = DemoMesh(d, trees->lods[i].name.c_str());
            level.kind = MeshEntry::Kind::Level;
            level.levelOf = tree.name;
            level.level.ratio = kLevelRatios[std::min(i, std::size(kLevelRatios) - 1)];
        }
    }
    if (unit != 1.0f) ScaleToTarget(d, unit);
    *description = std::move(d);
    return true;
}

bool BuildDemoScene(HostSession& session, const DemoOptions& options, DemoScene* scene, std::string* error) {
    SceneDescription d;
    SceneFrame frame;
    if (!DemoDescription(options, &d, &frame, error)) return false;
    const MeshEntry* source = d.FindMesh("Tree");
    if (!BuildScene(session, d, nullptr, error)) return false;
    if (!FindDemoScene(session, scene, error)) return false;
    auto* tree = dynamic_cast<MeshChannel*>(session.FindByName(source->name));
    scene->sourceTriangles = tree ? tree->GetMesh().TriangleCount() : 0;
    scene->sourceInsideOut =
        !options.sourceMeshFile.empty() && !options.flipSource && tree && LooksInsideOut(tree->GetMesh());
    return true;
}

bool FindDemoScene(HostSession& session, DemoScene* scene, std::string* error) {
    auto* target = dynamic_cast<CollisionObject*>(session.FindByName(kTerrainTargetName));
    auto generator = [&](const char* name) -> Obn_DX8_NatureGenerator* {
        Vel_Channel* channel = session.FindByName(name);
        if (!channel || channel->GetChannelType().TypeGuid != GUID_NatureGenerator) return nullptr;
        return static_cast<Obn_DX8_NatureGenerator*>(channel);
    };
    scene->target = target;
    scene->trees = generator(kTreesName);
    scene->rocks = generator(kRocksName);
    scene->grass = generator(kGrassName);
    if (!target)
        return vel::Fail(error,
                         std::string("the project has no collision object named \"") + kTerrainTargetName + "\"");
    scene->frame = FrameOfMesh(target->GetMesh());
    return true;
}

// ---------------------------------------------------------------------------------------------
// [Painting]

std::vector<DemoStroke> DemoStrokes() {
    using K = StrokeMode;
    return {
        // A forest north of the close-up camera, brush by brush.
        {K::Brush, kTreesName, -0.10f, -0.58f, 0, 0, 350, 0.07f, 11},
        {K::Brush, kTreesName, 0.08f, -0.40f, 0, 0, 450, 0.09f, 12},
        {K::Brush, kTreesName, -0.22f, -0.22f, 0, 0, 450, 0.09f, 13},
        {K::Brush, kTreesName, 0.12f, -0.05f, 0, 0, 500, 0.10f, 14},
        {K::Brush, kTreesName, -0.10f, 0.18f, 0, 0, 550, 0.11f, 15},
        {K::Brush, kTreesName, 0.28f, 0.30f, 0, 0, 550, 0.11f, 16},
        {K::Brush, kTreesName, -0.40f, 0.45f, 0, 0, 550, 0.11f, 17},
        {K::Brush, kTreesName, 0.45f, -0.45f, 0, 0, 400, 0.09f, 18},
        {K::Brush, kTreesName, -0.55f, -0.55f, 0, 0, 400, 0.09f, 19},
        // A clearing in the forest, and a row of single trees in front of the camera.
        {K::Erase, kTreesName, 0.02f, -0.30f, 0, 0, 0, 0.05f, 0},
        {K::Single, kTreesName, -0.20f, -0.66f, 0.22f, -0.66f, 24, 0.0f, 31},
        // Rocks on the slopes, grass in front of the camera.
        {K::Brush, kRocksName, 0.30f, -0.62f, 0, 0, 1500, 0.12f, 41},
        {K::Brush, kRocksName, -0.45f, -0.20f, 0, 0, 1500, 0.12f, 42},
        {K::Brush, kGrassName, -0.08f, -0.68f, 0, 0, 4000, 0.06f, 51},
        {K::Brush, kGrassName, 0.05f, -0.55f, 0, 0, 4000, 0.06f, 52},
        {K::Brush, kGrassName, -0.20f, -0.52f, 0, 0, 4000, 0.06f, 53},
        {K::Erase, kGrassName, -0.08f, -0.70f, 0, 0, 0, 0.012f, 0},
    };
}

namespace {
Obn_DX8_NatureGenerator* GeneratorOf(DemoScene& scene, const char* name) {
    const std::string n = name;
    if (n == kTreesName) return scene.trees;
    if (n == kRocksName) return scene.rocks;
    if (n == kGrassName) return scene.grass;
    return nullptr;
}

// The tool's settings for the generator's strokes; `unit` scales the heights to the target.
ToolSettings SettingsFor(const char* generator, float unit) {
    ToolSettings s;
    const std::string n = generator;
    if (n == kTreesName) {
        s.rotationMode = 0;
        s.randomScale[0] = 0.2f, s.randomScale[1] = 0.6f, s.randomScale[2] = 0.2f;
        s.uniformRandomScale = 0.5f;
        s.yOffset = -0.1f;
    } else if (n == kRocksName) {
        s.rotationMode = 2;
        s.rotation[1] = 0.7f;
        s.baseScale[0] = 0.8f, s.baseScale[1] = 0.7f, s.baseScale[2] = 0.8f;
        s.randomScale[0] = 0.6f, s.randomScale[1] = 0.4f, s.randomScale[2] = 0.6f;
        s.uniformRandomScale = 0.8f;
        s.yOffset = -0.15f;
    } else {
        s.rotationMode = 2;
        s.randomScale[0] = 0.3f, s.randomScale[1] = 0.5f, s.randomScale[2] = 0.3f;
        s.uniformRandomScale = 0.4f;
    }
    s.yOffset *= unit;
    return s;
}

D3DXVECTOR2 Place(const SceneFrame& f, float u, float v) {
    return D3DXVECTOR2(f.centre.x + u * f.halfX, f.centre.z + v * f.halfZ);
}
}  // namespace

int PaintStrokes(HostSession& session, DemoScene& scene, const std::vector<DemoStroke>& strokes, float brushScale,
                 const PaintProgress& progress) {
    if (!scene.target) return 0;
    const SceneFrame& f = scene.frame;
    std::vector<PaintAction> actions;
    for (const DemoStroke& stroke : strokes) {
        PaintAction action;
        action.generator = GeneratorOf(scene, stroke.generator);
        action.settings = SettingsFor(stroke.generator, f.size / kDemoTargetSize);
        action.seed = stroke.seed;
        action.radius = stroke.radius * f.size;
        switch (stroke.kind) {
            case StrokeMode::Brush:
                action.kind = StrokeMode::Brush;
                action.items = std::max(1, static_cast<int>(std::lround(stroke.items * brushScale)));
                action.places.push_back(Place(f, stroke.u0, stroke.v0));
                break;
            case StrokeMode::Erase:
                action.kind = StrokeMode::Erase;
                action.places.push_back(Place(f, stroke.u0, stroke.v0));
                break;
            case StrokeMode::Single:
                action.kind = StrokeMode::Single;
                for (int i = 0; i < stroke.items; ++i) {
                    const float t = stroke.items == 1 ? 0.0f : static_cast<float>(i) / (stroke.items - 1);
                    action.places.push_back(
                        Place(f, stroke.u0 + (stroke.u1 - stroke.u0) * t, stroke.v0 + (stroke.v1 - stroke.v0) * t));
                }
                break;
        }
        actions.push_back(action);
    }
    return Paint(session, *scene.target, actions, progress);
}

void HoverBrush(HostSession& session, DemoScene& scene) {
    if (!scene.trees || !scene.target) return;
    const CameraPose pose = PaintPose(scene);
    NaturePaintTool* tool = StartPainting(session, scene.trees, pose);
    if (!tool) return;
    ApplySettings(*tool, SettingsFor(kTreesName, scene.frame.size / kDemoTargetSize));
    tool->SetEraseMode(false);
    tool->SetBrushType(ToolValue(BrushType::Brush));
    tool->SetBrushItemCount(400);
    tool->SetBrushRadius(0.08f * scene.frame.size);
    tool->SetRandomSeed(77);
    const D3DXVECTOR2 place = Place(scene.frame, kHoverU, kHoverV);
    D3DXVECTOR3 at;
    if (!SurfaceAt(*scene.target, place.x, place.y, &at)) return;
    MouseState state;
    session.ScreenPoint(pose, at, &state.x, &state.y);
    session.Mouse().Set(state);
}

}  // namespace scene
