// The tree build a user waits for: the first one in a process, beside the warm rebuilds after it,
// and the memory a forest holds once it is loaded and built. Every repetition runs in a child
// process of its own (fork), so that nothing of an earlier build (the task library's threads and
// caches, the build's kept stacks, the system's page tables) helps it:
//   BM_FirstBuild/<N>/<threads>   N items made as a load makes them (in a task arena of that many
//                                 threads), then the frame's rebuild (CreateObjectData) timed once:
//                                 the first build. Counters: warm (the fastest of three rebuilds
//                                 after it, same process), warm_over_first, and the resident memory
//                                 per item after load and build, split into its parts (below).
//   BM_FreshPages/<MiB>/<huge>     what the system charges for memory a process writes for the first
//                                 time: a fresh anonymous mapping written once a 4 KiB page (with
//                                 huge pages asked for when huge is 1), in a fresh process. The
//                                 first build pays this for every byte of its tree and stacks.
//   BM_FirstBuildCompact/<N>      the compact peer's first build in a fresh process: nanoflann over
//                                 a compact array of the same positions (leaf 10, its faster leaf
//                                 at these sizes; 32 is within a few per cent), one thread.
//                                 warm_without_kept_ms: the same with the memory kept between builds
//                                 given back before each.
// Memory counters (bytes per item, resident, /proc/self/statm deltas): records_list (the records'
// slabs and the item list after the load), tree (after the build: nodes, leaf lists, leaf position
// blocks, and what is kept for the next build), kept (the part of tree that ReleaseKeptMemory gives
// back: the build's stacks and the allocator's caches; kept_regions the part of it that is the
// stacks kept as regions), total (records_list + tree),
// total_without_kept. nodes, leaf_positions and leaf_lists split the tree by a walk that asks the
// allocator for each block's size (the lists' storage is the host's, so that figure counts their
// entries at 8 bytes).
//
// Run pinned, e.g. `taskset -c 1-8 build/bin/bench_firstbuild --benchmark_repetitions=5`.

#include <benchmark/benchmark.h>
#include <oneapi/tbb/scalable_allocator.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nanoflann.hpp>
#include <vector>

#include "Obn_DX8_ObjectDataChannel.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "spatial/NatureTreeNode.h"
#include "spatial/TreeBuildScratch.h"
#include "spatial/TreeMemory.h"
#include "support/GeneratorTestAccess.h"

namespace {

// A position for item i, the same on any thread: the load's reader may run on worker threads.
D3DXVECTOR3 PointOf(uint64_t i) {
    uint64_t z = (i + 1) * 0x9E3779B97F4A7C15ull;
    auto next = [&z] {
        z ^= z >> 30;
        z *= 0xBF58476D1CE4E5B9ull;
        z ^= z >> 27;
        z *= 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<float>(z >> 40) / static_cast<float>(1 << 24);
    };
    const float x = next() * 1000.0f, y = next() * 50.0f, zc = next() * 1000.0f;
    return D3DXVECTOR3(x, y, zc);
}

bool ReadUniform(void*, D3DXMATRIX* into, size_t first, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        D3DXMatrixIdentity(&into[k]);
        const D3DXVECTOR3 p = PointOf(first + k);
        into[k]._41 = p.x, into[k]._42 = p.y, into[k]._43 = p.z;
    }
    return true;
}

size_t ResidentBytes() {
    long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct TreeBlocks {
    double nodes = 0, positions = 0, lists = 0;
};

void Walk(const NatureTreeNode* node, TreeBlocks& blocks) {
    if (!node) return;
    blocks.nodes += static_cast<double>(scalable_msize(const_cast<NatureTreeNode*>(node)));
    if (node->m_pLeafList) {
        blocks.lists += static_cast<double>(scalable_msize(node->m_pLeafList)) +
                        8.0 * static_cast<double>(node->m_pLeafList->GetItemCount());
    }
    if (node->m_pLeafPositions) blocks.positions += static_cast<double>(scalable_msize(node->m_pLeafPositions));
    Walk(node->m_pLowChild, blocks);
    Walk(node->m_pHighChild, blocks);
}

// What a child reports to the parent.
struct Report {
    double first = 0, warm = 0, warmWithoutKept = 0;
    double recordsList = 0, tree = 0, kept = 0, keptRegions = 0;
    TreeBlocks blocks;
    bool ok = false;
};

// Runs measure in a child process and returns its report (ok false when the child failed).
template <class Measure>
Report InChild(const Measure& measure) {
    int fds[2];
    Report report;
    if (pipe(fds) != 0) return report;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Report mine = measure();
        const ssize_t written = write(fds[1], &mine, sizeof mine);
        _exit(written == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
    }
    close(fds[1]);
    if (pid > 0 && read(fds[0], &report, sizeof report) != static_cast<ssize_t>(sizeof report)) report.ok = false;
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report.ok = false;
    return report;
}

// The fastest of three rebuilds, each after prepare.
template <class Prepare>
double FastestRebuild(oneapi::tbb::task_arena& arena, Obn_DX8_NatureGenerator& generator, const Prepare& prepare) {
    double fastest = 1e9;
    for (int i = 0; i < 3; ++i) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        arena.execute([&] { generator.CreateObjectData(); });
        fastest = std::min(fastest, Seconds(start));
    }
    return fastest;
}

Report MeasureOurs(int count, int threads) {
    Report r;
    oneapi::tbb::task_arena arena(threads);
    const size_t before = ResidentBytes();
    Obn_DX8_ObjectDataChannel mesh;
    auto generator = std::make_unique<Obn_DX8_NatureGenerator>();
    generator->AttachChild(kSourceLink, &mesh);
    bool loaded = false;
    arena.execute([&] { loaded = NatureGeneratorTestAccess::ReplaceItems(*generator, count, ReadUniform, nullptr); });
    const size_t afterLoad = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    arena.execute([&] { generator->CreateObjectData(); });
    r.first = Seconds(start);
    const size_t afterBuild = ResidentBytes();
    r.ok = loaded && NatureGeneratorTestAccess::Root(*generator) != nullptr;
    Walk(NatureGeneratorTestAccess::Root(*generator), r.blocks);
    // What the process keeps for the next build (stacks, the allocator's caches): resident until
    // given back here.
    nature_tree::ReleaseKeptBuildRegions();
    const size_t afterRegions = ResidentBytes();
    nature_tree::ReleaseKeptMemory();
    const size_t afterRelease = ResidentBytes();
    const double n = count;
    r.recordsList = static_cast<double>(afterLoad - before) / n;
    r.tree = static_cast<double>(afterBuild - afterLoad) / n;
    r.kept = (static_cast<double>(afterBuild) - static_cast<double>(afterRelease)) / n;
    r.keptRegions = (static_cast<double>(afterBuild) - static_cast<double>(afterRegions)) / n;
    r.blocks.nodes /= n, r.blocks.positions /= n, r.blocks.lists /= n;
    r.warmWithoutKept = FastestRebuild(arena, *generator, [] { nature_tree::ReleaseKeptMemory(); });
    r.warm = FastestRebuild(arena, *generator, [] {});
    generator->DetachChild(kSourceLink, &mesh);
    return r;
}

struct CompactDataset {
    const std::vector<float>* xyz;
    size_t kdtree_get_point_count() const { return xyz->size() / 3; }
    float kdtree_get_pt(size_t i, size_t dim) const { return (*xyz)[3 * i + dim]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};
using CompactPeerTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, CompactDataset>,
                                                            CompactDataset, 3, uint32_t>;

Report MeasurePeer(int count) {
    Report r;
    std::vector<float> xyz;
    xyz.reserve(3 * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const D3DXVECTOR3 p = PointOf(static_cast<uint64_t>(i));
        xyz.insert(xyz.end(), {p.x, p.y, p.z});
    }
    const CompactDataset dataset{&xyz};
    const size_t before = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    CompactPeerTree tree(3, dataset, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    r.first = Seconds(start);
    r.tree = static_cast<double>(ResidentBytes() - before) / count;
    benchmark::DoNotOptimize(&tree);
    r.ok = true;
    return r;
}

void Publish(benchmark::State& state, const std::vector<Report>& reports) {
    if (reports.empty()) return;
    const Report& r = reports.back();
    state.counters["warm_ms"] = r.warm * 1e3;
    state.counters["warm_over_first"] = r.first > 0 ? r.warm / r.first : 0;
    state.counters["warm_without_kept_ms"] = r.warmWithoutKept * 1e3;
    state.counters["records_list"] = r.recordsList;
    state.counters["tree"] = r.tree;
    state.counters["kept"] = r.kept;
    state.counters["kept_regions"] = r.keptRegions;
    state.counters["total"] = r.recordsList + r.tree;
    state.counters["total_without_kept"] = r.recordsList + r.tree - r.kept;
    state.counters["nodes"] = r.blocks.nodes;
    state.counters["leaf_positions"] = r.blocks.positions;
    state.counters["leaf_lists"] = r.blocks.lists;
}

void BM_FirstBuild(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    std::vector<Report> reports;
    for (auto _ : state) {
        const Report r = InChild([&] { return MeasureOurs(count, threads); });
        if (!r.ok) {
            state.SkipWithError("the child's load or build failed");
            return;
        }
        state.SetIterationTime(r.first);
        reports.push_back(r);
    }
    Publish(state, reports);
}
BENCHMARK(BM_FirstBuild)
    ->ArgsProduct({{10'000, 100'000, 1'000'000, 4'000'000}, {1, 4, 8}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

Report MeasureFreshPages(size_t bytes, bool huge) {
    Report r;
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return r;
    if (huge) madvise(region, bytes, MADV_HUGEPAGE);
    auto* bytesOf = static_cast<volatile char*>(region);
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < bytes; i += 4096) bytesOf[i] = 1;
    r.first = Seconds(start);
    munmap(region, bytes);
    r.ok = true;
    return r;
}

void BM_FreshPages(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    for (auto _ : state) {
        const Report r = InChild([&] { return MeasureFreshPages(bytes, state.range(1) != 0); });
        if (!r.ok) {
            state.SkipWithError("the child failed");
            return;
        }
        state.SetIterationTime(r.first);
        state.counters["us_per_MiB"] = r.first * 1e6 / static_cast<double>(state.range(0));
    }
}
BENCHMARK(BM_FreshPages)->ArgsProduct({{64}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstBuildCompact(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const Report r = InChild([&] { return MeasurePeer(count); });
        if (!r.ok) {
            state.SkipWithError("the child failed");
            return;
        }
        state.SetIterationTime(r.first);
        state.counters["tree"] = r.tree;
    }
}
BENCHMARK(BM_FirstBuildCompact)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(4'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
