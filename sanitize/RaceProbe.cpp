// Shows what the ThreadSanitizer build sees through the task library: `verdure_tsan_probe clean`
// hands data to and from tasks only in the ways the library synchronises, and must run without a
// report; `verdure_tsan_probe race` has tasks write one counter at once, and one task's body race
// with the thread that spawned it, which both must be reported despite the suppressions.

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kCount = 1 << 16;

// Data written before a loop, read and written by its tasks, then read after it, many times over,
// so that workers sleep and wake between loops and task blocks are reused across threads.
long HandOvers() {
    std::vector<long> in(kCount), out(kCount);
    long sum = 0;
    for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < kCount; ++i) in[i] = static_cast<long>(i) + round;
        oneapi::tbb::parallel_for(size_t{0}, kCount, [&](size_t i) { out[i] = in[i] * 2; });
        oneapi::tbb::task_group group;
        long first = 0, last = 0;
        group.run([&] { first = out.front() + in[1]; });
        group.run([&] { last = out.back() + in[2]; });
        group.wait();
        for (long v : out) sum += v;
        sum += first + last;
    }
    return sum;
}

// Slow enough chunks that the worker takes some of them.
long CounterOfAllChunks() {
    long shared = 0;
    oneapi::tbb::parallel_for(0, 64, [&](int i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        shared += i;
    });
    return shared;
}

// The task has started on the worker when this thread writes; neither write is ordered before the
// other.
long TaskBesideItsSpawner() {
    std::atomic<bool> started{false};
    long beside = 0;
    oneapi::tbb::task_group group;
    group.run([&] {
        started.store(true, std::memory_order_release);
        beside = 1;
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!started.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    beside = 2;
    group.wait();
    return beside;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "clean") != 0 && std::strcmp(argv[1], "race") != 0)) {
        std::fprintf(stderr, "usage: verdure_tsan_probe clean|race\n");
        return 2;
    }
    const bool race = std::strcmp(argv[1], "race") == 0;
    // Two threads at least, whatever the machine, so that the tasks do run beside each other.
    oneapi::tbb::global_control twoThreads(oneapi::tbb::global_control::max_allowed_parallelism, 2);
    oneapi::tbb::task_arena arena(2);
    long result = 0;
    arena.execute([&] { result = race ? CounterOfAllChunks() + TaskBesideItsSpawner() : HandOvers(); });
    std::printf("%ld\n", result);
    return 0;
}
