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

// Where a cosine worked out in double precision lies farther than this from the threshold (times
// 1 plus the direction's summed magnitudes), the normalised float cosine lies on the same side:
// the float arithmetic of normalising and of the dot product is off by less than 10 units in the
// last place of 1 (6e-7) times the direction's magnitude, a sixteenth of the margin.
constexpr double kAngleMargin = 1e-5;
// Squared distances below this leave too few bits in the squares for that bound.
constexpr float kSmallestSquaredDistance = 1e-30f;

struct Cone {
    const D3DXVECTOR3& camera;
    const D3DXVECTOR3& direction;
    float angleThreshold;
    float squaredCullingDistance;
    float squaredNoCullDistance;
    double angleMargin;

    static Cone Make(const D3DXVECTOR3& camera, const D3DXVECTOR3& direction, float angleThreshold,
                     float squaredCullingDistance, float squaredNoCullDistance) {
        const double magnitude = std::fabs(static_cast<double>(direction.x)) +
                                 std::fabs(static_cast<double>(direction.y)) +
                                 std::fabs(static_cast<double>(direction.z));
        return Cone{camera,
                    direction,
                    angleThreshold,
                    squaredCullingDistance,
                    squaredNoCullDistance,
                    kAngleMargin * (1.0 + magnitude)};
    }

    // An item at (x, y, z) is taken within the culling distance when inside the cone (q is the
    // cosine between the view and the direction from the item to the camera) or within the
    // no-cull distance. At exactly the culling distance it is not taken.
    bool Takes(float x, float y, float z) const {
        const D3DXVECTOR3 v(camera.x - x, camera.y - y, camera.z - z);
        const float s = v.x * v.x + v.y * v.y + v.z * v.z;
        if (!(squaredCullingDistance > s)) return false;
        if (squaredNoCullDistance > s) return true;  // whatever the angle
        if (const int side = SideBeyondDoubt(v, s)) return side > 0;
        D3DXVECTOR3 n;
        D3DXVec3Normalize(&n, &v);
        const float q = n.x * direction.x + n.y * direction.y + n.z * direction.z;
        return angleThreshold > q;
    }

    // 1 when the normalised cosine q is surely below the threshold, -1 when surely not, 0 when it
    // takes the normalisation to tell (near the threshold, or a distance, direction or threshold
    // that is not finite or too small for the bound). Normalising costs a square root and three
    // divisions, which most of the items within the culling distance can do without.
    int SideBeyondDoubt(const D3DXVECTOR3& v, float s) const {
        if (!(s >= kSmallestSquaredDistance) || !std::isfinite(s)) return 0;
        const double dot = static_cast<double>(v.x) * static_cast<double>(direction.x) +
                           static_cast<double>(v.y) * static_cast<double>(direction.y) +
                           static_cast<double>(v.z) * static_cast<double>(direction.z);
        const double q = dot / std::sqrt(static_cast<double>(s));
        const double threshold = static_cast<double>(angleThreshold);
        if (q < threshold - angleMargin) return 1;
        if (q > threshold + angleMargin) return -1;
        return 0;
    }
};

// Positions from the leaf's own block: only the records taken are touched.
#if defined(VERDURE_HAS_SSE2)
// Four items at a time: the squared distances as Takes works them out, and cosines worked out in
// float without normalising. Where such a cosine lies beyond the margin from the threshold the
// normalised one lies on the same side (the two are less than 8 units in the last place of 1 times
// the direction's magnitude apart, and rounding the threshold's bounds to float adds less than
// one unit of the threshold, which only matters where the threshold is far beyond every cosine);
// the items left in doubt go through Takes. Lanes past the count are masked off.
void GatherVisible(const NatureLeafList& list, const NatureLeafPositions& positions, const Cone& cone,
                   Vel_List& result) {
    const int count = positions.Count();
    const float *xs = positions.X(), *ys = positions.Y(), *zs = positions.Z();
    const __m128 cx = _mm_set1_ps(cone.camera.x), cy = _mm_set1_ps(cone.camera.y), cz = _mm_set1_ps(cone.camera.z);
    const __m128 ux = _mm_set1_ps(cone.direction.x), uy = _mm_set1_ps(cone.direction.y),
                 uz = _mm_set1_ps(cone.direction.z);
    const __m128 culling = _mm_set1_ps(cone.squaredCullingDistance), noCull = _mm_set1_ps(cone.squaredNoCullDistance);
    const __m128 below = _mm_set1_ps(static_cast<float>(static_cast<double>(cone.angleThreshold) - cone.angleMargin));
    const __m128 above = _mm_set1_ps(static_cast<float>(static_cast<double>(cone.angleThreshold) + cone.angleMargin));
    const __m128 smallest = _mm_set1_ps(kSmallestSquaredDistance), largest = _mm_set1_ps(FLT_MAX);
    for (int i = 0; i < count; i += NatureLeafPositions::kLanes) {
        const __m128 dx = _mm_sub_ps(cx, _mm_loadu_ps(xs + i));
        const __m128 dy = _mm_sub_ps(cy, _mm_loadu_ps(ys + i));
        const __m128 dz = _mm_sub_ps(cz, _mm_loadu_ps(zs + i));
        const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, ux), _mm_mul_ps(dy, uy)), _mm_mul_ps(dz, uz));
        const __m128 q = _mm_div_ps(dot, _mm_sqrt_ps(s));
        const __m128 inRange = _mm_cmpgt_ps(culling, s);
        const __m128 near = _mm_cmpgt_ps(noCull, s);
        const __m128 bounded = _mm_and_ps(_mm_cmpge_ps(s, smallest), _mm_cmple_ps(s, largest));
        const __m128 surelyInside = _mm_and_ps(bounded, _mm_cmplt_ps(q, below));
        const __m128 surelyOutside = _mm_and_ps(bounded, _mm_cmpgt_ps(q, above));
        int taken = _mm_movemask_ps(_mm_and_ps(inRange, _mm_or_ps(near, surelyInside)));
        int doubted = _mm_movemask_ps(_mm_andnot_ps(_mm_or_ps(near, _mm_or_ps(surelyInside, surelyOutside)), inRange));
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
    const Cone cone =
        Cone::Make(*cameraPosition, *cameraDirection, angleThreshold, squaredCullingDistance, squaredNoCullDistance);
    nature_tree::Walk(*this, ConeQuery{cone, *result});
}
