// The editor's frame at the demo's painted scene, 1280 x 720, on the GL device (llvmpipe):
//
//   BM_EditorFrame     one editor frame: the brush hovering over the hillside (the paint tool's
//                      pick, preview records and outline), the generators drawn, the rasterizer
//                      waited for; counters split it into the plug-in's share and the device's
//   BM_RenderFrame     the same view drawn as the headless renderer draws it, paint mode off
//   BM_ForestFrame/<l> the demo's scene with 200,000 trees, drawn with the tree alone (0), the
//                      demo's hand-made lower levels (1) or levels made by simplifying it (2)
//
//   BM_StrokeUndoRedo/<n>  undoing and redoing a brush stroke of 1000 items and an erase of 1000
//                          items spread over a generator of n items, from the strokes' records
//   BM_Snapshot/<n>        copying the n item records once, what an undo by snapshots would pay
//                          (in time and memory) for every stroke
//
// The counters plugin_ms and device_ms are per frame: the device's share is the time inside its
// draws, clears and the wait for the rasterizer; the plug-in's share is the rest of the frame
// (the channels' own work, the tool's ray casts included). The window's panels are not in it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "Painter.h"
#include "StrokeHistory.h"
#include "generator/NatureGenerator.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"
#include "scene/SceneContent.h"
#include "scene/SceneFile.h"

namespace {

struct EditorScene {
    std::unique_ptr<scene::HostSession> session;
    scene::DemoScene demo;
    editor::StrokeHistory history;
    std::unique_ptr<editor::Painter> painter;
    scene::CameraPose pose;
    std::string error;
};

// The demo's scene, painted with the demo's strokes, made once for every benchmark.
EditorScene& Scene() {
    static EditorScene* s = [] {
        auto* e = new EditorScene();
        e->session = scene::HostSession::Open(1280, 720, &e->error);
        if (!e->session) return e;
        scene::DemoOptions options;
        if (!scene::BuildDemoScene(*e->session, options, &e->demo, &e->error)) {
            e->session.reset();
            return e;
        }
        scene::PaintStrokes(*e->session, e->demo, scene::DemoStrokes(), options.brushScale, nullptr);
        scene::EndPainting(*e->session);
        e->pose = scene::PaintPose(e->demo);
        e->painter = std::make_unique<editor::Painter>(*e->session, e->history);
        return e;
    }();
    return *s;
}

void Report(benchmark::State& state, double frameMs, double deviceMs, const scene::FrameStats& last, EditorScene& s) {
    state.counters["plugin_ms"] = benchmark::Counter(frameMs - deviceMs, benchmark::Counter::kAvgIterations);
    state.counters["device_ms"] = benchmark::Counter(deviceMs, benchmark::Counter::kAvgIterations);
    state.counters["items"] = s.session->ItemCount();
    state.counters["drawn"] = last.itemsDrawn;
    state.counters["draw_calls"] = static_cast<double>(last.drawCalls);
}

void BM_EditorFrame(benchmark::State& state) {
    EditorScene& s = Scene();
    if (!s.session) return state.SkipWithError(s.error.c_str());
    s.painter->SetGenerator(s.demo.trees);
    editor::Pointer hover;
    hover.x = 640;
    hover.y = 360;
    hover.overScene = true;
    double frameMs = 0.0, deviceMs = 0.0;
    scene::FrameStats last;
    for (auto _ : state) {
        last = s.painter->Frame(s.pose, hover);
        const auto start = std::chrono::steady_clock::now();
        s.session->Device().Finish();
        const double wait = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        frameMs += last.milliseconds + wait;
        deviceMs += s.session->Device().DeviceSeconds() * 1000.0;
    }
    Report(state, frameMs, deviceMs, last, s);
    s.painter->SetGenerator(nullptr);
}
BENCHMARK(BM_EditorFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderFrame(benchmark::State& state) {
    EditorScene& s = Scene();
    if (!s.session) return state.SkipWithError(s.error.c_str());
    double frameMs = 0.0, deviceMs = 0.0;
    scene::FrameStats last;
    for (auto _ : state) {
        last = s.session->RenderFrame(s.pose, true);
        frameMs += last.milliseconds;
        deviceMs += s.session->Device().DeviceSeconds() * 1000.0;
    }
    Report(state, frameMs, deviceMs, last, s);
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The demo's scene with its trees grown to a forest of 200,000 over the terrain, its trees' levels
// of detail as the argument says, seen from the editor's first camera.
enum class TreeLevels { OneMesh, HandMade, Made };
constexpr int kForestTrees = 200000;

struct ForestScene {
    std::unique_ptr<scene::HostSession> session;
    scene::DemoScene demo;
    scene::CameraPose pose;
    std::string error;
};

void GiveTreeLevels(scene::SceneDescription& d, TreeLevels levels) {
    scene::GeneratorEntry* trees = d.FindGenerator("Trees");
    if (levels == TreeLevels::OneMesh) {
        for (const scene::NameRef& lod : trees->lods)
            std::erase_if(d.meshes, [&](const scene::MeshEntry& m) { return m.name == lod.name; });
        trees->lods.clear();
    } else if (levels == TreeLevels::Made) {
        const float ratios[] = {0.25f, 0.06f};
        for (size_t i = 0; i < trees->lods.size() && i < 2; ++i) {
            scene::MeshEntry* level = d.FindMesh(trees->lods[i].name);
            level->kind = scene::MeshEntry::Kind::Level;
            level->levelOf = trees->source.name;
            level->level.ratio = ratios[i];
        }
    }
}

std::unique_ptr<ForestScene> MakeForestScene(TreeLevels levels) {
    auto f = std::make_unique<ForestScene>();
    f->session = scene::HostSession::Open(1280, 720, &f->error);
    if (!f->session) return f;
    scene::SceneDescription d;
    scene::SceneFrame frame;
    if (!scene::DemoDescription(scene::DemoOptions{}, &d, &frame, &f->error)) {
        f->session.reset();
        return f;
    }
    GiveTreeLevels(d, levels);
    if (!scene::BuildScene(*f->session, d, nullptr, &f->error) ||
        !scene::FindDemoScene(*f->session, &f->demo, &f->error)) {
        f->session.reset();
        return f;
    }
    // A fixed-seed scatter over the whole terrain, as a painter's many strokes would leave it.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    const float half = frame.size * 0.48f;
    NatureItemInfo item{};
    for (int i = 0; i < kForestTrees; ++i) {
        const float x = (next() * 2 - 1) * half, z = (next() * 2 - 1) * half, scale = 0.7f + 0.6f * next();
        D3DXMATRIX sm, rm, tm, srm;
        D3DXMatrixScaling(&sm, scale, scale, scale);
        D3DXMatrixRotationY(&rm, next() * 6.2831853f);
        D3DXMatrixTranslation(&tm, x, scene::TerrainHeight(x, z), z);
        D3DXMatrixMultiply(&srm, &sm, &rm);
        D3DXMatrixMultiply(&item.Matrix, &srm, &tm);
        item.ScaleX = item.ScaleY = item.ScaleZ = scale;
        f->demo.trees->AddNatureItem(&item, false);
    }
    f->pose = scene::PaintPose(f->demo);
    return f;
}

// One frame of the editor's view of the forest, the rasterizer waited for. Counters per frame:
// plugin_ms (the channels' own work), submit_ms (inside the device's draws before the wait),
// finish_ms (waiting for the rasterizer).
void BM_ForestFrame(benchmark::State& state) {
    const auto levels = static_cast<TreeLevels>(state.range(0));
    static std::unique_ptr<ForestScene> scenes[3];
    std::unique_ptr<ForestScene>& f = scenes[state.range(0)];
    if (!f) f = MakeForestScene(levels);
    if (!f->session) return state.SkipWithError(f->error.c_str());
    GLDevice& device = f->session->Device();
    double pluginMs = 0.0, submitMs = 0.0, finishMs = 0.0;
    scene::FrameStats last;
    for (auto _ : state) {
        last = f->session->RenderFrame(f->pose, false);
        const double submit = device.DeviceSeconds() * 1000.0;
        const auto start = std::chrono::steady_clock::now();
        device.Finish();
        const double wait = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        pluginMs += last.milliseconds - submit;
        submitMs += submit;
        finishMs += wait;
    }
    state.counters["plugin_ms"] = benchmark::Counter(pluginMs, benchmark::Counter::kAvgIterations);
    state.counters["submit_ms"] = benchmark::Counter(submitMs, benchmark::Counter::kAvgIterations);
    state.counters["finish_ms"] = benchmark::Counter(finishMs, benchmark::Counter::kAvgIterations);
    state.counters["drawn"] = last.itemsDrawn;
    state.counters["draw_calls"] = static_cast<double>(last.drawCalls);
    state.SetLabel(levels == TreeLevels::OneMesh    ? "one mesh"
                   : levels == TreeLevels::HandMade ? "hand-made levels"
                                                    : "made levels");
}
BENCHMARK(BM_ForestFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A generator of n items in a session of its own, with one brush stroke and one erase of 1000
// items each recorded as the painter records them.
struct Forest {
    std::unique_ptr<scene::HostSession> session;
    Obn_DX8_NatureGenerator* generator = nullptr;
    editor::StrokeHistory history;
    size_t heldBytes = 0;
};

std::unique_ptr<Forest> MakeForest(int n, std::string* error) {
    auto f = std::make_unique<Forest>();
    f->session = scene::HostSession::Open(16, 16, error);
    if (!f->session) return nullptr;
    f->generator =
        static_cast<Obn_DX8_NatureGenerator*>(f->session->Host().AddChannel(GUID_NatureGenerator, "Forest", error));
    if (!f->generator) return nullptr;
    NatureItemInfo item{};
    D3DXMatrixIdentity(&item.Matrix);
    for (int i = 0; i < n; ++i) {
        item.Matrix._41 = static_cast<float>(i % 1000);
        item.Matrix._43 = static_cast<float>(i / 1000);
        f->generator->AddNatureItem(&item, false);
    }
    constexpr int kStroke = 1000;
    editor::ItemChange added;
    added.generator = f->generator;
    added.first = added.countBefore = n;
    for (int k = 0; k < kStroke; ++k) {
        item.Matrix._41 = -1.0f - static_cast<float>(k);
        f->generator->AddNatureItem(&item, false);
        added.records.push_back(*f->generator->GetNatureItem(n + k));
    }
    f->history.BeginStroke("brush");
    f->history.Record(added);
    f->history.EndStroke();
    editor::ItemChange removed;
    removed.generator = f->generator;
    removed.kind = editor::ItemChange::Kind::Removed;
    removed.countBefore = f->generator->GetNatureItemCount();
    for (int k = 0; k < kStroke; ++k) {
        removed.indices.push_back(k * (n / kStroke));
        removed.records.push_back(*f->generator->GetNatureItem(removed.indices.back()));
    }
    editor::RemoveItems(*f->generator, removed.indices);
    f->heldBytes =
        (added.records.size() + removed.records.size()) * sizeof(NatureItemInfo) + removed.indices.size() * sizeof(int);
    f->history.BeginStroke("erase");
    f->history.Record(removed);
    f->history.EndStroke();
    return f;
}

void BM_StrokeUndoRedo(benchmark::State& state) {
    std::string error;
    auto forest = MakeForest(static_cast<int>(state.range(0)), &error);
    if (!forest) return state.SkipWithError(error.c_str());
    for (auto _ : state) {
        // Both strokes back and forth: the erase's records go back to their places in order.
        forest->history.Undo();
        forest->history.Undo();
        forest->history.Redo();
        forest->history.Redo();
    }
    state.counters["held_bytes_per_stroke"] = static_cast<double>(forest->heldBytes) / 2;
}
BENCHMARK(BM_StrokeUndoRedo)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_Snapshot(benchmark::State& state) {
    std::string error;
    auto forest = MakeForest(static_cast<int>(state.range(0)), &error);
    if (!forest) return state.SkipWithError(error.c_str());
    std::vector<NatureItemInfo> snapshot;
    for (auto _ : state) {
        snapshot.clear();
        snapshot.shrink_to_fit();  // a new snapshot for every stroke
        const int count = forest->generator->GetNatureItemCount();
        snapshot.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) snapshot.push_back(*forest->generator->GetNatureItem(i));
        benchmark::DoNotOptimize(snapshot.data());
    }
    state.counters["held_bytes_per_stroke"] = static_cast<double>(snapshot.size() * sizeof(NatureItemInfo));
}
BENCHMARK(BM_Snapshot)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
