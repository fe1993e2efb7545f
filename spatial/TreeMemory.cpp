// The tree's memory: the task library's allocator, or the system's under AddressSanitizer.

#include "spatial/TreeMemory.h"

#include <new>

#if !defined(__SANITIZE_ADDRESS__)
#include <oneapi/tbb/scalable_allocator.h>
#endif

namespace nature_tree {

#if defined(__SANITIZE_ADDRESS__)
void* AllocateTreeMemory(size_t bytes) noexcept { return ::operator new(bytes, std::nothrow); }
void FreeTreeMemory(void* block) noexcept { ::operator delete(block); }
#else
void* AllocateTreeMemory(size_t bytes) noexcept { return scalable_malloc(bytes); }
void FreeTreeMemory(void* block) noexcept { scalable_free(block); }
#endif

}  // namespace nature_tree
