// The generator's bounding box over its item positions: the root box of every tree build.

#include <gtest/gtest.h>

#include "spatial/TreeTestSupport.h"

namespace {

struct BoxCase {
    const char* name;
    std::vector<D3DXVECTOR3> positions;
    D3DXVECTOR3 expectedMin, expectedMax;
};

class BoundingBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoundingBox, CoversTheItemPositionsOnly) {
    const BoxCase& c = GetParam();
    Obn_DX8_NatureGenerator gen;
    for (const D3DXVECTOR3& p : c.positions) {
        NatureItemInfo info = ItemAt(p.x, p.y, p.z);
        // A large turn and scale leave the box alone: only the translation counts.
        info.Matrix._11 = 10, info.Matrix._22 = -10, info.Matrix._31 = 7;
        gen.AddNatureItem(&info, false);
    }
    gen.CalculateBoundingBox();
    EXPECT_TRUE(NatureGeneratorTestAccess::BoundingBoxValid(gen));
    EXPECT_EQ(gen.GetBoundingBoxMin(), c.expectedMin);
    EXPECT_EQ(gen.GetBoundingBoxMax(), c.expectedMax);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BoundingBox,
                         ::testing::Values(BoxCase{"OneItemIsAPoint", {{1, 2, 3}}, {1, 2, 3}, {1, 2, 3}},
                                           BoxCase{
                                               "TwoItemsSpanPerAxis", {{0, 0, 0}, {2, -1, 5}}, {0, -1, 0}, {2, 0, 5}},
                                           BoxCase{"ExtremesFromDifferentItems",
                                                   {{5, 5, 5}, {-1, 9, 2}, {3, -4, 8}, {7, 0, -6}},
                                                   {-1, -4, -6},
                                                   {7, 9, 8}}),
                         [](const ::testing::TestParamInfo<BoxCase>& test) { return std::string(test.param.name); });

TEST(BoundingBoxEmpty, NoItemsLeaveTheBoxAndItsFlagAlone) {
    Obn_DX8_NatureGenerator gen;
    NatureItemInfo info = ItemAt(4, 5, 6);
    gen.AddNatureItem(&info, false);
    gen.CalculateBoundingBox();
    gen.RemoveNatureItem(0);  // the removal clears the flag with the tree
    ASSERT_FALSE(NatureGeneratorTestAccess::BoundingBoxValid(gen));
    gen.CalculateBoundingBox();
    EXPECT_FALSE(NatureGeneratorTestAccess::BoundingBoxValid(gen));
    EXPECT_EQ(gen.GetBoundingBoxMin(), D3DXVECTOR3(4, 5, 6));
    EXPECT_EQ(gen.GetBoundingBoxMax(), D3DXVECTOR3(4, 5, 6));
}

// No path of the generator puts a null entry into its list; should one be there, it is passed
// over, the first entry included, instead of being read.
TEST(BoundingBoxEmpty, NullEntriesArePassedOverEvenFirst) {
    Obn_DX8_NatureGenerator gen;
    Vel_List& list = NatureGeneratorTestAccess::Items(gen);
    list.AddItem(nullptr);
    NatureItemInfo a = ItemAt(1, -2, 3), b = ItemAt(-1, 5, 0);
    gen.AddNatureItem(&a, false);
    list.AddItem(nullptr);
    gen.AddNatureItem(&b, false);
    gen.CalculateBoundingBox();
    EXPECT_TRUE(NatureGeneratorTestAccess::BoundingBoxValid(gen));
    EXPECT_EQ(gen.GetBoundingBoxMin(), D3DXVECTOR3(-1, -2, 0));
    EXPECT_EQ(gen.GetBoundingBoxMax(), D3DXVECTOR3(1, 5, 3));
}

TEST(BoundingBoxEmpty, ReleasedTreeGetsABoxWithTheNewestItem) {
    GeneratorWithSource g;
    g.Add(0, 0, 0, false);
    g.RebuildIfNeeded();
    g.Add(-3, 8, 1, false);
    EXPECT_EQ(g.gen.GetBoundingBoxMin(), D3DXVECTOR3(0, 0, 0));  // still the box of the last build
    g.RebuildIfNeeded();
    EXPECT_EQ(g.Root()->m_BoxMin, D3DXVECTOR3(-3, 0, 0));
    EXPECT_EQ(g.Root()->m_BoxMax, D3DXVECTOR3(0, 8, 1));
}

}  // namespace
