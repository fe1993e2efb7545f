// The draw pass: one CallChannel per frame on the null device, over items spread evenly across
// 2000 x 2000 units, beside a brute-force pass that does the same work in the same run but
// gathers by testing every item.
//
//   BM_Pass/<items>/<culling>/<angle>/<order>        the generator's pass: the KD-tree sphere
//                                                    query, or with a "Cull angle" channel (0.0:
//                                                    the half in front) the visibility traversal
//   BM_BruteForce/<items>/<culling>/<angle>/<order>  the same pass, gathering by a scan of all
//                                                    items with the same distance and angle tests
//
// Both report the time per frame and per drawn item (per_visible) and the items drawn
// (visible). The camera stands at the centre 2 units up, looking along +x; each frame has a new
// frame number, so every gathered item is drawn. The items are added in random order (0) or in
// strips as painting lays them down (1). Scenes are made once per count and order, and shared.

#include <benchmark/benchmark.h>

#include <algorithm>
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

// A generator whose sphere query can be replaced by a scan of every item that applies the
// traversal's tests (squared distance, then the angle unless within the no-cull distance).
class BenchGenerator : public Obn_DX8_NatureGenerator {
public:
    void GetNatureItemsInSphere(Vel_List* result, D3DXVECTOR3* centre, float squaredRadius,
                                D3DXVECTOR3* direction) override {
        if (!scan) {
            Obn_DX8_NatureGenerator::GetNatureItemsInSphere(result, centre, squaredRadius, direction);
            return;
        }
        D3DXVECTOR3 dir;
        D3DXVec3Normalize(&dir, direction);
        const float squaredNoCull = GetNoCullDistance() * GetNoCullDistance();
        const int count = GetNatureItemCount();
        for (int i = 0; i < count; ++i) {
            NatureItemInfo* item = GetNatureItem(i);
            const D3DXVECTOR3 v(centre->x - item->Matrix._41, centre->y - item->Matrix._42,
                                centre->z - item->Matrix._43);
            const float s = v.x * v.x + v.y * v.y + v.z * v.z;
            if (!(squaredRadius > s)) continue;
            if (scanWithAngle) {
                D3DXVECTOR3 n;
                D3DXVec3Normalize(&n, &v);
                const float q = n.x * dir.x + n.y * dir.y + n.z * dir.z;
                if (!(angle > q || squaredNoCull > s)) continue;
            }
            result->AddItem(item);
        }
    }

    bool scan = false;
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
        const D3DXVECTOR3 eye(kFieldSize / 2, 2, kFieldSize / 2), at(kFieldSize / 2 + 100, 2, kFieldSize / 2),
            up(0, 1, 0);
        D3DXMATRIX view;
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        device.SetTransform(D3DTS_VIEW, &view);
        generator.CallChannel();  // builds the KD-tree and the bounding box once
    }

    void Configure(float culling, bool withCullAngle, bool scan) {
        generator.SetCullingDistance(culling);
        generator.SetFadingDistance(culling * 0.6f);
        generator.scan = scan;
        generator.scanWithAngle = scan && withCullAngle;
        generator.DetachChild(kCullAngleLink, &angle);
        // The brute-force pass takes the angle into its scan; the tree pass from the channel.
        if (withCullAngle && !scan) generator.AttachChild(kCullAngleLink, &angle);
    }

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

void RunPasses(benchmark::State& state, bool scan) {
    RenderScene& scene = SceneWith(static_cast<int>(state.range(0)), static_cast<int>(state.range(3)));
    const bool withCullAngle = state.range(2) != 0;
    scene.Configure(static_cast<float>(state.range(1)), withCullAngle, scan);
    for (auto _ : state) {
        ++scene.host.frameNumber;
        scene.generator.CallChannel();
    }
    const int visible = scene.generator.GetTreeRenderCount();
    if (visible == 0) state.SkipWithError("nothing was drawn");
    state.counters["visible"] = visible;
    state.counters["per_visible"] = benchmark::Counter(static_cast<double>(state.iterations()) * visible,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(withCullAngle ? "cull angle" : "sphere") +
                   (state.range(3) == kPaintedInStrips ? ", painted in strips" : ", random order"));
}

void BM_Pass(benchmark::State& state) { RunPasses(state, false); }
void BM_BruteForce(benchmark::State& state) { RunPasses(state, true); }

void PassArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"items", "culling", "angle", "order"});
    for (int order : {kRandomOrder, kPaintedInStrips})
        for (int items : {100000, 1000000})
            for (int culling : {50, 200})
                for (int angle : {0, 1}) b->Args({items, culling, angle, order});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_Pass)->Apply(PassArguments);
BENCHMARK(BM_BruteForce)->Apply(PassArguments);

}  // namespace

BENCHMARK_MAIN();
