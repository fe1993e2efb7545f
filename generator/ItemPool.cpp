// The slab storage of one generator's item records (see generator/ItemPool.h).

#include "generator/ItemPool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "portable/Portability.h"

struct NatureItemPool::Slab {
    Slab* prev;
    Slab* next;
    Slab* prevWithRoom;
    Slab* nextWithRoom;
    NatureItemInfo* freeList;  // this slab's freed records, linked through their first bytes
    uint32_t capacity;
    uint32_t used;  // records handed out at least once, from the start
    uint32_t live;
    uint32_t populated;  // bytes from the slab's start whose pages are made, or handed out to make
    bool mapped;         // a large slab, given back with FreeLargeRegion
    bool withRoom;       // linked into the pool's list of slabs with room

    // The records start a cache line into the slab; with 80-byte records at 16-byte alignment the
    // 12 bytes of a position never straddle two cache lines.
    NatureItemInfo* Records() { return reinterpret_cast<NatureItemInfo*>(reinterpret_cast<char*>(this) + kHeader); }
    bool Holds(const NatureItemInfo* record) { return record >= Records() && record < Records() + capacity; }
    bool HasRoom() const { return freeList || used < capacity; }
    size_t Bytes() const { return mapped ? kLargeSlabBytes : kHeader + capacity * sizeof(NatureItemInfo); }
};
static_assert(sizeof(NatureItemPool::Slab) <= NatureItemPool::kHeader, "the slab header fits before the records");

namespace {

using Slab = NatureItemPool::Slab;

NatureItemInfo* NextFree(NatureItemInfo* record) {
    NatureItemInfo* next;
    std::memcpy(&next, static_cast<void*>(record), sizeof next);
    return next;
}

void SetNextFree(NatureItemInfo* record, NatureItemInfo* next) {
    std::memcpy(static_cast<void*>(record), &next, sizeof next);
}

// kLargeSlabBytes on a boundary of its own size.
void* MapLargeSlab() { return AllocateLargeRegion(NatureItemPool::kLargeSlabBytes, NatureItemPool::kLargeSlabBytes); }

// A mapped slab in the memory given, when there is any.
Slab* NewSlab(size_t capacity, bool mapped, void* given = nullptr) {
    void* memory = given    ? given
                   : mapped ? MapLargeSlab()
                            : ::operator new(NatureItemPool::kHeader + capacity * sizeof(NatureItemInfo),
                                             std::align_val_t(64), std::nothrow);
    if (!memory) return nullptr;
    Slab* slab = static_cast<Slab*>(memory);
    std::memset(static_cast<void*>(slab), 0, sizeof *slab);
    slab->capacity = static_cast<uint32_t>(capacity);
    slab->mapped = mapped;
    VERDURE_POISON(slab->Records(), capacity * sizeof(NatureItemInfo));
    return slab;
}

void DeleteSlab(Slab* slab) {
    VERDURE_UNPOISON(slab->Records(), slab->capacity * sizeof(NatureItemInfo));
    if (slab->mapped) {
        FreeLargeRegion(slab, NatureItemPool::kLargeSlabBytes, NatureItemPool::kLargeSlabBytes);
    } else {
        ::operator delete(slab, std::align_val_t(64));
    }
}

}  // namespace

// ---- lists of slabs ---------------------------------------------------------------------------

void NatureItemPool::Link(Slab* slab) {
    slab->next = m_slabs;
    if (m_slabs) m_slabs->prev = slab;
    m_slabs = slab;
    if (!slab->mapped) m_heapSlabs[m_heapSlabCount++] = slab;
}

void NatureItemPool::Unlink(Slab* slab) {
    if (slab->prev) slab->prev->next = slab->next;
    if (slab->next) slab->next->prev = slab->prev;
    if (m_slabs == slab) m_slabs = slab->next;
    if (slab->withRoom) UnlinkRoom(slab);
    if (slab->mapped) return;
    for (size_t i = 0; i < m_heapSlabCount; ++i) {
        if (m_heapSlabs[i] != slab) continue;
        m_heapSlabs[i] = m_heapSlabs[--m_heapSlabCount];
        m_heapSlabs[m_heapSlabCount] = nullptr;
        break;
    }
}

void NatureItemPool::LinkRoom(Slab* slab) {
    slab->prevWithRoom = nullptr;
    slab->nextWithRoom = m_withRoom;
    if (m_withRoom) m_withRoom->prevWithRoom = slab;
    m_withRoom = slab;
    slab->withRoom = true;
}

void NatureItemPool::UnlinkRoom(Slab* slab) {
    if (slab->prevWithRoom) slab->prevWithRoom->nextWithRoom = slab->nextWithRoom;
    if (slab->nextWithRoom) slab->nextWithRoom->prevWithRoom = slab->prevWithRoom;
    if (m_withRoom == slab) m_withRoom = slab->nextWithRoom;
    slab->prevWithRoom = slab->nextWithRoom = nullptr;
    slab->withRoom = false;
}

// A heap slab is one of at most kMaxHeapSlabs, checked by range; any other record lies in a large
// slab, found by rounding its address down to the slab's boundary.
Slab* NatureItemPool::SlabOf(const NatureItemInfo* record) const {
    for (size_t i = 0; i < m_heapSlabCount; ++i) {
        if (m_heapSlabs[i]->Holds(record)) return m_heapSlabs[i];
    }
    return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(record) & ~uintptr_t{kLargeSlabBytes - 1});
}

// 0 for a large slab: each heap slab holds as many records as the heap slabs before it.
size_t NatureItemPool::NextCapacity() const {
    if (m_largeSlabsOnly) return 0;
    size_t heapCapacity = 0;
    for (size_t i = 0; i < m_heapSlabCount; ++i) heapCapacity += m_heapSlabs[i]->capacity;
    if (heapCapacity > kLargestHeapSlab || m_heapSlabCount == kMaxHeapSlabs) return 0;
    return heapCapacity < kFirstSlab ? kFirstSlab : heapCapacity;
}

// ---- records ----------------------------------------------------------------------------------

Slab* NatureItemPool::SlabWithRoom() {
    if (m_withRoom) return m_withRoom;
    const size_t capacity = NextCapacity();
    Slab* slab = capacity ? NewSlab(capacity, false) : NewSlab(kLargeSlabCapacity, true, m_nextSlab);
    if (!slab) return nullptr;
    if (!capacity && m_nextSlab) {
        m_nextSlab = nullptr;
        slab->populated = static_cast<uint32_t>(kHugePage);  // named to make with a run before
    }
    Link(slab);
    LinkRoom(slab);
    return slab;
}

NatureItemInfo* NatureItemPool::AllocateRun(size_t wanted, size_t* got, SlabPagesToMake* pages) {
    Slab* slab = SlabWithRoom();
    if (!slab) return nullptr;
    // Freed records lie anywhere in their slab: they go one at a time.
    if (slab->freeList || wanted <= 1) {
        *got = 1;
        return Allocate();
    }
    const size_t n = std::min<size_t>(wanted, slab->capacity - slab->used);
    NatureItemInfo* records = slab->Records() + slab->used;
    if (slab->mapped && m_expected > 0) {
        const auto end = static_cast<size_t>(reinterpret_cast<char*>(records + n) - reinterpret_cast<char*>(slab));
        if (pages) {
            // Runs written on several threads at once: their pages are made a huge page ahead of
            // them, so that no thread faults in pages another is making (with ordinary pages, the
            // faults of one page table take turns). A slab's first pages are made where its header
            // is written; for a load that goes on past this slab, they are named with a run, so
            // that the next slab's are made ahead too.
            SlabPagesToMake ahead = PagesAhead(slab, end + kHugePage);
            if (!m_nextSlab && m_expected > slab->capacity - slab->used) {
                m_nextSlab = MapLargeSlab();
                if (m_nextSlab) {
                    ahead.nextSlab = static_cast<char*>(m_nextSlab);
                    ahead.nextSlabBytes = kHugePage;
                }
            }
            *pages = ahead;
        } else {
            MakePages(PagesAhead(slab, end));
        }
    }
    VERDURE_UNPOISON(records, n * sizeof(NatureItemInfo));
    slab->used += static_cast<uint32_t>(n);
    slab->live += static_cast<uint32_t>(n);
    m_live += n;
    m_expected -= std::min(m_expected, n);
    if (!slab->HasRoom()) UnlinkRoom(slab);
    *got = n;
    return records;
}

// The pages of the slab's first bytes, rounded up to a huge page boundary, that are not made yet.
// A huge page at a time: making a whole slab at once would push the pages cleared first out of
// the cache before their records are written.
SlabPagesToMake NatureItemPool::PagesAhead(Slab* slab, size_t bytes) {
    if (bytes <= slab->populated) return {};
    const size_t to = std::min(kLargeSlabBytes, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    const SlabPagesToMake pages{reinterpret_cast<char*>(slab) + slab->populated, to - slab->populated};
    slab->populated = static_cast<uint32_t>(to);
    return pages;
}

void NatureItemPool::MakePages(const SlabPagesToMake& pages) {
    if (pages.bytes > 0) PopulateLargeRegion(pages.from, pages.bytes);
    if (pages.nextSlabBytes > 0) PopulateLargeRegion(pages.nextSlab, pages.nextSlabBytes);
}

void NatureItemPool::ExpectRecords(size_t records) {
    if (m_slabs) return;
    m_largeSlabsOnly = records >= kLargeSlabCapacity;
    m_expected = records;
}

NatureItemInfo* NatureItemPool::Allocate() {
    Slab* slab = SlabWithRoom();
    if (!slab) return nullptr;
    NatureItemInfo* record;
    if (slab->freeList) {
        record = slab->freeList;
        VERDURE_UNPOISON(record, sizeof *record);
        slab->freeList = NextFree(record);
    } else {
        record = slab->Records() + slab->used++;
        VERDURE_UNPOISON(record, sizeof *record);
    }
    ++slab->live;
    ++m_live;
    if (!slab->HasRoom()) UnlinkRoom(slab);
    return record;
}

void NatureItemPool::Free(NatureItemInfo* record) {
    Slab* slab = SlabOf(record);
    --m_live;
    if (--slab->live == 0) {
        Unlink(slab);
        DeleteSlab(slab);
        return;
    }
    SetNextFree(record, slab->freeList);
    VERDURE_POISON(record, sizeof *record);
    slab->freeList = record;
    if (!slab->withRoom) LinkRoom(slab);
}

size_t NatureItemPool::BytesHeld() const {
    size_t bytes = 0;
    for (const Slab* slab = m_slabs; slab; slab = slab->next) bytes += slab->Bytes();
    return bytes;
}

NatureItemPool::~NatureItemPool() {
    if (m_nextSlab) FreeLargeRegion(m_nextSlab, kLargeSlabBytes, kLargeSlabBytes);
    while (m_slabs) {
        Slab* next = m_slabs->next;
        DeleteSlab(m_slabs);
        m_slabs = next;
    }
}
