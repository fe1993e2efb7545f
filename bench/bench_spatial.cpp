// The KD-tree beside its peers, in one run on the same items: N items uniform in
// 1000 x 50 x 1000 (N = 10 k, 100 k, 1 M), added to a generator so that the records lie in its
// own storage in order of addition. Measured:
//   build              our build from the generator's list; nanoflann's index build (leaf 10, 32)
//   query r = 50, 200  our sphere query; nanoflann's radius search (squared radius, unsorted) over
//                      an adaptor that reads the same records, and over a compact array of the
//                      positions (12 bytes a point, as nanoflann is usually used); a brute-force
//                      scan of the records. The queries also at 4 M items (brute force up to 1 M).
//   insertion          10 k new items into our tree of 1 M (no peer inserts into a static index)
// Every warm query benchmark runs the same 256 sphere centres per iteration and reports the time
// per query (per_query) and per item found (per_item). The cold ones (…Cold) take a fresh centre
// per query and write over 256 MiB between queries, so that the query finds nothing in the caches.
// After the run the figures that count are printed as ratios at 1 M items (of the medians, when
// run with --benchmark_repetitions).

#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nanoflann.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Obn_DX8_ObjectDataChannel.h"
#include "Vel_List.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "spatial/NatureTreeNode.h"

namespace {

constexpr uint32_t kSeed = 20240611;
constexpr int kQueryCentres = 256;  // every query benchmark runs all of them per iteration

// nanoflann's view of the generator's records: positions straight from the matrix's fourth row.
struct RecordDataset {
    const std::vector<NatureItemInfo*>* records;
    size_t kdtree_get_point_count() const { return records->size(); }
    float kdtree_get_pt(size_t i, size_t dim) const {
        const D3DXMATRIX& m = (*records)[i]->Matrix;
        return dim == 0 ? m._41 : dim == 1 ? m._42 : m._43;
    }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};

using PeerTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, RecordDataset>, RecordDataset, 3, uint32_t>;

// nanoflann as it is usually used: over a compact array of positions, 12 bytes per point.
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

D3DXVECTOR3 UniformPoint(std::mt19937& rng) {
    std::uniform_real_distribution<float> x(0, 1000), y(0, 50), z(0, 1000);
    const float px = x(rng), py = y(rng), pz = z(rng);
    return D3DXVECTOR3(px, py, pz);
}

// One scene per item count, made on first use and kept for the whole run.
struct Scene {
    Obn_DX8_ObjectDataChannel mesh;
    Obn_DX8_NatureGenerator generator;
    std::vector<NatureItemInfo*> records;
    Vel_List list;
    RecordDataset dataset{&records};
    std::vector<float> compact;
    CompactDataset compactDataset{&compact};
    D3DXVECTOR3 boxMin, boxMax;
    std::unique_ptr<NatureTreeNode> tree;
    std::unique_ptr<PeerTree> peer10, peer32;
    std::unique_ptr<CompactPeerTree> compact10, compact32;
    std::vector<D3DXVECTOR3> centres;

    explicit Scene(int count) {
        generator.AttachChild(kSourceLink, &mesh);
        std::mt19937 rng(kSeed);
        NatureItemInfo info{};
        D3DXMatrixIdentity(&info.Matrix);
        for (int i = 0; i < count; ++i) {
            const D3DXVECTOR3 p = UniformPoint(rng);
            info.Matrix._41 = p.x, info.Matrix._42 = p.y, info.Matrix._43 = p.z;
            generator.AddNatureItem(&info, false);
        }
        for (int i = 0; i < count; ++i) {
            records.push_back(generator.GetNatureItem(i));
            list.AddItem(records.back());
            const D3DXMATRIX& m = records.back()->Matrix;
            compact.insert(compact.end(), {m._41, m._42, m._43});
        }
        boxMin = generator.GetBoundingBoxMin();
        boxMax = generator.GetBoundingBoxMax();
        tree = BuildOurs();
        peer10 = std::make_unique<PeerTree>(3, dataset, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        peer32 = std::make_unique<PeerTree>(3, dataset, nanoflann::KDTreeSingleIndexAdaptorParams(32));
        compact10 = std::make_unique<CompactPeerTree>(3, compactDataset, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        compact32 = std::make_unique<CompactPeerTree>(3, compactDataset, nanoflann::KDTreeSingleIndexAdaptorParams(32));
        for (int i = 0; i < kQueryCentres; ++i) centres.push_back(UniformPoint(rng));
    }
    ~Scene() { generator.DetachChild(kSourceLink, &mesh); }

    std::unique_ptr<NatureTreeNode> BuildOurs() const {
        auto root = std::make_unique<NatureTreeNode>();
        root->Build(const_cast<Vel_List*>(&list), boxMin, boxMax, 0);
        return root;
    }
};

Scene& SceneOf(int count) {
    static std::map<int, std::unique_ptr<Scene>> scenes;
    auto& scene = scenes[count];
    if (!scene) scene = std::make_unique<Scene>(count);
    return *scene;
}

void ReportFound(benchmark::State& state, double found) {
    const double queries = static_cast<double>(state.iterations()) * kQueryCentres;
    state.counters["found"] = benchmark::Counter(found / queries);
    state.counters["per_query"] =
        benchmark::Counter(queries, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per_item"] = benchmark::Counter(found, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- build ----------------------------------------------------------------------------------------

void BM_BuildOurs(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<NatureTreeNode> root = scene.BuildOurs();
        benchmark::DoNotOptimize(root.get());
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
}

void BM_BuildNanoflann(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    const size_t leaf = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        auto peer = std::make_unique<PeerTree>(3, scene.dataset, nanoflann::KDTreeSingleIndexAdaptorParams(leaf));
        benchmark::DoNotOptimize(peer.get());
        state.PauseTiming();
        peer.reset();
        state.ResumeTiming();
    }
}

// Our build on the calling thread alone (a task arena of one thread), as a small tree's rebuild
// after a refused insertion runs it whatever the arena.
void BM_BuildOursOneThread(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    oneapi::tbb::task_arena arena(1);
    for (auto _ : state) {
        std::unique_ptr<NatureTreeNode> root;
        arena.execute([&] { root = scene.BuildOurs(); });
        benchmark::DoNotOptimize(root.get());
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
}

void BM_BuildNanoflannCompact(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    const size_t leaf = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        auto peer =
            std::make_unique<CompactPeerTree>(3, scene.compactDataset, nanoflann::KDTreeSingleIndexAdaptorParams(leaf));
        benchmark::DoNotOptimize(peer.get());
        state.PauseTiming();
        peer.reset();
        state.ResumeTiming();
    }
}

// ---- sphere query -------------------------------------------------------------------------------

void BM_QueryOurs(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    const float r2 = static_cast<float>(state.range(1) * state.range(1));
    const D3DXVECTOR3 direction(0, 0, 1);
    Vel_List result;
    double found = 0;
    for (auto _ : state) {
        for (const D3DXVECTOR3& c : scene.centres) {
            result.ClearItems();
            scene.tree->GetItemsInSphere(&result, &c, r2, &direction);
            found += result.GetItemCount();
            benchmark::ClobberMemory();
        }
    }
    ReportFound(state, found);
}

// Every centre's radius search on one of nanoflann's trees (over the records or the compact array).
template <class Peer>
void RunWarmPeer(benchmark::State& state, const Scene& scene, const Peer& peer) {
    const float r2 = static_cast<float>(state.range(1) * state.range(1));
    std::vector<std::pair<uint32_t, float>> matches;
    const nanoflann::SearchParams unsorted(32, 0.0f, false);
    double found = 0;
    for (auto _ : state) {
        for (const D3DXVECTOR3& c : scene.centres) {
            const float query[3] = {c.x, c.y, c.z};
            found += static_cast<double>(peer.radiusSearch(query, r2, matches, unsorted));
            benchmark::ClobberMemory();
        }
    }
    ReportFound(state, found);
}

void BM_QueryNanoflann(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    RunWarmPeer(state, scene, state.range(2) == 10 ? *scene.peer10 : *scene.peer32);
}

void BM_QueryNanoflannCompact(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    RunWarmPeer(state, scene, state.range(2) == 10 ? *scene.compact10 : *scene.compact32);
}

// ---- sphere query, cold caches ------------------------------------------------------------------
//
// What a query costs when nothing of the tree or the records is in the caches: every query has a
// centre of its own, and between queries a buffer larger than the last-level cache is written
// over. Only the query is timed.

class CacheFlusher {
public:
    void Flush() {
        for (size_t i = 0; i < buffer_.size(); i += 64) buffer_[i] = static_cast<char>(buffer_[i] + 1);
        benchmark::ClobberMemory();
    }

private:
    std::vector<char> buffer_ = std::vector<char>(size_t{256} << 20);
};

template <class Query>
void RunColdQueries(benchmark::State& state, const Query& query) {
    static CacheFlusher flusher;
    std::mt19937 rng(kSeed + 2);
    double found = 0;
    for (auto _ : state) {
        const D3DXVECTOR3 c = UniformPoint(rng);
        flusher.Flush();
        const auto start = std::chrono::steady_clock::now();
        found += query(c);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["found"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
}

void BM_QueryOursCold(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    const float r2 = static_cast<float>(state.range(1) * state.range(1));
    const D3DXVECTOR3 direction(0, 0, 1);
    Vel_List result;
    RunColdQueries(state, [&](const D3DXVECTOR3& c) {
        result.ClearItems();
        scene.tree->GetItemsInSphere(&result, &c, r2, &direction);
        return result.GetItemCount();
    });
}

template <class Peer>
void RunColdPeer(benchmark::State& state, const Peer& peer) {
    const float r2 = static_cast<float>(state.range(1) * state.range(1));
    std::vector<std::pair<uint32_t, float>> matches;
    const nanoflann::SearchParams unsorted(32, 0.0f, false);
    RunColdQueries(state, [&](const D3DXVECTOR3& c) {
        const float query[3] = {c.x, c.y, c.z};
        return peer.radiusSearch(query, r2, matches, unsorted);
    });
}

void BM_QueryNanoflannCold(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    RunColdPeer(state, *scene.peer32);
}

void BM_QueryNanoflannCompactCold(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    RunColdPeer(state, *scene.compact32);
}

void BM_QueryBruteForce(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    const float r2 = static_cast<float>(state.range(1) * state.range(1));
    Vel_List result;
    double found = 0;
    for (auto _ : state) {
        for (const D3DXVECTOR3& c : scene.centres) {
            result.ClearItems();
            for (NatureItemInfo* record : scene.records) {
                const float dx = c.x - record->Matrix._41, dy = c.y - record->Matrix._42, dz = c.z - record->Matrix._43;
                if (r2 > dx * dx + dy * dy + dz * dz) result.AddItem(record);
            }
            found += result.GetItemCount();
            benchmark::ClobberMemory();
        }
    }
    ReportFound(state, found);
}

// ---- insertion ----------------------------------------------------------------------------------

void BM_InsertOurs(benchmark::State& state) {
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    const int count = static_cast<int>(state.range(1));
    std::mt19937 rng(kSeed + 1);
    std::vector<NatureItemInfo> added(static_cast<size_t>(count));
    for (NatureItemInfo& item : added) {
        D3DXMatrixIdentity(&item.Matrix);
        const D3DXVECTOR3 p = UniformPoint(rng);
        item.Matrix._41 = p.x, item.Matrix._42 = p.y, item.Matrix._43 = p.z;
    }
    double refused = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<NatureTreeNode> root = scene.BuildOurs();
        state.ResumeTiming();
        for (NatureItemInfo& item : added) refused += root->InsertItem(&item, 0) ? 0 : 1;
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    state.counters["refused"] = benchmark::Counter(refused, benchmark::Counter::kAvgIterations);
    state.counters["per_item"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

constexpr int64_t kCounts[] = {10'000, 100'000, 1'000'000};
// The queries also at 4 M, where a compact array of positions no longer fits in the caches.
constexpr int64_t kQueryCounts[] = {10'000, 100'000, 1'000'000, 4'000'000};

void BuildArgs(benchmark::internal::Benchmark* b) {
    for (int64_t n : kCounts) b->Args({n});
}
void PeerBuildArgs(benchmark::internal::Benchmark* b) {
    for (int64_t n : kCounts)
        for (int64_t leaf : {10, 32}) b->Args({n, leaf});
}
void QueryArgs(benchmark::internal::Benchmark* b) {
    for (int64_t n : kQueryCounts)
        for (int64_t r : {50, 200}) b->Args({n, r});
}
void BruteForceArgs(benchmark::internal::Benchmark* b) {
    for (int64_t n : kCounts)
        for (int64_t r : {50, 200}) b->Args({n, r});
}
void PeerQueryArgs(benchmark::internal::Benchmark* b) {
    for (int64_t n : kQueryCounts)
        for (int64_t r : {50, 200})
            for (int64_t leaf : {10, 32}) b->Args({n, r, leaf});
}

BENCHMARK(BM_BuildOurs)->Apply(BuildArgs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BuildNanoflann)->Apply(PeerBuildArgs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BuildOursOneThread)->Apply(BuildArgs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BuildNanoflannCompact)->Apply(PeerBuildArgs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QueryOurs)->Apply(QueryArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryNanoflann)->Apply(PeerQueryArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryNanoflannCompact)->Apply(PeerQueryArgs)->Unit(benchmark::kMillisecond);
void ColdArgs(benchmark::internal::Benchmark* b) {
    for (int64_t n : {1'000'000, 4'000'000}) b->Args({n, 50});
    b->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);
}
BENCHMARK(BM_QueryOursCold)->Apply(ColdArgs);
BENCHMARK(BM_QueryNanoflannCold)->Apply(ColdArgs);  // leaf 32, the faster warm
BENCHMARK(BM_QueryNanoflannCompactCold)->Apply(ColdArgs);
BENCHMARK(BM_QueryBruteForce)->Apply(BruteForceArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertOurs)->Args({1'000'000, 10'000})->Unit(benchmark::kMillisecond)->Iterations(5);

// Keeps every run's time per iteration and prints the ratios that count once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Single runs, or the median when the run is repeated.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type == Run::RT_Iteration || median) && !run.error_occurred) {
                // Keyed by function and arguments alone, whatever the run's time or iteration settings.
                const std::string key = run.run_name.function_name + "/" + run.run_name.args;
                times_[key] = run.GetAdjustedRealTime();
                units_[key] = run.time_unit;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios at 1 M items (nanoflann: the faster of leaf sizes 10 and 32)\n");
        for (int r : {50, 200}) {
            const std::string q = "/1000000/" + std::to_string(r);
            Print("query r=" + std::to_string(r) + "  ours / nanoflann", Time("BM_QueryOurs" + q),
                  Faster(Time("BM_QueryNanoflann" + q + "/10"), Time("BM_QueryNanoflann" + q + "/32")), "<= 1.0");
        }
        for (const char* n : {"1000000", "4000000"}) {
            const std::string q = std::string("/") + n + "/50";
            Print(std::string("query r=50 ") + (n[0] == '1' ? "1 M" : "4 M") + " ours / nanoflann-compact",
                  Time("BM_QueryOurs" + q),
                  Faster(Time("BM_QueryNanoflannCompact" + q + "/10"), Time("BM_QueryNanoflannCompact" + q + "/32")),
                  n[0] == '1' ? "<= 0.8" : "<= 0.5");
        }
        Print("build         ours / nanoflann", Time("BM_BuildOurs/1000000"),
              Faster(Time("BM_BuildNanoflann/1000000/10"), Time("BM_BuildNanoflann/1000000/32")), "<= 1.5");
        for (const auto& [n, label] : {std::pair<const char*, const char*>{"10000", "10 k"}, {"100000", "100 k"}}) {
            const std::string b = std::string("/") + n;
            Print(std::string("build 1 thread ") + label + " ours / nanoflann-compact",
                  Time("BM_BuildOursOneThread" + b),
                  Faster(Time("BM_BuildNanoflannCompact" + b + "/10"), Time("BM_BuildNanoflannCompact" + b + "/32")),
                  "<= 1.5");
        }
        Print("query r=50    brute force / ours", Time("BM_QueryBruteForce/1000000/50"),
              Time("BM_QueryOurs/1000000/50"), ">= 15");
    }

private:
    // Seconds per iteration, or a negative value when the run is missing (filtered out).
    double Time(const std::string& name) const {
        auto it = times_.find(name);
        if (it == times_.end()) return -1;
        return it->second / benchmark::GetTimeUnitMultiplier(units_.at(name));
    }
    static double Faster(double a, double b) { return a < 0 ? b : b < 0 ? a : (a < b ? a : b); }
    static void Print(const std::string& what, double numerator, double denominator, const char* target) {
        if (numerator < 0 || denominator <= 0) {
            std::printf("  %-36s (not run)\n", what.c_str());
            return;
        }
        std::printf("  %-36s %6.3f   (target %s)\n", what.c_str(), numerator / denominator, target);
    }

    std::map<std::string, double> times_;
    std::map<std::string, benchmark::TimeUnit> units_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
