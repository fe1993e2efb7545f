// Saving and loading a project of one generator with 1 M items, beside a plain write and read of
// the same number of bytes in the same run: the physical limit of the file system.
//
//   BM_SaveProject      SaveProjectFile: chunks into a file beside the target, fsync, rename
//   BM_PlainWrite       the same bytes from one buffer: open, write, fsync, close
//   BM_LoadProject      LoadProjectFile into an empty scene (making 1 M records and their scales)
//   BM_PlainRead        the same file read into a new buffer
//   BM_PlainReadHuge    the same file read into memory of the kind the loader's records get (a
//                       new mapping with huge pages asked for)
//   BM_SaveVsPlainWrite, BM_LoadVsPlainRead, BM_LoadVsPlainReadHuge
//                       both of a pair in every iteration, alternating; the counter "ratio" is the
//                       save's (load's) MB/s over the plain figure's. Each side gets fresh memory
//                       of the same kind: BM_LoadVsPlainReadHuge with huge pages asked for on both
//                       sides, BM_LoadVsPlainRead with huge pages off for the process on both
//                       sides. Neither side's release of its memory is timed. The load makes its
//                       records on every CPU the process may use; the pairs ending in OneThread
//                       load inside a task arena of one thread. The plain read is one thread
//                       either way.
//   BM_CommandLoadVsPlainReadCold/M
//                       the commands' own load (scene::LoadCheckedProject: the file loader with
//                       the program's checks) of a project of M million items against the plain
//                       read into new memory with huge pages asked for, both cold: the file's
//                       pages are dropped from the page cache before each side reads
//                       (posix_fadvise, which needs no privilege), as for a project a user opens
//                       long after it was written.
//
// Files go to $VERDURE_BENCH_DIR, by default the folder the benchmark runs in: the file system
// a user's projects live on (the build folder inside the checkout). VERDURE_BENCH_DIR=/dev/shm
// shows the saver's and loader's own work most bare (a memory file system, fsync free).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "PlainWrite.h"
#include "ProjectFile.h"
#include "SceneHost.h"
#include "TypeRegistry.h"
#include "generator/NatureGenerator.h"
#include "module/ModuleExports.h"
#include "portable/Portability.h"
#include "scene/ProjectCheck.h"

namespace {

constexpr int kItems = 1'000'000;

std::string BenchFolder() {
    if (const char* dir = std::getenv("VERDURE_BENCH_DIR")) return dir;
    return ".";
}

TypeRegistry& Registry() {
    static TypeRegistry* registry = [] {
        auto* r = new TypeRegistry();
        r->RegisterType(*GetType(), [] { return InitDLL(); });
        return r;
    }();
    return *registry;
}

// The scene saved by the benchmarks: one generator, 1 M items of random placements.
SceneHost& Scene() {
    static SceneHost* host = [] {
        auto* h = new SceneHost(Registry());
        auto* generator = static_cast<Obn_DX8_NatureGenerator*>(h->AddChannel(GUID_NatureGenerator, "Trees"));
        std::mt19937 random(42);
        std::uniform_real_distribution<float> place(-1000.0f, 1000.0f), turn(0.0f, 6.2831853f);
        for (int i = 0; i < kItems; ++i) {
            NatureItemInfo info{};
            D3DXMatrixRotationY(&info.Matrix, turn(random));
            info.Matrix._41 = place(random);
            info.Matrix._42 = place(random) * 0.01f;
            info.Matrix._43 = place(random);
            generator->AddNatureItem(&info, false);
        }
        return h;
    }();
    return *host;
}

const std::string& ProjectPath() {
    static const std::string path = BenchFolder() + "/verdure_bench_persist.vproj";
    return path;
}

size_t SavedSize() {
    static const size_t size = [] {
        std::string error;
        if (!SaveProjectFile(ProjectPath(), Scene(), &error)) std::abort();
        struct stat info;
        ::stat(ProjectPath().c_str(), &info);
        return static_cast<size_t>(info.st_size);
    }();
    return size;
}

using benchio::SecondsSince;

// One save over the same file, as an editor saves again and again.
double TimeSave() {
    const auto start = std::chrono::steady_clock::now();
    if (!SaveProjectFile(ProjectPath(), Scene(), nullptr)) std::abort();
    return SecondsSince(start);
}

// The save syncs its file before the rename, so its peer syncs too.
double TimePlainWrite(const std::vector<uint8_t>& bytes) {
    return benchio::TimePlainWrite(BenchFolder() + "/verdure_bench_plain.bin", bytes, true);
}

// One load into an empty scene; the scene's teardown is not timed.
double TimeLoad() {
    auto host = std::make_unique<SceneHost>(Registry());
    const auto start = std::chrono::steady_clock::now();
    if (!LoadProjectFile(ProjectPath(), *host, nullptr)) std::abort();
    const double seconds = SecondsSince(start);
    benchmark::DoNotOptimize(host->Channels().data());
    return seconds;
}

// The same load on one thread: the generator then makes its records on the thread that reads.
double TimeLoadOnOneThread() {
    oneapi::tbb::task_arena single(1);
    double seconds = 0.0;
    single.execute([&seconds] { seconds = TimeLoad(); });
    return seconds;
}

void ReadWhole(int fd, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
}

// Into a new buffer (fresh memory of ordinary pages: the allocator maps a buffer this large anew
// each time). Like the loaded scene's teardown, the buffer's release is not timed.
double TimePlainRead() {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(ProjectPath().c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    ::fstat(fd, &info);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(info.st_size)]);
    ReadWhole(fd, buffer.get(), static_cast<size_t>(info.st_size));
    ::close(fd);
    benchmark::DoNotOptimize(buffer.get());
    return SecondsSince(start);  // before the buffer goes
}

// Into a region mapped anew as the item store maps its large slabs: 2 MiB aligned, whole huge
// pages long (as a slab is), huge pages asked for; given back untimed, as the loader's records
// are when their scene goes.
double TimePlainReadHuge() {
    constexpr size_t kHugePage = size_t{2} << 20;
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(ProjectPath().c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    ::fstat(fd, &info);
    const size_t size = static_cast<size_t>(info.st_size);
    const size_t mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
    auto* buffer = static_cast<uint8_t*>(AllocateLargeRegion(mapped, kHugePage));
    if (!buffer) std::abort();
    ReadWhole(fd, buffer, size);
    ::close(fd);
    benchmark::DoNotOptimize(buffer);
    const double seconds = SecondsSince(start);
    FreeLargeRegion(buffer, mapped, kHugePage);
    return seconds;
}

// Huge pages off for the whole process while it lives (the item store's slabs then get ordinary
// pages, like the plain read's new buffer), on again afterwards.
struct NoHugePages {
    NoHugePages() : off(::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0) {}
    ~NoHugePages() {
        if (off) ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    }
    const bool off;
};

std::vector<uint8_t> PlainBytes() { return benchio::PlainBytes(SavedSize()); }

void BM_PlainReadHuge(benchmark::State& state) {
    SavedSize();
    for (auto _ : state) state.SetIterationTime(TimePlainReadHuge());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SavedSize()));
}

void BM_SaveProject(benchmark::State& state) {
    SavedSize();
    for (auto _ : state) state.SetIterationTime(TimeSave());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SavedSize()));
}

void BM_PlainWrite(benchmark::State& state) {
    const std::vector<uint8_t> bytes = PlainBytes();
    for (auto _ : state) state.SetIterationTime(TimePlainWrite(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_LoadProject(benchmark::State& state) {
    SavedSize();
    for (auto _ : state) state.SetIterationTime(TimeLoad());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SavedSize()));
}

void BM_PlainRead(benchmark::State& state) {
    SavedSize();
    for (auto _ : state) state.SetIterationTime(TimePlainRead());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SavedSize()));
}

// Both of a pair, alternating; the iteration time is the save's (load's).
void Pair(benchmark::State& state, double (*ours)(), const std::function<double()>& plain) {
    double oursTotal = 0.0, plainTotal = 0.0;
    for (auto _ : state) {
        const double plainSeconds = plain();
        const double oursSeconds = ours();
        plainTotal += plainSeconds;
        oursTotal += oursSeconds;
        state.SetIterationTime(oursSeconds);
    }
    const double megabytes = static_cast<double>(SavedSize()) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["MBps"] = megabytes / oursTotal;
    state.counters["plain_MBps"] = megabytes / plainTotal;
    state.counters["ratio"] = plainTotal / oursTotal;
}

void BM_SaveVsPlainWrite(benchmark::State& state) {
    const std::vector<uint8_t> bytes = PlainBytes();
    Pair(state, &TimeSave, [&bytes] { return TimePlainWrite(bytes); });
}

// Both without huge pages: the loader's slabs and the plain read's buffer get ordinary pages.
void LoadVsPlainRead(benchmark::State& state, double (*load)()) {
    SavedSize();
    const NoHugePages noHugePages;
    if (!noHugePages.off) {
        state.SkipWithError("huge pages cannot be turned off for this process");
        return;
    }
    Pair(state, load, &TimePlainRead);
}

void BM_LoadVsPlainRead(benchmark::State& state) { LoadVsPlainRead(state, &TimeLoad); }
void BM_LoadVsPlainReadOneThread(benchmark::State& state) { LoadVsPlainRead(state, &TimeLoadOnOneThread); }

void BM_LoadVsPlainReadHuge(benchmark::State& state) {
    SavedSize();
    Pair(state, &TimeLoad, &TimePlainReadHuge);
}

void BM_LoadVsPlainReadHugeOneThread(benchmark::State& state) {
    SavedSize();
    Pair(state, &TimeLoadOnOneThread, &TimePlainReadHuge);
}

// A project of `millions` million items saved beside the 1 M one, once per process.
const std::string& LargeProjectPath(int millions) {
    static std::map<int, std::string> paths;
    auto found = paths.find(millions);
    if (found != paths.end()) return found->second;
    const std::string path = BenchFolder() + "/verdure_bench_persist_" + std::to_string(millions) + "m.vproj";
    SceneHost host(Registry());
    auto* generator = static_cast<Obn_DX8_NatureGenerator*>(host.AddChannel(GUID_NatureGenerator, "Trees"));
    std::mt19937 random(42);
    std::uniform_real_distribution<float> place(-1000.0f, 1000.0f);
    for (int i = 0; i < millions * 1'000'000; ++i) {
        NatureItemInfo info{};
        D3DXMatrixIdentity(&info.Matrix);
        info.Matrix._41 = place(random);
        info.Matrix._43 = place(random);
        generator->AddNatureItem(&info, false);
    }
    if (!SaveProjectFile(path, host, nullptr)) std::abort();
    return paths.emplace(millions, path).first->second;
}

// Drops the file's pages from the page cache (they are clean: the save synced them).
void DropFromPageCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

double TimeCommandLoadCold(const std::string& path) {
    DropFromPageCache(path);
    auto host = std::make_unique<SceneHost>(Registry());
    scene::LoadedProject loaded;
    const auto start = std::chrono::steady_clock::now();
    if (!scene::LoadCheckedProject(path, *host, &loaded, nullptr)) std::abort();
    const double seconds = SecondsSince(start);
    benchmark::DoNotOptimize(host->Channels().data());
    return seconds;
}

double TimePlainReadHugeCold(const std::string& path) {
    DropFromPageCache(path);
    constexpr size_t kHugePage = size_t{2} << 20;
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    ::fstat(fd, &info);
    const size_t size = static_cast<size_t>(info.st_size);
    const size_t mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
    auto* buffer = static_cast<uint8_t*>(AllocateLargeRegion(mapped, kHugePage));
    if (!buffer) std::abort();
    ReadWhole(fd, buffer, size);
    ::close(fd);
    benchmark::DoNotOptimize(buffer);
    const double seconds = SecondsSince(start);
    FreeLargeRegion(buffer, mapped, kHugePage);
    return seconds;
}

void BM_CommandLoadVsPlainReadCold(benchmark::State& state) {
    const std::string& path = LargeProjectPath(static_cast<int>(state.range(0)));
    struct stat info;
    ::stat(path.c_str(), &info);
    double oursTotal = 0.0, plainTotal = 0.0;
    for (auto _ : state) {
        const double plainSeconds = TimePlainReadHugeCold(path);
        const double oursSeconds = TimeCommandLoadCold(path);
        plainTotal += plainSeconds;
        oursTotal += oursSeconds;
        state.SetIterationTime(oursSeconds);
    }
    const double megabytes = static_cast<double>(info.st_size) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["MBps"] = megabytes / oursTotal;
    state.counters["plain_MBps"] = megabytes / plainTotal;
    state.counters["ratio"] = plainTotal / oursTotal;
}

BENCHMARK(BM_SaveProject)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProject)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadHuge)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveVsPlainWrite)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadVsPlainRead)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadVsPlainReadHuge)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadVsPlainReadOneThread)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadVsPlainReadHugeOneThread)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandLoadVsPlainReadCold)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The C allocator hands a large block freed by one load to the next, warm; a fixed threshold
// for mapping blocks makes it map every block of 128 KiB or more anew instead, so that every load
// gets fresh memory for its item list and its smaller slabs too, as the first load of a process
// does, and as the plain reads' buffers do.
int main(int argc, char** argv) {
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
