// Incremental insertion of one item into a built KD-tree.

#include <new>

#include "spatial/NatureTreeNode.h"
#include "spatial/TreeBuildScratch.h"

namespace {

bool OutsideBox(const NatureTreeNode& node, const NatureItemInfo& item) {
    const D3DXMATRIX& m = item.Matrix;
    return node.m_BoxMin.x > m._41 || node.m_BoxMin.y > m._42 || node.m_BoxMin.z > m._43 || m._41 > node.m_BoxMax.x ||
           m._42 > node.m_BoxMax.y || m._43 > node.m_BoxMax.z;
}

// Turns a leaf into an interior node: its items, the new one included, are divided at the middle
// of the node's own box and the build takes over on each side. The node's box is never changed.
// The leaf list stays with the node, emptied. Out of memory, or when no plane could separate
// the items, the node stays a leaf of all.
void SplitLeaf(NatureTreeNode& node, int depth) {
    NatureLeafList& list = *node.m_pLeafList;
    const int count = list.GetItemCount();
    const nature_tree::ItemArray entries(list);
    if (!entries.Valid()) return;
    nature_tree::BuildScratch scratch(entries.Items());
    if (!scratch.Reserve(static_cast<size_t>(count))) return;
    // The positions the leaf took its items at, as the queries see them.
    if (const NatureLeafPositions* positions = node.LeafPositions()) {
        for (int i = 0; i < count; ++i) {
            if (list.GetItem(i))
                scratch.PushReserved(nature_tree::BuildEntry{{positions->X()[i], positions->Y()[i], positions->Z()[i]},
                                                             static_cast<uint32_t>(i)});
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const auto* item = static_cast<const NatureItemInfo*>(list.GetItem(i));
            if (item) scratch.PushReserved(nature_tree::EntryOf(*item, static_cast<uint32_t>(i)));
        }
    }

    const D3DXVECTOR3& lo = node.m_BoxMin;
    const D3DXVECTOR3& hi = node.m_BoxMax;
    const uint32_t axis = nature_tree::ChooseSplitAxis(hi.x - lo.x, hi.y - lo.y, hi.z - lo.z);
    const float low = nature_tree::Component(lo, axis);
    const float split = (nature_tree::Component(hi, axis) - low) * 0.5f + low;

    const size_t lowBegin = scratch.Size();
    size_t lowEnd = 0, highEnd = 0;
    if (!nature_tree::PartitionEntries(scratch, 0, lowBegin, axis, split, true, &lowEnd, &highEnd)) return;
    // Every entry near the plane and no plane of any axis able to divide them: splitting would
    // only copy them all into both children, at every insertion that reaches them.
    if (nature_tree::SeparatesNothing(lowBegin, lowEnd, highEnd, lowBegin) &&
        nature_tree::NoPlaneSeparates(scratch, 0, lowBegin)) {
        scratch.Truncate(lowBegin);
        return;
    }
    if (!nature_tree::CreateChildren(node, lowEnd > lowBegin, highEnd > lowEnd, axis)) return;
    node.m_bLeaf = false;

    D3DXVECTOR3 lowMax = hi;
    nature_tree::SetComponent(lowMax, axis, split);
    D3DXVECTOR3 highMin = lo;
    nature_tree::SetComponent(highMin, axis, split);
    if (node.m_pLowChild) {
        nature_tree::BuildFromEntries(*node.m_pLowChild, scratch, lowBegin, lowEnd, static_cast<int>(lowEnd - lowBegin),
                                      lo, lowMax, depth + 1);
    }
    if (node.m_pHighChild) {
        nature_tree::BuildFromEntries(*node.m_pHighChild, scratch, lowEnd, highEnd, static_cast<int>(highEnd - lowEnd),
                                      highMin, hi, depth + 1);
    }
    // Out of memory in a child: the node goes back to the leaf of all it was.
    if (scratch.ItemsLost()) {
        delete node.m_pLowChild;
        delete node.m_pHighChild;
        node.m_pLowChild = node.m_pHighChild = nullptr;
        node.m_bLeaf = true;
        return;
    }
    // The children's leaves were filled from this list's entries, so it is emptied only now.
    list.ReleaseItems();
    NatureLeafPositions::Destroy(node.m_pLeafPositions);
    node.m_pLeafPositions = nullptr;
}

}  // namespace

bool NatureTreeNode::InsertItem(NatureItemInfo* item, int depth) {
    if (!item || OutsideBox(*this, *item)) return false;

    if (!m_bLeaf) {
        // Both children are offered the item: on the face they share it belongs to both.
        const bool low = m_pLowChild && m_pLowChild->InsertItem(item, depth + 1);
        const bool high = m_pHighChild && m_pHighChild->InsertItem(item, depth + 1);
        return low || high;
    }

    if (!m_pLeafList) m_pLeafList = new (std::nothrow) NatureLeafList();
    if (!m_pLeafList) return false;
    // Positions that stand for the whole list follow it (an empty leaf starts them); a leaf
    // without them goes on reading its records.
    if (!m_pLeafPositions && m_pLeafList->GetItemCount() == 0) m_pLeafPositions = NatureLeafPositions::Create(1);
    const bool positionsFollow = LeafPositions() != nullptr;
    if (m_pLeafList->AddItem(item) < 0) return false;
    if (positionsFollow)
        NatureLeafPositions::Append(&m_pLeafPositions, item->Matrix._41, item->Matrix._42, item->Matrix._43);
    if (depth > kMaxInsertSplitDepth) return true;  // deep leaves only grow
    SplitLeaf(*this, depth);
    return true;
}
