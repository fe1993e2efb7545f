// The visibility traversal: the items within the culling distance and inside the viewing cone
// (or within the no-cull distance), gathered from the KD-tree far side of each node first.

#include "portable/Portability.h"
#include "spatial/BoxDistance.h"
#include "spatial/NatureTreeNode.h"

namespace {

float AxisComponent(const D3DXVECTOR3& v, uint32_t axis) { return axis == 1 ? v.y : axis == 2 ? v.z : v.x; }

}  // namespace

void NatureTreeNode::GetVisibleItems(float angleThreshold, Vel_List* result, const D3DXVECTOR3* cameraPosition,
                                     float squaredCullingDistance, const D3DXVECTOR3* cameraDirection,
                                     float squaredNoCullDistance) const {
    if (!result || !cameraPosition || !cameraDirection) return;  // nowhere to put items, or no camera
    const D3DXVECTOR3& c = *cameraPosition;

    // A box at exactly the culling distance is still visited.
    if (SquaredDistanceToBox(c.x, c.y, c.z, m_BoxMin, m_BoxMax) > squaredCullingDistance) return;

    if (m_bLeaf && m_pLeafList) {
        // The leaf's records lie far apart; asking for all their positions before testing any
        // lets the memory reads overlap instead of following each other.
        for (int i = 0; i < m_pLeafList->GetItemCount(); ++i) {
            if (const auto* item = static_cast<const NatureItemInfo*>(m_pLeafList->GetItem(i)))
                PrefetchForRead(&item->Matrix._41);
        }
        for (int i = 0; i < m_pLeafList->GetItemCount(); ++i) {
            const auto* item = static_cast<const NatureItemInfo*>(m_pLeafList->GetItem(i));
            if (!item) continue;
            const D3DXVECTOR3 v(c.x - item->Matrix._41, c.y - item->Matrix._42, c.z - item->Matrix._43);
            const float s = v.x * v.x + v.y * v.y + v.z * v.z;
            if (!(squaredCullingDistance > s)) continue;  // at exactly the culling distance: not taken
            D3DXVECTOR3 n;
            D3DXVec3Normalize(&n, &v);
            // q is the cosine between the view and the direction from the item to the camera.
            const float q = n.x * cameraDirection->x + n.y * cameraDirection->y + n.z * cameraDirection->z;
            if (angleThreshold > q || squaredNoCullDistance > s) result->AddItem(const_cast<NatureItemInfo*>(item));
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
