// The tree's memory: the task library's allocator, or the system's under AddressSanitizer.

#include "spatial/TreeMemory.h"

#include <new>

#include "portable/Portability.h"

#if !defined(VERDURE_ASAN)
#include <oneapi/tbb/scalable_allocator.h>
#endif

namespace nature_tree {

#if defined(VERDURE_ASAN)
void* AllocateTreeMemory(size_t bytes) noexcept { return ::operator new(bytes, std::nothrow); }
void FreeTreeMemory(void* block) noexcept { ::operator delete(block); }
#else
void* AllocateTreeMemory(size_t bytes) noexcept { return scalable_malloc(bytes); }
void FreeTreeMemory(void* block) noexcept { scalable_free(block); }
#endif

}  // namespace nature_tree
