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

// A leaf without positions of its own: its records lie wherever they were made, and asking for
// all their positions first lets the memory reads overlap instead of waiting for each record in
// turn (bench/README.md has the figure).
void PrefetchRecordPositions(const NatureLeafList& list) {
    const int count = list.GetItemCount();
    for (int i = 0; i < count; ++i) {
        if (const auto* item = static_cast<const NatureItemInfo*>(list.GetItem(i))) PrefetchForRead(&item->Matrix._41);
    }
}

// A leaf's position block: a few cache lines, asked for all at once.
void PrefetchBlock(const NatureLeafPositions& positions) {
    constexpr size_t kLine = 64;
    const auto* begin = reinterpret_cast<const char*>(&positions);
    const auto* end = reinterpret_cast<const char*>(positions.Z() + positions.Count());
    for (const char* line = begin; line < end; line += kLine) PrefetchForRead(line);
}

void Take(const NatureLeafList& list, int i, Vel_List& result) {
    // Only the build's and the insertion's entries are here, never null; a leaf made by hand may
    // hold nulls, which are passed over.
    if (void* item = list.GetItem(i)) result.AddItem(item);
}

// Items exactly on the sphere are not taken (the comparison is strict). The squared distance is
// summed x, y, z in that order, lane by lane as item by item, so that both give the same floats.
void GatherFromPositions(const NatureLeafList& list, const NatureLeafPositions& p, const Sphere& s, Vel_List& result) {
    const int count = p.Count();
    const float* xs = p.X();
    const float* ys = p.Y();
    const float* zs = p.Z();
    int i = 0;
#if defined(VERDURE_HAS_SSE2)
    const __m128 cx = _mm_set1_ps(s.x), cy = _mm_set1_ps(s.y), cz = _mm_set1_ps(s.z);
    const __m128 r2 = _mm_set1_ps(s.squaredRadius);
    // The runs are padded to whole lanes; lanes past the count are masked off.
    for (; i < count; i += NatureLeafPositions::kLanes) {
        const __m128 dx = _mm_sub_ps(cx, _mm_loadu_ps(xs + i));
        const __m128 dy = _mm_sub_ps(cy, _mm_loadu_ps(ys + i));
        const __m128 dz = _mm_sub_ps(cz, _mm_loadu_ps(zs + i));
        const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        int inside = _mm_movemask_ps(_mm_cmpgt_ps(r2, d));
        if (count - i < NatureLeafPositions::kLanes) inside &= (1 << (count - i)) - 1;
        for (; inside; inside &= inside - 1) Take(list, i + __builtin_ctz(static_cast<unsigned>(inside)), result);
    }
#else
    for (; i < count; ++i) {
        const float dx = s.x - xs[i];
        const float dy = s.y - ys[i];
        const float dz = s.z - zs[i];
        const float d = dx * dx + dy * dy + dz * dz;
        if (s.squaredRadius > d) Take(list, i, result);
    }
#endif
}

void GatherFromRecords(const NatureLeafList& list, const Sphere& s, Vel_List& result) {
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
// memory, each leaf's block or records cost a page-table walk apiece). Leaves are still tested
// in the order of the walk.
struct Gathering {
    const Sphere& sphere;
    Vel_List& result;
    const NatureTreeNode* pendingLeaf = nullptr;

    void Reach(const NatureTreeNode& leaf) {
        if (const NatureLeafPositions* positions = leaf.LeafPositions()) {
            PrefetchBlock(*positions);
        } else {
            PrefetchRecordPositions(*leaf.m_pLeafList);
        }
        Finish();
        pendingLeaf = &leaf;
    }
    void Finish() {
        if (!pendingLeaf) return;
        if (const NatureLeafPositions* positions = pendingLeaf->LeafPositions()) {
            GatherFromPositions(*pendingLeaf->m_pLeafList, *positions, sphere, result);
        } else {
            GatherFromRecords(*pendingLeaf->m_pLeafList, sphere, result);
        }
        pendingLeaf = nullptr;
    }
};

// Depth first: the node's leaf items, then its low subtree, then its high subtree. A box that just
// touches the sphere is still visited.
void Gather(const NatureTreeNode& node, Gathering& gathering) {
    if (SquaredDistanceToBox(gathering.sphere.x, gathering.sphere.y, gathering.sphere.z, node.m_BoxMin, node.m_BoxMax) >
        gathering.sphere.squaredRadius)
        return;
    if (node.m_bLeaf && node.m_pLeafList) gathering.Reach(node);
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
