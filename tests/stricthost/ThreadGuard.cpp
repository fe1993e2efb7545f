#include "ThreadGuard.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace strict_internal {
namespace {
// Until a host is made, the thread that loaded the library (it runs the static initialisers).
std::atomic<std::thread::id> g_hostThread{std::this_thread::get_id()};
}  // namespace

void Fail(const char* entryPoint, const char* what) {
    std::fprintf(stderr, "strict host: %s: %s\n", entryPoint, what);
    std::fflush(stderr);
    std::abort();
}

void RequireHostThread(const char* entryPoint) {
    if (std::this_thread::get_id() != g_hostThread.load(std::memory_order_relaxed))
        Fail(entryPoint, "called from a thread other than the host's");
}

void BindHostThread() { g_hostThread.store(std::this_thread::get_id(), std::memory_order_relaxed); }
}  // namespace strict_internal
