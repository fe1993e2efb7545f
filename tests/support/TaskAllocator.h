// The task library's allocation functions as that library defines them, for a test binary that
// defines its own scalable_malloc, scalable_realloc or scalable_free (extern "C") to count or
// refuse what the plug-in takes from it: the KD-tree's nodes, leaf lists and build stacks outside
// AddressSanitizer. The plug-in's objects are linked into the test binary, so its calls reach the
// binary's definitions, which pass on to these.
#pragma once

#include <dlfcn.h>
#include <oneapi/tbb/scalable_allocator.h>

#include <cstddef>

struct TaskAllocator {
    static void* Malloc(size_t size) {
        static const auto real = Find<void* (*)(size_t)>("scalable_malloc");
        return real(size);
    }
    static void* Realloc(void* block, size_t size) {
        static const auto real = Find<void* (*)(void*, size_t)>("scalable_realloc");
        return real(block, size);
    }
    static void Free(void* block) {
        static const auto real = Find<void (*)(void*)>("scalable_free");
        real(block);
    }

private:
    template <class Function>
    static Function Find(const char* name) {
        // A binary that defines all the functions it calls would otherwise not load the library.
        static void* volatile keepLoaded = reinterpret_cast<void*>(&scalable_msize);
        (void)keepLoaded;
        return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    }
};
