// The paint tool: one brush frame of 9999 attempts (brush item count 10000), measured on targets
// of different ray costs, beside the ray casts alone on the same targets. The plug-in's own
// share of a frame is the frame minus its casts; the zero-cost target shows it almost bare.
//
//   BM_BrushFrame/<target>          one CallPaint in brush mode, preview only (no commit)
//   BM_BrushFrameCommit/<target>    the same with the button down: 9999 AddNatureItem(..., false)
//   BM_RayCasts/<target>            the frame's 9999 downward casts and its 51 outline casts alone
//   BM_BrushFramePair/<N>/<threads> over a forest of N items (1 M, 4 M) on the zero-cost target:
//                                   the committing brush frame, then the next frame's rebuild of
//                                   the item data (old tree deleted, box, new tree), the build on
//                                   a task arena of 1 or 8 threads
//   BM_Rebuild/<N>/<threads>        that rebuild alone
//
// Each reports the time per attempt (per_attempt). Peers run in the same process on the same data.

#include <benchmark/benchmark.h>

#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "ChannelTypeGuids.h"
#include "CollisionObject.h"
#include "DeviceRenderDevice.h"
#include "NullDevice.h"
#include "Obn_DX8_ObjectDataChannel.h"
#include "Window.h"
#include "crt.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "support/FakeChannelHost.h"
#include "support/FakeMouseInputChannel.h"
#include "support/FakePaintGateChannel.h"
#include "support/PlaneTarget.h"

namespace {

constexpr int kBrushItemCount = 10000;
constexpr int kAttempts = kBrushItemCount - 1;
constexpr float kBrushRadius = 50.0f;

// A target that costs as little as a virtual call can: every ray lands straight below its start.
class ZeroCostTarget : public Vel_CollisionObject {
public:
    ZeroCostTarget() { SetChannelTypeRecord(MakeChannelType("CollisionObject", GUID_CollisionObject)); }
    float IntersectRay(const D3DXVECTOR3* start, const D3DXVECTOR3*, D3DXVECTOR3* hit, D3DXVECTOR3* normal,
                       bool) override {
        *hit = D3DXVECTOR3(start->x, 0.0f, start->z);
        *normal = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
        return 0.5f;
    }
};

// The reference host's Embree collision object over a flat square of two triangles.
std::unique_ptr<Vel_CollisionObject> MakeEmbreeGround() {
    auto ground = std::make_unique<CollisionObject>();
    MeshData mesh;
    mesh.positions = {{-1000, 0, -1000}, {1000, 0, -1000}, {1000, 0, 1000}, {-1000, 0, 1000}};
    mesh.indices = {0, 2, 1, 0, 3, 2};
    ground->SetMesh(mesh);
    return ground;
}

std::unique_ptr<Vel_CollisionObject> MakeTarget(int kind) {
    switch (kind) {
        case 0:
            return std::make_unique<ZeroCostTarget>();
        case 1:
            return std::make_unique<PlaneTarget>();
        default:
            return MakeEmbreeGround();
    }
}

const char* TargetName(int kind) {
    static const char* const names[] = {"zero_cost", "plane", "embree"};
    return names[kind];
}

// A generator with one target, a camera 100 above the origin looking down, the cursor at the
// centre of a 640 x 480 view, and a tool set for brushes of 10000.
struct BrushScene {
    explicit BrushScene(int targetKind) : target(MakeTarget(targetKind)), renderDevice(&device, &window) {
        host.AddFactory(GUID_MouseInputChannel, [this]() -> Vel_Channel* {
            mouse = new FakeMouseInputChannel();
            return mouse;
        });
        host.AddExisting(GUID_PaintGateChannel, &gate);
        D3DXMATRIX view;
        const D3DXVECTOR3 eye(0, 100, 0), at(0, 0, 0), up(0, 0, 1);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        device.SetTransform(D3DTS_VIEW, &view);
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, 0.785398f, 640.0f / 480.0f, 1.0f, 5000.0f);
        device.SetTransform(D3DTS_PROJECTION, &projection);

        generator.SetChannelHost(&host);
        generator.SetRenderDevice(&renderDevice);
        generator.AttachChild(kTargetLink, target.get());
        tool.InitPaint(&generator, &renderDevice);
        tool.SetBrushType(1);
        tool.SetBrushItemCount(kBrushItemCount);
        tool.SetBrushRadius(kBrushRadius);
        tool.SetRandomScale(0, 0.3f);
        tool.SetRandomScale(1, 0.3f);
        tool.SetRandomScale(2, 0.3f);
        mouse->cursor[0] = 320;
        mouse->cursor[1] = 240;
    }

    std::unique_ptr<Vel_CollisionObject> target;
    NullDevice device;
    HWND__ window{0, 0, 640, 480};
    DeviceRenderDevice renderDevice;
    FakeChannelHost host;
    FakePaintGateChannel gate{1.0f};
    FakeMouseInputChannel* mouse = nullptr;  // owned by the tool
    Obn_DX8_NatureGenerator generator;
    NaturePaintTool tool;
};

void ReportPerAttempt(benchmark::State& state) {
    state.counters["per_attempt"] = benchmark::Counter(static_cast<double>(state.iterations()) * kAttempts,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(TargetName(static_cast<int>(state.range(0))));
}

void BM_BrushFrame(benchmark::State& state) {
    BrushScene scene(static_cast<int>(state.range(0)));
    scene.mouse->value = 0.0f;
    for (auto _ : state) {
        scene.tool.CallPaint();
        benchmark::DoNotOptimize(scene.tool.GetRecords());
    }
    if (scene.tool.GetPlacedRecordCount() != kAttempts) state.SkipWithError("not every attempt hit");
    ReportPerAttempt(state);
}
BENCHMARK(BM_BrushFrame)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_BrushFrameCommit(benchmark::State& state) {
    BrushScene scene(static_cast<int>(state.range(0)));
    scene.mouse->value = 1.0f;
    for (auto _ : state) {
        scene.tool.CallPaint();
        state.PauseTiming();
        scene.generator.Release();
        state.ResumeTiming();
    }
    ReportPerAttempt(state);
}
BENCHMARK(BM_BrushFrameCommit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The casts a brush frame makes, alone: 51 around the outline, then one per attempt, from the
// same starts as the frame's.
void BM_RayCasts(benchmark::State& state) {
    std::unique_ptr<Vel_CollisionObject> target = MakeTarget(static_cast<int>(state.range(0)));
    std::vector<D3DXVECTOR3> starts;
    crt_srand(100);
    for (int i = 0; i <= 50; ++i) {
        const float a = static_cast<float>(i) / 50.0f * 3.1415925f * 2.0f;
        starts.emplace_back(cosf(a) * kBrushRadius, 1000.0f, sinf(a) * kBrushRadius);
    }
    for (int i = 0; i < kAttempts; ++i) {
        const float a = static_cast<float>(crt_rand()) / 32767.0f * 3.1415925f * 2.0f;
        const float r = static_cast<float>(crt_rand()) / 32767.0f * kBrushRadius;
        starts.emplace_back(cosf(a) * r, 1000.0f, sinf(a) * r);
    }
    const D3DXVECTOR3 down(0.0f, -2000.0f, 0.0f);
    for (auto _ : state) {
        for (const D3DXVECTOR3& start : starts) {
            D3DXVECTOR3 hit, normal;
            benchmark::DoNotOptimize(target->IntersectRay(&start, &down, &hit, &normal, true));
            benchmark::DoNotOptimize(hit);
        }
    }
    ReportPerAttempt(state);
}
BENCHMARK(BM_RayCasts)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// A brush scene whose generator already holds a forest of uniform items over 2000 x 2000 around
// the brush, with its tree built: one per size, made on first use and kept for the run.
struct ForestScene {
    explicit ForestScene(int count) : brush(0) {
        brush.generator.AttachChild(kSourceLink, &source);
        std::mt19937 rng(20240611);
        std::uniform_real_distribution<float> across(-1000, 1000);
        NatureItemInfo info{};
        D3DXMatrixIdentity(&info.Matrix);
        for (int i = 0; i < count; ++i) {
            info.Matrix._41 = across(rng);
            info.Matrix._43 = across(rng);
            brush.generator.AddNatureItem(&info, false);
        }
        brush.generator.CreateObjectData();
    }
    ~ForestScene() { brush.generator.DetachChild(kSourceLink, &source); }

    // Takes the brush's items out again and rebuilds, so that every iteration paints the same forest.
    void Restore(int count) {
        while (brush.generator.GetNatureItemCount() > count)
            brush.generator.RemoveNatureItem(brush.generator.GetNatureItemCount() - 1);
        brush.generator.CreateObjectData();
    }

    BrushScene brush;
    Obn_DX8_ObjectDataChannel source;
};

ForestScene& ForestOf(int count) {
    static std::map<int, std::unique_ptr<ForestScene>> scenes;
    auto& scene = scenes[count];
    if (!scene) scene = std::make_unique<ForestScene>(count);
    return *scene;
}

void BM_BrushFramePair(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ForestScene& forest = ForestOf(count);
    oneapi::tbb::task_arena arena(static_cast<int>(state.range(1)));
    forest.brush.mouse->value = 1.0f;
    for (auto _ : state) {
        arena.execute([&] {
            forest.brush.tool.CallPaint();
            forest.brush.generator.CreateObjectData();
        });
        state.PauseTiming();
        if (forest.brush.generator.GetNatureItemCount() != count + kAttempts) state.SkipWithError("brush missed");
        arena.execute([&] { forest.Restore(count); });
        state.ResumeTiming();
    }
    forest.brush.mouse->value = 0.0f;
}
BENCHMARK(BM_BrushFramePair)
    ->ArgsProduct({{1'000'000, 4'000'000}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

void BM_Rebuild(benchmark::State& state) {
    ForestScene& forest = ForestOf(static_cast<int>(state.range(0)));
    oneapi::tbb::task_arena arena(static_cast<int>(state.range(1)));
    for (auto _ : state) arena.execute([&] { forest.brush.generator.CreateObjectData(); });
}
BENCHMARK(BM_Rebuild)->ArgsProduct({{1'000'000, 4'000'000}, {1, 8}})->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
