// The item store's memory: a forest of N items erased down to one, beside a plain vector of the
// same records.
//
//   BM_EraseForest/<N>   N items added, then every item but the first removed through
//                        RemoveNatureItem (from the end, as a clearing's scan meets them). Reports
//                        the store's memory before and after and their ratio (after_over_before),
//                        and the same for a std::vector<NatureItemInfo> shrunk to one record.
//
// Results as ratios: what erasing gives back, beside what a plain array gives back.

#include <benchmark/benchmark.h>

#include <vector>

#include "generator/ItemPool.h"
#include "generator/NatureGenerator.h"
#include "support/GeneratorTestAccess.h"

namespace {

double HeldBytes(const Obn_DX8_NatureGenerator& generator) {
    const NatureItemPool* pool = NatureGeneratorTestAccess::ItemPool(generator);
    return pool ? static_cast<double>(pool->BytesHeld()) : 0.0;
}

void BM_EraseForest(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double before = 0.0, after = 0.0, vectorBefore = 0.0, vectorAfter = 0.0;
    for (auto _ : state) {
        Obn_DX8_NatureGenerator generator;
        NatureItemInfo info{};
        D3DXMatrixIdentity(&info.Matrix);
        for (int i = 0; i < n; ++i) {
            info.Matrix._41 = static_cast<float>(i);
            generator.AddNatureItem(&info, false);
        }
        before = HeldBytes(generator);
        while (generator.GetNatureItemCount() > 1) generator.RemoveNatureItem(generator.GetNatureItemCount() - 1);
        after = HeldBytes(generator);

        std::vector<NatureItemInfo> plain(static_cast<size_t>(n), info);
        vectorBefore = static_cast<double>(plain.capacity() * sizeof(NatureItemInfo));
        plain.resize(1);
        plain.shrink_to_fit();
        vectorAfter = static_cast<double>(plain.capacity() * sizeof(NatureItemInfo));
        benchmark::DoNotOptimize(plain.data());
    }
    state.counters["held_before_MB"] = before / 1e6;
    state.counters["held_after_MB"] = after / 1e6;
    state.counters["after_over_before"] = before > 0.0 ? after / before : 0.0;
    state.counters["vector_after_over_before"] = vectorBefore > 0.0 ? vectorAfter / vectorBefore : 0.0;
}
BENCHMARK(BM_EraseForest)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
