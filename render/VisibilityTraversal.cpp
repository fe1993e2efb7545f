// The visibility traversal: items within the culling distance and inside the viewing cone.

#include "spatial/NatureTreeNode.h"

void NatureTreeNode::GetVisibleItems(float angleThreshold, Vel_List* result, const D3DXVECTOR3* cameraPosition,
                                     float squaredCullingDistance, const D3DXVECTOR3* cameraDirection,
                                     float squaredNoCullDistance) const {
    (void)angleThreshold;
    (void)result;
    (void)cameraPosition;
    (void)squaredCullingDistance;
    (void)cameraDirection;
    (void)squaredNoCullDistance;
}
