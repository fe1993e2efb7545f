// The generator's item store: records made from the caller's matrix, the list in order of
// addition, removal, reads, the immediate insertion with its fallback rebuild, and the record
// storage behind them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <vector>

#include "generator/ItemPool.h"
#include "generator/ItemScales.h"
#include "spatial/TreeTestSupport.h"
#include "support/TaskAllocator.h"

namespace {
// Set while a test wants the plug-in's next KD-tree node to find no memory.
bool g_refuseTreeNodes = false;
}  // namespace

// The plug-in makes its nodes with new (std::nothrow) under AddressSanitizer and from the task
// library's allocator elsewhere; every other allocation passes through.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_refuseTreeNodes && size == sizeof(NatureTreeNode)) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
extern "C" __attribute__((visibility("default"))) void* scalable_malloc(size_t size) {
    return g_refuseTreeNodes && size == sizeof(NatureTreeNode) ? nullptr : TaskAllocator::Malloc(size);
}

namespace {

using Items = std::vector<const NatureItemInfo*>;

NatureItemInfo RowsOfLength(float x, float y, float z) {
    NatureItemInfo info{};
    D3DXMatrixIdentity(&info.Matrix);
    // Rows with all three components set, so that every term of each sum counts.
    const float s = 1.0f / std::sqrt(3.0f);
    info.Matrix._11 = info.Matrix._12 = info.Matrix._13 = x * s;
    info.Matrix._21 = info.Matrix._22 = info.Matrix._23 = y * s;
    info.Matrix._31 = info.Matrix._32 = info.Matrix._33 = z * s;
    info.Matrix._41 = 7;
    info.FrameStamp = 99;
    info.ScaleX = info.ScaleY = info.ScaleZ = -5;
    return info;
}

TEST(ItemStore, ScalesAreTheRowLengthsAndTheStampStartsAtZero) {
    Obn_DX8_NatureGenerator gen;
    NatureItemInfo info = RowsOfLength(2, 3, 4);
    gen.AddNatureItem(&info, false);
    const NatureItemInfo* r = gen.GetNatureItem(0);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, &info);
    EXPECT_NEAR(r->ScaleX, 2.0f, 1e-6);
    EXPECT_NEAR(r->ScaleY, 3.0f, 1e-6);
    EXPECT_NEAR(r->ScaleZ, 4.0f, 1e-6);
    EXPECT_EQ(r->FrameStamp, 0u);
    EXPECT_EQ(std::memcmp(&r->Matrix, &info.Matrix, sizeof info.Matrix), 0);
}

TEST(ItemStore, ScaleSumsAreFormedSecondComponentFirst) {
    // Components for which the order of the float sums shows in the last bit.
    NatureItemInfo info{};
    info.Matrix._11 = 1.00849319f, info.Matrix._12 = 2.08713675f, info.Matrix._13 = 1.62118983f;
    info.Matrix._21 = 1.00849319f, info.Matrix._22 = 2.08713675f, info.Matrix._23 = 1.62118983f;
    info.Matrix._31 = 1.00849319f, info.Matrix._32 = 2.08713675f, info.Matrix._33 = 1.62118983f;
    const volatile float a = info.Matrix._11, b = info.Matrix._12, c = info.Matrix._13;
    const float documented = std::sqrt((b * b + a * a) + c * c);
    ASSERT_NE(documented, std::sqrt((a * a + c * c) + b * b));

    Obn_DX8_NatureGenerator gen;
    gen.AddNatureItem(&info, false);
    EXPECT_EQ(gen.GetNatureItem(0)->ScaleX, documented);
    EXPECT_EQ(gen.GetNatureItem(0)->ScaleY, documented);
    EXPECT_EQ(gen.GetNatureItem(0)->ScaleZ, documented);
}

TEST(ItemStore, ZeroFirstRowGivesScaleXZero) {
    Obn_DX8_NatureGenerator gen;
    NatureItemInfo info = RowsOfLength(0, 1, 1);
    gen.AddNatureItem(&info, false);
    EXPECT_EQ(gen.GetNatureItem(0)->ScaleX, 0.0f);
}

TEST(ItemStore, CallerMayFreeItsRecordRightAfterTheCall) {
    Obn_DX8_NatureGenerator gen;
    auto info = std::make_unique<NatureItemInfo>(ItemAt(1, 2, 3));
    gen.AddNatureItem(info.get(), false);
    info->Matrix._41 = 100;
    info.reset();
    EXPECT_EQ(PositionOf(*gen.GetNatureItem(0)), D3DXVECTOR3(1, 2, 3));
}

TEST(ItemStore, NullRecordAddsNothing) {
    Obn_DX8_NatureGenerator gen;
    gen.AddNatureItem(nullptr, false);
    gen.AddNatureItem(nullptr, true);
    EXPECT_EQ(gen.GetNatureItemCount(), 0);
}

TEST(ItemStore, AddingWithoutInsertionInvalidatesAndTheNextFrameRebuilds) {
    GeneratorWithSource g;
    g.Add(0, 0, 0, false);
    g.RebuildIfNeeded();
    ASSERT_TRUE(g.Valid());
    g.Add(5, 0, 0, false);
    EXPECT_EQ(g.gen.GetNatureItemCount(), 2);
    EXPECT_FALSE(g.Valid());
    g.gen.UpdateData();  // the frame's rebuild check, without drawing
    EXPECT_TRUE(g.Valid());
    EXPECT_EQ(LeafCounts(*g.Root()).count(g.gen.GetNatureItem(1)), 1u);
}

TEST(ItemStore, ReadsOutsideTheListGiveNull) {
    Obn_DX8_NatureGenerator gen;
    for (int i = 0; i < 3; ++i) {
        NatureItemInfo info = ItemAt(static_cast<float>(i), 0, 0);
        gen.AddNatureItem(&info, false);
    }
    EXPECT_EQ(gen.GetNatureItem(-1), nullptr);
    EXPECT_EQ(gen.GetNatureItem(gen.GetNatureItemCount()), nullptr);
    EXPECT_NE(gen.GetNatureItem(2), nullptr);
}

struct RemovalCase {
    const char* name;
    int index;
    std::vector<float> remainingX;
    bool validAfter;
};

class ItemStoreRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(ItemStoreRemoval, RemovesOneItemOrNothing) {
    const RemovalCase& c = GetParam();
    GeneratorWithSource g;
    for (int i = 0; i < 3; ++i) g.Add(static_cast<float>(i), 0, 0, false);
    g.RebuildIfNeeded();
    ASSERT_TRUE(g.Valid());
    g.gen.RemoveNatureItem(c.index);
    ASSERT_EQ(g.gen.GetNatureItemCount(), static_cast<int>(c.remainingX.size()));
    for (size_t i = 0; i < c.remainingX.size(); ++i) {
        EXPECT_EQ(g.gen.GetNatureItem(static_cast<int>(i))->Matrix._41, c.remainingX[i]);
    }
    EXPECT_EQ(g.Valid(), c.validAfter);
    // A removal takes the tree with the record, so nothing reads it before the rebuild.
    EXPECT_EQ(g.Root() != nullptr, c.validAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Indices, ItemStoreRemoval,
    ::testing::Values(RemovalCase{"First", 0, {1, 2}, false}, RemovalCase{"Last", 2, {0, 1}, false},
                      RemovalCase{"PastTheEnd", 5, {0, 1, 2}, true}, RemovalCase{"AtTheCount", 3, {0, 1, 2}, true},
                      RemovalCase{"Negative", -1, {0, 1, 2}, true}),
    [](const ::testing::TestParamInfo<RemovalCase>& test) { return std::string(test.param.name); });

// ---- immediate insertion ------------------------------------------------------------------------

struct InsertionFixture : ::testing::Test {
    GeneratorWithSource g;
    void SetUp() override {
        g.Add(0, 0, 0, false);
        g.Add(10, 2, 10, false);
        g.Add(5, 1, 3, false);
        g.RebuildIfNeeded();
        ASSERT_TRUE(g.Valid());
    }
};

TEST_F(InsertionFixture, PositionInsideTheTreeIsInsertedWithoutARebuild) {
    const NatureTreeNode* root = g.Root();
    const uint32_t stamp = g.gen.GetTimeStamp();
    g.Add(4, 0.5f, 2, true);  // inside the leaf box of (5, 1, 3)
    EXPECT_EQ(g.Root(), root);
    EXPECT_TRUE(g.Valid());
    EXPECT_EQ(g.gen.GetTimeStamp(), stamp);
    EXPECT_EQ(g.InSphere(D3DXVECTOR3(4, 0.5f, 2), 0.25f), Items{g.gen.GetNatureItem(3)});
}

TEST_F(InsertionFixture, PositionOutsideTheRootBoxRebuildsAroundItAtOnce) {
    const uint32_t stamp = g.gen.GetTimeStamp();
    const uint32_t sourceStamp = NatureGeneratorTestAccess::SourceTimeStamp(g.gen);
    g.Add(30, -4, 1, true);
    ASSERT_NE(g.Root(), nullptr);
    EXPECT_TRUE(g.Valid());
    EXPECT_EQ(g.gen.GetTimeStamp(), stamp);
    EXPECT_EQ(NatureGeneratorTestAccess::SourceTimeStamp(g.gen), sourceStamp);
    EXPECT_EQ(g.Root()->m_BoxMin, D3DXVECTOR3(0, -4, 0));
    EXPECT_EQ(g.Root()->m_BoxMax, D3DXVECTOR3(30, 2, 10));
    EXPECT_EQ(LeafCounts(*g.Root()).size(), 4u);
    EXPECT_EQ(g.InSphere(D3DXVECTOR3(30, -4, 1), 0.25f), Items{g.gen.GetNatureItem(3)});
    // A later item near the new one now fits in the grown box.
    const NatureTreeNode* root = g.Root();
    g.Add(29, -3, 1, true);
    EXPECT_EQ(g.Root(), root);
    EXPECT_EQ(LeafCounts(*g.Root()).size(), 5u);
}

TEST_F(InsertionFixture, WhileInvalidTheDataStaysInvalidAndTheFrameTakesTheNewItem) {
    g.gen.InvalidateDeviceObjects();
    ASSERT_FALSE(g.Valid());
    g.Add(40, 0, 0, true);
    g.Add(5, 1, 5, true);
    EXPECT_FALSE(g.Valid());
    g.RebuildIfNeeded();
    EXPECT_TRUE(g.Valid());
    EXPECT_EQ(LeafCounts(*g.Root()).size(), 5u);
}

TEST_F(InsertionFixture, RebuildThatFindsNoMemoryLeavesTheNextFrameToRetry) {
    g_refuseTreeNodes = true;
    g.Add(30, -4, 1, true);  // outside the root box: the tree is released and made anew
    g_refuseTreeNodes = false;
    EXPECT_EQ(g.Root(), nullptr);
    EXPECT_FALSE(g.Valid());
    g.RebuildIfNeeded();
    ASSERT_NE(g.Root(), nullptr);
    EXPECT_EQ(LeafCounts(*g.Root()).size(), 4u);
}

TEST(ItemStoreInsertion, WithoutATreeTheRecordIsOnlyAppended) {
    GeneratorWithSource g;
    g.Add(1, 1, 1, true);
    EXPECT_EQ(g.Root(), nullptr);
    EXPECT_EQ(g.gen.GetNatureItemCount(), 1);
    EXPECT_FALSE(g.Valid());
    g.RebuildIfNeeded();
    EXPECT_EQ(LeafCounts(*g.Root()).size(), 1u);
}

TEST(ItemStoreInsertion, FirstItemIntoATreeBuiltEmptyRebuilds) {
    GeneratorWithSource g;
    g.RebuildIfNeeded();
    ASSERT_NE(g.Root(), nullptr);
    g.Add(3, 4, 5, true);
    EXPECT_TRUE(g.Valid());
    EXPECT_EQ(g.Root()->m_BoxMin, D3DXVECTOR3(3, 4, 5));
    EXPECT_EQ(LeafItems(*g.Root()), Items{g.gen.GetNatureItem(0)});
}

// ---- record storage -----------------------------------------------------------------------------

TEST(ItemStoreRecords, RecordsKeepTheirAddressWhileTheListGrowsAndShrinks) {
    Obn_DX8_NatureGenerator gen;
    NatureItemInfo info = ItemAt(1, 2, 3);
    gen.AddNatureItem(&info, false);
    const NatureItemInfo* first = gen.GetNatureItem(0);
    std::set<const NatureItemInfo*> seen{first};
    for (int i = 1; i < 50000; ++i) {
        info.Matrix._41 = static_cast<float>(i);
        gen.AddNatureItem(&info, false);
        EXPECT_TRUE(seen.insert(gen.GetNatureItem(i)).second) << "two items share a record";
    }
    for (int i = 0; i < 20000; ++i) gen.RemoveNatureItem(gen.GetNatureItemCount() - 1);
    EXPECT_EQ(gen.GetNatureItem(0), first);
    EXPECT_EQ(PositionOf(*first), D3DXVECTOR3(1, 2, 3));
    EXPECT_EQ(gen.GetNatureItem(29999)->Matrix._41, 29999.0f);
    // Freed records serve the next additions; none is handed out twice.
    std::set<const NatureItemInfo*> live;
    for (int i = 0; i < 30000; ++i) {
        info.Matrix._41 = -static_cast<float>(i);
        gen.AddNatureItem(&info, false);
    }
    for (int i = 0; i < gen.GetNatureItemCount(); ++i) live.insert(gen.GetNatureItem(i));
    EXPECT_EQ(live.size(), 60000u);
    EXPECT_EQ(gen.GetNatureItem(59999)->Matrix._41, -29999.0f);
}

TEST(ItemStoreRecords, EmptiedStoreTakesNewItemsAndCopiesOwnTheirRecords) {
    GeneratorWithSource g;
    for (int i = 0; i < 100; ++i) g.Add(static_cast<float>(i), 0, 0, false);
    g.gen.Release();
    EXPECT_EQ(g.gen.GetNatureItemCount(), 0);
    for (int i = 0; i < 3; ++i) g.Add(static_cast<float>(i), 1, 0, false);

    Obn_DX8_NatureGenerator copy(g.gen);
    ASSERT_EQ(copy.GetNatureItemCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(copy.GetNatureItem(i), g.gen.GetNatureItem(i));
        EXPECT_EQ(PositionOf(*copy.GetNatureItem(i)), PositionOf(*g.gen.GetNatureItem(i)));
    }
    copy.RemoveNatureItem(0);
    EXPECT_EQ(g.gen.GetNatureItemCount(), 3);
    EXPECT_EQ(PositionOf(*g.gen.GetNatureItem(0)), D3DXVECTOR3(0, 1, 0));
}

// A large store erased down to one item, the survivor in a small or a large slab: only the slab
// that holds it stays, the survivor keeps its address, and the store takes new items again.
class ItemStoreErasedForest : public ::testing::TestWithParam<int> {};

TEST_P(ItemStoreErasedForest, GivesBackEverySlabButTheSurvivorsOne) {
    constexpr int kItems = 150000;
    const int survivorIndex = GetParam();
    Obn_DX8_NatureGenerator gen;
    for (int i = 0; i < kItems; ++i) {
        NatureItemInfo info = ItemAt(static_cast<float>(i), 0, 0);
        gen.AddNatureItem(&info, false);
    }
    const NatureItemPool* pool = NatureGeneratorTestAccess::ItemPool(gen);
    ASSERT_NE(pool, nullptr);
    EXPECT_GE(pool->BytesHeld(), kItems * sizeof(NatureItemInfo));

    NatureItemInfo* survivor = gen.GetNatureItem(survivorIndex);
    // From the end, then each time the item just before the survivor: no long shifts of the list.
    while (gen.GetNatureItemCount() > survivorIndex + 1) gen.RemoveNatureItem(gen.GetNatureItemCount() - 1);
    while (gen.GetNatureItemCount() > 1) gen.RemoveNatureItem(gen.GetNatureItemCount() - 2);

    ASSERT_EQ(gen.GetNatureItem(0), survivor);
    EXPECT_EQ(survivor->Matrix._41, static_cast<float>(survivorIndex));
    ASSERT_EQ(NatureGeneratorTestAccess::ItemPool(gen), pool);
    EXPECT_LE(pool->BytesHeld(), NatureItemPool::kLargeSlabBytes);

    for (int i = 0; i < 1000; ++i) {
        NatureItemInfo info = ItemAt(-1.0f - static_cast<float>(i), 0, 0);
        gen.AddNatureItem(&info, false);
    }
    EXPECT_EQ(gen.GetNatureItem(0), survivor);
    EXPECT_EQ(gen.GetNatureItem(1000)->Matrix._41, -1000.0f);
    gen.RemoveNatureItem(0);
    EXPECT_EQ(gen.GetNatureItem(0)->Matrix._41, -1.0f);
}

INSTANTIATE_TEST_SUITE_P(Survivors, ItemStoreErasedForest, ::testing::Values(0, 100, 40000, 149999));

float FloatOfBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Records made many at once (four at a time where the vector unit allows) get their matrices,
// stamp zero and the one-record scales bit for bit: for random bit patterns, NaNs with payloads (two in one row among
// them), infinities, denormals, negative zeros, and counts that leave a remainder.
TEST(ItemStore, ScalesOfManyRecordsAtOnceAreTheOneRecordScalesBitForBit) {
    std::mt19937 random(11);
    const uint32_t special[] = {0x7FC12345, 0xFFC00001, 0x7F800000, 0xFF800000, 0x00000001,
                                0x80000000, 0x7F7FFFFF, 0x1F800000, 0x00800000, 0x7FA00000};
    for (size_t count : {0, 1, 3, 4, 5, 8, 1023}) {
        std::vector<NatureItemInfo> many(count);
        for (size_t i = 0; i < count; ++i) {
            for (int e = 0; e < 16; ++e) {
                const uint32_t bits =
                    random() % 4 == 0 ? special[random() % std::size(special)] : static_cast<uint32_t>(random());
                many[i].Matrix.m[e / 4][e % 4] = FloatOfBits(bits);
            }
            many[i].FrameStamp = 77;  // what the memory held before
            many[i].ScaleX = many[i].ScaleY = many[i].ScaleZ = -1.0f;
            // Rows whose sums show the order of their terms in the last bit.
            if (i % 3 == 0) {
                for (int row = 0; row < 3; ++row) {
                    many[i].Matrix.m[row][0] = 1.00849319f;
                    many[i].Matrix.m[row][1] = 2.08713675f;
                    many[i].Matrix.m[row][2] = 1.62118983f;
                }
            }
        }
        std::vector<D3DXMATRIX> matrices(count);
        for (size_t i = 0; i < count; ++i) matrices[i] = many[i].Matrix;
        std::vector<NatureItemInfo> one = many;
        FillItemRecords(many.data(), matrices.data(), count);
        for (size_t i = 0; i < count; ++i) {
            one[i].FrameStamp = 0;
            ComputeItemScales(one[i]);
            EXPECT_EQ(std::memcmp(&one[i], &many[i], sizeof one[i]), 0) << count << " records, record " << i;
        }
    }
}

// A run of records lies side by side within one slab and ends where the slab does; its records
// are freed one by one like any others, and a freed record is handed out alone.
TEST(ItemPool, RunsAreSideBySideInOneSlabAndFreedOneByOne) {
    NatureItemPool pool;
    std::vector<std::pair<NatureItemInfo*, size_t>> runs;
    size_t total = 0;
    while (total < 150000) {
        size_t got = 0;
        NatureItemInfo* run = pool.AllocateRun(4096, &got);
        ASSERT_NE(run, nullptr);
        ASSERT_GE(got, 1u);
        ASSERT_LE(got, 4096u);
        // Records of a run are written whole: under AddressSanitizer every byte must be usable.
        for (size_t i = 0; i < got; ++i) run[i] = NatureItemInfo{};
        runs.emplace_back(run, got);
        total += got;
    }
    EXPECT_EQ(pool.LiveRecords(), total);
    std::set<const NatureItemInfo*> seen;
    for (size_t r = 0; r < runs.size(); ++r) {
        const auto [run, got] = runs[r];
        for (size_t i = 0; i < got; ++i) EXPECT_TRUE(seen.insert(run + i).second);
        // A run shorter than asked for ends its slab: the next run starts elsewhere.
        if (got < 4096 && r + 1 < runs.size()) {
            EXPECT_NE(runs[r + 1].first, run + got) << r;
        }
    }
    NatureItemInfo* freed = runs[3].first + 1;
    pool.Free(freed);
    size_t got = 0;
    EXPECT_EQ(pool.AllocateRun(4096, &got), freed);
    EXPECT_EQ(got, 1u);
    for (const auto& [run, n] : runs) {
        for (size_t i = 0; i < n; ++i) pool.Free(run + i);
    }
    EXPECT_EQ(pool.LiveRecords(), 0u);
    EXPECT_EQ(pool.BytesHeld(), 0u);
}

}  // namespace
