// Internal to spatial/: the memory of the tree's nodes, leaf lists and leaf position blocks.
//
// A rebuild frees every block of the old tree and allocates those of the new one, over a hundred
// thousand of each for a million items, partly on worker threads. The task library's allocator
// keeps small blocks in per-thread bins, where the system's allocator takes a lock, merges free
// neighbours and trims its heap, to fault the pages in again at the next build. Under
// AddressSanitizer the system's allocator stays, so that its checks cover the tree as well.
#pragma once

#include <cstddef>
#include <new>

namespace nature_tree {

// Null when the memory cannot be had; never throws.
void* AllocateTreeMemory(size_t bytes) noexcept;
// Frees what AllocateTreeMemory gave, on any thread; null is passed over.
void FreeTreeMemory(void* block) noexcept;

// Builds keep memory from one build for the next (spatial/TreeBuild.cpp) and the task library's
// allocator keeps freed blocks for reuse. Gives all of it back to the system: called when the last
// generator goes, so that a process that no longer uses the plug-in holds none of its memory, and
// after a generator's first build, which a process that builds each tree once never follows up.
void ReleaseKeptMemory() noexcept;
// A build large enough to fan out, or to keep regions, took place: ReleaseKeptMemory then also
// empties the allocator's caches (which costs a few milliseconds, too much for every generator
// that goes in a process that makes many small ones).
void NoteLargeTreeMemoryUse() noexcept;
// The bytes builds keep for the next one now.
size_t KeptMemoryBytes() noexcept;

}  // namespace nature_tree

// The class-specific allocation functions of a tree type, over the memory above. Both forms of new
// report failure by null as the plug-in's allocations do (the plain one throws as new must).
#define NATURE_TREE_MEMORY_OPERATORS                                                          \
    static void* operator new(size_t bytes, const std::nothrow_t&) noexcept {                 \
        return nature_tree::AllocateTreeMemory(bytes);                                        \
    }                                                                                         \
    static void* operator new(size_t bytes) {                                                 \
        if (void* block = nature_tree::AllocateTreeMemory(bytes)) return block;               \
        throw std::bad_alloc();                                                               \
    }                                                                                         \
    static void operator delete(void* block) noexcept { nature_tree::FreeTreeMemory(block); } \
    static void operator delete(void* block, const std::nothrow_t&) noexcept { nature_tree::FreeTreeMemory(block); }
