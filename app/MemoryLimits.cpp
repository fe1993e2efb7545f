#include "MemoryLimits.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include "scene/AddressSpace.h"

namespace app {

namespace {

const char* g_activity = "run the command";

// Runs one task per thread of the limit, each waiting a moment for the others, so that the task
// library starts every worker now.
void StartWorkers(int threads) {
    std::atomic<int> arrived{0};
    oneapi::tbb::parallel_for(
        0, threads, 1,
        [&](int) {
            arrived.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (arrived.load() < threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        },
        oneapi::tbb::simple_partitioner());
}

// The software rasterizer's threads each keep large bins of their own, and the rasterizer does
// not check its allocations: under a limit it gets a thread per 512 MiB of the limit, unless the
// user chose their number.
void FitRasterizerThreads(size_t limit, int cpus) {
    const size_t threads = std::clamp<size_t>(limit >> 29, 1, static_cast<size_t>(cpus));
    ::setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
}

}  // namespace

std::unique_ptr<oneapi::tbb::global_control> FitThreadsToAddressSpace() {
    size_t limit = 0, room = 0;
    if (!scene::AddressSpaceLimit(&limit) || !scene::AddressSpaceRoom(&room)) return nullptr;
    // Each further malloc arena of a thread reserves 64 MiB of address space: under a limit the
    // threads share the main one, leaving the room to the data.
    ::mallopt(M_ARENA_MAX, 1);
    const size_t stack = oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::thread_stack_size);
    // A worker's stack, its guard and what the task library keeps per thread: twice the stack.
    const size_t perWorker = 2 * std::max<size_t>(stack, size_t{1} << 20);
    const int cpus = std::max(1, oneapi::tbb::info::default_concurrency());
    FitRasterizerThreads(limit, cpus);
    const int workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(cpus - 1), room / 4 / perWorker));
    auto control = std::make_unique<oneapi::tbb::global_control>(oneapi::tbb::global_control::max_allowed_parallelism,
                                                                 static_cast<size_t>(workers + 1));
    if (workers > 0) StartWorkers(workers + 1);
    return control;
}

void SetActivity(const char* what) { g_activity = what; }
const char* Activity() { return g_activity; }

}  // namespace app
