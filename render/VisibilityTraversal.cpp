// The visibility traversal: the items within the culling distance and inside the viewing cone
// (or within the no-cull distance), gathered from the KD-tree far side of each node first.

#include "portable/Portability.h"
#include "spatial/BoxDistance.h"
#include "spatial/NatureTreeNode.h"

namespace {

void PrefetchNode(const NatureTreeNode* node) {
    if (!node) return;
    PrefetchForRead(node);
    PrefetchForRead(reinterpret_cast<const char*>(node) + sizeof(NatureTreeNode) - 1);
}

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

// A leaf's position block: a few cache lines, asked for all at once.
void PrefetchBlock(const NatureLeafPositions& positions) {
    constexpr size_t kLine = 64;
    const auto* begin = reinterpret_cast<const char*>(&positions);
    const auto* end = reinterpret_cast<const char*>(positions.Z() + positions.Count());
    for (const char* line = begin; line < end; line += kLine) PrefetchForRead(line);
}

struct Walk {
    const Cone& cone;
    Vel_List& result;
    const NatureTreeNode* older = nullptr;
    const NatureTreeNode* newer = nullptr;

    void Reach(const NatureTreeNode& leaf) {
        PrefetchForRead(leaf.m_pLeafList);
        if (leaf.m_pLeafPositions) PrefetchForRead(leaf.m_pLeafPositions);
        if (newer) {
            if (const NatureLeafPositions* positions = newer->LeafPositions()) PrefetchBlock(*positions);
        }
        if (older) Test(*older);
        older = newer;
        newer = &leaf;
    }
    void Finish() {
        if (older) Test(*older);
        if (newer) Test(*newer);
        older = newer = nullptr;
    }
    void Test(const NatureTreeNode& leaf) {
        if (const NatureLeafPositions* positions = leaf.LeafPositions()) {
            GatherVisible(*leaf.m_pLeafList, *positions, cone, result);
        } else {
            GatherVisibleRecords(*leaf.m_pLeafList, cone, result);
        }
    }
};

void Visit(const NatureTreeNode& node, Walk& walk) {
    const D3DXVECTOR3& c = walk.cone.camera;
    // A box at exactly the culling distance is still visited.
    if (SquaredDistanceToBox(c.x, c.y, c.z, node.m_BoxMin, node.m_BoxMax) > walk.cone.squaredCullingDistance) return;
    PrefetchNode(node.m_pLowChild);
    PrefetchNode(node.m_pHighChild);
    if (node.m_bLeaf && node.m_pLeafList) walk.Reach(node);

    // The child on the far side of the centre from the camera comes first.
    const uint32_t axis = node.m_pLowChild ? node.m_pLowChild->m_ParentSplitAxis : 0;
    const bool highFirst = AxisComponent(node.m_Centre, axis) > AxisComponent(c, axis);
    const NatureTreeNode* first = highFirst ? node.m_pHighChild : node.m_pLowChild;
    const NatureTreeNode* second = highFirst ? node.m_pLowChild : node.m_pHighChild;
    if (first) Visit(*first, walk);
    if (second) Visit(*second, walk);
}

}  // namespace

void NatureTreeNode::GetVisibleItems(float angleThreshold, Vel_List* result, const D3DXVECTOR3* cameraPosition,
                                     float squaredCullingDistance, const D3DXVECTOR3* cameraDirection,
                                     float squaredNoCullDistance) const {
    if (!result || !cameraPosition || !cameraDirection) return;  // nowhere to put items, or no camera
    const Cone cone{*cameraPosition, *cameraDirection, angleThreshold, squaredCullingDistance, squaredNoCullDistance};
    Walk walk{cone, *result};
    Visit(*this, walk);
    walk.Finish();
}
