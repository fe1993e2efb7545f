// Placement by rules on the demo's terrain: a fill of about 1 M items beside the ray casts alone
// (one downward cast per placed item, the floor of any fill that looks at the surface), and a
// density-brush dab of radius 20 into a generator of about 1 M items, its new items put into the
// generator's KD-tree at once.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include <memory>
#include <vector>

#include "CollisionObject.h"
#include "Placement.h"
#include "Scatterer.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "scene/SceneContent.h"
#include "support/FakeMeshChannel.h"

namespace {

// Grass at a density that puts about 1 M items on the demo's 240 x 240 terrain.
scatter::Rules Grass() {
    scatter::Rules rules;
    rules.generator = "Grass";
    rules.density = 17.0f;
    rules.spacing = 0.15f;
    rules.alignment = 0.5f;
    rules.randomScale = {0.3f, 0.5f, 0.3f};
    return rules;
}

CollisionObject& Terrain() {
    static CollisionObject* terrain = [] {
        auto* t = new CollisionObject;
        t->SetMesh(scene::MakeTerrain(scene::TerrainShape{}));
        t->PrepareRayCasts();
        return t;
    }();
    return *terrain;
}

struct Generator {
    Generator() { generator.AttachChild(kSourceLink, &source); }
    FakeMeshChannel source{"source"};
    Obn_DX8_NatureGenerator generator;
};

void BM_Fill(benchmark::State& state) {
    oneapi::tbb::global_control threads(oneapi::tbb::global_control::max_allowed_parallelism,
                                        static_cast<size_t>(state.range(0)));
    int placed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto g = std::make_unique<Generator>();
        scatter::Scatterer scatterer(Terrain(), {{&g->generator, Grass(), nullptr}});
        state.ResumeTiming();
        placed = scatterer.Fill(0, scatter::Region::Whole()).added;
        state.PauseTiming();
        g.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = placed;
}
BENCHMARK(BM_Fill)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// As many downward casts as the fill places items, at random places, on the same threads.
void BM_RayCastsAlone(benchmark::State& state) {
    oneapi::tbb::global_control threads(oneapi::tbb::global_control::max_allowed_parallelism,
                                        static_cast<size_t>(state.range(0)));
    const size_t casts = 1000000;
    std::vector<std::pair<float, float>> places(casts);
    scatter::Random random(7);
    for (auto& p : places) p = {random.Unit() * 240.0f - 120.0f, random.Unit() * 240.0f - 120.0f};
    CollisionObject& terrain = Terrain();
    for (auto _ : state) {
        oneapi::tbb::parallel_for(size_t{0}, casts, [&](size_t k) {
            scatter::SurfaceHit hit;
            benchmark::DoNotOptimize(
                scatter::SurfaceBelow(terrain, places[k].first, places[k].second, 100.0f, -100.0f, &hit));
        });
    }
}
BENCHMARK(BM_RayCastsAlone)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// One dab into a hole of its own size in a filled generator whose KD-tree is built; with
// range(1) 1, the tree rebuild of the next frame as well, which takes the dab's items in.
void BM_DensityDab(benchmark::State& state) {
    oneapi::tbb::global_control threads(oneapi::tbb::global_control::max_allowed_parallelism,
                                        static_cast<size_t>(state.range(0)));
    Generator g;
    scatter::Scatterer scatterer(Terrain(), {{&g.generator, Grass(), nullptr}});
    scatterer.Fill(0, scatter::Region::Whole());
    int added = 0;
    int place = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const float x = static_cast<float>((place % 5) * 40 - 80), z = static_cast<float>((place / 5 % 5) * 40 - 80);
        ++place;
        const scatter::Region dab = scatter::Region::Circle({x, z}, 20.0f);
        scatterer.Erase(0, dab);
        g.generator.CreateObjectData();  // the tree the editor's next frame would build
        state.ResumeTiming();
        added = scatterer.Fill(0, dab).added;
        if (state.range(1)) g.generator.CreateObjectData();
    }
    state.counters["items"] = g.generator.GetNatureItemCount();
    state.counters["added"] = added;
}
BENCHMARK(BM_DensityDab)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
