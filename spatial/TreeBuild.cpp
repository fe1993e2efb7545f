// The recursive KD-tree build with the mean-shifted split.
//
// Sections: scratch stack; shared helpers (leaf, children, partition); the split of one node; the
// recursion; the entry point NatureTreeNode::Build. Large nodes fan out to worker threads
// (TreeBuildFanOut.cpp) with the same result.

#include <oneapi/tbb/scalable_allocator.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "module/HostExtras.h"
#include "portable/Portability.h"
#include "spatial/ItemBounds.h"
#include "spatial/NatureTreeNode.h"
#include "spatial/TreeBuildScratch.h"
#include "spatial/TreeMemory.h"

namespace nature_tree {

// ---- scratch stack ------------------------------------------------------------------------------

// A small scratch comes from the task library's allocator: a build's worker threads each take
// stacks of megabytes, which the system's allocator maps and unmaps one by one (each unmapping
// stops every thread of the process for its TLB); this one keeps them for the next build. A large
// one (the whole build's stack of tens of megabytes, which no allocator keeps) is a region mapped
// with huge pages asked for. A few such regions are kept from one build for the next, their
// contents discarded: the system may take their pages back whenever it runs short, and until it
// does the next build writes into them without having them faulted in and cleared again (at a
// million items that clearing was a sixth of the build's work).
namespace {

constexpr size_t kLargeScratchBytes = size_t{8} << 20;
constexpr size_t kHugePage = kHugePageBytes;

class KeptRegions {
public:
    ~KeptRegions() {
        for (Region& r : m_regions) {
            if (r.start) FreeLargeRegion(r.start, r.bytes, kHugePage);
        }
    }

    // Frees every region kept.
    void ReleaseAll() {
        Region all[kKept];
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 0; i < kKept; ++i) {
                all[i] = m_regions[i];
                m_regions[i] = Region{};
            }
        }
        for (Region& r : all) {
            if (r.start) FreeLargeRegion(r.start, r.bytes, kHugePage);
        }
    }

    size_t Bytes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t bytes = 0;
        for (const Region& r : m_regions) bytes += r.start ? r.bytes : 0;
        return bytes;
    }

    // A kept region of at least bytes (and not twice as many), or null.
    void* Take(size_t bytes, size_t* taken) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Region* best = nullptr;
        for (Region& r : m_regions) {
            if (r.start && r.bytes >= bytes && r.bytes / 2 <= bytes && (!best || r.bytes < best->bytes)) best = &r;
        }
        if (!best) return nullptr;
        void* start = best->start;
        *taken = best->bytes;
        *best = Region{};
        return start;
    }

    // Keeps the region for a later build, in place of the one kept longest when all are taken.
    void Give(void* start, size_t bytes) {
        DiscardLargeRegionContents(start, bytes);
        Region given{start, bytes, 0};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            given.stamp = ++m_stamp;
            Region* oldest = &m_regions[0];
            for (Region& r : m_regions) {
                if (!r.start || r.stamp < oldest->stamp) oldest = &r;
                if (!r.start) break;
            }
            std::swap(given, *oldest);
        }
        if (given.start) FreeLargeRegion(given.start, given.bytes, kHugePage);
    }

private:
    struct Region {
        void* start = nullptr;
        size_t bytes = 0;
        uint64_t stamp = 0;  // when it was kept
    };
    // The root's stack and the high children's of the first levels of one build.
    static constexpr size_t kKept = 8;

    std::mutex m_mutex;
    Region m_regions[kKept];
    uint64_t m_stamp = 0;
};

KeptRegions& Kept() {
    static KeptRegions regions;
    return regions;
}

// A region mapped afresh is made an eighth larger than asked (when it can be had): a forest that
// grows a brush stroke at a time then builds into the same kept region for several rebuilds,
// instead of having a new one faulted in and cleared every few strokes (bench/README.md gives
// what that cost).
void* TakeLargeRegion(size_t bytes, size_t* taken) {
    if (void* kept = Kept().Take(bytes, taken)) return kept;
    const size_t roomy = (bytes + bytes / 8 + kHugePage - 1) / kHugePage * kHugePage;
    if (void* region = AllocateLargeRegion(roomy, kHugePage)) {
        *taken = roomy;
        return region;
    }
    *taken = bytes;
    return AllocateLargeRegion(bytes, kHugePage);
}

void ReleaseEntries(BuildEntry* entries, size_t regionBytes) {
    if (regionBytes) {
        Kept().Give(entries, regionBytes);
    } else {
        scalable_free(entries);
    }
}

}  // namespace

void ReleaseKeptBuildRegions() noexcept { Kept().ReleaseAll(); }
size_t KeptMemoryBytes() noexcept { return Kept().Bytes(); }

BuildScratch::~BuildScratch() {
    if (m_entries) ReleaseEntries(m_entries, m_regionBytes);
}

bool BuildScratch::Enlarge(size_t extra) {
    constexpr size_t kMaxEntries = std::numeric_limits<size_t>::max() / (2 * sizeof(BuildEntry)) - kHugePage;
    if (extra > kMaxEntries - m_size) return false;
    const size_t needed = m_size + extra;
    if (needed * sizeof(BuildEntry) >= kLargeScratchBytes) {
        const size_t capacity = needed > m_capacity * 2 ? needed : m_capacity * 2;
        size_t bytes = (capacity * sizeof(BuildEntry) + kHugePage - 1) / kHugePage * kHugePage;
        void* region = TakeLargeRegion(bytes, &bytes);
        if (!region) return false;
        if (m_size) std::memcpy(region, m_entries, m_size * sizeof(BuildEntry));
        ReleaseEntries(m_entries, m_regionBytes);
        m_entries = static_cast<BuildEntry*>(region);
        m_regionBytes = bytes;
        m_capacity = bytes / sizeof(BuildEntry);
        return true;
    }
    size_t capacity = m_capacity < 64 ? 64 : m_capacity;
    while (capacity < needed) capacity *= 2;
    void* grown = scalable_realloc(m_entries, capacity * sizeof(BuildEntry));
    if (!grown) return false;
    m_entries = static_cast<BuildEntry*>(grown);
    m_capacity = capacity;
    return true;
}

// ---- shared helpers -----------------------------------------------------------------------------

struct StagedLeaves::Leaf {
    NatureTreeNode* node;
    Leaf* next;
    size_t count;
    NatureItemInfo** Items() { return reinterpret_cast<NatureItemInfo**>(this + 1); }
};

bool StagedLeaves::Stage(NatureTreeNode& node, NatureItemInfo* const* items, size_t count) {
    void* memory = AllocateTreeMemory(sizeof(Leaf) + sizeof(NatureItemInfo*) * count);
    if (!memory) return false;
    Leaf* leaf = new (memory) Leaf{&node, nullptr, count};
    std::memcpy(static_cast<void*>(leaf->Items()), items, sizeof(NatureItemInfo*) * count);
    leaf->next = m_waiting.load(std::memory_order_relaxed);
    while (!m_waiting.compare_exchange_weak(leaf->next, leaf, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return true;
}

bool StagedLeaves::FillStaged() {
    bool filled = true;
    for (Leaf* leaf = m_waiting.exchange(nullptr, std::memory_order_acquire); leaf;) {
        NatureTreeNode& node = *leaf->node;
        node.m_pLeafList = new (std::nothrow) NatureLeafList();
        const bool made = node.m_pLeafList &&
                          host_extras::AppendItems(*node.m_pLeafList, reinterpret_cast<void* const*>(leaf->Items()),
                                                   static_cast<int>(leaf->count));
        if (!made) {
            // The node stays an empty interior node: readers only look into a leaf's list.
            delete node.m_pLeafList;
            node.m_pLeafList = nullptr;
            NatureLeafPositions::Destroy(node.m_pLeafPositions);
            node.m_pLeafPositions = nullptr;
            node.m_bLeaf = false;
            filled = false;
        }
        Leaf* next = leaf->next;
        FreeTreeMemory(leaf);
        leaf = next;
    }
    return filled;
}

namespace {

// A leaf of a build that fans out, where this may be a worker thread: the positions are made
// here, the entries staged for the calling thread to make the list.
void StageLeaf(NatureTreeNode& node, BuildScratch& scratch, size_t begin, size_t end) {
    const int count = static_cast<int>(end - begin);
    NatureLeafPositions* positions = NatureLeafPositions::Create(count);
    constexpr size_t kBatch = 256;
    NatureItemInfo* items[kBatch];
    bool staged = positions != nullptr;
    // The staged entries go in batches of kBatch; a leaf of more (a deep leaf of many coincident
    // items) is staged whole from a copy.
    NatureItemInfo** all =
        end - begin <= kBatch
            ? items
            : static_cast<NatureItemInfo**>(AllocateTreeMemory(sizeof(NatureItemInfo*) * (end - begin)));
    staged = staged && all;
    if (staged) {
        for (size_t k = begin; k < end; ++k) {
            all[k - begin] = scratch.Item(scratch[k]);
            const float* p = scratch[k].position;
            positions->AppendWithinRoom(p[0], p[1], p[2]);
        }
        // The node is whole before it is staged: from then on the calling thread owns its leaf.
        node.m_pLeafPositions = positions;
        node.m_bLeaf = true;
        staged = scratch.Fan().staged->Stage(node, all, end - begin);
        if (!staged) {
            node.m_pLeafPositions = nullptr;
            node.m_bLeaf = false;
        }
    }
    if (all != items) FreeTreeMemory(all);
    // Without them the node stays an empty interior node: readers only look into a leaf's list.
    if (!staged) {
        NatureLeafPositions::Destroy(positions);
        if (end > begin) scratch.NoteItemsLost();
    }
}

// Appends a position of an entry the leaf's list took; without positions the leaf reads records.
void AppendPosition(NatureTreeNode& node, const float* p) {
    if (node.m_pLeafPositions && node.m_pLeafPositions->Room() > 0) {
        node.m_pLeafPositions->AppendWithinRoom(p[0], p[1], p[2]);
    } else {
        NatureLeafPositions::Append(&node.m_pLeafPositions, p[0], p[1], p[2]);
    }
}

}  // namespace

void MakeLeaf(NatureTreeNode& node, BuildScratch& scratch, size_t begin, size_t end) {
    if (scratch.Fan().staged && !node.m_pLeafList && !node.m_pLeafPositions) {
        StageLeaf(node, scratch, begin, end);
        return;
    }
    if (!node.m_pLeafList) node.m_pLeafList = new (std::nothrow) NatureLeafList();
    // Without a list the node stays an empty interior node: readers only look into a leaf's list.
    if (!node.m_pLeafList) {
        if (end > begin) scratch.NoteItemsLost();
        return;
    }
    const int count = node.m_pLeafList->GetItemCount() + static_cast<int>(end - begin);
    // One allocation for the list where the host offers it (it would otherwise double its way
    // up); AddItem still tries entry by entry.
    host_extras::ReserveList(*node.m_pLeafList, count);
    if (!node.m_pLeafPositions) node.m_pLeafPositions = NatureLeafPositions::Create(count);
    // The entries' items lie anywhere in the source: their pointers are read a batch at a time
    // before any is added, so that the reads wait for memory side by side, not one by one.
    constexpr size_t kBatch = 32;
    NatureItemInfo* items[kBatch];
    for (size_t from = begin; from < end; from += kBatch) {
        const size_t n = end - from < kBatch ? end - from : kBatch;
        for (size_t k = 0; k < n; ++k) items[k] = scratch.Item(scratch[from + k]);
        // The whole batch in one call where it can be had; else entry by entry, keeping those the
        // list takes.
        if (host_extras::AppendItems(*node.m_pLeafList, reinterpret_cast<void* const*>(items), static_cast<int>(n))) {
            for (size_t k = 0; k < n; ++k) AppendPosition(node, scratch[from + k].position);
            continue;
        }
        for (size_t k = 0; k < n; ++k) {
            if (node.m_pLeafList->AddItem(items[k]) < 0) {
                scratch.NoteItemsLost();
                continue;
            }
            AppendPosition(node, scratch[from + k].position);
        }
    }
    node.m_bLeaf = true;
}

bool CreateChildren(NatureTreeNode& node, bool needLow, bool needHigh, uint32_t axis) {
    NatureTreeNode* low = needLow ? new (std::nothrow) NatureTreeNode() : nullptr;
    NatureTreeNode* high = needHigh ? new (std::nothrow) NatureTreeNode() : nullptr;
    if ((needLow && !low) || (needHigh && !high)) {
        delete low;
        delete high;
        return false;
    }
    if (low) low->m_ParentSplitAxis = axis;
    if (high) high->m_ParentSplitAxis = axis;
    node.m_pLowChild = low;
    node.m_pHighChild = high;
    return true;
}

bool PartitionEntries(BuildScratch& scratch, size_t begin, size_t end, uint32_t axis, float split, bool hasSplit,
                      size_t* lowEnd, size_t* highEnd, BuildScratch* highScratch) {
    const size_t count = end - begin;
    // Room for every entry on both sides, so that no growth moves the entries while they are read.
    if (!scratch.Reserve(2 * count)) return false;
    const size_t lowBegin = scratch.Size();
    BuildEntry* low = scratch.Room();
    if (!hasSplit) {
        for (size_t i = begin; i < end; ++i) low[i - begin] = scratch[i];
        scratch.Grow(count);
        *lowEnd = lowBegin;
        *highEnd = scratch.Size();
        return true;
    }
    const SplitBand band{axis, split};
    if (count >= scratch.Fan().loopGrain) {
        size_t lows = 0, highs = 0;
        PartitionInChunks(scratch, begin, end, band, &lows, &highs, highScratch);
        const bool highsMoved = highScratch && highScratch->Size() > 0;
        scratch.Grow(highsMoved ? lows : lows + highs);
        *lowEnd = lowBegin + lows;
        *highEnd = scratch.Size();
        return true;
    }
    BuildEntry* high = low + count;  // highs go after the room of the lows, then move down
    const SideCounts sides = PartitionSpan(&scratch[begin], count, SplitSides(band), low, high);
    const size_t lows = sides.lows, highs = sides.highs;
    if (lows < count) std::memmove(low + lows, high, highs * sizeof(BuildEntry));
    scratch.Grow(lows + highs);
    *lowEnd = lowBegin + lows;
    *highEnd = scratch.Size();
    return true;
}

}  // namespace nature_tree

namespace {

using nature_tree::BuildEntry;
using nature_tree::BuildScratch;

using nature_tree::TightBounds;

// The smallest box around the entries, from the first entry on, with strict comparisons per axis.
TightBounds TightBoxOf(const BuildScratch& scratch, size_t begin, size_t end) {
    float lo[3], hi[3];
    if (end - begin >= scratch.Fan().loopGrain) {
        nature_tree::TightBoundsInChunks(scratch, begin, end, lo, hi);
    } else {
        nature_tree::TightBoundsOf(scratch, begin, begin + 1, end, lo, hi);
    }
    return TightBounds{D3DXVECTOR3(lo[0], lo[1], lo[2]), D3DXVECTOR3(hi[0], hi[1], hi[2])};
}

bool Coincident(const BuildEntry& a, const BuildEntry& b) {
    return nature_tree::WithinSplitTolerance(a.position[0], b.position[0]) &&
           nature_tree::WithinSplitTolerance(a.position[1], b.position[1]) &&
           nature_tree::WithinSplitTolerance(a.position[2], b.position[2]);
}

// The plane moves from the middle of the tight box toward the side where the items crowd: the mean
// of the items' offsets from the middle, in half extents, shifts it by up to a quarter extent.
// listCount counts the null entries of a caller's list too, as the mean is taken over the list.
float MeanShiftedSplit(const BuildScratch& scratch, size_t begin, size_t end, int listCount, uint32_t axis, float lo,
                       float e) {
    const float mid = e * 0.5f + lo;
    const float half = e * 0.5f;
    float sum = 0.0f;
    for (size_t i = begin; i < end; ++i) sum += (scratch[i].position[axis] - mid) / half;
    const float mean = sum / static_cast<float>(listCount);
    const float t = mean * 0.25f + 0.5f;
    return e * t + lo;
}

void BuildChildren(NatureTreeNode& node, BuildScratch& scratch, const nature_tree::ChildRanges& r,
                   const nature_tree::ChildBoxes& boxes, int depth) {
    if (node.m_pLowChild) {
        nature_tree::BuildFromEntries(*node.m_pLowChild, scratch, r.lowBegin, r.lowEnd,
                                      static_cast<int>(r.lowEnd - r.lowBegin), boxes.lowMin, boxes.lowMax, depth + 1);
    }
    if (node.m_pHighChild) {
        nature_tree::BuildFromEntries(*node.m_pHighChild, scratch, r.lowEnd, r.highEnd,
                                      static_cast<int>(r.highEnd - r.lowEnd), boxes.highMin, boxes.highMax, depth + 1);
    }
}

// Splits a node of two or more entries into its children and builds them.
void SplitNode(NatureTreeNode& node, BuildScratch& scratch, size_t begin, size_t end, int listCount, int depth,
               const TightBounds* known) {
    const TightBounds tight = known ? *known : TightBoxOf(scratch, begin, end);
    const uint32_t axis =
        nature_tree::ChooseSplitAxis(tight.max.x - tight.min.x, tight.max.y - tight.min.y, tight.max.z - tight.min.z);
    const float lo = nature_tree::Component(tight.min, axis);
    const float e = nature_tree::Component(tight.max, axis) - lo;

    // With all positions equal on the largest axis there is no plane: every entry goes high. An
    // extent that is not a finite number (positions at infinity) gives no plane either.
    float split = e == 0.0f ? std::numeric_limits<float>::quiet_NaN()
                            : MeanShiftedSplit(scratch, begin, end, listCount, axis, lo, e);
    const bool hasSplit = !std::isnan(split);
    // The children's boxes meet at the plane; without one the high child keeps the tight box, so
    // that no box of the tree holds a coordinate that is not a number.
    if (!hasSplit) split = lo;

    const size_t lowBegin = scratch.Size();
    size_t lowEnd = 0, highEnd = 0;
    // A node whose children will be built side by side has its high list written straight into
    // the high child's own scratch (see PartitionInChunks), not copied there after the partition.
    BuildScratch highScratch(scratch.Source(), scratch.Fan());
    const bool sideBySide = end - begin >= scratch.Fan().taskGrain;
    // Out of memory, or a plane that leaves one side with every entry (that child would only repeat
    // this split): a leaf of all the node's items keeps every item reachable. Without a plane
    // (all positions equal) every entry goes high as the rule has it, down to the depth limit.
    if (!nature_tree::PartitionEntries(scratch, begin, end, axis, split, hasSplit, &lowEnd, &highEnd,
                                       sideBySide ? &highScratch : nullptr) ||
        (hasSplit && highScratch.Size() == 0 && nature_tree::OneSideTakesAll(lowBegin, lowEnd, highEnd, end - begin)) ||
        !nature_tree::CreateChildren(node, lowEnd > lowBegin, highEnd > lowEnd || highScratch.Size() > 0, axis)) {
        scratch.Truncate(lowBegin);
        nature_tree::MakeLeaf(node, scratch, begin, end);
        return;
    }

    D3DXVECTOR3 lowMax = tight.max;
    nature_tree::SetComponent(lowMax, axis, split);
    D3DXVECTOR3 highMin = tight.min;
    nature_tree::SetComponent(highMin, axis, split);
    const nature_tree::ChildRanges ranges{lowBegin, lowEnd, highEnd};
    const nature_tree::ChildBoxes boxes{tight.min, lowMax, highMin, tight.max};
    if (highScratch.Size() > 0) {
        nature_tree::BuildChildrenSideBySide(node, scratch, lowBegin, lowEnd, highScratch, boxes, depth);
        scratch.Truncate(lowBegin);
        return;
    }
    const bool bothChildren = node.m_pLowChild && node.m_pHighChild;
    if (!bothChildren || highEnd - lowBegin < scratch.Fan().taskGrain ||
        !nature_tree::BuildChildrenConcurrently(node, scratch, ranges, boxes, depth)) {
        BuildChildren(node, scratch, ranges, boxes, depth);
    }
    scratch.Truncate(lowBegin);
}

}  // namespace

namespace nature_tree {

bool NoPlaneSeparates(BuildScratch& scratch, size_t begin, size_t end) {
    if (end - begin < 2) return true;
    const TightBounds tight = TightBoxOf(scratch, begin, end);
    const uint32_t axis =
        ChooseSplitAxis(tight.max.x - tight.min.x, tight.max.y - tight.min.y, tight.max.z - tight.min.z);
    const float lo = Component(tight.min, axis);
    const float e = Component(tight.max, axis) - lo;
    if (!(e > 0.0f) || std::isinf(e)) return true;
    const float split = MeanShiftedSplit(scratch, begin, end, static_cast<int>(end - begin), axis, lo, e);
    const size_t lowBegin = scratch.Size();
    size_t lowEnd = 0, highEnd = 0;
    if (!PartitionEntries(scratch, begin, end, axis, split, true, &lowEnd, &highEnd)) return true;
    const bool together = OneSideTakesAll(lowBegin, lowEnd, highEnd, end - begin);
    scratch.Truncate(lowBegin);
    return together;
}

uint16_t BuildingThread() {
    static std::atomic<unsigned> next{0};
    thread_local const uint16_t number = static_cast<uint16_t>(next.fetch_add(1) % 65535 + 1);
    return number;
}

// Nodes are split at depths 0 to kMaxBuildSplitDepth; a deeper node with more than one entry is a
// leaf of all of them.
void BuildFromEntries(NatureTreeNode& node, BuildScratch& scratch, size_t begin, size_t end, int listCount,
                      const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, int depth, const TightBounds* tight) {
    node.m_BuildThread = BuildingThread();
    node.m_BoxMin = boxMin;
    node.m_BoxMax = boxMax;
    node.m_Centre = D3DXVECTOR3((boxMax.x - boxMin.x) * 0.5f + boxMin.x, (boxMax.y - boxMin.y) * 0.5f + boxMin.y,
                                (boxMax.z - boxMin.z) * 0.5f + boxMin.z);

    if (depth > NatureTreeNode::kMaxBuildSplitDepth && listCount > 1) {
        MakeLeaf(node, scratch, begin, end);
        return;
    }
    // Two items at one position (within the tolerance on every axis) cannot be told apart by any
    // plane: only the first enters the tree. The caller's list itself is left as it is.
    if (listCount == 2 && end - begin == 2 && Coincident(scratch[begin], scratch[begin + 1])) {
        end = begin + 1;
        listCount = 1;
    }
    if (listCount == 1) {
        if (end > begin) MakeLeaf(node, scratch, begin, end);
        return;
    }
    if (end == begin) return;  // no items: no children, not a leaf
    SplitNode(node, scratch, begin, end, listCount, depth, tight);
}

namespace {

// Gathers the entries of the first count source items that are not null into a scratch that has
// room for them, and their tight box; false, with the box untouched, when there is no item.
bool GatherEntries(BuildScratch& scratch, size_t count, TightBounds* tight) {
    if (count >= scratch.Fan().loopGrain) return GatherInChunks(scratch, count, tight);
    for (size_t i = 0; i < count; ++i) {
        const NatureItemInfo* item = scratch.Source()[i];
        if (item) scratch.PushReserved(EntryOf(*item, static_cast<uint32_t>(i)));
    }
    if (scratch.Size() == 0) return false;
    *tight = TightBoxOf(scratch, 0, scratch.Size());
    return true;
}

// Runs build on the task library's threads while this thread makes the lists of the leaves they
// stage, as they stage them; false when memory ran out for a list. A build that no worker takes
// up soon runs here, its lists made after it.
template <class Build>
bool BuildFillingLeavesHere(const Build& build, BuildScratch& scratch) {
    StagedLeaves staged;
    scratch.StageLeavesIn(&staged);
    std::atomic<bool> started{false}, done{false}, failed{false};
    oneapi::tbb::task_group group;
    bool handedOver = true;
    try {
        group.run([&] {
            started.store(true, std::memory_order_relaxed);
            try {
                build();
            } catch (...) {
                failed.store(true, std::memory_order_relaxed);  // the task library ran out of memory
            }
            done.store(true, std::memory_order_release);
        });
    } catch (...) {
        handedOver = false;  // no memory for the task
    }
    bool filled = true;
    if (handedOver) {
        constexpr int kSpinsBeforeBuildingHere = 4096;
        for (int idle = 0; !done.load(std::memory_order_acquire);) {
            if (!started.load(std::memory_order_relaxed) && ++idle > kSpinsBeforeBuildingHere) break;
            if (!staged.FillStaged()) filled = false;
            std::this_thread::yield();
        }
        group.wait();
    } else {
        build();
    }
    if (!staged.FillStaged()) filled = false;
    scratch.StageLeavesIn(nullptr);
    return filled && !failed.load(std::memory_order_relaxed);
}

// Room for the whole build at once, so that the stack is not copied as it grows; a smaller
// reservation still lets the build grow it.
bool ReserveBuild(BuildScratch& scratch, int count) {
    return scratch.Reserve(kStackPerEntry * static_cast<size_t>(count)) || scratch.Reserve(static_cast<size_t>(count));
}

}  // namespace

bool BuildTree(NatureTreeNode& root, Vel_List* items, const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, int depth,
               const FanOut& fanOut) {
    if (!items) return true;
    const int count = items->GetItemCount();
    const ItemArray source(*items);
    BuildScratch scratch(source.Items(), fanOut);
    // Out of memory before anything was read: the node keeps its box and stays empty, as a build
    // from an empty list does; an insertion into it is refused and the caller rebuilds.
    if (!source.Valid() || !ReserveBuild(scratch, count)) {
        BuildFromEntries(root, scratch, 0, 0, 0, boxMin, boxMax, depth);
        return count == 0;
    }
    TightBounds tight;
    const bool any = GatherEntries(scratch, source.Count(), &tight);
    const auto build = [&] {
        BuildFromEntries(root, scratch, 0, scratch.Size(), count, boxMin, boxMax, depth, any ? &tight : nullptr);
    };
    const bool filled = fanOut.Fans() ? BuildFillingLeavesHere(build, scratch) : (build(), true);
    return filled && !scratch.ItemsLost();
}

ItemArray::ItemArray(const Vel_List& list) {
    const int count = list.GetItemCount();
    if (count <= 0) return;
    const size_t bytes = sizeof(NatureItemInfo*) * static_cast<size_t>(count);
    if (bytes >= kLargeScratchBytes / 4) {
        size_t taken = 0;
        m_items =
            static_cast<NatureItemInfo**>(TakeLargeRegion((bytes + kHugePage - 1) / kHugePage * kHugePage, &taken));
        m_regionBytes = m_items ? taken : 0;
    } else {
        m_items = static_cast<NatureItemInfo**>(AllocateTreeMemory(bytes));
    }
    if (!m_items) {
        m_failed = true;
        return;
    }
    m_count = static_cast<size_t>(count);
    host_extras::CopyItems(list, 0, count, reinterpret_cast<void**>(m_items));
}

ItemArray::~ItemArray() {
    if (m_regionBytes) {
        Kept().Give(m_items, m_regionBytes);
    } else {
        FreeTreeMemory(m_items);
    }
}

}  // namespace nature_tree

bool NatureTreeNode::Build(Vel_List* items, D3DXVECTOR3 boxMin, D3DXVECTOR3 boxMax, int depth) {
    return nature_tree::BuildTree(*this, items, boxMin, boxMax, depth,
                                  nature_tree::FanOut::For(items ? static_cast<size_t>(items->GetItemCount()) : 0));
}
