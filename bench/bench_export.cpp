// Exporting 1 M items of one generator as .glb, beside a plain write of the same number of bytes
// in the same run: the physical limit of the file system.
//
//   BM_ExportGlb          WriteGltf: converting every item to TRS, building the model, writing
//   BM_PlainWrite         the .glb's bytes from one buffer: open, write, close
//   BM_ExportVsPlainWrite both in every iteration, alternating; the counter "ratio" is the
//                         export's MB/s over the plain write's
//   BM_ExportCsv          the same items as a CSV point list (16 numbers a line), for scale
//   BM_ExportCommandVsPlainWrite
//                         `verdurescaper export PROJECT --out FILE.glb` run as a user runs it (the
//                         program started, the project of 1 M items loaded, the items converted
//                         and written through the one writer, synced and renamed), against a plain
//                         write and fsync of the same number of bytes into the same folder, in
//                         every iteration; "ratio" is the plain write's time over the command's
//
// The counters "peak_B_per_item" and "of_item_bytes" give the most memory the export held at
// once beyond the scene it was given, per item and as a share of the items' own 64 bytes (every
// allocation is counted through the global operator new). Files go to $VERDURE_BENCH_DIR, by
// default /dev/shm when it exists; the command's to $VERDURE_BENCH_COMMAND_DIR, by default
// /var/tmp, a disk, where a user's projects lie and a sync costs what it costs there.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "PlainWrite.h"
#include "export/CsvExport.h"
#include "export/GltfExport.h"
#include "generator/NatureGenerator.h"
#include "scene/SceneContent.h"

// ---------------------------------------------------------------------------------------------
// Every allocation of the process, counted: the live bytes and the most of them at once.

namespace {
std::atomic<size_t> g_live{0}, g_peak{0};

void* Count(size_t size) {
    // The size is kept in front of the block so that delete knows what it frees.
    auto* block = static_cast<size_t*>(std::malloc(size + 16));
    if (!block) throw std::bad_alloc();
    *block = size;
    const size_t live = g_live.fetch_add(size) + size;
    size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return reinterpret_cast<char*>(block) + 16;
}

void Uncount(void* p) {
    if (!p) return;
    auto* block = reinterpret_cast<size_t*>(static_cast<char*>(p) - 16);
    g_live.fetch_sub(*block);
    std::free(block);
}
}  // namespace

void* operator new(size_t size) { return Count(size); }
void* operator new[](size_t size) { return Count(size); }
void operator delete(void* p) noexcept { Uncount(p); }
void operator delete[](void* p) noexcept { Uncount(p); }
void operator delete(void* p, size_t) noexcept { Uncount(p); }
void operator delete[](void* p, size_t) noexcept { Uncount(p); }

namespace {

constexpr size_t kItems = 1'000'000;

std::string BenchFolder() {
    if (const char* dir = std::getenv("VERDURE_BENCH_DIR")) return dir;
    struct stat info;
    if (::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode)) return "/dev/shm";
    return "/tmp";
}

// One generator of 1 M randomly turned, scaled and placed trees, read through its own getters.
Obn_DX8_NatureGenerator& Generator() {
    static Obn_DX8_NatureGenerator* generator = [] {
        auto* g = new Obn_DX8_NatureGenerator();
        std::mt19937 random(42);
        std::uniform_real_distribution<float> place(-1000.0f, 1000.0f), turn(0.0f, 6.2831853f), size(0.6f, 1.4f);
        for (size_t i = 0; i < kItems; ++i) {
            NatureItemInfo info{};
            D3DXMATRIX scale, rotation;
            D3DXMatrixScaling(&scale, size(random), size(random), size(random));
            D3DXMatrixRotationY(&rotation, turn(random));
            D3DXMatrixMultiply(&info.Matrix, &scale, &rotation);
            info.Matrix._41 = place(random);
            info.Matrix._42 = place(random) * 0.01f;
            info.Matrix._43 = place(random);
            g->AddNatureItem(&info, false);
        }
        return g;
    }();
    return *generator;
}

const exporter::ExportScene& Scene() {
    static const exporter::ExportScene* scene = [] {
        auto* s = new exporter::ExportScene();
        s->meshes.push_back({"Tree", scene::MakeTree(0)});
        exporter::ExportGenerator trees;
        trees.name = "Trees";
        trees.sourceMesh = 0;
        trees.itemCount = kItems;
        Obn_DX8_NatureGenerator* generator = &Generator();
        trees.readItems = [generator](size_t first, size_t count, D3DXMATRIX* out) {
            for (size_t i = 0; i < count; ++i) out[i] = generator->GetNatureItem(static_cast<int>(first + i))->Matrix;
        };
        s->generators.push_back(std::move(trees));
        return s;
    }();
    return *scene;
}

using benchio::SecondsSince;

const std::string& GlbPath() {
    static const std::string path = BenchFolder() + "/verdure_bench_export.glb";
    return path;
}

size_t FileSize(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) std::abort();
    return static_cast<size_t>(info.st_size);
}

// One export; *peak receives the most bytes allocated at once beyond what was live before it.
double TimeExport(size_t* peak = nullptr) {
    const exporter::ExportScene& scene = Scene();
    const size_t before = g_live.load();
    g_peak.store(before);
    const auto start = std::chrono::steady_clock::now();
    if (!exporter::WriteGltf(scene, GlbPath(), {}, nullptr, nullptr, nullptr)) std::abort();
    const double seconds = SecondsSince(start);
    if (peak) *peak = g_peak.load() - before;
    return seconds;
}

size_t GlbSize() {
    static const size_t size = [] {
        TimeExport();
        return FileSize(GlbPath());
    }();
    return size;
}

// The export syncs its file before it renames it, so its peer syncs too.
double TimePlainWrite(const std::vector<uint8_t>& bytes) {
    return benchio::TimePlainWrite(BenchFolder() + "/verdure_bench_export_plain.bin", bytes, true);
}

std::vector<uint8_t> PlainBytes() { return benchio::PlainBytes(GlbSize()); }

void MemoryCounters(benchmark::State& state, size_t peak) {
    const double perItem = static_cast<double>(peak) / static_cast<double>(kItems);
    state.counters["peak_B_per_item"] = perItem;
    state.counters["of_item_bytes"] = perItem / static_cast<double>(sizeof(D3DXMATRIX));
}

void BM_ExportGlb(benchmark::State& state) {
    GlbSize();
    size_t peak = 0;
    for (auto _ : state) state.SetIterationTime(TimeExport(&peak));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * GlbSize()));
    MemoryCounters(state, peak);
}

void BM_PlainWrite(benchmark::State& state) {
    const std::vector<uint8_t> bytes = PlainBytes();
    for (auto _ : state) state.SetIterationTime(TimePlainWrite(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_ExportVsPlainWrite(benchmark::State& state) {
    const std::vector<uint8_t> bytes = PlainBytes();
    double oursTotal = 0.0, plainTotal = 0.0;
    size_t peak = 0;
    for (auto _ : state) {
        plainTotal += TimePlainWrite(bytes);
        const double seconds = TimeExport(&peak);
        oursTotal += seconds;
        state.SetIterationTime(seconds);
    }
    const double megabytes = static_cast<double>(GlbSize()) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["MBps"] = megabytes / oursTotal;
    state.counters["plain_MBps"] = megabytes / plainTotal;
    state.counters["ratio"] = plainTotal / oursTotal;
    MemoryCounters(state, peak);
}

void BM_ExportCsv(benchmark::State& state) {
    const std::string path = BenchFolder() + "/verdure_bench_export.csv";
    size_t peak = 0;
    for (auto _ : state) {
        const size_t before = g_live.load();
        g_peak.store(before);
        const auto start = std::chrono::steady_clock::now();
        if (!exporter::WriteCsv(Scene(), path, exporter::CsvLayout::Matrix, false, nullptr, nullptr, nullptr))
            std::abort();
        state.SetIterationTime(SecondsSince(start));
        peak = g_peak.load() - before;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
    MemoryCounters(state, peak);
}

// ---------------------------------------------------------------------------------------------
// The command end to end.

std::string CommandFolder() {
    if (const char* dir = std::getenv("VERDURE_BENCH_COMMAND_DIR")) return dir;
    return "/var/tmp";
}

// The program built beside this benchmark, or $VERDURE_BENCH_PROGRAM (another build, to compare).
std::string Program() {
    const char* program = std::getenv("VERDURE_BENCH_PROGRAM");
    if (program && *program) return program;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "verdurescaper").string();
}

// Runs the program with these arguments, its output discarded; aborts unless it succeeds.
void RunProgram(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{Program()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

// The garden example painted to about 1 M items (101 brushes of 9999 attempts), made once.
const std::string& CommandProject() {
    static const std::string project = [] {
        const std::string folder = CommandFolder();
        const std::string path = folder + "/verdure_bench_export_1m.vproj";
        const std::string strokes = folder + "/verdure_bench_export_1m.json";
        std::ofstream out(strokes);
        out << "{\"strokes\": [";
        for (int i = 0; i < 101; ++i) {
            out << (i ? ", " : "") << R"({"generator": "Grass", "mode": "brush", "at": [0, 0], "items": 9999, )"
                << R"("radius": 25, "seed": )" << 1000 + i << "}";
        }
        out << "]}";
        out.close();
        RunProgram({"new", std::string(VERDURE_SOURCE_DIR) + "/examples/garden.scene.json", "--out", path, "--force"});
        RunProgram({"paint", path, "--strokes", strokes});
        return path;
    }();
    return project;
}

double TimeExportCommand(const std::string& out) {
    const auto start = std::chrono::steady_clock::now();
    RunProgram({"export", CommandProject(), "--out", out});
    return SecondsSince(start);
}

void BM_ExportCommandVsPlainWrite(benchmark::State& state) {
    const std::string out = CommandFolder() + "/verdure_bench_export_command.glb";
    TimeExportCommand(out);
    const std::vector<uint8_t> bytes = benchio::PlainBytes(FileSize(out));
    const std::string plainPath = CommandFolder() + "/verdure_bench_export_command_plain.bin";
    double oursTotal = 0.0, plainTotal = 0.0;
    for (auto _ : state) {
        plainTotal += benchio::TimePlainWrite(plainPath, bytes, true);
        const double seconds = TimeExportCommand(out);
        oursTotal += seconds;
        state.SetIterationTime(seconds);
    }
    const double megabytes = static_cast<double>(bytes.size()) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["MBps"] = megabytes / oursTotal;
    state.counters["plain_MBps"] = megabytes / plainTotal;
    state.counters["ratio"] = plainTotal / oursTotal;
}

// The conversion alone on one thread: reading each item and decomposing it, nothing written.
void BM_ConvertItems(benchmark::State& state) {
    const exporter::ExportGenerator& trees = Scene().generators[0];
    std::vector<D3DXMATRIX> batch(4096);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        float sum = 0.0f;
        for (size_t first = 0; first < kItems; first += batch.size()) {
            const size_t count = std::min(batch.size(), kItems - first);
            trees.readItems(first, count, batch.data());
            for (size_t i = 0; i < count; ++i) {
                gltf::Trs trs;
                gltf::DecomposeTrs(gltf::ToGltfFrame(batch[i]), &trs);
                sum += trs.rotation[3];
            }
        }
        benchmark::DoNotOptimize(sum);
        state.SetIterationTime(SecondsSince(start));
    }
    state.counters["ns_per_item"] = benchmark::Counter(
        static_cast<double>(kItems), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ConvertItems)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ExportGlb)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ExportVsPlainWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ExportCsv)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ExportCommandVsPlainWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
