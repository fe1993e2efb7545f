// The parts of the KD-tree build that run on worker threads (oneTBB): the tight box and the
// partition of a large node over chunks, and the two children of a large node side by side.
//
// Every piece gives exactly what the one-thread build gives. Chunk results are combined in list
// order; the partition writes each chunk's lows and highs at the offsets that the chunks before
// it take, so both lists keep list order; and the children are built from the same entries
// whichever thread builds them. Nodes, lists and leaves are then the same, node for node.

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "spatial/ItemBounds.h"
#include "spatial/TreeBuildScratch.h"
#include "spatial/TreeMemory.h"

namespace nature_tree {

namespace {

// Big enough to keep eight threads busy with uneven chunks, small enough to live on the stack.
constexpr size_t kMaxChunks = 64;

// Worker threads run code of the task library, which is unloaded with the plug-in when nothing
// else in the process holds it: the plug-in joins its workers before its own static objects go.
// Waiting fails (and is passed over) while other code of the process still uses the workers.
struct WorkerShutdown {
    oneapi::tbb::task_scheduler_handle handle{oneapi::tbb::attach{}};
    ~WorkerShutdown() {
        if (handle) oneapi::tbb::finalize(handle, std::nothrow);
    }
};

void JoinWorkersOnUnload() {
    static std::once_flag once;
    std::call_once(once, [] { static WorkerShutdown shutdown; });
}

struct Chunks {
    size_t size;
    size_t count;
};

Chunks ChunksOf(size_t count, size_t loopGrain) {
    const size_t least = std::max<size_t>(1, loopGrain / 4);
    const size_t size = std::max(least, (count + kMaxChunks - 1) / kMaxChunks);
    return Chunks{size, (count + size - 1) / size};
}

// A thread waiting for the chunks of one loop runs only chunks of that loop. Otherwise it may take
// up the whole subtree of another node meanwhile (a large task of the same arena), and this loop,
// with everything its node still has to build, would wait for that subtree to finish: at a million
// items that left half the tree's top levels idle for several milliseconds.
template <class Body>
void ForEachChunk(size_t begin, size_t end, const Chunks& chunks, const Body& body) {
    oneapi::tbb::this_task_arena::isolate([&] {
        oneapi::tbb::parallel_for(size_t{0}, chunks.count, [&](size_t c) {
            const size_t from = begin + c * chunks.size;
            body(c, from, std::min(end, from + chunks.size));
        });
    });
}

// A copy of many entries over chunks on worker threads (the copy's pages are first touched there
// too), of few on this thread.
void CopyEntries(const BuildEntry* from, size_t count, BuildEntry* to, size_t loopGrain) {
    if (count < loopGrain) {
        std::memcpy(to, from, count * sizeof(BuildEntry));
        return;
    }
    ForEachChunk(0, count, ChunksOf(count, loopGrain), [&](size_t, size_t begin, size_t end) {
        std::memcpy(to + begin, from + begin, (end - begin) * sizeof(BuildEntry));
    });
}

}  // namespace

// Below these sizes handing work to another thread costs more than the work. Small subtrees on
// their own tasks keep eight threads busy to the end of a build; the copies of their high
// children's entries are small enough to stay in the cache. Below kFanOutFrom items a build does
// not start the task library's workers at all.
constexpr size_t kTaskGrain = 4096;
constexpr size_t kLoopGrain = 65536;
constexpr size_t kFanOutFrom = 16384;

int AllowedThreads() {
    const size_t allowed =
        oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism);
    const int arena = std::max(1, oneapi::tbb::this_task_arena::max_concurrency());
    return static_cast<int>(std::min(allowed, static_cast<size_t>(arena)));
}

FanOut FanOut::For(size_t count) {
    // A small tree never starts the task library's workers at all.
    if (count < kFanOutFrom) return OneThread();
    NoteLargeTreeMemoryUse();
    if (AllowedThreads() <= 1) return OneThread();
    JoinWorkersOnUnload();
    return FanOut{kTaskGrain, kLoopGrain};
}

// The tight box is found in the pass that writes the entries: every chunk starts from the first
// item, as TightBoundsInChunks does, and the chunks are combined in list order.
bool GatherInChunks(BuildScratch& scratch, size_t count, TightBounds* tight) {
    NatureItemInfo* const* items = scratch.Source();
    const Chunks chunks = ChunksOf(count, scratch.Fan().loopGrain);
    size_t present[kMaxChunks];
    ForEachChunk(0, count, chunks, [&](size_t c, size_t from, size_t to) {
        size_t n = 0;
        for (size_t i = from; i < to; ++i) n += items[i] != nullptr;
        present[c] = n;
    });
    size_t offsets[kMaxChunks];
    size_t total = 0, firstChunk = chunks.count;
    for (size_t c = 0; c < chunks.count; ++c) {
        offsets[c] = total;
        total += present[c];
        if (present[c] && firstChunk == chunks.count) firstChunk = c;
    }
    if (total == 0) return false;
    size_t first = firstChunk * chunks.size;
    while (!items[first]) ++first;
    const NatureItemInfo& start = *items[first];
    const float startAt[3] = {start.Matrix._41, start.Matrix._42, start.Matrix._43};
    float lows[kMaxChunks][3], highs[kMaxChunks][3];
    BuildEntry* const room = scratch.Room();
    ForEachChunk(0, count, chunks, [&](size_t c, size_t from, size_t to) {
        BuildEntry* out = room + offsets[c];
        float* l = lows[c];
        float* h = highs[c];
        for (int a = 0; a < 3; ++a) l[a] = h[a] = startAt[a];
        for (size_t i = from; i < to; ++i) {
            if (const NatureItemInfo* item = items[i]) {
                *out = EntryOf(*item, static_cast<uint32_t>(i));
                WidenBounds(l, h, out->position, out->position);
                ++out;
            }
        }
    });
    scratch.Grow(total);
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = startAt[a];
    for (size_t c = 0; c < chunks.count; ++c) WidenBounds(lo, hi, lows[c], highs[c]);
    *tight = TightBounds{D3DXVECTOR3(lo[0], lo[1], lo[2]), D3DXVECTOR3(hi[0], hi[1], hi[2])};
    return true;
}

namespace {

void ItemBoundsOf(NatureItemInfo* const* items, size_t from, size_t to, float lo[3], float hi[3]) {
    for (size_t i = from; i < to; ++i) {
        if (const NatureItemInfo* item = items[i]) {
            const float p[3] = {item->Matrix._41, item->Matrix._42, item->Matrix._43};
            WidenBounds(lo, hi, p, p);
        }
    }
}

}  // namespace

// As TightBoundsInChunks: every chunk starts from the first item, and the chunks are combined in
// list order.
bool ItemArrayBounds(NatureItemInfo* const* items, size_t count, D3DXVECTOR3* lo, D3DXVECTOR3* hi) {
    size_t first = 0;
    while (first < count && !items[first]) ++first;
    if (first == count) return false;
    const NatureItemInfo& start = *items[first];
    float l[3] = {start.Matrix._41, start.Matrix._42, start.Matrix._43};
    float h[3] = {l[0], l[1], l[2]};
    const FanOut fan = FanOut::For(count);
    if (count - first < fan.loopGrain) {
        ItemBoundsOf(items, first + 1, count, l, h);
    } else {
        const Chunks chunks = ChunksOf(count - first, fan.loopGrain);
        float lows[kMaxChunks][3], highs[kMaxChunks][3];
        ForEachChunk(first, count, chunks, [&](size_t c, size_t from, size_t to) {
            for (int a = 0; a < 3; ++a) lows[c][a] = l[a], highs[c][a] = h[a];
            ItemBoundsOf(items, from, to, lows[c], highs[c]);
        });
        for (size_t c = 0; c < chunks.count; ++c) WidenBounds(l, h, lows[c], highs[c]);
    }
    *lo = D3DXVECTOR3(l[0], l[1], l[2]);
    *hi = D3DXVECTOR3(h[0], h[1], h[2]);
    return true;
}

namespace {

// ItemPositionBounds on this thread alone, straight from the list.
bool ListBoundsHere(const Vel_List& items, D3DXVECTOR3* lo, D3DXVECTOR3* hi) {
    const int count = items.GetItemCount();
    int first = 0;
    while (first < count && !items.GetItem(first)) ++first;
    if (first == count) return false;
    const auto& start = *static_cast<const NatureItemInfo*>(items.GetItem(first));
    float l[3] = {start.Matrix._41, start.Matrix._42, start.Matrix._43};
    float h[3] = {l[0], l[1], l[2]};
    for (int i = first + 1; i < count; ++i) {
        if (const auto* item = static_cast<const NatureItemInfo*>(items.GetItem(i))) {
            const float p[3] = {item->Matrix._41, item->Matrix._42, item->Matrix._43};
            WidenBounds(l, h, p, p);
        }
    }
    *lo = D3DXVECTOR3(l[0], l[1], l[2]);
    *hi = D3DXVECTOR3(h[0], h[1], h[2]);
    return true;
}

}  // namespace

bool ItemPositionBounds(const Vel_List& items, D3DXVECTOR3* lo, D3DXVECTOR3* hi) {
    const auto count = static_cast<size_t>(items.GetItemCount());
    if (count < FanOut::For(count).loopGrain) return ListBoundsHere(items, lo, hi);
    // Many: the workers read the plug-in's copy of the entries.
    const ItemArray array(items);
    if (!array.Valid()) return ListBoundsHere(items, lo, hi);
    return ItemArrayBounds(array.Items(), array.Count(), lo, hi);
}

// Each chunk starts from the range's first entry, as the one-thread box does: a chunk that began
// at its own first entry would keep a coordinate that is not a number and lose the rest of it.
// The strict comparisons keep the earliest of equal values, chunk by chunk and across chunks.
void TightBoundsInChunks(const BuildScratch& scratch, size_t begin, size_t end, float lo[3], float hi[3]) {
    const Chunks chunks = ChunksOf(end - begin, scratch.Fan().loopGrain);
    float lows[kMaxChunks][3], highs[kMaxChunks][3];
    ForEachChunk(begin, end, chunks, [&](size_t c, size_t from, size_t to) {
        float* l = lows[c];
        float* h = highs[c];
        TightBoundsOf(scratch, begin, from, to, l, h);
    });
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = scratch[begin].position[a];
    for (size_t c = 0; c < chunks.count; ++c) WidenBounds(lo, hi, lows[c], highs[c]);
}

// The writing pass runs each chunk without branches (PartitionSpan) only up to the chunk's last
// entry of the list that ends first: past it, a write one past that list's end would land in the
// next chunk's part, and every entry left goes to the other list alone, copied as one block.
void PartitionInChunks(BuildScratch& scratch, size_t begin, size_t end, const SplitBand& band, size_t* lows,
                       size_t* highs, BuildScratch* highScratch) {
    const Chunks chunks = ChunksOf(end - begin, scratch.Fan().loopGrain);
    const SplitSides sides(band);
    size_t lowCounts[kMaxChunks], highCounts[kMaxChunks], spans[kMaxChunks];
    ForEachChunk(begin, end, chunks, [&](size_t c, size_t from, size_t to) {
        size_t l = 0, h = 0, lastLow = 0, lastHigh = 0;  // one past the chunk's last low and high
        for (size_t i = from; i < to; ++i) {
            const SplitBand::Sides s = sides.Of(scratch[i]);
            l += s.low;
            h += s.high;
            lastLow = s.low ? i + 1 - from : lastLow;
            lastHigh = s.high ? i + 1 - from : lastHigh;
        }
        lowCounts[c] = l;
        highCounts[c] = h;
        spans[c] = std::min(lastLow, lastHigh);
    });
    size_t lowOffsets[kMaxChunks], highOffsets[kMaxChunks];
    size_t totalLows = 0, totalHighs = 0;
    for (size_t c = 0; c < chunks.count; ++c) {
        lowOffsets[c] = totalLows;
        highOffsets[c] = totalHighs;
        totalLows += lowCounts[c];
        totalHighs += highCounts[c];
    }
    BuildEntry* const low = scratch.Room();
    BuildEntry* high = low + totalLows;
    const size_t count = end - begin;
    const bool divides = totalLows > 0 && totalHighs > 0 && totalLows < count && totalHighs < count;
    const bool toOwnScratch = highScratch && divides &&
                              (highScratch->Reserve(kStackPerEntry * totalHighs) || highScratch->Reserve(totalHighs));
    if (toOwnScratch) high = highScratch->Room();
    ForEachChunk(begin, end, chunks, [&](size_t c, size_t from, size_t to) {
        BuildEntry* l = low + lowOffsets[c];
        BuildEntry* h = high + highOffsets[c];
        const SideCounts done = PartitionSpan(&scratch[from], spans[c], sides, l, h);
        const size_t rest = to - from - spans[c];
        BuildEntry* restTo = done.lows == lowCounts[c] ? h + done.highs : l + done.lows;
        std::memcpy(restTo, &scratch[from + spans[c]], rest * sizeof(BuildEntry));
    });
    *lows = totalLows;
    *highs = totalHighs;
    if (toOwnScratch) highScratch->Grow(totalHighs);
}

bool BuildChildrenConcurrently(NatureTreeNode& node, BuildScratch& scratch, const ChildRanges& ranges,
                               const ChildBoxes& boxes, int depth) {
    // The high child gets a scratch of its own: the low child's build grows this one, which may
    // move its entries.
    const size_t highCount = ranges.highEnd - ranges.lowEnd;
    BuildScratch highScratch(scratch.Source(), scratch.Fan());
    if (!highScratch.Reserve(kStackPerEntry * highCount) && !highScratch.Reserve(highCount)) return false;
    CopyEntries(&scratch[ranges.lowEnd], highCount, highScratch.Room(), scratch.Fan().loopGrain);
    highScratch.Grow(highCount);
    BuildChildrenSideBySide(node, scratch, ranges.lowBegin, ranges.lowEnd, highScratch, boxes, depth);
    return true;
}

void BuildChildrenSideBySide(NatureTreeNode& node, BuildScratch& scratch, size_t lowBegin, size_t lowEnd,
                             BuildScratch& highScratch, const ChildBoxes& boxes, int depth) {
    const size_t highCount = highScratch.Size();
    const auto buildHigh = [&] {
        BuildFromEntries(*node.m_pHighChild, highScratch, 0, highCount, static_cast<int>(highCount), boxes.highMin,
                         boxes.highMax, depth + 1);
    };
    oneapi::tbb::task_group group;
    bool handedOver = true;
    try {
        group.run(buildHigh);
    } catch (...) {
        handedOver = false;  // no memory for the task: this thread builds both
    }
    BuildFromEntries(*node.m_pLowChild, scratch, lowBegin, lowEnd, static_cast<int>(lowEnd - lowBegin), boxes.lowMin,
                     boxes.lowMax, depth + 1);
    if (handedOver) {
        group.wait();
    } else {
        buildHigh();
    }
    if (highScratch.ItemsLost()) scratch.NoteItemsLost();
}

}  // namespace nature_tree
