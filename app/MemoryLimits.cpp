#include "MemoryLimits.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

namespace app {

namespace {

const char* g_activity = "run the command";

// Address space the process has mapped so far.
size_t MappedBytes() {
    unsigned long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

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

}  // namespace

std::unique_ptr<oneapi::tbb::global_control> FitThreadsToAddressSpace() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return nullptr;
    // Each further malloc arena of a thread reserves 64 MiB of address space: under a limit the
    // threads share the main one, leaving the room to the data.
    ::mallopt(M_ARENA_MAX, 1);
    const size_t room = limit.rlim_cur > MappedBytes() ? limit.rlim_cur - MappedBytes() : 0;
    const size_t stack = oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::thread_stack_size);
    // A worker's stack, its guard and what the task library keeps per thread: twice the stack.
    const size_t perWorker = 2 * std::max<size_t>(stack, size_t{1} << 20);
    const int cpus = std::max(1, oneapi::tbb::info::default_concurrency());
    const int workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(cpus - 1), room / 4 / perWorker));
    auto control = std::make_unique<oneapi::tbb::global_control>(oneapi::tbb::global_control::max_allowed_parallelism,
                                                                 static_cast<size_t>(workers + 1));
    if (workers > 0) StartWorkers(workers + 1);
    return control;
}

void SetActivity(const char* what) { g_activity = what; }
const char* Activity() { return g_activity; }

}  // namespace app
