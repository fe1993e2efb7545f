// The visibility traversal: the items within the culling distance and inside the viewing cone
// (or within the no-cull distance), gathered from the KD-tree far side of each node first, in
// the walk of spatial/TreeWalk.h.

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
        D3DXVECTOR3 n;
        D3DXVec3Normalize(&n, &v);
        const float q = n.x * direction.x + n.y * direction.y + n.z * direction.z;
        return angleThreshold > q || squaredNoCullDistance > s;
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
    const Cone cone{*cameraPosition, *cameraDirection, angleThreshold, squaredCullingDistance, squaredNoCullDistance};
    nature_tree::Walk(*this, ConeQuery{cone, *result});
}
