// Large regions: mapped from the system where mmap is to be had, from the aligned heap elsewhere.

#include "portable/Portability.h"

#include <cstdint>
#include <new>

#if !defined(VERDURE_PORTABLE_ONLY) && defined(__has_include)
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define VERDURE_HAS_MMAP 1
#endif
#endif

#if defined(VERDURE_HAS_MMAP)

void* AllocateLargeRegion(size_t bytes, size_t alignment) {
    // alignment bytes more than the region, so that it can start on a boundary; the ends around
    // it go back at once.
    const size_t length = bytes + alignment;
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapping);
    const uintptr_t aligned = (start + alignment - 1) & ~uintptr_t{alignment - 1};
    if (aligned > start) ::munmap(mapping, aligned - start);
    const size_t after = length - (aligned - start) - bytes;
    if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), after);
    void* region = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    ::madvise(region, bytes, MADV_HUGEPAGE);  // a hint: without it the region still works
#endif
    return region;
}

void FreeLargeRegion(void* region, size_t bytes, size_t) { ::munmap(region, bytes); }

void PopulateLargeRegion(void* region, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    constexpr size_t kPage = 4096;
    ::madvise(region, (bytes + kPage - 1) / kPage * kPage, MADV_POPULATE_WRITE);  // an older system refuses: no harm
#else
    (void)region;
    (void)bytes;
#endif
}

void DiscardLargeRegionContents(void* region, size_t bytes) {
#if defined(MADV_FREE)
    ::madvise(region, bytes, MADV_FREE);  // a hint: the region works the same without it
#else
    (void)region;
    (void)bytes;
#endif
}

#else

void* AllocateLargeRegion(size_t bytes, size_t alignment) {
    return ::operator new(bytes, std::align_val_t(alignment), std::nothrow);
}

void FreeLargeRegion(void* region, size_t, size_t alignment) { ::operator delete(region, std::align_val_t(alignment)); }

void PopulateLargeRegion(void*, size_t) {}

void DiscardLargeRegionContents(void*, size_t) {}

#endif
