#include "MeshWinding.h"

#include <utility>

namespace scene {
namespace {

// Twice the triangle's area along its outward normal (clockwise corners in the left-handed frame).
D3DXVECTOR3 AreaNormal(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
    D3DXVECTOR3 n;
    const D3DXVECTOR3 ab = b - a, ac = c - a;
    D3DXVec3Cross(&n, &ab, &ac);
    return n;
}

}  // namespace

double InwardFacingShare(const MeshData& mesh) {
    // The centre is weighed by area too, so that a finely cut part does not pull it over.
    D3DXVECTOR3 weighted(0, 0, 0);
    double total = 0.0;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const D3DXVECTOR3 &a = mesh.positions[mesh.indices[t]], &b = mesh.positions[mesh.indices[t + 1]],
                          &c = mesh.positions[mesh.indices[t + 2]];
        const D3DXVECTOR3 n = AreaNormal(a, b, c);
        const float area = D3DXVec3Length(&n);
        weighted = weighted + (a + b + c) * (area / 3.0f);
        total += static_cast<double>(area);
    }
    if (!(total > 0.0)) return 0.0;
    const D3DXVECTOR3 centre = weighted * static_cast<float>(1.0 / total);
    double inward = 0.0;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const D3DXVECTOR3 &a = mesh.positions[mesh.indices[t]], &b = mesh.positions[mesh.indices[t + 1]],
                          &c = mesh.positions[mesh.indices[t + 2]];
        const D3DXVECTOR3 n = AreaNormal(a, b, c);
        const D3DXVECTOR3 outward = (a + b + c) * (1.0f / 3.0f) - centre;
        if (D3DXVec3Dot(&n, &outward) < 0.0f) inward += static_cast<double>(D3DXVec3Length(&n));
    }
    return inward / total;
}

bool LooksInsideOut(const MeshData& mesh) { return InwardFacingShare(mesh) > 0.5; }

void FlipWinding(MeshData& mesh) {
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
    for (D3DXVECTOR3& n : mesh.normals) n = -n;
}

}  // namespace scene
