// The visibility traversal: the items within the culling distance and inside the viewing cone
// (or within the no-cull distance), gathered from the KD-tree far side of each node first.

#include "portable/Portability.h"
#include "spatial/BoxDistance.h"
#include "spatial/NatureTreeNode.h"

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

// A leaf without positions of its own reads its records. They lie far apart; asking for all their
// positions before testing any lets the memory reads overlap instead of following each other.
void GatherVisibleRecords(const NatureLeafList& list, const Cone& cone, Vel_List& result) {
    for (int i = 0; i < list.GetItemCount(); ++i) {
        if (const auto* item = static_cast<const NatureItemInfo*>(list.GetItem(i))) PrefetchForRead(&item->Matrix._41);
    }
    for (int i = 0; i < list.GetItemCount(); ++i) {
        auto* item = static_cast<NatureItemInfo*>(list.GetItem(i));
        if (item && cone.Takes(item->Matrix._41, item->Matrix._42, item->Matrix._43)) result.AddItem(item);
    }
}

}  // namespace

void NatureTreeNode::GetVisibleItems(float angleThreshold, Vel_List* result, const D3DXVECTOR3* cameraPosition,
                                     float squaredCullingDistance, const D3DXVECTOR3* cameraDirection,
                                     float squaredNoCullDistance) const {
    if (!result || !cameraPosition || !cameraDirection) return;  // nowhere to put items, or no camera
    const D3DXVECTOR3& c = *cameraPosition;

    // A box at exactly the culling distance is still visited.
    if (SquaredDistanceToBox(c.x, c.y, c.z, m_BoxMin, m_BoxMax) > squaredCullingDistance) return;
    const Cone cone{c, *cameraDirection, angleThreshold, squaredCullingDistance, squaredNoCullDistance};

    if (m_bLeaf && m_pLeafList) {
        if (const NatureLeafPositions* positions = LeafPositions()) {
            GatherVisible(*m_pLeafList, *positions, cone, *result);
        } else {
            GatherVisibleRecords(*m_pLeafList, cone, *result);
        }
    }

    // The child on the far side of the centre from the camera comes first.
    const uint32_t axis = m_pLowChild ? m_pLowChild->m_ParentSplitAxis : 0;
    const bool highFirst = AxisComponent(m_Centre, axis) > AxisComponent(c, axis);
    const NatureTreeNode* first = highFirst ? m_pHighChild : m_pLowChild;
    const NatureTreeNode* second = highFirst ? m_pLowChild : m_pHighChild;
    if (first)
        first->GetVisibleItems(angleThreshold, result, cameraPosition, squaredCullingDistance, cameraDirection,
                               squaredNoCullDistance);
    if (second)
        second->GetVisibleItems(angleThreshold, result, cameraPosition, squaredCullingDistance, cameraDirection,
                                squaredNoCullDistance);
}
