// Internal to generator/: the slab storage of one generator's item records.
//
// Records sit side by side in slabs: records added together (a brush stroke, a loaded file) share
// cache lines, which the KD-tree's leaves and the draw pass read every frame. A record never moves
// while it is in use, since the host may hold the pointer that GetNatureItem gave. Each slab keeps
// its freed records for the next addition, and goes back to the system as soon as it holds no live
// record, so that erasing most of a large forest gives its memory back. Under AddressSanitizer
// freed records are poisoned, so a read through a stale pointer is still caught.
//
// Slabs grow with the store: each heap slab holds as many records as the heap slabs before it, up
// to kLargestHeapSlab records. Beyond them a generator holds many records, and each further slab is
// kLargeSlabBytes mapped straight from the system on a boundary of its own size, with huge pages
// asked for: the system then clears and maps 2 MiB at a time instead of faulting in 4 KiB pages one
// by one (bench/README.md tells how much of a load that was), and the draw pass's scattered
// reads miss the TLB far less. Where huge pages are not to be had the slab is an ordinary mapping,
// touched page by page as records are used. The boundary lets a freed record find its slab at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "generator/NatureItemInfo.h"
#include "portable/Portability.h"

// Pages of a large slab that a run's records will fill and the system has not made yet: bytes
// from `from` on, empty when there are none.
// A load's run may also name the first pages of the slab after it (nextSlab, nextSlabBytes), so
// that the thread that writes a slab's header finds them made.
struct SlabPagesToMake {
    char* from = nullptr;
    size_t bytes = 0;
    char* nextSlab = nullptr;
    size_t nextSlabBytes = 0;
};

struct NatureItemPool {
    struct Slab;

    static constexpr size_t kHeader = 64;
    static constexpr size_t kFirstSlab = 64;
    static constexpr size_t kLargestHeapSlab = 16384;
    static constexpr size_t kMaxHeapSlabs = 16;
    static constexpr size_t kHugePage = kHugePageBytes;
    static constexpr size_t kLargeSlabBytes = 4 * kHugePage;
    static constexpr size_t kLargeSlabCapacity = (kLargeSlabBytes - kHeader) / sizeof(NatureItemInfo);

    NatureItemPool() = default;
    NatureItemPool(const NatureItemPool&) = delete;
    NatureItemPool& operator=(const NatureItemPool&) = delete;
    ~NatureItemPool();

    // An uninitialised record, or null when memory runs out.
    NatureItemInfo* Allocate();
    // Up to wanted (at least 1) uninitialised records side by side, *got of them, or null when
    // memory runs out. Each is given back on its own with Free. A loader takes its records so, a
    // slab's unused room at a time. With pages given, the pages a load's run fills are not made
    // here but named in *pages, for whichever thread writes the records to make (MakePages).
    NatureItemInfo* AllocateRun(size_t wanted, size_t* got, SlabPagesToMake* pages = nullptr);
    // Has the system make the pages now, in one call; safe on any thread.
    static void MakePages(const SlabPagesToMake& pages);
    // Tells an empty pool that this many records are about to be made, side by side: when they
    // fill a large slab or more, they go into large slabs from the first, without the small heap
    // slabs, and each large slab has the pages they will fill made at once.
    void ExpectRecords(size_t records);
    // Gives back a record that Allocate made; its slab goes when this was its last live record.
    void Free(NatureItemInfo* record);

    size_t LiveRecords() const { return m_live; }
    // Whether the records of a load go into large slabs only (see ExpectRecords).
    bool TakesLargeSlabsOnly() const { return m_largeSlabsOnly; }
    // The memory that the slabs hold, headers included.
    size_t BytesHeld() const;

private:
    // The slab the next record comes from, made when none has room; null when memory runs out.
    Slab* SlabWithRoom();
    SlabPagesToMake PagesAhead(Slab* slab, size_t bytes);
    Slab* SlabOf(const NatureItemInfo* record) const;
    size_t NextCapacity() const;
    void Link(Slab* slab);
    void Unlink(Slab* slab);
    void LinkRoom(Slab* slab);
    void UnlinkRoom(Slab* slab);

    Slab* m_slabs = nullptr;     // every slab, newest first
    Slab* m_withRoom = nullptr;  // the slabs with a freed record or unused room
    Slab* m_heapSlabs[kMaxHeapSlabs] = {};
    size_t m_heapSlabCount = 0;
    size_t m_live = 0;
    bool m_largeSlabsOnly = false;
    size_t m_expected = 0;       // records ExpectRecords announced that runs have not taken yet
    void* m_nextSlab = nullptr;  // a large slab's memory, mapped ahead for a load's next slab
};
