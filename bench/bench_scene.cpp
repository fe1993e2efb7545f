// Scene costs that grow with what a file holds, each beside a peer that does the least the same
// entries need:
//
//   BM_LoadAndRefuse/<n>    loading a generated project of n empty value channels whose one link
//                           cannot be made: every channel is made, loaded, then the scene is
//                           torn down
//   BM_ReadLayout/<n>       reading the same file's layout alone (no channel made)
//   BM_LodListFrame/<n>     one generator frame on the null device, loaded from a generated
//                           project with n object-data channels linked at the generator's source
//                           link: the level-of-detail list asks the host for each by type and
//                           index
//   BM_WalkPointers/<n>     reading n pointers from a vector, the floor of that list
//   BM_HostFrame/<n>        one host frame over n value channels, every other one called (as
//                           the program's render calls the channels that no other holds)
//
// Each reports per_entry, the time per channel: flat from 10 k to 1 M entries means linear growth.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "ChannelTypeGuids.h"
#include "ChunkFile.h"
#include "DeviceRenderDevice.h"
#include "HostChannelTypes.h"
#include "NullDevice.h"
#include "Obn_DX8_D3DDeviceUse.h"
#include "ProjectFile.h"
#include "SceneHost.h"
#include "TypeRegistry.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "module/ModuleExports.h"

namespace {

template <class T>
void Append(std::vector<uint8_t>& bytes, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

// n value channels with no chunks, and a link from the first to the second, which a value
// channel (declaring no links) refuses.
std::vector<uint8_t> ValueChannelsProject(uint32_t n) {
    std::vector<uint8_t> bytes(std::begin(kProjectMagic), std::end(kProjectMagic));
    Append(bytes, kProjectFormatVersionWithoutChecksums);
    Append(bytes, n);
    for (uint32_t i = 0; i < n; ++i) {
        Append(bytes, GUID_ValueChannel);
        Append(bytes, uint64_t{0});
    }
    Append(bytes, uint32_t{1});
    for (uint32_t field : {0u, 0u, 1u}) Append(bytes, field);
    return bytes;
}

const std::vector<uint8_t>& ProjectOf(uint32_t n) {
    static std::map<uint32_t, std::vector<uint8_t>> files;
    auto& file = files[n];
    if (file.empty()) file = ValueChannelsProject(n);
    return file;
}

void PerEntry(benchmark::State& state) {
    state.counters["per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LoadAndRefuse(benchmark::State& state) {
    const std::vector<uint8_t>& file = ProjectOf(static_cast<uint32_t>(state.range(0)));
    TypeRegistry registry;
    RegisterHostChannelTypes(registry);
    for (auto _ : state) {
        SceneHost host(registry);
        std::string error;
        const bool loaded = LoadProjectFromMemory(file.data(), file.size(), host, &error);
        if (loaded) state.SkipWithError("the generated project loaded");
        benchmark::DoNotOptimize(error);
    }
    PerEntry(state);
}

void BM_ReadLayout(benchmark::State& state) {
    const std::vector<uint8_t>& file = ProjectOf(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        ProjectLayout layout;
        std::string error;
        benchmark::DoNotOptimize(ReadProjectLayout(file.data(), file.size(), &layout, &error));
    }
    PerEntry(state);
}

// A generator and n object-data channels, each linked at its source link (a load links the same
// channel at the same link once only), loaded from the file, one item in view.
std::vector<uint8_t> SourceLinksProject(uint32_t n) {
    std::vector<uint8_t> bytes(std::begin(kProjectMagic), std::end(kProjectMagic));
    Append(bytes, kProjectFormatVersionWithoutChecksums);
    Append(bytes, n + 1);
    Append(bytes, GUID_NatureGenerator);
    Append(bytes, uint64_t{0});
    for (uint32_t i = 0; i < n; ++i) {
        Append(bytes, GUID_ObjectDataChannel);
        Append(bytes, uint64_t{0});
    }
    Append(bytes, n);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t field : {0u, static_cast<uint32_t>(kSourceLink), i + 1}) Append(bytes, field);
    }
    return bytes;
}

struct LodScene {
    explicit LodScene(uint32_t n) : renderDevice(&device, nullptr) {
        RegisterHostChannelTypes(registry);
        registry.RegisterType(*GetType(), [] { return InitDLL(); });
        host.SetChannelSetUp([this](Vel_Channel& channel) {
            if (auto* user = dynamic_cast<Obn_DX8_D3DDeviceUse*>(&channel)) user->SetRenderDevice(&renderDevice);
        });
        const std::vector<uint8_t> file = SourceLinksProject(n);
        std::string error;
        loaded = LoadProjectFromMemory(file.data(), file.size(), host, &error);
        if (!loaded) return;
        generator = static_cast<Obn_DX8_NatureGenerator*>(host.Channels()[0]);
        NatureItemInfo item;
        D3DXMatrixIdentity(&item.Matrix);
        item.Matrix._43 = 5.0f;
        generator->AddNatureItem(&item, false);
        generator->CallChannel();  // builds the KD-tree once
    }
    NullDevice device;
    DeviceRenderDevice renderDevice;
    TypeRegistry registry;  // outlives the host's channels
    SceneHost host{registry};
    bool loaded = false;
    Obn_DX8_NatureGenerator* generator = nullptr;
};

void BM_LodListFrame(benchmark::State& state) {
    auto scene = std::make_unique<LodScene>(static_cast<uint32_t>(state.range(0)));
    if (!scene->loaded) return state.SkipWithError("the generated project did not load");
    for (auto _ : state) scene->generator->CallChannel();
    PerEntry(state);
}

void BM_WalkPointers(benchmark::State& state) {
    std::vector<Obn_DX8_ObjectDataChannel*> pointers(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (Obn_DX8_ObjectDataChannel* p : pointers) benchmark::DoNotOptimize(p);
    }
    PerEntry(state);
}

void BM_HostFrame(benchmark::State& state) {
    TypeRegistry registry;
    RegisterHostChannelTypes(registry);
    SceneHost host(registry);
    std::vector<Vel_Channel*> called;
    for (int64_t i = 0; i < state.range(0); ++i) {
        Vel_Channel* channel = host.AddChannel(GUID_ValueChannel, "v");
        if (i % 2 == 0) called.push_back(channel);
    }
    for (auto _ : state) host.RunFrame(called);
    PerEntry(state);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_LoadAndRefuse)->Apply(Sizes);
BENCHMARK(BM_ReadLayout)->Apply(Sizes);
BENCHMARK(BM_LodListFrame)->Apply(Sizes);
BENCHMARK(BM_WalkPointers)->Apply(Sizes);
BENCHMARK(BM_HostFrame)->Apply(Sizes);

BENCHMARK_MAIN();
