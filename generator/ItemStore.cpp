// The item store: the generator's list of nature item records, in the order of addition.

#include <sys/mman.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "generator/ItemScales.h"
#include "generator/NatureGenerator.h"
#include "spatial/NatureTreeNode.h"

#if defined(__SANITIZE_ADDRESS__)
#define VERDURE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VERDURE_ASAN 1
#endif
#endif
#if defined(VERDURE_ASAN)
#include <sanitizer/asan_interface.h>
#define VERDURE_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VERDURE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VERDURE_POISON(p, n) ((void)(p), (void)(n))
#define VERDURE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// The generator's records sit side by side in slabs of growing size: records added together (a
// brush stroke, a loaded file) share cache lines, which the KD-tree's leaves and the draw pass
// read every frame. A record never moves while it is in use, since the host may hold the pointer
// that GetNatureItem gave. Freed records are kept on a free list for the next addition; the slabs
// go back to the system with the last record. Under AddressSanitizer freed records are poisoned,
// so a read through a stale pointer is still caught.
//
// Slabs up to kLargestHeapSlab records come from the heap. Beyond them a generator holds many
// records, and each further slab is kLargeSlabBytes mapped straight from the system on a
// huge-page boundary, with huge pages asked for: the system then clears and maps 2 MiB at a time
// instead of faulting in 4 KiB pages one by one (which took most of the time of loading a million
// records), and the draw pass's scattered reads miss the TLB far less. Where huge pages are not
// to be had the slab is an ordinary mapping, touched page by page as records are used.
struct NatureItemPool {
    struct Slab {
        Slab* next;
        size_t capacity;
        size_t used;
        bool mapped;  // a large slab, given back with munmap
        NatureItemInfo* Records() { return reinterpret_cast<NatureItemInfo*>(reinterpret_cast<char*>(this) + kHeader); }
    };
    // The records start a cache line into the slab; with 80-byte records at 16-byte alignment the
    // 12 bytes of a position never straddle two cache lines.
    static constexpr size_t kHeader = 64;
    static constexpr size_t kFirstSlab = 64;
    static constexpr size_t kLargestHeapSlab = 16384;
    static constexpr size_t kHugePage = size_t{2} << 20;
    static constexpr size_t kLargeSlabBytes = 4 * kHugePage;
    static constexpr size_t kLargeSlabCapacity = (kLargeSlabBytes - kHeader) / sizeof(NatureItemInfo);

    Slab* slabs = nullptr;  // newest first: only the newest has unused room
    NatureItemInfo* freeList = nullptr;
    size_t live = 0;

    NatureItemInfo* Allocate();
    void Free(NatureItemInfo* record);
    ~NatureItemPool();

private:
    static Slab* NewSlab(size_t capacity);
    static void DeleteSlab(Slab* slab);
};

namespace {
NatureItemInfo* NextFree(NatureItemInfo* record) {
    NatureItemInfo* next;
    std::memcpy(&next, static_cast<void*>(record), sizeof next);
    return next;
}
void SetNextFree(NatureItemInfo* record, NatureItemInfo* next) {
    std::memcpy(static_cast<void*>(record), &next, sizeof next);
}
}  // namespace

NatureItemInfo* NatureItemPool::Allocate() {
    if (freeList) {
        NatureItemInfo* record = freeList;
        VERDURE_UNPOISON(record, sizeof *record);
        freeList = NextFree(record);
        ++live;
        return record;
    }
    if (!slabs || slabs->used == slabs->capacity) {
        const size_t capacity = !slabs                               ? kFirstSlab
                                : slabs->capacity < kLargestHeapSlab ? slabs->capacity * 2
                                                                     : kLargeSlabCapacity;
        Slab* slab = NewSlab(capacity);
        if (!slab) return nullptr;
        slab->next = slabs;
        slabs = slab;
    }
    NatureItemInfo* record = slabs->Records() + slabs->used++;
    VERDURE_UNPOISON(record, sizeof *record);
    ++live;
    return record;
}

void NatureItemPool::Free(NatureItemInfo* record) {
    SetNextFree(record, freeList);
    VERDURE_POISON(record, sizeof *record);
    freeList = record;
    --live;
}

NatureItemPool::Slab* NatureItemPool::NewSlab(size_t capacity) {
    void* memory = nullptr;
    const bool mapped = capacity > kLargestHeapSlab;
    if (mapped) {
        // One huge page more than the slab, so that it can start on a boundary; the ends around
        // it go back at once.
        const size_t length = kLargeSlabBytes + kHugePage;
        void* region = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) return nullptr;
        const auto start = reinterpret_cast<uintptr_t>(region);
        const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
        if (aligned > start) ::munmap(region, aligned - start);
        const size_t after = length - (aligned - start) - kLargeSlabBytes;
        if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + kLargeSlabBytes), after);
        memory = reinterpret_cast<void*>(aligned);
        ::madvise(memory, kLargeSlabBytes, MADV_HUGEPAGE);  // a hint: without it the slab still works
    } else {
        memory = ::operator new(kHeader + capacity * sizeof(NatureItemInfo), std::align_val_t(64), std::nothrow);
        if (!memory) return nullptr;
    }
    Slab* slab = static_cast<Slab*>(memory);
    slab->next = nullptr;
    slab->capacity = capacity;
    slab->used = 0;
    slab->mapped = mapped;
    VERDURE_POISON(slab->Records(), capacity * sizeof(NatureItemInfo));
    return slab;
}

void NatureItemPool::DeleteSlab(Slab* slab) {
    VERDURE_UNPOISON(slab->Records(), slab->capacity * sizeof(NatureItemInfo));
    if (slab->mapped) {
        ::munmap(slab, kLargeSlabBytes);
    } else {
        ::operator delete(slab, std::align_val_t(64));
    }
}

NatureItemPool::~NatureItemPool() {
    while (slabs) {
        Slab* next = slabs->next;
        DeleteSlab(slabs);
        slabs = next;
    }
}

NatureItemInfo* Obn_DX8_NatureGenerator::AllocateItemRecord() {
    if (!m_pItemPool) m_pItemPool = new (std::nothrow) NatureItemPool();
    if (!m_pItemPool) return nullptr;
    NatureItemInfo* record = m_pItemPool->Allocate();
    if (!record && m_pItemPool->live == 0) {
        delete m_pItemPool;
        m_pItemPool = nullptr;
    }
    return record;
}

void Obn_DX8_NatureGenerator::FreeItemRecord(NatureItemInfo* record) {
    if (!record || !m_pItemPool) return;
    m_pItemPool->Free(record);
    if (m_pItemPool->live == 0) {
        delete m_pItemPool;
        m_pItemPool = nullptr;
    }
}

NatureItemInfo* Obn_DX8_NatureGenerator::MakeItemRecord(D3DXMATRIX matrix) {
    NatureItemInfo* record = AllocateItemRecord();
    if (!record) return nullptr;
    record->Matrix = matrix;
    record->FrameStamp = 0;
    ComputeItemScales(*record);
    return record;
}

int Obn_DX8_NatureGenerator::GetNatureItemCount() { return m_ItemList.GetItemCount(); }

NatureItemInfo* Obn_DX8_NatureGenerator::GetNatureItem(int index) {
    return static_cast<NatureItemInfo*>(m_ItemList.GetItem(index));
}

void Obn_DX8_NatureGenerator::AddNatureItem(NatureItemInfo* info, bool insert) {
    if (!info) return;
    NatureItemInfo* record = MakeItemRecord(info->Matrix);
    if (!record) return;
    if (m_ItemList.AddItem(record) < 0) {
        FreeItemRecord(record);
        return;
    }

    if (!insert) {
        m_bItemDataValid = false;
        return;
    }
    if (!m_pKDTreeRoot) return;
    if (m_pKDTreeRoot->InsertItem(record, 0)) return;

    // The position lies outside the tree's boxes: rebuild around the grown bounding box. With
    // the data valid and no tree, no item would be drawn until something else invalidated the
    // data: the next frame retries the rebuild instead.
    if (!RebuildTree()) m_bItemDataValid = false;
}

void Obn_DX8_NatureGenerator::RemoveNatureItem(int index) {
    NatureItemInfo* record = GetNatureItem(index);
    if (!record) return;
    m_ItemList.RemoveItem(index);
    // The tree's leaves point at the record: delete the tree with it so that no query or
    // insertion reaches freed memory. The next frame rebuilds it.
    DropDerivedData();
    FreeItemRecord(record);
}
