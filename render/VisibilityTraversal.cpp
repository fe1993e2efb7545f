// The visibility traversal: the items within the culling distance and inside the viewing cone
// (or within the no-cull distance), gathered from the KD-tree far side of each node first, in
// the walk of spatial/TreeWalk.h.

#include <cfloat>
#include <cmath>

#include "portable/Portability.h"
#include "spatial/BoxDistance.h"
#include "spatial/NatureTreeNode.h"
#include "spatial/TreeWalk.h"

namespace {

float AxisComponent(const D3DXVECTOR3& v, uint32_t axis) { return axis == 1 ? v.y : axis == 2 ? v.z : v.x; }

struct Cone {
    const D3DXVECTOR3& camera;
    const D3DXVECTOR3& direction;
    float angleThreshold;
    float squaredCullingDistance;
    float squaredNoCullDistance;

    // An item at (x, y, z) is taken within the culling distance when inside the cone (q is the
    // cosine between the view and the direction from the item to the camera) or within the
    // no-cull distance. At exactly the culling distance it is not taken.
    bool Takes(float x, float y, float z) const {
        const D3DXVECTOR3 v(camera.x - x, camera.y - y, camera.z - z);
        const float s = v.x * v.x + v.y * v.y + v.z * v.z;
        if (!(squaredCullingDistance > s)) return false;
        if (squaredNoCullDistance > s) return true;  // whatever the angle
        D3DXVECTOR3 n;
        D3DXVec3Normalize(&n, &v);
        const float q = n.x * direction.x + n.y * direction.y + n.z * direction.z;
        return angleThreshold > q;
    }
};

// Positions from the leaf's own block: only the records taken are touched.
#if defined(VERDURE_HAS_SSE2)
// Four items at a time: the squared distances as Takes works them out. Those within the no-cull
// distance are taken at once; the others within the culling distance go through Takes, which
// normalises each item's direction as the cone test has it.
void GatherVisible(const NatureLeafList& list, const NatureLeafPositions& positions, const Cone& cone,
                   Vel_List& result) {
    const int count = positions.Count();
    const float *xs = positions.X(), *ys = positions.Y(), *zs = positions.Z();
    const __m128 cx = _mm_set1_ps(cone.camera.x), cy = _mm_set1_ps(cone.camera.y), cz = _mm_set1_ps(cone.camera.z);
    const __m128 culling = _mm_set1_ps(cone.squaredCullingDistance), noCull = _mm_set1_ps(cone.squaredNoCullDistance);
    for (int i = 0; i < count; i += NatureLeafPositions::kLanes) {
        const __m128 dx = _mm_sub_ps(cx, _mm_loadu_ps(xs + i));
        const __m128 dy = _mm_sub_ps(cy, _mm_loadu_ps(ys + i));
        const __m128 dz = _mm_sub_ps(cz, _mm_loadu_ps(zs + i));
        const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        const __m128 inRange = _mm_cmpgt_ps(culling, s);
        const __m128 near = _mm_cmpgt_ps(noCull, s);
        int taken = _mm_movemask_ps(_mm_and_ps(inRange, near));
        int doubted = _mm_movemask_ps(_mm_andnot_ps(near, inRange));
        if (count - i < NatureLeafPositions::kLanes) {
            const int lanes = (1 << (count - i)) - 1;
            taken &= lanes;
            doubted &= lanes;
        }
        for (int lanes = taken | doubted; lanes; lanes &= lanes - 1) {
            const int lane = __builtin_ctz(static_cast<unsigned>(lanes));
            const int k = i + lane;
            if ((doubted >> lane & 1) && !cone.Takes(xs[k], ys[k], zs[k])) continue;
            if (void* item = list.GetItem(k)) result.AddItem(item);
        }
    }
}
#else
void GatherVisible(const NatureLeafList& list, const NatureLeafPositions& positions, const Cone& cone,
                   Vel_List& result) {
    const int count = positions.Count();
    for (int i = 0; i < count; ++i) {
        if (!cone.Takes(positions.X()[i], positions.Y()[i], positions.Z()[i])) continue;
        if (void* item = list.GetItem(i)) result.AddItem(item);
    }
}
#endif

// A leaf without positions of its own reads its records (the walk asked for their positions).
void GatherVisibleRecords(const NatureLeafList& list, const Cone& cone, Vel_List& result) {
    for (int i = 0; i < list.GetItemCount(); ++i) {
        auto* item = static_cast<NatureItemInfo*>(list.GetItem(i));
        if (item && cone.Takes(item->Matrix._41, item->Matrix._42, item->Matrix._43)) result.AddItem(item);
    }
}

// The child on the far side of the centre from the camera comes first (spatial/TreeWalk.h). A box
// at exactly the culling distance is still visited.
struct ConeQuery {
    const Cone& cone;
    Vel_List& result;

    bool Visits(const NatureTreeNode& node) const {
        const D3DXVECTOR3& c = cone.camera;
        return !(SquaredDistanceToBox(c.x, c.y, c.z, node.m_BoxMin, node.m_BoxMax) > cone.squaredCullingDistance);
    }
    bool HighFirst(const NatureTreeNode& node) const {
        const uint32_t axis = node.m_pLowChild ? node.m_pLowChild->m_ParentSplitAxis : 0;
        return AxisComponent(node.m_Centre, axis) > AxisComponent(cone.camera, axis);
    }
    void Test(const NatureTreeNode& leaf) const {
        if (const NatureLeafPositions* positions = leaf.LeafPositions()) {
            GatherVisible(*leaf.m_pLeafList, *positions, cone, result);
        } else {
            GatherVisibleRecords(*leaf.m_pLeafList, cone, result);
        }
    }
};

}  // namespace

void NatureTreeNode::GetVisibleItems(float angleThreshold, Vel_List* result, const D3DXVECTOR3* cameraPosition,
                                     float squaredCullingDistance, const D3DXVECTOR3* cameraDirection,
                                     float squaredNoCullDistance) const {
    if (!result || !cameraPosition || !cameraDirection) return;  // nowhere to put items, or no camera
    const Cone cone{*cameraPosition, *cameraDirection, angleThreshold, squaredCullingDistance, squaredNoCullDistance};
    nature_tree::Walk(*this, ConeQuery{cone, *result});
}
