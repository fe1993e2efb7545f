// The draw pass: one CallChannel per frame on the null device, over items spread evenly across
// 2000 x 2000 units, beside a brute-force pass that does the same work in the same run but
// gathers by testing every item.
//
//   BM_Pass/<items>/<culling>/<angle>/<order>        the generator's pass: the KD-tree sphere
//                                                    query, or with a "Cull angle" channel (0.0:
//                                                    the half in front) the visibility traversal
//   BM_BruteForce/<items>/<culling>/<angle>/<order>  the same pass, gathering by a scan of all
//                                                    items' records with the same distance and
//                                                    angle tests
//   BM_BruteForceCompact/...                         the same scan over a compact array of the
//                                                    positions (12 bytes an item), as a brute
//                                                    force is usually written
//   BM_DrawOnly/...                                  the same pass handed the list that the tree
//                                                    gathers for that camera, made beforehand: the
//                                                    cost of drawing the items alone, which bounds
//                                                    what any gathering can gain over a scan
//
// All report the time per frame and per drawn item (per_visible) and the items drawn
// (visible). The camera stands at the centre 2 units up, looking along +x (camera 0); walks
// along +x, one unit a frame (camera 1); or jumps to a new place and heading every frame, from
// a fixed sequence (camera 2), so that nothing of the last frame is in the caches. Each frame
// has a new frame number, so every gathered item is drawn. The items are added in random order
// (0) or in strips as painting lays them down (1). Scenes are made once per count and order.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DeviceRenderDevice.h"
#include "NullDevice.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "support/FakeChannelHost.h"
#include "support/FakeValueChannel.h"
#include "support/GeneratorTestAccess.h"

namespace {

constexpr float kFieldSize = 2000.0f;
constexpr float kCullAngle = 0.0f;
constexpr float kStripWidth = 20.0f;
constexpr int kRandomOrder = 0;
constexpr int kPaintedInStrips = 1;
constexpr int kStill = 0, kWalking = 1, kJumping = 2;
enum class Gathering { kTree, kScanRecords, kScanCompact, kGiven };

// The camera's place repeats after this many frames (one for the still camera).
long CameraPeriod(int camera) { return camera == kWalking ? 1800 : camera == kJumping ? 1024 : 1; }

// A generator whose sphere query can be replaced by a scan of every item that applies the
// traversal's tests (squared distance, then the angle unless within the no-cull distance).
class BenchGenerator : public Obn_DX8_NatureGenerator {
public:
    void GetNatureItemsInSphere(Vel_List* result, D3DXVECTOR3* centre, float squaredRadius,
                                D3DXVECTOR3* direction) override {
        if (gathering == Gathering::kTree) {
            Obn_DX8_NatureGenerator::GetNatureItemsInSphere(result, centre, squaredRadius, direction);
            return;
        }
        if (gathering == Gathering::kGiven) {
            for (void* item : *given) result->AddItem(item);
            return;
        }
        D3DXVECTOR3 dir;
        D3DXVec3Normalize(&dir, direction);
        const float squaredNoCull = GetNoCullDistance() * GetNoCullDistance();
        const auto takes = [&](const float* p) {
            const D3DXVECTOR3 v(centre->x - p[0], centre->y - p[1], centre->z - p[2]);
            const float s = v.x * v.x + v.y * v.y + v.z * v.z;
            if (!(squaredRadius > s)) return false;
            if (!scanWithAngle) return true;
            D3DXVECTOR3 n;
            D3DXVec3Normalize(&n, &v);
            const float q = n.x * dir.x + n.y * dir.y + n.z * dir.z;
            return angle > q || squaredNoCull > s;
        };
        const int count = GetNatureItemCount();
        if (gathering == Gathering::kScanRecords) {
            for (int i = 0; i < count; ++i) {
                NatureItemInfo* record = GetNatureItem(i);
                if (takes(&record->Matrix._41)) result->AddItem(record);
            }
            return;
        }
        // The compact scan finds the indices, then lists the records of those it found: looked up
        // in the scan, each record pointer's cache miss would hold the scan up in turn.
        found.clear();
        for (int i = 0; i < count; ++i) {
            if (takes(&positions[3 * static_cast<size_t>(i)])) found.push_back(i);
        }
        for (int i : found) result->AddItem(GetNatureItem(i));
    }

    Gathering gathering = Gathering::kTree;
    std::vector<float> positions;               // x, y, z of every item, for the compact scan
    std::vector<int> found;                     // the compact scan's finds, kept from frame to frame
    const std::vector<void*>* given = nullptr;  // the list handed over instead of gathering
    bool scanWithAngle = false;
    float angle = kCullAngle;
};

// One triangle: the ordinary source, drawn by the object-data base on the null device.
void MakeTriangle(Obn_DX8_ObjectDataChannel& mesh) {
    mesh.SetVertexCount(3);
    mesh.SetVertexPosition(0, D3DXVECTOR3(0, 0, 0));
    mesh.SetVertexPosition(1, D3DXVECTOR3(1, 0, 0));
    mesh.SetVertexPosition(2, D3DXVECTOR3(0, 1, 0));
    mesh.SetIndexCount(3);
    for (uint32_t i = 0; i < 3; ++i) mesh.SetIndex(i, i);
}

struct RenderScene {
    RenderScene(int itemCount, int order) : renderDevice(&device, nullptr), angle(kCullAngle) {
        MakeTriangle(source);
        generator.SetChannelHost(&host);
        generator.SetRenderDevice(&renderDevice);
        source.SetRenderDevice(&renderDevice);
        generator.AttachChild(kSourceLink, &source);
        std::mt19937 rng(4242);
        std::uniform_real_distribution<float> spread(0.0f, kFieldSize), turn(0.0f, 6.2831853f);
        std::vector<NatureItemInfo> items(static_cast<size_t>(itemCount));
        for (NatureItemInfo& info : items) {
            D3DXMatrixRotationY(&info.Matrix, turn(rng));
            info.Matrix._41 = spread(rng);
            info.Matrix._43 = spread(rng);
        }
        // Painting adds neighbours one after another, so the store keeps them close in memory;
        // strips of 20 units along x, each along z, stand for that. Random order is the worst case.
        if (order == kPaintedInStrips) {
            std::sort(items.begin(), items.end(), [](const NatureItemInfo& a, const NatureItemInfo& b) {
                const int stripA = static_cast<int>(a.Matrix._41 / kStripWidth);
                const int stripB = static_cast<int>(b.Matrix._41 / kStripWidth);
                return stripA != stripB ? stripA < stripB : a.Matrix._43 < b.Matrix._43;
            });
        }
        for (NatureItemInfo& info : items) generator.AddNatureItem(&info, false);
        for (int i = 0; i < itemCount; ++i) {
            const D3DXMATRIX& m = generator.GetNatureItem(i)->Matrix;
            generator.positions.insert(generator.positions.end(), {m._41, m._42, m._43});
        }
        std::uniform_real_distribution<float> inside(100.0f, kFieldSize - 100.0f);
        for (int i = 0; i < 1024; ++i) jumps.push_back({inside(rng), inside(rng), turn(rng)});
        Look(kFieldSize / 2, kFieldSize / 2, 0.0f);
        generator.CallChannel();  // builds the KD-tree and the bounding box once
    }

    // The camera 2 units above (x, z), heading `yaw` radians from +x toward +z.
    void Look(float x, float z, float yaw) {
        const D3DXVECTOR3 eye(x, 2, z), at(x + 100 * cosf(yaw), 2, z + 100 * sinf(yaw)), up(0, 1, 0);
        D3DXMATRIX view;
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        device.SetTransform(D3DTS_VIEW, &view);
    }

    void MoveCamera(int camera, long frame) {
        if (camera == kWalking) {
            const float x = 100.0f + static_cast<float>(frame % 1800);
            Look(x, kFieldSize / 2, 0.0f);
        } else if (camera == kJumping) {
            const Jump& j = jumps[static_cast<size_t>(frame) % jumps.size()];
            Look(j.x, j.z, j.yaw);
        }
    }

    void Configure(float culling, bool withCullAngle, Gathering gathering) {
        generator.SetCullingDistance(culling);
        generator.SetFadingDistance(culling * 0.6f);
        generator.gathering = gathering;
        generator.scanWithAngle = gathering != Gathering::kTree && withCullAngle;
        generator.DetachChild(kCullAngleLink, &angle);
        // The brute-force pass takes the angle into its scan; the tree pass from the channel.
        if (withCullAngle && gathering == Gathering::kTree) generator.AttachChild(kCullAngleLink, &angle);
        Look(kFieldSize / 2, kFieldSize / 2, 0.0f);
    }

    // The lists that the tree pass gathers at each place of the camera, made by running the pass.
    std::vector<std::vector<void*>> GatheredLists(float culling, bool withCullAngle, int camera) {
        Configure(culling, withCullAngle, Gathering::kTree);
        std::vector<std::vector<void*>> lists;
        for (long frame = 0; frame < CameraPeriod(camera); ++frame) {
            MoveCamera(camera, frame);
            ++host.frameNumber;
            generator.CallChannel();
            Vel_List& visible = NatureGeneratorTestAccess::VisibleItems(generator);
            lists.emplace_back();
            for (int i = 0; i < visible.GetItemCount(); ++i) lists.back().push_back(visible.GetItem(i));
        }
        return lists;
    }

    struct Jump {
        float x, z, yaw;
    };
    std::vector<Jump> jumps;
    NullDevice device;
    DeviceRenderDevice renderDevice;
    FakeChannelHost host;
    Obn_DX8_ObjectDataChannel source;
    FakeValueChannel angle;
    BenchGenerator generator;
};

RenderScene& SceneWith(int itemCount, int order) {
    static std::map<std::pair<int, int>, std::unique_ptr<RenderScene>> scenes;
    auto& scene = scenes[{itemCount, order}];
    if (!scene) scene = std::make_unique<RenderScene>(itemCount, order);
    return *scene;
}

void RunPasses(benchmark::State& state, Gathering gathering) {
    RenderScene& scene = SceneWith(static_cast<int>(state.range(0)), static_cast<int>(state.range(3)));
    const bool withCullAngle = state.range(2) != 0;
    const int camera = static_cast<int>(state.range(4));
    const float culling = static_cast<float>(state.range(1));
    std::vector<std::vector<void*>> given;
    if (gathering == Gathering::kGiven) given = scene.GatheredLists(culling, withCullAngle, camera);
    scene.Configure(culling, withCullAngle, gathering);
    long frame = 0;
    double drawn = 0;
    for (auto _ : state) {
        if (!given.empty()) scene.generator.given = &given[static_cast<size_t>(frame % CameraPeriod(camera))];
        scene.MoveCamera(camera, frame++);
        ++scene.host.frameNumber;
        scene.generator.CallChannel();
        drawn += scene.generator.GetTreeRenderCount();
    }
    if (drawn == 0) state.SkipWithError("nothing was drawn");
    state.counters["visible"] = benchmark::Counter(drawn, benchmark::Counter::kAvgIterations);
    state.counters["per_visible"] =
        benchmark::Counter(drawn, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    static const char* const cameras[] = {"still", "walking", "jumping"};
    state.SetLabel(std::string(withCullAngle ? "cull angle" : "sphere") +
                   (state.range(3) == kPaintedInStrips ? ", painted in strips, " : ", random order, ") +
                   cameras[camera]);
}

void BM_Pass(benchmark::State& state) { RunPasses(state, Gathering::kTree); }
void BM_BruteForce(benchmark::State& state) { RunPasses(state, Gathering::kScanRecords); }
void BM_BruteForceCompact(benchmark::State& state) { RunPasses(state, Gathering::kScanCompact); }
void BM_DrawOnly(benchmark::State& state) { RunPasses(state, Gathering::kGiven); }

void PassArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"items", "culling", "angle", "order", "camera"});
    for (int order : {kRandomOrder, kPaintedInStrips})
        for (int items : {100000, 1000000})
            for (int culling : {50, 200})
                for (int angle : {0, 1}) b->Args({items, culling, angle, order, kStill});
    // What a user gets while moving: 1 M items in random order, culling 50.
    for (int camera : {kWalking, kJumping})
        for (int angle : {0, 1}) b->Args({1000000, 50, angle, kRandomOrder, camera});
    b->Unit(benchmark::kMicrosecond);
}
void CompactArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"items", "culling", "angle", "order", "camera"});
    for (int camera : {kStill, kWalking, kJumping})
        for (int angle : {0, 1}) b->Args({1000000, 50, angle, kRandomOrder, camera});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_Pass)->Apply(PassArguments);
BENCHMARK(BM_BruteForce)->Apply(PassArguments);
BENCHMARK(BM_BruteForceCompact)->Apply(CompactArguments);
BENCHMARK(BM_DrawOnly)->Apply(CompactArguments);

}  // namespace

BENCHMARK_MAIN();
