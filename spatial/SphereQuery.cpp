// The sphere query over the KD-tree, and the generator's entry to it.

#include "generator/NatureGenerator.h"
#include "portable/Portability.h"
#include "spatial/BoxDistance.h"
#include "spatial/NatureTreeNode.h"

namespace {

struct Sphere {
    float x, y, z;
    float squaredRadius;
};

// The records of a leaf lie wherever they were made; asking for all their positions first lets
// the memory reads overlap instead of waiting for each record in turn (twice as fast for leaves
// of 30 items).
void PrefetchPositions(const NatureLeafList& list) {
    const int count = list.GetItemCount();
    for (int i = 0; i < count; ++i) {
        if (const auto* item = static_cast<const NatureItemInfo*>(list.GetItem(i)))
            PrefetchForRead(&item->Matrix._41);
    }
}

// Items exactly on the sphere are not taken (the comparison is strict).
void GatherLeaf(const NatureLeafList& list, const Sphere& s, Vel_List& result) {
    const int count = list.GetItemCount();
    for (int i = 0; i < count; ++i) {
        auto* item = static_cast<NatureItemInfo*>(list.GetItem(i));
        if (!item) continue;
        const float dx = s.x - item->Matrix._41;
        const float dy = s.y - item->Matrix._42;
        const float dz = s.z - item->Matrix._43;
        const float d = dx * dx + dy * dy + dz * dz;
        if (s.squaredRadius > d) result.AddItem(item);
    }
}

// A leaf's items are tested only when the walk has reached the next leaf and asked for its
// positions, so that the reads of one leaf overlap the tests of the one before (far apart in
// memory, each leaf's records cost a page-table walk apiece). Leaves are still tested in the
// order of the walk.
struct Gathering {
    const Sphere& sphere;
    Vel_List& result;
    const NatureLeafList* pendingLeaf = nullptr;

    void Reach(const NatureLeafList& list) {
        PrefetchPositions(list);
        Finish();
        pendingLeaf = &list;
    }
    void Finish() {
        if (pendingLeaf) GatherLeaf(*pendingLeaf, sphere, result);
        pendingLeaf = nullptr;
    }
};

// Depth first: the node's leaf items, then its low subtree, then its high subtree. A box that just
// touches the sphere is still visited.
void Gather(const NatureTreeNode& node, Gathering& gathering) {
    if (SquaredDistanceToBox(gathering.sphere.x, gathering.sphere.y, gathering.sphere.z, node.m_BoxMin, node.m_BoxMax) >
        gathering.sphere.squaredRadius)
        return;
    if (node.m_bLeaf && node.m_pLeafList) gathering.Reach(*node.m_pLeafList);
    if (node.m_pLowChild) Gather(*node.m_pLowChild, gathering);
    if (node.m_pHighChild) Gather(*node.m_pHighChild, gathering);
}

}  // namespace

void NatureTreeNode::GetItemsInSphere(Vel_List* result, const D3DXVECTOR3* centre, float squaredRadius,
                                      const D3DXVECTOR3* direction) const {
    (void)direction;  // handed down by callers of the same shape as the visibility traversal; unused
    if (!result || !centre) return;
    const Sphere sphere{centre->x, centre->y, centre->z, squaredRadius};
    Gathering gathering{sphere, *result};
    Gather(*this, gathering);
    gathering.Finish();
}

void Obn_DX8_NatureGenerator::GetNatureItemsInSphere(Vel_List* result, D3DXVECTOR3* centre, float squaredRadius,
                                                     D3DXVECTOR3* direction) {
    if (!m_pKDTreeRoot || !result || !centre) return;
    m_pKDTreeRoot->GetItemsInSphere(result, centre, squaredRadius, direction);
}
