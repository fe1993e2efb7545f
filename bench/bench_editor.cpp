// The editor's frame at the demo's painted scene, 1280 x 720, on the GL device (llvmpipe):
//
//   BM_EditorFrame     one editor frame: the brush hovering over the hillside (the paint tool's
//                      pick, preview records and outline), the generators drawn, the rasterizer
//                      waited for; counters split it into the plug-in's share and the device's
//   BM_RenderFrame     the same view drawn as the headless renderer draws it, paint mode off
//
// The counters plugin_ms and device_ms are per frame: the device's share is the time inside its
// draws, clears and the wait for the rasterizer; the plug-in's share is the rest of the frame
// (the channels' own work, the tool's ray casts included). The window's panels are not in it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "Painter.h"
#include "StrokeHistory.h"
#include "generator/NatureGenerator.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"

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

}  // namespace

BENCHMARK_MAIN();
