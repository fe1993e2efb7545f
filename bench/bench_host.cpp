// The reference host's own costs, each beside its peer in the same run:
//
//   BM_GLCopies/<n>/<b>   n grass tufts drawn one DrawIndexedPrimitiveUP each on the GL device
//                         (llvmpipe), with the device's batching of runs of one mesh on (b = 1)
//                         or off (b = 0, one GL draw call per copy); draw_calls per frame
//   BM_GLInstanced/<n>    the same n tufts in instanced draws of 40
//   BM_RayEmbree          one downward ray on a terrain of 2 x 255^2 triangles through Embree
//   BM_RayBruteForce      the same ray tested against every triangle
//
// Compare the pairs as ratios: instancing's gain per copy, and what the collision object's
// acceleration structure saves the paint tool per cast.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "CollisionObject.h"
#include "GLDevice.h"
#include "scene/SceneContent.h"

namespace {

struct Tufts {
    std::vector<float> vertices;  // position, normal, uv
    std::vector<uint32_t> indices;
    std::vector<D3DXMATRIX> worlds;
};

Tufts MakeTufts(int count) {
    const MeshData tuft = scene::MakeGrassTuft();
    Tufts t;
    for (size_t i = 0; i < tuft.positions.size(); ++i) {
        const D3DXVECTOR3 &p = tuft.positions[i], &n = tuft.normals[i];
        t.vertices.insert(t.vertices.end(), {p.x, p.y, p.z, n.x, n.y, n.z, tuft.uvs[i].x, tuft.uvs[i].y});
    }
    t.indices = tuft.indices;
    for (int k = 0; k < count; ++k) {
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, static_cast<float>(k % 64) - 32.0f, 0.0f, static_cast<float>(k / 64) + 5.0f);
        t.worlds.push_back(m);
    }
    return t;
}

std::unique_ptr<GLDevice> MakeDevice(benchmark::State& state) {
    std::string error;
    auto device = GLDevice::Create(256, 256, &error);
    if (!device) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    scene::CameraPose pose;
    pose.eye = D3DXVECTOR3(0, 20, -20);
    pose.target = D3DXVECTOR3(0, 0, 30);
    const D3DXMATRIX view = scene::ViewMatrix(pose), projection = scene::ProjectionMatrix(pose, 1.0f);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    return device;
}

void BM_GLCopies(benchmark::State& state) {
    auto device = MakeDevice(state);
    if (!device) return;
    const Tufts t = MakeTufts(static_cast<int>(state.range(0)));
    device->SetBatching(state.range(1) != 0);
    for (auto _ : state) {
        device->ResetDrawCallCount();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        for (const D3DXMATRIX& world : t.worlds) {
            device->SetTransform(D3DTS_WORLD, &world);
            device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(t.vertices.size() / 8),
                                           static_cast<UINT>(t.indices.size() / 3), t.indices.data(), D3DFMT_INDEX32,
                                           t.vertices.data(), 32);
        }
        device->Finish();
    }
    state.counters["per_copy"] =
        benchmark::Counter(static_cast<double>(t.worlds.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["draw_calls"] = static_cast<double>(device->DrawCallCount());
}
BENCHMARK(BM_GLCopies)->ArgsProduct({{400, 4000}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_GLInstanced(benchmark::State& state) {
    auto device = MakeDevice(state);
    if (!device) return;
    const Tufts t = MakeTufts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        for (size_t first = 0; first < t.worlds.size(); first += GLDevice::kMaxInstances) {
            const int n = static_cast<int>(std::min<size_t>(GLDevice::kMaxInstances, t.worlds.size() - first));
            device->DrawInstancedUP(static_cast<UINT>(t.vertices.size() / 8), static_cast<UINT>(t.indices.size() / 3),
                                    t.indices.data(), t.vertices.data(), 32, &t.worlds[first], nullptr, n);
        }
        device->Finish();
    }
    state.counters["per_copy"] =
        benchmark::Counter(static_cast<double>(t.worlds.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GLInstanced)->Arg(400)->Arg(4000)->Unit(benchmark::kMillisecond);

const MeshData& Terrain() {
    static const MeshData terrain = [] {
        scene::TerrainShape shape;
        shape.resolution = 256;
        return scene::MakeTerrain(shape);
    }();
    return terrain;
}

// Rays straight down over a grid of places, the same for both peers.
D3DXVECTOR3 RayStart(int i) {
    return D3DXVECTOR3(static_cast<float>(i % 97) * 2.0f - 97.0f, 200.0f, static_cast<float>(i % 89) * 2.0f - 89.0f);
}

void BM_RayEmbree(benchmark::State& state) {
    CollisionObject target;
    target.SetMesh(Terrain());
    const D3DXVECTOR3 ray(0, -400, 0);
    D3DXVECTOR3 hit, normal;
    int i = 0;
    for (auto _ : state) {
        const D3DXVECTOR3 start = RayStart(i++);
        benchmark::DoNotOptimize(target.IntersectRay(&start, &ray, &hit, &normal, true));
    }
}
BENCHMARK(BM_RayEmbree);

void BM_RayBruteForce(benchmark::State& state) {
    const MeshData& mesh = Terrain();
    const D3DXVECTOR3 ray(0, -400, 0);
    int i = 0;
    for (auto _ : state) {
        const D3DXVECTOR3 o = RayStart(i++);
        float best = -1.0f;
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            // Moller-Trumbore against each triangle.
            const D3DXVECTOR3 &a = mesh.positions[mesh.indices[t]], &b = mesh.positions[mesh.indices[t + 1]],
                              &c = mesh.positions[mesh.indices[t + 2]];
            const D3DXVECTOR3 e1 = b - a, e2 = c - a;
            D3DXVECTOR3 p;
            D3DXVec3Cross(&p, &ray, &e2);
            const float det = D3DXVec3Dot(&e1, &p);
            if (det > -1e-12f && det < 1e-12f) continue;
            const float inv = 1.0f / det;
            const D3DXVECTOR3 s = o - a;
            const float u = D3DXVec3Dot(&s, &p) * inv;
            if (u < 0.0f || u > 1.0f) continue;
            D3DXVECTOR3 q;
            D3DXVec3Cross(&q, &s, &e1);
            const float v = D3DXVec3Dot(&ray, &q) * inv;
            if (v < 0.0f || u + v > 1.0f) continue;
            const float tt = D3DXVec3Dot(&e2, &q) * inv;
            if (tt >= 0.0f && tt <= 1.0f && (best < 0.0f || tt < best)) best = tt;
        }
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_RayBruteForce);

}  // namespace

BENCHMARK_MAIN();
