// Tells ThreadSanitizer where the task library (oneTBB) synchronises, for the ThreadSanitizer build.
//
// The system's task library is not instrumented: the atomics by which a worker takes a spawned
// task, and by which a waiting thread learns that its tasks have finished, are invisible, and
// every access of a task's body that follows them would be reported as a race with the thread
// that prepared or reads its data. The library reports those points to a tool library named in
// INTEL_LIBITTNOTIFY64 (the sync group of its notification interface): this is such a tool. A
// release becomes a ThreadSanitizer release on the same address, an acquisition an acquire.
// Those are the library's own synchronisation points, so no edge is added that the library does
// not make.
//
// Loaded at start-up, before the task library first looks for a tool, it names itself there
// (unless the environment already names one).

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdlib>

#define VERDURE_TOOL_EXPORT extern "C" __attribute__((visibility("default")))

// The notification interface takes a tool that has this function for one of its own version, and
// fills in the functions of the groups that INTEL_ITTNOTIFY_GROUPS names.
VERDURE_TOOL_EXPORT const char* __itt_api_version() { return "verdure-tsan"; }

VERDURE_TOOL_EXPORT void __itt_sync_releasing(void* address) { __tsan_release(address); }

VERDURE_TOOL_EXPORT void __itt_sync_acquired(void* address) { __tsan_acquire(address); }

namespace {

__attribute__((constructor)) void NameThisLibraryAsTheTaskLibrarysTool() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&__itt_sync_acquired), &self) && self.dli_fname) {
        setenv("INTEL_LIBITTNOTIFY64", self.dli_fname, 0);
        setenv("INTEL_ITTNOTIFY_GROUPS", "sync", 0);
    }
}

}  // namespace
