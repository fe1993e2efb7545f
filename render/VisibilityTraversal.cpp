// The visibility traversal: the items within the culling distance and inside the viewing cone
// (or within the no-cull distance), gathered from the KD-tree far side of each node first, in
// the walk of spatial/TreeWalk.h.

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
void GatherVisible(const NatureLeafList& list, const NatureLeafPositions& positions, const Cone& cone,
                   Vel_List& result) {
    const int count = positions.Count();
    for (int i = 0; i < count; ++i) {
        if (!cone.Takes(positions.X()[i], positions.Y()[i], positions.Z()[i])) continue;
        if (void* item = list.GetItem(i)) result.AddItem(item);
    }
}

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
