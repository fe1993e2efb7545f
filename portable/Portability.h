// The plug-in's few uses of a system or a compiler beyond standard C++, each with a portable
// fallback: memory mapped straight from the system with huge pages asked for, prefetching, SSE2
// intrinsics and AddressSanitizer's poisoning. Defining VERDURE_PORTABLE_ONLY takes every fallback,
// so that the plug-in is built and tested without any of them. Results are the same either way;
// only speed differs.
#pragma once

#include <cstddef>

#if !defined(VERDURE_PORTABLE_ONLY) && defined(__SSE2__)
#include <immintrin.h>
#define VERDURE_HAS_SSE2 1
#endif

// The size of the huge pages that large regions ask for (the system's usual one).
constexpr size_t kHugePageBytes = size_t{2} << 20;

// A region of bytes starting on a multiple of alignment (a power of two), given back with
// FreeLargeRegion(region, bytes). With mmap the region is mapped straight from the system and
// huge pages are asked for, as a hint; elsewhere it comes from the aligned heap. Null when the
// memory cannot be had.
void* AllocateLargeRegion(size_t bytes, size_t alignment);
void FreeLargeRegion(void* region, size_t bytes, size_t alignment);
// Has the system make the pages of the first bytes of a region from AllocateLargeRegion now, in
// one call, instead of at one fault per page as they are first written: for memory about to be
// written whole. Does nothing where the system cannot.
void PopulateLargeRegion(void* region, size_t bytes);
// Tells the system that the region's contents are no longer needed: it may take the pages back
// whenever it is short of memory (they then read as zeros), and until then a write reuses them
// without faulting them in again. The region stays valid; nothing happens where there is no mmap.
void DiscardLargeRegionContents(void* region, size_t bytes);

// Asks for the cache line holding address to be fetched for reading; does nothing where the
// compiler has no such hint. A prefetch changes nothing the compiler can see, so GCC at -O2 drops
// a loop that only prefetches, builtin and all; an asm statement marked volatile is never dropped,
// and nor is the loop around it.
inline void PrefetchForRead(const void* address) {
#if !defined(VERDURE_PORTABLE_ONLY) && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
    __asm__ volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#elif !defined(VERDURE_PORTABLE_ONLY) && (defined(__GNUC__) || defined(__clang__))
    __builtin_prefetch(address);
    __asm__ volatile("" : : "r"(address));
#else
    (void)address;
#endif
}

// Under AddressSanitizer, marks bytes that must not be read (poison) or may be again (unpoison);
// nothing elsewhere.
#if defined(__SANITIZE_ADDRESS__)
#define VERDURE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VERDURE_ASAN 1
#endif
#endif
// Under ThreadSanitizer, which owns the C allocator as AddressSanitizer does.
#if defined(__SANITIZE_THREAD__)
#define VERDURE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VERDURE_TSAN 1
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
