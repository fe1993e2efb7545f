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

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Vel_List.h"
#include "d3dx9math.h"
#include "portable/Portability.h"
#include "spatial/NatureTreeNode.h"

namespace nature_tree {

struct BuildEntry {
    float position[3];
    uint32_t index;  // into the scratch's source list
};

// How far a build fans out onto worker threads. A node of at least taskGrain entries builds its two
// children concurrently (the high child on a scratch of its own); a node of at least loopGrain
// entries runs its tight box and partition over chunks concurrently. Either way every node comes
// out as the one-thread build makes it: chunks are combined in list order, and the mean, whose
// float sum depends on its order, is always summed by one thread.
class StagedLeaves;

struct FanOut {
    size_t taskGrain = std::numeric_limits<size_t>::max();
    size_t loopGrain = std::numeric_limits<size_t>::max();
    // Where a build that fans out hands its leaves to the calling thread (BuildTree sets it).
    StagedLeaves* staged = nullptr;

    static FanOut OneThread() { return FanOut{}; }
    // What the generator's builds of count entries use: one thread for small builds and when the
    // calling task arena or the process (a global_control) allows only one.
    static FanOut For(size_t count);
    bool Fans() const { return taskGrain != OneThread().taskGrain || loopGrain != OneThread().loopGrain; }
};

// The threads work may fan out to: those of the calling task arena, and no more than the process
// allows (a host limits it with a global_control, as `verdurescaper --threads` does; the arena's
// own figure does not show that limit).
int AllowedThreads();

// A build's stack holds a node's entries, then its low and high lists above them, then those of
// its low child, and so on down: about three entries for each entry of the root.
constexpr size_t kStackPerEntry = 3;

// Frees the large regions builds keep for the next build (ReleaseKeptMemory's part of it).
void ReleaseKeptBuildRegions() noexcept;

// A growable stack of entries over one source array of NatureItemInfo pointers, the plug-in's own
// copy of a list's entries (worker threads never read a host list). It never throws: a failed
// growth is reported as false and leaves the stack as it was.
class BuildScratch {
public:
    explicit BuildScratch(NatureItemInfo* const* source, FanOut fanOut = FanOut::OneThread())
        : m_source(source), m_fanOut(fanOut) {}
    ~BuildScratch();
    BuildScratch(const BuildScratch&) = delete;
    BuildScratch& operator=(const BuildScratch&) = delete;

    // Makes room for extra more entries; false when the memory could not be had.
    bool Reserve(size_t extra) { return extra <= m_capacity - m_size || Enlarge(extra); }
    // Appends within reserved room (Reserve first).
    void PushReserved(const BuildEntry& entry) { m_entries[m_size++] = entry; }
    // The reserved room past the end, for writing entries in bulk; Grow then takes them in.
    BuildEntry* Room() { return m_entries + m_size; }
    void Grow(size_t count) { m_size += count; }
    size_t Size() const { return m_size; }
    void Truncate(size_t size) { m_size = size; }
    const BuildEntry& operator[](size_t i) const { return m_entries[i]; }
    const BuildEntry* Entries() const { return m_entries; }
    NatureItemInfo* Item(const BuildEntry& entry) const { return m_source[entry.index]; }
    NatureItemInfo* const* Source() const { return m_source; }
    const FanOut& Fan() const { return m_fanOut; }
    // Where this scratch's leaves, and those of the scratches made from it, are staged.
    void StageLeavesIn(StagedLeaves* staged) { m_fanOut.staged = staged; }
    // Set when memory ran out and an item could not enter a leaf built from this scratch.
    void NoteItemsLost() { m_itemsLost = true; }
    bool ItemsLost() const { return m_itemsLost; }

private:
    // Reserve when the room is too small: moves the entries into a larger block.
    bool Enlarge(size_t extra);

    NatureItemInfo* const* m_source;
    FanOut m_fanOut;
    BuildEntry* m_entries = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    size_t m_regionBytes = 0;  // the size of the mapped region the entries lie in, or 0 when allocated
    bool m_itemsLost = false;
};

// Two coordinates lie within the split tolerance of each other; compared in double precision
// (the floats widened) so that the result does not depend on float rounding of the tolerance.
inline bool WithinSplitTolerance(float a, float b) {
    const double da = static_cast<double>(a), db = static_cast<double>(b);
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

// A number for the calling thread, from 1 up (wrapping past 65535 to 1 again): the thread that
// builds a subtree allocates its nodes, lists and positions, and memory is freed fastest by the
// thread that allocated it.
uint16_t BuildingThread();

inline BuildEntry EntryOf(const NatureItemInfo& item, uint32_t index) {
    return BuildEntry{{item.Matrix._41, item.Matrix._42, item.Matrix._43}, index};
}

// NatureTreeNode::Build with a given fan-out (the tests compare fan-outs node for node).
bool BuildTree(NatureTreeNode& root, Vel_List* items, const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, int depth,
               const FanOut& fanOut);

// The tight box of a range of entries (TightBoundsOf from its first entry).
struct TightBounds {
    D3DXVECTOR3 min, max;
};

// Builds the subtree of a newly constructed node from the entries [begin, end) of the scratch.
// listCount is the length of the list that the entries stand for, null entries included (only a
// caller's own list can hold nulls; the entries never do). tight, when given, is the entries'
// tight box, already known to the caller. The scratch is left at its size on entry.
void BuildFromEntries(NatureTreeNode& node, BuildScratch& scratch, size_t begin, size_t end, int listCount,
                      const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, int depth,
                      const TightBounds* tight = nullptr);

// Pushes the low list, then the high list, of the entries [begin, end): an entry within the split
// tolerance of split goes into both, otherwise low when split is greater than its coordinate, else
// high. Without a split position (all positions coincide on the axis) every entry goes high.
// Order within each list is that of the range. False, with the scratch unchanged, when out of memory.
// A node that may build its children side by side passes highScratch, an empty scratch of its own
// that then takes the high list, as PartitionInChunks has it (*highEnd is then *lowEnd).
bool PartitionEntries(BuildScratch& scratch, size_t begin, size_t end, uint32_t axis, float split, bool hasSplit,
                      size_t* lowEnd, size_t* highEnd, BuildScratch* highScratch = nullptr);

// A partition of count entries that put every one of them on both sides separated nothing on
// that axis. The entries may still lie far apart on another axis, where the children's builds
// divide them; only when no plane can divide them at all would each insertion copy them all into
// both children again (see NoPlaneSeparates).
inline bool SeparatesNothing(size_t lowBegin, size_t lowEnd, size_t highEnd, size_t count) {
    return lowEnd - lowBegin == count && highEnd - lowEnd == count;
}

// A build partition (with a plane) that gave one side every entry. That side's child would be
// built from the same entries, find the same tight box and plane, and repeat this node at every
// level down to the depth limit, each level also copying the entries the other side took (the
// node counts this once made are in bench/README.md). It happens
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

// Where a split plane sends a coordinate: within the tolerance of the plane to both sides,
// otherwise low when the plane is greater, else high. The rule itself, not bounds of the tolerance
// band worked out in float: far from the origin split ± tolerance rounds to split in double
// precision, and a coordinate equal to split then fell below one bound and above the other. The
// two double bounds below are the very values WithinSplitTolerance computes for every coordinate.
// A NaN is neither within nor below: it goes high.
struct SplitBand {
    uint32_t axis;
    float split;

    struct Sides {
        bool low, high;
    };
    Sides Of(float p) const {
        const bool near = WithinSplitTolerance(p, split);
        const bool below = split > p;
        return Sides{near || below, near || !below};
    }
};

// SplitBand::Of without branches, for the passes over many entries (with items spread evenly every
// other guess of a branch would be wrong), and in float: the tolerance test compares the widened
// coordinate with split - tolerance and split + tolerance in double precision, and a float lies
// above a double exactly when it lies above the largest float not above that double (below one,
// exactly when below the smallest float not below it). A NaN fails every comparison either way.
class SplitSides {
public:
    explicit SplitSides(const SplitBand& band)
        : m_nearBelow(FloatAtOrBelow(static_cast<double>(band.split) - NatureTreeNode::kSplitTolerance)),
          m_nearAbove(FloatAtOrAbove(static_cast<double>(band.split) + NatureTreeNode::kSplitTolerance)),
          m_split(band.split),
          m_axis(band.axis) {}
    SplitBand::Sides Of(const BuildEntry& entry) const {
        const float p = entry.position[m_axis];
        const bool near = (p > m_nearBelow) & (m_nearAbove > p);
        const bool below = m_split > p;
        return SplitBand::Sides{static_cast<bool>(near | below), static_cast<bool>(near | !below)};
    }

private:
    static float FloatAtOrBelow(double d) {
        const float f = static_cast<float>(d);
        return static_cast<double>(f) > d ? Neighbour(f, -1) : f;
    }
    static float FloatAtOrAbove(double d) {
        const float f = static_cast<float>(d);
        return static_cast<double>(f) < d ? Neighbour(f, 1) : f;
    }
    // std::nextafter toward the infinity of the sign given, for a float that is not a NaN and not
    // already that infinity, without a call into the maths library at every node: the bits of
    // floats of one sign are in their order.
    static float Neighbour(float f, int sign) {
        if (f == 0.0f) return static_cast<float>(sign) * std::numeric_limits<float>::denorm_min();
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        bits = (f > 0.0f) == (sign > 0) ? bits + 1 : bits - 1;
        std::memcpy(&f, &bits, sizeof bits);
        return f;
    }

    float m_nearBelow, m_nearAbove;
    float m_split;
    uint32_t m_axis;
};

// Writes the lows of the n entries at in to low and the highs to high, each in the order of in;
// returns how many of each. Every entry is written to the next slot of both lists, and each count
// advances by whether it went there: no branch hangs on the side. The slot one past each list's
// end may therefore be overwritten (with an entry of the other list), so each list needs room for
// one more entry than it takes, or for n.
struct SideCounts {
    size_t lows, highs;
};
inline SideCounts PartitionSpan(const BuildEntry* in, size_t n, const SplitSides& band, BuildEntry* low,
                                BuildEntry* high) {
    size_t lows = 0, highs = 0;
    for (size_t i = 0; i < n; ++i) {
        const SplitBand::Sides sides = band.Of(in[i]);
        low[lows] = in[i];
        high[highs] = in[i];
        lows += sides.low;
        highs += sides.high;
    }
    return SideCounts{lows, highs};
}

// Widens the bounds lo and hi to take in low and high (a point's position for both), axis by axis
// with strict comparisons: of equal values the one held is kept, and a coordinate that is not a
// number is passed over.
inline void WidenBounds(float lo[3], float hi[3], const float low[3], const float high[3]) {
    for (int a = 0; a < 3; ++a) {
        if (lo[a] > low[a]) lo[a] = low[a];
        if (hi[a] < high[a]) hi[a] = high[a];
    }
}

// The bounds of the entries [from, to), starting from the entry at first (the range's first),
// with strict comparisons per axis: of equal values the earliest is kept, and a coordinate that is
// not a number is passed over unless the first entry has it (then it stays).
inline void TightBoundsOf(const BuildScratch& scratch, size_t first, size_t from, size_t to, float lo[3], float hi[3]) {
#if defined(VERDURE_HAS_SSE2)
    // minps(p, lo) is p < lo ? p : lo, the strict rule lane by lane; the fourth lane (the entry's
    // index) is carried along and dropped. The range is taken as four runs side by side, each
    // from the first entry, and the runs are combined in order, as TightBoundsInChunks combines
    // its chunks: the same bounds, without each comparison waiting for the one before it.
    const BuildEntry* entries = scratch.Entries();
    const __m128 start = _mm_loadu_ps(entries[first].position);
    const size_t quarter = (to - from) / 4;
    const BuildEntry* runs[4] = {entries + from, entries + from + quarter, entries + from + 2 * quarter,
                                 entries + from + 3 * quarter};
    __m128 runLows[4] = {start, start, start, start};
    __m128 runHighs[4] = {start, start, start, start};
    for (size_t i = 0; i < quarter; ++i) {
        for (int r = 0; r < 4; ++r) {
            const __m128 p = _mm_loadu_ps(runs[r][i].position);
            runLows[r] = _mm_min_ps(p, runLows[r]);
            runHighs[r] = _mm_max_ps(p, runHighs[r]);
        }
    }
    for (size_t i = from + 4 * quarter; i < to; ++i) {  // the last run's remaining entries
        const __m128 p = _mm_loadu_ps(entries[i].position);
        runLows[3] = _mm_min_ps(p, runLows[3]);
        runHighs[3] = _mm_max_ps(p, runHighs[3]);
    }
    __m128 l = runLows[0], h = runHighs[0];
    for (int r = 1; r < 4; ++r) {
        l = _mm_min_ps(runLows[r], l);
        h = _mm_max_ps(runHighs[r], h);
    }
    alignas(16) float ls[4], hs[4];
    _mm_store_ps(ls, l);
    _mm_store_ps(hs, h);
    for (int a = 0; a < 3; ++a) lo[a] = ls[a], hi[a] = hs[a];
#else
    const float* start = scratch[first].position;
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = start[a];
    for (size_t i = from; i < to; ++i) WidenBounds(lo, hi, scratch[i].position, scratch[i].position);
#endif
}

// Pushes an entry for every non-null item of the scratch's first count source entries, in order,
// within reserved room, over chunks on worker threads (the records' positions are read from
// wherever the records lie), and finds the tight box of the entries it pushed; false, with the box
// untouched, when it pushed none.
bool GatherInChunks(BuildScratch& scratch, size_t count, TightBounds* tight);

// The box of ItemPositionBounds over the plug-in's copy of a list's count entries.
bool ItemArrayBounds(NatureItemInfo* const* items, size_t count, D3DXVECTOR3* lo, D3DXVECTOR3* hi);

// A list's entries copied into memory of the plug-in's own, on the calling thread, for the worker
// threads to read. Empty (Items() null) when the memory could not be had.
class ItemArray {
public:
    explicit ItemArray(const Vel_List& list);
    ~ItemArray();
    ItemArray(const ItemArray&) = delete;
    ItemArray& operator=(const ItemArray&) = delete;
    NatureItemInfo* const* Items() const { return m_items; }
    size_t Count() const { return m_count; }
    bool Valid() const { return !m_failed; }

private:
    bool m_failed = false;
    NatureItemInfo** m_items = nullptr;
    size_t m_count = 0;
    size_t m_regionBytes = 0;  // of the mapped region the items lie in, or 0 when allocated
};

// The leaves of a build that fans out, waiting for their lists: worker threads stage a leaf's
// entries in memory of the plug-in's (MakeLeaf), and the calling thread, which alone may call
// the host, makes and fills the leaf's list while the build goes on.
class StagedLeaves {
public:
    StagedLeaves() = default;
    StagedLeaves(const StagedLeaves&) = delete;
    StagedLeaves& operator=(const StagedLeaves&) = delete;

    // Any thread: the node's leaf of these entries waits for its list. False, with nothing kept,
    // when no memory could be had.
    bool Stage(NatureTreeNode& node, NatureItemInfo* const* items, size_t count);
    // The calling thread: makes the lists of every leaf staged so far. False when memory ran out
    // for one (that node is then no leaf).
    bool FillStaged();

private:
    struct Leaf;
    std::atomic<Leaf*> m_waiting{nullptr};
};

// The same over chunks on worker threads (for ranges of at least the fan-out's loop grain).
void TightBoundsInChunks(const BuildScratch& scratch, size_t begin, size_t end, float lo[3], float hi[3]);

// Writes the lows, then the highs, of the entries [begin, end) into the scratch's reserved room
// (2 x count entries), over chunks on worker threads; each list in the order of the range. Given a
// highScratch (empty), the highs go there instead, reserved for the high child's build, when both
// lists are smaller than the range and neither is empty (highScratch->Size() then tells).
void PartitionInChunks(BuildScratch& scratch, size_t begin, size_t end, const SplitBand& band, size_t* lows,
                       size_t* highs, BuildScratch* highScratch);

struct ChildRanges {
    size_t lowBegin, lowEnd, highEnd;  // the low list is [lowBegin, lowEnd), the high [lowEnd, highEnd)
};
struct ChildBoxes {
    D3DXVECTOR3 lowMin, lowMax, highMin, highMax;
};

// Builds both children (the node has both) of a partitioned node, the high one on a worker thread
// from a copy of its entries. False, with nothing built, when that copy could not be had.
bool BuildChildrenConcurrently(NatureTreeNode& node, BuildScratch& scratch, const ChildRanges& ranges,
                               const ChildBoxes& boxes, int depth);

// The same with the high child's entries already in a scratch of its own, the low child's the
// entries [lowBegin, lowEnd) of scratch.
void BuildChildrenSideBySide(NatureTreeNode& node, BuildScratch& scratch, size_t lowBegin, size_t lowEnd,
                             BuildScratch& highScratch, const ChildBoxes& boxes, int depth);

// Creates the children that non-empty ranges need, each with its parent split axis. False when a
// child could not be made; then the node has no children.
bool CreateChildren(NatureTreeNode& node, bool needLow, bool needHigh, uint32_t axis);

// Makes the node a leaf of the entries [begin, end), appended to its leaf list (created if none).
// In a build that fans out the list is left to the calling thread (StagedLeaves), since this may
// run on a worker thread and the list is the host's.
void MakeLeaf(NatureTreeNode& node, BuildScratch& scratch, size_t begin, size_t end);

}  // namespace nature_tree
