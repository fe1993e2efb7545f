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
#include <oneapi/tbb/detail/_task.h>
#include <sanitizer/tsan_interface.h>

#include <cstdint>
#include <cstdlib>

#define VERDURE_TOOL_EXPORT extern "C" __attribute__((visibility("default")))

// The notification interface takes a tool that has this function for one of its own version, and
// fills in the functions of the groups that INTEL_ITTNOTIFY_GROUPS names.
VERDURE_TOOL_EXPORT const char* __itt_api_version() { return "verdure-tsan"; }

namespace {

// The address this thread acquired last, until its next notification.
thread_local void* t_justAcquired = nullptr;

// A wait context is a word of traits and then the atomic count of tasks still to end.
static_assert(sizeof(tbb::detail::d1::wait_context) == 2 * sizeof(uint64_t));
constexpr size_t kWaitCountOffset = sizeof(uint64_t);

}  // namespace

VERDURE_TOOL_EXPORT void __itt_sync_releasing(void* address) {
    t_justAcquired = nullptr;
    __tsan_release(address);
}

VERDURE_TOOL_EXPORT void __itt_sync_acquired(void* address) {
    t_justAcquired = address;
    __tsan_acquire(address);
}

// A wait that has returned acquires its context and destroys it at once. The last task to end
// notifies before it counts the context down, so its count's write comes after what the waiter
// acquired, and the waiter's frame, reused by the next call, would race with it. Reading the count
// as an acquire orders that write before whatever the waiter does next.
VERDURE_TOOL_EXPORT void __itt_sync_destroy(void* address) {
    if (address && address == t_justAcquired) {
        const auto* count = reinterpret_cast<const uint64_t*>(static_cast<char*>(address) + kWaitCountOffset);
        (void)__atomic_load_n(count, __ATOMIC_ACQUIRE);
    }
    t_justAcquired = nullptr;
}

namespace {

__attribute__((constructor)) void NameThisLibraryAsTheTaskLibrarysTool() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&__itt_sync_acquired), &self) && self.dli_fname) {
        setenv("INTEL_LIBITTNOTIFY64", self.dli_fname, 0);
        setenv("INTEL_ITTNOTIFY_GROUPS", "sync", 0);
    }
}

}  // namespace
