// The generator's chunks: every setting, every item matrix bit for bit and the eight paint tool
// values through real project files; the chunks' order; and what the loader does with chunks
// that are missing, of the wrong size, or that replace items a built KD-tree points at.

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "ChunkFile.h"
#include "ProjectScene.h"
#include "ValueChannels.h"
#include "generator/ItemPool.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "support/FakeMeshChannel.h"
#include "support/GeneratorTestAccess.h"
#include "support/MemoryChannelFile.h"

namespace {
using Access = NatureGeneratorTestAccess;

float FloatOfBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Matrices of random bit patterns, with a few special values (negative zero, a denormal, a NaN
// with a payload, infinity) that a conversion would change.
std::vector<D3DXMATRIX> RandomMatrices(int count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<D3DXMATRIX> matrices(static_cast<size_t>(count));
    for (D3DXMATRIX& m : matrices) {
        for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = FloatOfBits(static_cast<uint32_t>(random()));
    }
    if (count > 0) {
        matrices[0].m[0][0] = -0.0f;
        matrices[0].m[0][1] = FloatOfBits(0x00000001);
        matrices[0].m[0][2] = FloatOfBits(0x7FC12345);
        matrices[0].m[3][0] = INFINITY;
    }
    return matrices;
}

void AddItems(Obn_DX8_NatureGenerator& generator, const std::vector<D3DXMATRIX>& matrices) {
    for (const D3DXMATRIX& m : matrices) {
        NatureItemInfo info{};
        info.Matrix = m;
        generator.AddNatureItem(&info, false);
    }
}

bool SameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Everything the file carries, set away from the defaults.
void SetEverySetting(Obn_DX8_NatureGenerator& g, NaturePaintTool& tool) {
    g.SetObjectType(0xDEADBEEF);
    g.SetSizingValue(2.75f);
    g.SetCullingDistance(123.5f);
    g.SetNoCullDistance(7.25f);
    g.SetFadingDistance(99.0f);
    g.SetUseFacing(true);
    g.SetUseLimitAxis(false);
    g.SetUseWorldMatrix(true);
    g.SetDisableViewportCulling(true);
    tool.SetBaseScale(0, 1.5f);
    tool.SetBaseScale(1, 2.0f);
    tool.SetBaseScale(2, 2.5f);
    tool.SetRandomScale(0, 0.1f);
    tool.SetRandomScale(1, 0.2f);
    tool.SetRandomScale(2, 0.3f);
    tool.SetYOffset(-0.25f);
    tool.SetUniformRandomScale(0.4f);
    // Not saved: these come back as the defaults.
    tool.SetRotationMode(2);
    tool.SetBrushRadius(9.0f);
    tool.SetRandomSeed(7);
    tool.SetBrushType(1);
    tool.SetEraseMode(true);
}

// A scene with a paint gate and a generator that has made its paint tool in paint mode.
struct PaintingScene : ProjectScene {
    PaintingScene() {
        gate = host.AddChannel(GUID_PaintGateChannel, "Gate");
        generator = AddGenerator();
        generator->SetPaintMode(true);
        generator->CallChannel();
        generator->SetPaintMode(false);
    }
    Vel_Channel* gate;
    Obn_DX8_NatureGenerator* generator;
};

TEST(GeneratorFile, RoundTripKeepsSettingsItemMatricesAndPaintToolValues) {
    PaintingScene scene;
    ASSERT_NE(scene.generator->GetNaturePaint(), nullptr);
    SetEverySetting(*scene.generator, *scene.generator->GetNaturePaint());
    const std::vector<D3DXMATRIX> matrices = RandomMatrices(1000, 17);
    AddItems(*scene.generator, matrices);
    const std::string path = TestFilePath("round.vproj");
    std::string error;
    ASSERT_TRUE(SaveProjectFile(path, scene.host, &error)) << error;

    ProjectScene loaded;
    ASSERT_TRUE(LoadProjectFile(path, loaded.host, &error)) << error;
    Obn_DX8_NatureGenerator& g = *loaded.Generator();
    EXPECT_EQ(g.GetObjectType(), 0xDEADBEEFu);
    EXPECT_EQ(g.GetSizingValue(), 2.75f);
    EXPECT_EQ(g.GetCullingDistance(), 123.5f);
    EXPECT_EQ(g.GetNoCullDistance(), 7.25f);
    EXPECT_EQ(g.GetFadingDistance(), 99.0f);
    EXPECT_TRUE(g.GetUseFacing());
    EXPECT_FALSE(g.GetUseLimitAxis());
    EXPECT_TRUE(g.GetUseWorldMatrix());
    EXPECT_TRUE(g.GetDisableViewportCulling());
    EXPECT_FALSE(g.GetPaintMode());
    EXPECT_FALSE(Access::ItemDataValid(g));

    ASSERT_EQ(g.GetNatureItemCount(), 1000);
    for (int i = 0; i < 1000; ++i) {
        const NatureItemInfo* record = g.GetNatureItem(i);
        ASSERT_TRUE(SameBits(&record->Matrix, &matrices[static_cast<size_t>(i)], 64)) << "item " << i;
        EXPECT_EQ(record->FrameStamp, 0u);
        // Scales as the store computes them when an item is added, bit for bit.
        const NatureItemInfo* original = scene.generator->GetNatureItem(i);
        EXPECT_TRUE(SameBits(&record->ScaleX, &original->ScaleX, 12)) << "item " << i;
    }

    NaturePaintTool* tool = g.GetNaturePaint();
    ASSERT_NE(tool, nullptr);
    const float expected[8] = {1.5f, 2.0f, 2.5f, -0.25f, 0.4f, 0.1f, 0.2f, 0.3f};
    const float got[8] = {tool->GetBaseScale(0),   tool->GetBaseScale(1),         tool->GetBaseScale(2),
                          tool->GetYOffset(),      tool->GetUniformRandomScale(), tool->GetRandomScale(0),
                          tool->GetRandomScale(1), tool->GetRandomScale(2)};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expected[i]) << "paint value " << i;
    EXPECT_EQ(tool->GetRotationMode(), 0);
    EXPECT_EQ(tool->GetBrushRadius(), 5.0f);
    EXPECT_EQ(tool->GetRandomSeed(), 100);
    EXPECT_EQ(tool->GetBrushType(), 0);
    EXPECT_FALSE(tool->GetEraseMode());
    // The loaded tool is set up with the loaded scene's channels.
    EXPECT_NE(tool->GetMouseInputChannel(), nullptr);
    EXPECT_EQ(static_cast<Vel_Channel*>(tool->GetPaintGateChannel()), loaded.host.Channels()[0]);
    std::remove(path.c_str());
}

// The tags and sizes of a generator's saved chunks.
std::vector<std::pair<std::string, uint64_t>> SavedChunks(Obn_DX8_NatureGenerator& generator) {
    MemorySink sink;
    ChunkSaver saver(sink);
    EXPECT_TRUE(generator.SaveChannel(saver));
    EXPECT_TRUE(saver.Finish(nullptr));
    ChunkLoader loader(sink.Bytes().data(), sink.Bytes().size());
    EXPECT_TRUE(loader.Valid());
    std::vector<std::pair<std::string, uint64_t>> chunks;
    for (const ChunkEntry& entry : loader.Chunks()) chunks.emplace_back(std::string(entry.tag, 4), entry.size);
    return chunks;
}

TEST(GeneratorFile, ChunksComeInOrderAndOnlyWhatExistsIsWritten) {
    using Chunks = std::vector<std::pair<std::string, uint64_t>>;
    const Chunks settings = {{"FSST", 4}, {"FSSV", 4}, {"FSCD", 4}, {"FSNC", 4}, {"FSFD", 4}, {"FSIC", 4}};
    const Chunks paint = {{"FSNS", 4}, {"FSN1", 4}, {"FSN2", 4}, {"FSYO", 4},
                          {"FSPS", 4}, {"FSRS", 4}, {"FSR1", 4}, {"FSR2", 4}};
    const Chunks flags = {{"FSFI", 1}, {"FSFL", 1}, {"FSUW", 1}, {"FSDC", 1}};
    auto join = [](std::initializer_list<Chunks> parts) {
        Chunks all;
        for (const Chunks& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Chunks name = {{"VCNM", 13}};
    {
        Obn_DX8_NatureGenerator bare;
        EXPECT_EQ(SavedChunks(bare), join({name, settings, flags}));
    }
    {
        PaintingScene scene;
        AddItems(*scene.generator, RandomMatrices(3, 1));
        EXPECT_EQ(SavedChunks(*scene.generator), join({{{"VCNM", 5}}, settings, {{"FSII", 192}}, paint, flags}));
    }
}

// Counts the saver calls per tag.
struct CountingSaver : VelFileSaver {
    virtual ~CountingSaver() = default;
    bool SaveTag(const char* tag) override {
        current = tag;
        tags.push_back(current);
        return true;
    }
    bool SaveBlockSize(uint64_t) override { return true; }
    bool SaveDataToFile(const void*, uint64_t size) override {
        if (current == "FSII") pieces.push_back(size);
        return true;
    }
    std::string current;
    std::vector<std::string> tags;
    std::vector<uint64_t> pieces;
};

TEST(GeneratorFile, ItemsAreWrittenOnePieceEach) {
    Obn_DX8_NatureGenerator generator;
    AddItems(generator, RandomMatrices(5, 2));
    CountingSaver saver;
    EXPECT_TRUE(generator.SaveChannel(saver));
    EXPECT_EQ(saver.pieces, std::vector<uint64_t>(5, 64));
}

TEST(GeneratorFile, SavedDistanceIsTheFieldNotTheLinkedValue) {
    ProjectScene scene;
    auto* cull = static_cast<ValueChannel*>(scene.host.AddChannel(GUID_ValueChannel, "Cull"));
    Obn_DX8_NatureGenerator* generator = scene.AddGenerator();
    generator->SetCullingDistance(60.0f);
    ASSERT_TRUE(generator->AttachChild(kCullDistanceLink, cull));
    cull->SetValue(10.0f);
    ASSERT_EQ(generator->GetCullingDistance(), 10.0f);
    const std::vector<uint8_t> bytes = SavedBytes(scene);
    ProjectScene loaded;
    ASSERT_TRUE(LoadProjectFromMemory(bytes.data(), bytes.size(), loaded.host, nullptr));
    EXPECT_EQ(Access::CullingDistanceField(*loaded.Generator()), 60.0f);
}

// A generator whose object type comes from an override, as a derived channel may give it.
struct OverriddenObjectType : Obn_DX8_NatureGenerator {
    uint32_t GetObjectType() override { return 0x0BADF00D; }
};

TEST(GeneratorFile, ObjectTypeIsSavedAsItsGetterAnswers) {
    OverriddenObjectType generator;
    MemorySink sink;
    ChunkSaver saver(sink);
    ASSERT_TRUE(generator.SaveChannel(saver));
    ASSERT_TRUE(saver.Finish(nullptr));
    ChunkLoader loader(sink.Bytes().data(), sink.Bytes().size());
    ASSERT_TRUE(loader.GetInfoIfTag("FSST"));
    uint32_t saved = 0;
    ASSERT_TRUE(loader.CopyTagDataToPointer(&saved));
    EXPECT_EQ(saved, 0x0BADF00Du);
}

TEST(GeneratorFile, AFailedChannelSaveWritesNothingOfTheGenerator) {
    Obn_DX8_NatureGenerator generator;
    generator.SetChannelName(std::string(70000, 'x').c_str());  // longer than a load accepts
    CountingSaver saver;
    EXPECT_FALSE(generator.SaveChannel(saver));
    EXPECT_EQ(saver.tags, std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Loading chunks made by hand.

bool Load(Obn_DX8_NatureGenerator& generator, const ChunkBytes& chunks) {
    ChunkLoader loader(chunks.bytes.data(), chunks.bytes.size());
    EXPECT_TRUE(loader.Valid());
    return generator.LoadChannel(loader, nullptr);
}

struct ChunkLoading : ::testing::Test {
    ChunkLoading() {
        NatureItemInfo info{};
        for (int i = 0; i < 2; ++i) {
            D3DXMatrixTranslation(&info.Matrix, static_cast<float>(i), 0, 0);
            generator.AddNatureItem(&info, false);
        }
        first = generator.GetNatureItem(0);
    }
    Obn_DX8_NatureGenerator generator;
    NatureItemInfo* first;
};

TEST_F(ChunkLoading, ItemCountZeroOrMissingItemsKeepTheItems) {
    const int32_t zero = 0, three = 3;
    EXPECT_TRUE(Load(generator, ChunkBytes().Add("FSIC", zero)));
    EXPECT_TRUE(Load(generator, ChunkBytes().Add("FSIC", three)));
    const D3DXMATRIX m[3] = {};
    EXPECT_TRUE(Load(generator, ChunkBytes().AddRaw("FSII", m, sizeof m)));  // no count
    EXPECT_EQ(generator.GetNatureItemCount(), 2);
    EXPECT_EQ(generator.GetNatureItem(0), first);
}

TEST_F(ChunkLoading, ItemsOfAnotherSizeThanTheCountAreRefused) {
    const D3DXMATRIX m[3] = {};
    for (int32_t count : {2, 4, -3, 0x7FFFFFFF, static_cast<int32_t>(0x80000003)}) {
        EXPECT_TRUE(Load(generator, ChunkBytes().Add("FSIC", count).AddRaw("FSII", m, sizeof m))) << count;
        EXPECT_EQ(generator.GetNatureItemCount(), 2) << count;
        EXPECT_EQ(generator.GetNatureItem(0), first) << count;
    }
}

TEST_F(ChunkLoading, LoadedItemGetsRowLengthsAsScalesAndStampZero) {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    m._11 = 2.0f;
    m._22 = 0.0f;
    m._21 = 3.0f;  // a row off the diagonal still has its length
    m._33 = -4.0f;
    const int32_t one = 1;
    EXPECT_TRUE(Load(generator, ChunkBytes().Add("FSIC", one).Add("FSII", m)));
    ASSERT_EQ(generator.GetNatureItemCount(), 1);
    const NatureItemInfo* r = generator.GetNatureItem(0);
    EXPECT_EQ(r->FrameStamp, 0u);
    EXPECT_EQ(r->ScaleX, 2.0f);
    EXPECT_EQ(r->ScaleY, 3.0f);
    EXPECT_EQ(r->ScaleZ, 4.0f);
}

TEST_F(ChunkLoading, ReplacingItemsDropsTheTreeThatPointsAtTheOldOnes) {
    FakeMeshChannel source;
    ASSERT_TRUE(generator.AttachChild(kSourceLink, &source));
    generator.UpdateData();
    ASSERT_NE(Access::Root(generator), nullptr);
    ASSERT_TRUE(Access::ItemDataValid(generator));
    Access::VisibleItems(generator).AddItem(first);

    D3DXMATRIX m[3];
    for (int i = 0; i < 3; ++i) D3DXMatrixTranslation(&m[i], 10.0f + static_cast<float>(i), 0, 0);
    const int32_t three = 3;
    EXPECT_TRUE(Load(generator, ChunkBytes().Add("FSIC", three).AddRaw("FSII", m, sizeof m)));
    EXPECT_EQ(generator.GetNatureItemCount(), 3);
    EXPECT_EQ(Access::Root(generator), nullptr);
    EXPECT_FALSE(Access::ItemDataValid(generator));
    EXPECT_EQ(Access::VisibleItems(generator).GetItemCount(), 0);
    // Queries and insertions before the next frame meet no freed record; the frame rebuilds.
    Vel_List found;
    D3DXVECTOR3 centre(0, 0, 0);
    generator.GetNatureItemsInSphere(&found, &centre, 1e6f, nullptr);
    NatureItemInfo info{};
    generator.AddNatureItem(&info, true);
    generator.UpdateData();
    found.ClearItems();
    generator.GetNatureItemsInSphere(&found, &centre, 1e6f, nullptr);
    std::set<void*> distinct;
    for (int i = 0; i < found.GetItemCount(); ++i) distinct.insert(found.GetItem(i));
    std::set<void*> items;
    for (int i = 0; i < generator.GetNatureItemCount(); ++i) items.insert(generator.GetNatureItem(i));
    EXPECT_EQ(distinct, items);
}

struct SizeCase {
    const char* tag;
    uint64_t size;
};

TEST_F(ChunkLoading, SettingOfTheWrongSizeIsRefusedAndKeepsItsValue) {
    const uint8_t big[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (const SizeCase& c : {SizeCase{"FSST", 3}, SizeCase{"FSST", 16}, SizeCase{"FSSV", 0}, SizeCase{"FSCD", 8},
                              SizeCase{"FSNC", 5}, SizeCase{"FSFD", 2}, SizeCase{"FSIC", 8}, SizeCase{"FSFI", 2},
                              SizeCase{"FSFL", 0}, SizeCase{"FSUW", 4}, SizeCase{"FSDC", 16}, SizeCase{"FSUF", 9}}) {
        SCOPED_TRACE(std::string(c.tag) + " of " + std::to_string(c.size));
        Obn_DX8_NatureGenerator g;
        EXPECT_TRUE(Load(g, ChunkBytes().AddRaw(c.tag, big, c.size)));
        EXPECT_EQ(g.GetObjectType(), 0u);
        EXPECT_EQ(g.GetSizingValue(), 1.0f);
        EXPECT_EQ(g.GetCullingDistance(), 50.0f);
        EXPECT_EQ(g.GetNoCullDistance(), 0.0f);
        EXPECT_EQ(g.GetFadingDistance(), 30.0f);
        EXPECT_EQ(g.GetNatureItemCount(), 0);
        EXPECT_FALSE(g.GetUseFacing());
        EXPECT_TRUE(g.GetUseLimitAxis());
        EXPECT_FALSE(g.GetUseWorldMatrix());
        EXPECT_FALSE(g.GetDisableViewportCulling());
    }
}

TEST_F(ChunkLoading, FlagBytesOtherThanZeroReadAsTrue) {
    const uint8_t two = 2, zero = 0;
    EXPECT_TRUE(Load(generator, ChunkBytes().Add("FSFI", two).Add("FSFL", zero).Add("FSUW", two)));
    EXPECT_TRUE(generator.GetUseFacing());
    EXPECT_FALSE(generator.GetUseLimitAxis());
    EXPECT_TRUE(generator.GetUseWorldMatrix());
}

TEST_F(ChunkLoading, IgnoredChunkChangesNothing) {
    const float cull = 77.0f;
    const uint64_t ignored = 0x0123456789ABCDEFull;
    Obn_DX8_NatureGenerator with, without;
    EXPECT_TRUE(Load(with, ChunkBytes().Add("FSCD", cull).Add("FSUF", ignored)));
    EXPECT_TRUE(Load(without, ChunkBytes().Add("FSCD", cull)));
    EXPECT_EQ(SavedChunks(with), SavedChunks(without));
    EXPECT_EQ(with.GetCullingDistance(), 77.0f);
}

TEST_F(ChunkLoading, PaintToolIsMadeByItsFirstSettingOnly) {
    const float value = 3.5f;
    EXPECT_TRUE(Load(generator, ChunkBytes().Add("FSYO", value).Add("FSR1", value)));
    EXPECT_EQ(generator.GetNaturePaint(), nullptr);
    EXPECT_TRUE(Load(generator, ChunkBytes().Add("FSNS", value).Add("FSR1", value)));
    NaturePaintTool* tool = generator.GetNaturePaint();
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->GetBaseScale(0), 3.5f);
    EXPECT_EQ(tool->GetRandomScale(1), 3.5f);
    EXPECT_EQ(tool->GetYOffset(), 0.0f);  // missing: the tool's default
    EXPECT_EQ(tool->GetBaseScale(1), 1.0f);
    // A second load sets the same tool.
    const float other = 0.5f;
    EXPECT_TRUE(Load(generator, ChunkBytes().Add("FSNS", other)));
    EXPECT_EQ(generator.GetNaturePaint(), tool);
    EXPECT_EQ(tool->GetBaseScale(0), 0.5f);
}

TEST_F(ChunkLoading, AFirstPaintSettingOfTheWrongSizeStillMakesTheToolButSetsNothing) {
    const uint8_t shortValue[2] = {0xFF, 0xFF};
    const float value = 2.5f;
    EXPECT_TRUE(Load(generator, ChunkBytes().AddRaw("FSNS", shortValue, sizeof shortValue).Add("FSN1", value)));
    NaturePaintTool* tool = generator.GetNaturePaint();
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->GetBaseScale(0), 1.0f);  // the tool's default
    EXPECT_EQ(tool->GetBaseScale(1), 2.5f);
}

// Records the tags the generator asks for, in order, of a real loader over a full saved channel.
struct AskingLoader : SizedFileLoader {
    explicit AskingLoader(ChunkLoader& wrapped) : inner(wrapped) {}
    bool GetInfoIfTag(const char* tag) override {
        asked.emplace_back(tag, 4);
        return inner.GetInfoIfTag(tag);
    }
    bool CopyTagDataToPointer(void* destination) override { return inner.CopyTagDataToPointer(destination); }
    uint64_t GetCurrentTagSize() override { return inner.GetCurrentTagSize(); }
    bool CopyTagDataPiece(uint64_t offset, void* destination, uint64_t size) override {
        return inner.CopyTagDataPiece(offset, destination, size);
    }
    ChunkLoader& inner;
    std::vector<std::string> asked;
};

// Each tag is asked for once, in the order of the file, so that a loader that reads forward only
// finds every chunk.
TEST(GeneratorFile, LoaderAsksForEachTagOnceInFileOrder) {
    PaintingScene scene;
    AddItems(*scene.generator, RandomMatrices(3, 1));
    MemorySink sink;
    ChunkSaver saver(sink);
    ASSERT_TRUE(scene.generator->SaveChannel(saver));
    ASSERT_TRUE(saver.Finish(nullptr));
    ChunkLoader chunks(sink.Bytes().data(), sink.Bytes().size());
    AskingLoader loader(chunks);
    Obn_DX8_NatureGenerator loaded;
    ASSERT_TRUE(loaded.LoadChannel(loader, nullptr));
    std::vector<std::string> generatorTags;
    for (const std::string& tag : loader.asked) {
        if (tag.compare(0, 2, "FS") == 0) generatorTags.push_back(tag);
    }
    EXPECT_EQ(generatorTags, (std::vector<std::string>{"FSST", "FSSV", "FSCD", "FSNC", "FSFD", "FSUF", "FSIC",
                                                       "FSII", "FSNS", "FSN1", "FSN2", "FSYO", "FSPS", "FSRS",
                                                       "FSR1", "FSR2", "FSFI", "FSFL", "FSUW", "FSDC"}));
    ASSERT_NE(loaded.GetNaturePaint(), nullptr);
    EXPECT_EQ(loaded.GetNaturePaint()->GetBaseScale(0), scene.generator->GetNaturePaint()->GetBaseScale(0));
}

// A loader whose piece reads fail from the failAt-th on, as a file that shrinks while it is read.
struct FailingPieceLoader : MemoryLoader {
    using MemoryLoader::MemoryLoader;
    bool CopyTagDataPiece(uint64_t offset, void* destination, uint64_t size) override {
        return ++pieces < failAt && MemoryLoader::CopyTagDataPiece(offset, destination, size);
    }
    int pieces = 0;
    int failAt = 0;
};

// Items are read a piece at a time: a read that fails on any piece fails the load and leaves the
// items as they were, whether the generator held items or none, and the last piece may be short.
TEST(GeneratorFile, AnItemPieceThatCannotBeReadLeavesTheItemsAsTheyWere) {
    const std::vector<D3DXMATRIX> matrices = RandomMatrices(10000, 3);
    const auto count = static_cast<int32_t>(matrices.size());
    std::map<std::string, std::vector<uint8_t>> chunks;
    chunks["FSIC"].assign(reinterpret_cast<const uint8_t*>(&count), reinterpret_cast<const uint8_t*>(&count + 1));
    chunks["FSII"].assign(reinterpret_cast<const uint8_t*>(matrices.data()),
                          reinterpret_cast<const uint8_t*>(matrices.data() + matrices.size()));
    for (const int existing : {0, 2}) {
        int pieces = 0;
        for (int failAt = 1;; ++failAt) {
            SCOPED_TRACE(testing::Message() << existing << " items before, piece " << failAt << " fails");
            Obn_DX8_NatureGenerator generator;
            AddItems(generator, RandomMatrices(existing, 4));
            const NatureItemInfo* first = generator.GetNatureItem(0);
            FailingPieceLoader loader(chunks);
            loader.failAt = failAt;
            const bool loaded = generator.LoadChannel(loader, nullptr);
            if (loader.pieces >= failAt) {
                EXPECT_FALSE(loaded);
                EXPECT_EQ(generator.GetNatureItemCount(), existing);
                EXPECT_EQ(generator.GetNatureItem(0), first);
                continue;
            }
            // Every piece was read: the items are the file's, bit for bit.
            ASSERT_TRUE(loaded);
            pieces = loader.pieces;
            ASSERT_EQ(generator.GetNatureItemCount(), count);
            for (int i = 0; i < count; ++i) {
                ASSERT_TRUE(SameBits(&generator.GetNatureItem(i)->Matrix, &matrices[static_cast<size_t>(i)],
                                     sizeof(D3DXMATRIX)))
                    << i;
            }
            break;
        }
        EXPECT_GT(pieces, 1);
    }
}

// A load of more records than a large slab holds puts them all in large slabs, without the small
// heap slabs a growing store starts with; a load that fails keeps no store at all, so that items
// added afterwards start small again.
TEST(GeneratorFile, ALargeLoadTakesLargeSlabsOnlyAndAFailedOneKeepsNoStore) {
    const size_t count = NatureItemPool::kLargeSlabCapacity + 10;
    std::vector<D3DXMATRIX> matrices(count);
    for (size_t i = 0; i < count; ++i) D3DXMatrixTranslation(&matrices[i], static_cast<float>(i), 0, 0);
    const auto declared = static_cast<int32_t>(count);
    std::map<std::string, std::vector<uint8_t>> chunks;
    chunks["FSIC"].assign(reinterpret_cast<const uint8_t*>(&declared), reinterpret_cast<const uint8_t*>(&declared + 1));
    chunks["FSII"].assign(reinterpret_cast<const uint8_t*>(matrices.data()),
                          reinterpret_cast<const uint8_t*>(matrices.data() + count));
    Obn_DX8_NatureGenerator loaded;
    MemoryLoader loader(chunks);
    ASSERT_TRUE(loaded.LoadChannel(loader, nullptr));
    ASSERT_EQ(loaded.GetNatureItemCount(), declared);
    EXPECT_EQ(loaded.GetNatureItem(declared - 1)->Matrix._41, static_cast<float>(count - 1));
    EXPECT_EQ(Access::ItemPool(loaded)->BytesHeld(), 2 * NatureItemPool::kLargeSlabBytes);

    for (const int failAt : {1, 3}) {
        Obn_DX8_NatureGenerator failed;
        FailingPieceLoader failing(chunks);
        failing.failAt = failAt;
        ASSERT_FALSE(failed.LoadChannel(failing, nullptr));
        EXPECT_EQ(failed.GetNatureItemCount(), 0);
        EXPECT_EQ(Access::ItemPool(failed), nullptr) << failAt;
        AddItems(failed, RandomMatrices(3, 5));
        EXPECT_LT(Access::ItemPool(failed)->BytesHeld(), NatureItemPool::kLargeSlabBytes) << failAt;
    }
}

// The chunks of a generator with the matrices given.
std::map<std::string, std::vector<uint8_t>> ItemChunks(const std::vector<D3DXMATRIX>& matrices) {
    const auto count = static_cast<int32_t>(matrices.size());
    std::map<std::string, std::vector<uint8_t>> chunks;
    chunks["FSIC"].assign(reinterpret_cast<const uint8_t*>(&count), reinterpret_cast<const uint8_t*>(&count + 1));
    chunks["FSII"].assign(reinterpret_cast<const uint8_t*>(matrices.data()),
                          reinterpret_cast<const uint8_t*>(matrices.data() + matrices.size()));
    return chunks;
}

// Loads the chunks into `into` inside a task arena of the given number of threads: with more than
// one, a load of more items than a large slab holds makes its records on worker threads. With
// allowed, the process allows no more threads than that, as `verdurescaper --threads` does.
template <class Loader>
void LoadWithThreads(int threads, Obn_DX8_NatureGenerator& into, Loader& loader, size_t allowed = 0,
                     bool succeeds = true) {
    std::unique_ptr<oneapi::tbb::global_control> limit;
    if (allowed > 0) {
        limit = std::make_unique<oneapi::tbb::global_control>(oneapi::tbb::global_control::max_allowed_parallelism,
                                                              allowed);
    }
    oneapi::tbb::task_arena arena(threads);
    arena.execute([&] { ASSERT_EQ(into.LoadChannel(loader, nullptr), succeeds); });
}

// A record's place: its offset in its large slab, so that two loads' places compare.
uintptr_t PlaceInSlab(const NatureItemInfo* record) {
    return reinterpret_cast<uintptr_t>(record) & (NatureItemPool::kLargeSlabBytes - 1);
}

// Whatever the number of threads (of the task arena, or allowed to the process), a large load makes
// the same records (matrices, stamps and scales bit for bit, NaNs and all), in the same order, in
// the same places of the same slabs.
TEST(GeneratorFile, ALoadOnWorkerThreadsMakesTheRecordsOfALoadOnOneThread) {
    // Three slabs, the last piece short.
    const std::vector<D3DXMATRIX> matrices = RandomMatrices(2 * NatureItemPool::kLargeSlabCapacity + 777, 11);
    const auto chunks = ItemChunks(matrices);
    Obn_DX8_NatureGenerator one;
    MemoryLoader oneLoader(chunks);
    LoadWithThreads(1, one, oneLoader);
    const int count = one.GetNatureItemCount();
    ASSERT_EQ(count, static_cast<int>(matrices.size()));
    struct Threads {
        int arena;
        size_t allowed;
    };
    for (const Threads threads : {Threads{2, 0}, Threads{4, 0}, Threads{4, 1}, Threads{4, 2}}) {
        SCOPED_TRACE(testing::Message() << threads.arena << " threads, " << threads.allowed << " allowed");
        Obn_DX8_NatureGenerator many;
        MemoryLoader loader(chunks);
        LoadWithThreads(threads.arena, many, loader, threads.allowed);
        ASSERT_EQ(many.GetNatureItemCount(), count);
        EXPECT_EQ(Access::ItemPool(many)->BytesHeld(), Access::ItemPool(one)->BytesHeld());
        for (int i = 0; i < count; ++i) {
            const NatureItemInfo* a = one.GetNatureItem(i);
            const NatureItemInfo* b = many.GetNatureItem(i);
            ASSERT_TRUE(SameBits(a, b, sizeof(NatureItemInfo))) << i;
            ASSERT_EQ(PlaceInSlab(a), PlaceInSlab(b)) << i;
            if (i > 0) {
                // Beside the record before it in one load, beside it in the other.
                ASSERT_EQ(a - one.GetNatureItem(i - 1) == 1, b - many.GetNatureItem(i - 1) == 1) << i;
            }
        }
    }
}

// A large load on worker threads whose piece read fails anywhere, first, midway or last, leaves
// the generator without items or store, its workers done (the store's memory is gone when the
// load returns), and the next load of the same generator succeeds.
TEST(GeneratorFile, ALoadOnWorkerThreadsWhosePieceReadFailsLeavesNothing) {
    const std::vector<D3DXMATRIX> matrices = RandomMatrices(2 * NatureItemPool::kLargeSlabCapacity + 10000, 12);
    const auto chunks = ItemChunks(matrices);
    int pieces = 0;
    {
        FailingPieceLoader counting(chunks);
        counting.failAt = 1 << 30;
        Obn_DX8_NatureGenerator generator;
        LoadWithThreads(4, generator, counting);
        pieces = counting.pieces;
    }
    ASSERT_GT(pieces, 4);  // more pieces than the reader keeps ahead, so that its buffers come round
    for (const int failAt : {1, 2, pieces / 2, pieces - 1, pieces}) {
        SCOPED_TRACE(testing::Message() << "piece " << failAt << " of " << pieces << " fails");
        Obn_DX8_NatureGenerator generator;
        FailingPieceLoader failing(chunks);
        failing.failAt = failAt;
        LoadWithThreads(4, generator, failing, 0, false);
        EXPECT_EQ(generator.GetNatureItemCount(), 0);
        EXPECT_EQ(Access::ItemPool(generator), nullptr);
        MemoryLoader loader(chunks);
        LoadWithThreads(4, generator, loader);
        ASSERT_EQ(generator.GetNatureItemCount(), static_cast<int>(matrices.size()));
        EXPECT_TRUE(SameBits(&generator.GetNatureItem(failAt)->Matrix, &matrices[static_cast<size_t>(failAt)],
                             sizeof(D3DXMATRIX)));
    }
}

// A host without our extensions: its loader has only GetInfoIfTag and CopyTagDataToPointer. The
// items are copied whole into a buffer the count sizes and made from it, on one thread or fanned
// out, the same records as a loader that reads pieces makes.
TEST(BareLoaderFile, ItemsAndSettingsLoadThroughTheTwoContractOperationsAlone) {
    const std::vector<D3DXMATRIX> matrices = RandomMatrices(2 * NatureItemPool::kLargeSlabCapacity + 333, 21);
    auto chunks = ItemChunks(matrices);
    const float culling = 77.0f, scale = 1.25f;
    const uint8_t facing = 1;
    chunks["FSCD"].assign(reinterpret_cast<const uint8_t*>(&culling), reinterpret_cast<const uint8_t*>(&culling + 1));
    chunks["FSNS"].assign(reinterpret_cast<const uint8_t*>(&scale), reinterpret_cast<const uint8_t*>(&scale + 1));
    chunks["FSFI"].assign(&facing, &facing + 1);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        Obn_DX8_NatureGenerator sized, bare;
        MemoryLoader sizedLoader(chunks);
        BareLoader bareLoader(chunks);
        LoadWithThreads(threads, sized, sizedLoader);
        LoadWithThreads(threads, bare, bareLoader);
        ASSERT_EQ(bare.GetNatureItemCount(), static_cast<int>(matrices.size()));
        for (int i = 0; i < bare.GetNatureItemCount(); ++i) {
            ASSERT_TRUE(SameBits(bare.GetNatureItem(i), sized.GetNatureItem(i), sizeof(NatureItemInfo))) << i;
        }
        EXPECT_EQ(bare.GetCullingDistance(), culling);
        EXPECT_TRUE(bare.GetUseFacing());
        ASSERT_NE(bare.GetNaturePaint(), nullptr);
        EXPECT_EQ(bare.GetNaturePaint()->GetBaseScale(0), scale);
    }
}

// Without the size, chunks of the wrong size cannot be refused; what the loader copies stays in
// its own buffers: a longer value gives its first bytes, a shorter one the rest as zeros, an
// ignored chunk of more than 8 bytes is passed over, and items the file holds too few of for
// their count come out as zero matrices.
TEST(BareLoaderFile, ChunksOfTheWrongSizeStayInsideTheLoadersBuffers) {
    const float values[4] = {9.0f, 1.0f, 2.0f, 3.0f};
    const uint8_t big[32] = {};
    const int32_t three = 3;
    std::vector<D3DXMATRIX> two(2);
    D3DXMatrixTranslation(&two[0], 1, 2, 3);
    D3DXMatrixTranslation(&two[1], 4, 5, 6);
    auto chunks = ItemChunks(two);
    chunks["FSIC"].assign(reinterpret_cast<const uint8_t*>(&three), reinterpret_cast<const uint8_t*>(&three + 1));
    chunks["FSCD"].assign(reinterpret_cast<const uint8_t*>(values), reinterpret_cast<const uint8_t*>(values + 4));
    chunks["FSFD"].assign(reinterpret_cast<const uint8_t*>(values), reinterpret_cast<const uint8_t*>(values) + 2);
    chunks["FSUF"].assign(big, big + sizeof big);
    Obn_DX8_NatureGenerator generator;
    BareLoader loader(chunks);
    ASSERT_TRUE(generator.LoadChannel(loader, nullptr));
    EXPECT_EQ(generator.GetCullingDistance(), 9.0f);
    float shortValue = 0.0f;
    std::memcpy(&shortValue, values, 2);
    EXPECT_EQ(generator.GetFadingDistance(), shortValue);
    ASSERT_EQ(generator.GetNatureItemCount(), 3);
    EXPECT_TRUE(SameBits(&generator.GetNatureItem(1)->Matrix, &two[1], sizeof(D3DXMATRIX)));
    const D3DXMATRIX zero{};
    EXPECT_TRUE(SameBits(&generator.GetNatureItem(2)->Matrix, &zero, sizeof(D3DXMATRIX)));
    EXPECT_EQ(generator.GetNatureItem(2)->ScaleX, 0.0f);
}

TEST_F(ChunkLoading, FailedChannelChunksStopTheLoad) {
    const std::string longName(70000, 'x');
    const float cull = 1.0f;
    EXPECT_FALSE(Load(generator, ChunkBytes().AddRaw("VCNM", longName.data(), longName.size()).Add("FSCD", cull)));
    EXPECT_EQ(generator.GetCullingDistance(), 50.0f);
}

}  // namespace
