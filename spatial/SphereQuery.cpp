// The sphere query over the KD-tree, and the generator's entry to it.

#include "generator/NatureGenerator.h"
#include "portable/Portability.h"
#include "spatial/BoxDistance.h"
#include "spatial/NatureTreeNode.h"
#include "spatial/TreeWalk.h"

namespace {

struct Sphere {
    float x, y, z;
    float squaredRadius;
};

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

// Depth first: a node's leaf items, then its low subtree, then its high subtree (spatial/TreeWalk.h).
// A box that just touches the sphere is still visited.
struct SphereQuery {
    const Sphere& sphere;
    Vel_List& result;

    bool Visits(const NatureTreeNode& node) const {
        return !(SquaredDistanceToBox(sphere.x, sphere.y, sphere.z, node.m_BoxMin, node.m_BoxMax) >
                 sphere.squaredRadius);
    }
    bool HighFirst(const NatureTreeNode&) const { return false; }
    void Test(const NatureTreeNode& leaf) const {
        if (const NatureLeafPositions* positions = leaf.LeafPositions()) {
            GatherFromPositions(*leaf.m_pLeafList, *positions, sphere, result);
        } else {
            GatherFromRecords(*leaf.m_pLeafList, sphere, result);
        }
    }
};

}  // namespace

void NatureTreeNode::GetItemsInSphere(Vel_List* result, const D3DXVECTOR3* centre, float squaredRadius,
                                      const D3DXVECTOR3* direction) const {
    (void)direction;  // handed down by callers of the same shape as the visibility traversal; unused
    if (!result || !centre) return;
    const Sphere sphere{centre->x, centre->y, centre->z, squaredRadius};
    nature_tree::Walk(*this, SphereQuery{sphere, *result});
}

void Obn_DX8_NatureGenerator::GetNatureItemsInSphere(Vel_List* result, D3DXVECTOR3* centre, float squaredRadius,
                                                     D3DXVECTOR3* direction) {
    if (!m_pKDTreeRoot || !result || !centre) return;
    m_pKDTreeRoot->GetItemsInSphere(result, centre, squaredRadius, direction);
}
