// The task library's allocation functions on the system's allocator, for the ThreadSanitizer build.
//
// The task library's allocator hands a block freed on one thread to another thread through its
// own atomics, which ThreadSanitizer cannot see: the old owner's writes and the new owner's would
// be reported as races, and a use after free would go unseen. The system's malloc and free are
// intercepted, so ThreadSanitizer knows each block's life. This library comes before the task
// library's allocator in every binary's link, so the plug-in's calls end here.

#include <malloc.h>
#include <oneapi/tbb/scalable_allocator.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The system's allocator gives a block just freed straight back to the next request of its size;
// the task library's seldom does, and tests tell a rebuilt tree from the old one by the root's
// address. Each thread holds its last few freed blocks before giving them back, on the same thread,
// so that holding them makes no hand-over between threads.
class HeldBlocks {
public:
    // Static objects are destroyed after the thread's own: what they free then goes straight back.
    ~HeldBlocks() {
        for (void*& block : m_blocks) {
            std::free(block);
            block = nullptr;
        }
        m_gone = true;
    }
    void Hold(void* block) {
        if (m_gone) {
            std::free(block);
            return;
        }
        std::free(m_blocks[m_next]);
        m_blocks[m_next] = block;
        m_next = (m_next + 1) % kCount;
    }

private:
    static constexpr int kCount = 16;
    void* m_blocks[kCount] = {};
    int m_next = 0;
    bool m_gone = false;
};

thread_local HeldBlocks t_held;

void Release(void* block) {
    if (block) t_held.Hold(block);
}

}  // namespace

extern "C" {

void* scalable_malloc(size_t size) { return std::malloc(size); }

void scalable_free(void* block) { Release(block); }

void* scalable_realloc(void* block, size_t size) { return std::realloc(block, size); }

void* scalable_calloc(size_t count, size_t size) { return std::calloc(count, size); }

size_t scalable_msize(void* block) { return block ? malloc_usable_size(block) : 0; }

int scalable_posix_memalign(void** block, size_t alignment, size_t size) {
    return posix_memalign(block, alignment, size);
}

void* scalable_aligned_malloc(size_t size, size_t alignment) {
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size) != 0) {
        errno = ENOMEM;
        return nullptr;
    }
    return block;
}

void scalable_aligned_free(void* block) { Release(block); }

// As the task library's: no block makes a new one, no size frees it.
void* scalable_aligned_realloc(void* block, size_t size, size_t alignment) {
    if (!block) return scalable_aligned_malloc(size, alignment);
    if (size == 0) {
        Release(block);
        return nullptr;
    }
    void* moved = scalable_aligned_malloc(size, alignment);
    if (!moved) return nullptr;
    const size_t old = malloc_usable_size(block);
    std::memcpy(moved, block, old < size ? old : size);
    Release(block);
    return moved;
}

}  // extern "C"
