// The merged geometry view: reading every vertex of the merged mesh, as the object-data base
// class's buffer code or another channel would, beside a mesh that stores the same merged
// vertices (the plain object-data channel) and beside a bare loop that places the vertices
// itself.
//
//   BM_MergedView/<items>   GetVertexPosition, GetVertexNormals and GetVertexTUV of the generator
//                           for every merged vertex, then GetIndexes for every merged index
//   BM_StoredMesh/<items>   the same reads of an Obn_DX8_ObjectDataChannel filled with the merged
//                           mesh beforehand
//   BM_BareLoop/<items>     the positions placed by D3DXVec3TransformCoord straight from the
//                           record matrices, with no channel calls
//
// Each reports the time per merged vertex (per_vertex). The source mesh has 24 vertices and 36
// indices (a box); the items stand on a grid with a quarter turn each.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include "Obn_DX8_ObjectDataChannel.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"

namespace {

constexpr uint32_t kBoxVertices = 24;
constexpr uint32_t kBoxIndices = 36;

void FillBox(Obn_DX8_ObjectDataChannel& mesh) {
    mesh.SetVertexCount(kBoxVertices);
    for (uint32_t v = 0; v < kBoxVertices; ++v) {
        const float x = (v & 1) ? 1.0f : -1.0f, y = (v & 2) ? 1.0f : -1.0f, z = (v & 4) ? 1.0f : -1.0f;
        mesh.SetVertexPosition(v, D3DXVECTOR3(x, y, z));
        mesh.SetVertexNormal(v, D3DXVECTOR3(0, 1, 0));
        mesh.SetVertexTUCoord(0, v, D3DXVECTOR2(x, z));
    }
    mesh.SetIndexCount(kBoxIndices);
    for (uint32_t j = 0; j < kBoxIndices; ++j) mesh.SetIndex(j, (j * 7) % kBoxVertices);
}

D3DXMATRIX ItemMatrix(int k) {
    D3DXMATRIX turn, move, m;
    D3DXMatrixRotationY(&turn, std::numbers::pi_v<float> / 2 * static_cast<float>(k % 4));
    D3DXMatrixTranslation(&move, static_cast<float>(k % 1000) * 3.0f, 0, static_cast<float>(k / 1000) * 3.0f);
    D3DXMatrixMultiply(&m, &turn, &move);
    return m;
}

// A generator with its source and items, made once per item count and shared by the runs.
struct Scene {
    Obn_DX8_ObjectDataChannel source;
    Obn_DX8_NatureGenerator generator;
    std::vector<D3DXMATRIX> matrices;

    explicit Scene(int items) {
        FillBox(source);
        for (int k = 0; k < items; ++k) {
            NatureItemInfo info{};
            info.Matrix = ItemMatrix(k);
            generator.AddNatureItem(&info, false);
            matrices.push_back(info.Matrix);
        }
        generator.AttachChild(kSourceLink, &source);
        generator.CreateObjectData();
    }
};

Scene& SceneOf(int items) {
    static std::map<int, std::unique_ptr<Scene>> scenes;
    auto& scene = scenes[items];
    if (!scene) scene = std::make_unique<Scene>(items);
    return *scene;
}

// Reads every vertex and index of a mesh through the object-data interface.
void ReadAll(Obn_DX8_ObjectDataChannel& mesh) {
    const auto vertices = static_cast<uint32_t>(mesh.GetVertexCount());
    for (uint32_t i = 0; i < vertices; ++i) {
        benchmark::DoNotOptimize(mesh.GetVertexPosition(i));
        benchmark::DoNotOptimize(mesh.GetVertexNormals(i));
        benchmark::DoNotOptimize(mesh.GetVertexTUV(0, i));
    }
    const auto indices = static_cast<uint32_t>(mesh.GetIndexCount());
    for (uint32_t j = 0; j < indices; ++j) benchmark::DoNotOptimize(mesh.GetIndexes(j));
}

void ReportPerVertex(benchmark::State& state, int64_t vertices) {
    state.counters["per_vertex"] = benchmark::Counter(
        static_cast<double>(vertices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MergedView(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    for (auto _ : state) ReadAll(scene.generator);
    ReportPerVertex(state, state.range(0) * kBoxVertices);
}

void BM_StoredMesh(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    Obn_DX8_ObjectDataChannel stored;
    const auto vertices = static_cast<uint32_t>(scene.generator.GetVertexCount());
    const auto indices = static_cast<uint32_t>(scene.generator.GetIndexCount());
    stored.SetVertexCount(static_cast<int>(vertices));
    for (uint32_t i = 0; i < vertices; ++i) {
        stored.SetVertexPosition(i, scene.generator.GetVertexPosition(i));
        stored.SetVertexNormal(i, scene.generator.GetVertexNormals(i));
        stored.SetVertexTUCoord(0, i, scene.generator.GetVertexTUV(0, i));
    }
    stored.SetIndexCount(static_cast<int>(indices));
    for (uint32_t j = 0; j < indices; ++j) stored.SetIndex(j, scene.generator.GetIndexes(j));
    for (auto _ : state) ReadAll(stored);
    ReportPerVertex(state, state.range(0) * kBoxVertices);
}

void BM_BareLoop(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    std::vector<D3DXVECTOR3> positions(kBoxVertices);
    for (uint32_t v = 0; v < kBoxVertices; ++v) positions[v] = scene.source.GetVertexPosition(v);
    for (auto _ : state) {
        for (const D3DXMATRIX& m : scene.matrices) {
            for (const D3DXVECTOR3& p : positions) {
                D3DXVECTOR3 placed;
                benchmark::DoNotOptimize(D3DXVec3TransformCoord(&placed, &p, &m));
                benchmark::DoNotOptimize(placed);
            }
        }
    }
    ReportPerVertex(state, state.range(0) * kBoxVertices);
}

BENCHMARK(BM_MergedView)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredMesh)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLoop)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
