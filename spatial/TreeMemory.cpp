// The tree's memory: the task library's allocator, or the system's under AddressSanitizer.

#include "spatial/TreeMemory.h"

#include <atomic>
#include <new>

#include "portable/Portability.h"
#include "spatial/TreeBuildScratch.h"

#include <oneapi/tbb/scalable_allocator.h>

namespace nature_tree {

#if defined(VERDURE_ASAN)
void* AllocateTreeMemory(size_t bytes) noexcept { return ::operator new(bytes, std::nothrow); }
void FreeTreeMemory(void* block) noexcept { ::operator delete(block); }
#else
void* AllocateTreeMemory(size_t bytes) noexcept { return scalable_malloc(bytes); }
void FreeTreeMemory(void* block) noexcept { scalable_free(block); }
#endif

namespace {
std::atomic<bool> g_largeUse{false};
}  // namespace

void NoteLargeTreeMemoryUse() noexcept { g_largeUse.store(true, std::memory_order_relaxed); }

void ReleaseKeptMemory() noexcept {
    ReleaseKeptBuildRegions();
    // The build stacks, leaf blocks and records of the task library's allocator, kept in its
    // caches after they were freed.
    if (g_largeUse.exchange(false, std::memory_order_relaxed)) {
        scalable_allocation_command(TBBMALLOC_CLEAN_ALL_BUFFERS, nullptr);
    }
}

}  // namespace nature_tree
