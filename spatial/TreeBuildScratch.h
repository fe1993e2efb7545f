// Internal to spatial/: the working memory of a KD-tree build and the rules that the build and the
// insertion share (split tolerance, split axis, coincidence).
//
// A build reads each item's position from its record once, into a scratch stack of entries that
// hold the position beside the item's index in the list it came from. Every later pass (tight box,
// mean, partition) then runs over contiguous memory instead of over scattered records. A node
// pushes its low and high lists onto the stack, its children are built from those ranges, and the
// stack is cut back to where the node's lists began: one buffer serves the whole build, and no
// node allocates a temporary list of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Vel_List.h"
#include "d3dx9math.h"
#include "spatial/NatureTreeNode.h"

namespace nature_tree {

struct BuildEntry {
    float position[3];
    uint32_t index;  // into the scratch's source list
};

// A growable stack of entries over one source list of NatureItemInfo pointers. It never throws:
// a failed growth is reported as false and leaves the stack as it was.
class BuildScratch {
public:
    explicit BuildScratch(const Vel_List* source) : m_source(source) {}
    ~BuildScratch();
    BuildScratch(const BuildScratch&) = delete;
    BuildScratch& operator=(const BuildScratch&) = delete;

    // Makes room for extra more entries; false when the memory could not be had.
    bool Reserve(size_t extra);
    // Appends within reserved room (Reserve first).
    void PushReserved(const BuildEntry& entry) { m_entries[m_size++] = entry; }
    // The reserved room past the end, for writing entries in bulk; Grow then takes them in.
    BuildEntry* Room() { return m_entries + m_size; }
    void Grow(size_t count) { m_size += count; }
    size_t Size() const { return m_size; }
    void Truncate(size_t size) { m_size = size; }
    const BuildEntry& operator[](size_t i) const { return m_entries[i]; }
    NatureItemInfo* Item(const BuildEntry& entry) const {
        return static_cast<NatureItemInfo*>(m_source->GetItem(static_cast<int>(entry.index)));
    }

private:
    const Vel_List* m_source;
    BuildEntry* m_entries = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Two coordinates lie within the split tolerance of each other; compared in double precision
// (the floats widened) so that the result does not depend on float rounding of the tolerance.
inline bool WithinSplitTolerance(float a, float b) {
    const double da = a, db = b;
    return da > db - NatureTreeNode::kSplitTolerance && db + NatureTreeNode::kSplitTolerance > da;
}

// The axis of the largest extent; ties go to the later axis (x = y > z gives y, all equal give z).
inline uint32_t ChooseSplitAxis(float ex, float ey, float ez) {
    if (ex > ey) return ex > ez ? 0u : 2u;
    return ey > ez ? 1u : 2u;
}

inline float Component(const D3DXVECTOR3& v, uint32_t axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
inline void SetComponent(D3DXVECTOR3& v, uint32_t axis, float value) {
    if (axis == 0) {
        v.x = value;
    } else if (axis == 1) {
        v.y = value;
    } else {
        v.z = value;
    }
}

inline BuildEntry EntryOf(const NatureItemInfo& item, uint32_t index) {
    return BuildEntry{{item.Matrix._41, item.Matrix._42, item.Matrix._43}, index};
}

// Builds the subtree of a newly constructed node from the entries [begin, end) of the scratch.
// listCount is the length of the list that the entries stand for, null entries included (only a
// caller's own list can hold nulls; the entries never do). The scratch is left at its size on entry.
void BuildFromEntries(NatureTreeNode& node, BuildScratch& scratch, size_t begin, size_t end, int listCount,
                      const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, int depth);

// Pushes the low list, then the high list, of the entries [begin, end): an entry within the split
// tolerance of split goes into both, otherwise low when split is greater than its coordinate, else
// high. Without a split position (all positions coincide on the axis) every entry goes high.
// Order within each list is that of the range. False, with the scratch unchanged, when out of memory.
bool PartitionEntries(BuildScratch& scratch, size_t begin, size_t end, uint32_t axis, float split, bool hasSplit,
                      size_t* lowEnd, size_t* highEnd);

// A partition of count entries that put every one of them on both sides separated nothing on
// that axis. The entries may still lie far apart on another axis, where the children's builds
// divide them; only when no plane can divide them at all would each insertion copy them all into
// both children again (see NoPlaneSeparates).
inline bool SeparatesNothing(size_t lowBegin, size_t lowEnd, size_t highEnd, size_t count) {
    return lowEnd - lowBegin == count && highEnd - lowEnd == count;
}

// A build partition (with a plane) that gave one side every entry. That side's child would be
// built from the same entries, find the same tight box and plane, and repeat this node at every
// level down to the depth limit, each level also copying the entries the other side took: a
// cluster of ten items within two tolerances made 3881 nodes, of a few dozen 32767. It happens
// only when the entries lie within a few tolerances of each other (or on adjacent floats), where
// no plane of the rule can divide them, so such a node keeps its entries as one leaf instead.
// Putting every entry on both sides is the case of this where neither side is smaller.
inline bool OneSideTakesAll(size_t lowBegin, size_t lowEnd, size_t highEnd, size_t count) {
    return lowEnd - lowBegin == count || highEnd - lowEnd == count;
}

// The entries [begin, end) are ones that the build would keep together in one leaf: its own plane
// over their tight box leaves one side every entry, or there is no plane (all at one position, or
// positions at infinity). They then lie within a few tolerances of each other on every axis. Out of
// memory counts as inseparable. The scratch is left at its size on entry.
bool NoPlaneSeparates(BuildScratch& scratch, size_t begin, size_t end);

// Creates the children that non-empty ranges need, each with its parent split axis. False when a
// child could not be made; then the node has no children.
bool CreateChildren(NatureTreeNode& node, bool needLow, bool needHigh, uint32_t axis);

// Makes the node a leaf of the entries [begin, end), appended to its leaf list (created if none).
void MakeLeaf(NatureTreeNode& node, const BuildScratch& scratch, size_t begin, size_t end);

}  // namespace nature_tree
