// Fuzz target: a project file loaded by the host's project loader, then rays cast through every
// collision object it holds, as the host's cameras, surface probes and the paint tool's cursor
// would: straight down over a grid across the object's world extent, across its diagonal, and
// from its first vertices toward the others. Damaged vertices and world matrices must give
// misses or refusals, never a ray that the ray tracer cannot take.
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzScene.h"
#include "ProjectFile.h"
#include "scene/DemoScene.h"
#include "scene/Painting.h"
#include "support/ProjectChecksums.h"

namespace {

void Cast(CollisionObject& target, const D3DXVECTOR3& start, const D3DXVECTOR3& ray) {
    D3DXVECTOR3 hit, normal;
    const float t = target.IntersectRay(&start, &ray, &hit, &normal, true);
    if (t != -1.0f && !(t >= 0.0f && t <= 1.0f)) std::abort();
}

void CastThrough(CollisionObject& target) {
    const MeshData& mesh = target.GetMesh();
    D3DXVECTOR3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const D3DXVECTOR3& p : mesh.positions) {
        D3DXVECTOR3 w;
        D3DXVec3TransformCoord(&w, &p, &target.GetWorldMatrix());
        lo = D3DXVECTOR3(std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z));
        hi = D3DXVECTOR3(std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z));
    }
    const float span = hi.y - lo.y + 1.0f;
    for (int i = 0; i <= 4; ++i) {
        for (int j = 0; j <= 4; ++j) {
            const float x = lo.x + (hi.x - lo.x) * 0.25f * static_cast<float>(i);
            const float z = lo.z + (hi.z - lo.z) * 0.25f * static_cast<float>(j);
            Cast(target, D3DXVECTOR3(x, hi.y + span, z), D3DXVECTOR3(0, -3.0f * span, 0));
            D3DXVECTOR3 point;
            scene::SurfaceAt(target, x, z, &point);
        }
    }
    Cast(target, lo, hi - lo);
    const size_t vertices = std::min<size_t>(mesh.positions.size(), 4);
    for (size_t a = 0; a < vertices; ++a) {
        for (size_t b = 0; b < vertices; ++b) {
            if (a != b) Cast(target, mesh.positions[a], (mesh.positions[b] - mesh.positions[a]) * 2.0f);
        }
    }
    std::string error;
    scene::TargetCanBeFramed(target, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Mutations break the checksums: for half the inputs they are made to match again, so that
    // rays reach the collision objects of damaged files too.
    std::vector<uint8_t> bytes(data, data + size);
    if (size > 0 && (data[size - 1] & 1) == 0) testsupport::ResealChecksums(&bytes);
    SceneHost host(fuzzing::Registry());
    std::string error;
    if (!LoadProjectFromMemory(bytes.data(), bytes.size(), host, &error)) return 0;
    for (Vel_Channel* channel : host.Channels()) {
        if (auto* target = dynamic_cast<CollisionObject*>(channel)) CastThrough(*target);
    }
    return 0;
}
