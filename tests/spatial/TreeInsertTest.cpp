// Incremental insertion into a built KD-tree.

#include <gtest/gtest.h>

#include "spatial/TreeTestSupport.h"

namespace {

// A tree built over the items with their bounding box as the root box.
struct BuiltTree {
    ItemSet items;
    NatureTreeNode root;

    void Build() {
        D3DXVECTOR3 lo(0, 0, 0), hi(0, 0, 0);
        BoundsOf(items.list, &lo, &hi);
        root.Build(&items.list, lo, hi, 0);
    }
    // A node built at the given depth, as a leaf split deep in a tree would meet it.
    void BuildAt(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, int depth) { root.Build(&items.list, lo, hi, depth); }
};

int NodeCount(const NatureTreeNode& root) {
    int n = 0;
    ForEachNode(root, [&n](const NatureTreeNode&, int) { ++n; });
    return n;
}

TEST(TreeInsert, RootBuiltFromAnEmptyListRefusesEveryItem) {
    BuiltTree t;
    t.BuildAt(D3DXVECTOR3(-10, -10, -10), D3DXVECTOR3(10, 10, 10), 0);
    NatureItemInfo inside = ItemAt(0, 0, 0);
    EXPECT_FALSE(t.root.InsertItem(&inside, 0));
    EXPECT_FALSE(t.root.m_bLeaf);
    EXPECT_EQ(t.root.m_pLowChild, nullptr);
    EXPECT_EQ(t.root.m_pHighChild, nullptr);
}

TEST(TreeInsert, ItemsOutsideTheRootBoxAreRefusedWithoutChange) {
    BuiltTree t;
    t.items.Add(0, 0, 0);
    t.items.Add(4, 2, 2);
    t.Build();
    const int nodes = NodeCount(t.root);
    for (const D3DXVECTOR3& p : {D3DXVECTOR3(-0.001f, 1, 1), D3DXVECTOR3(4.001f, 1, 1), D3DXVECTOR3(2, -1, 1),
                                 D3DXVECTOR3(2, 2.5f, 1), D3DXVECTOR3(2, 1, -3), D3DXVECTOR3(2, 1, 2.001f)}) {
        NatureItemInfo item = ItemAt(p.x, p.y, p.z);
        EXPECT_FALSE(t.root.InsertItem(&item, 0)) << p.x << " " << p.y << " " << p.z;
        EXPECT_EQ(LeafCounts(t.root).count(&item), 0u);
    }
    EXPECT_EQ(NodeCount(t.root), nodes);
}

TEST(TreeInsert, ItemOnTheRootBoxFaceIsInside) {
    BuiltTree t;
    t.items.Add(0, 0, 0);
    t.items.Add(4, 2, 2);
    t.Build();
    NatureItemInfo corner = ItemAt(4, 0, 2);
    EXPECT_TRUE(t.root.InsertItem(&corner, 0));
    EXPECT_EQ(LeafCounts(t.root).count(&corner), 1u);
}

// The children's boxes cover only the tight box of the items, not the whole root box.
TEST(TreeInsert, ItemInsideTheRootButOutsideEveryChildIsRefused) {
    BuiltTree t;
    t.items.Add(0, 0, 0);
    t.items.Add(2, 0, 0);
    t.BuildAt(D3DXVECTOR3(-10, -10, -10), D3DXVECTOR3(10, 10, 10), 0);
    NatureItemInfo item = ItemAt(1, 5, 0);
    EXPECT_FALSE(t.root.InsertItem(&item, 0));
    EXPECT_EQ(LeafCounts(t.root).count(&item), 0u);
}

TEST(TreeInsert, ItemOnTheSharedFaceLandsInBothLeavesAndSplitsThem) {
    BuiltTree t;
    NatureItemInfo* a = t.items.Add(0, 0, 0);
    NatureItemInfo* b = t.items.Add(2, 0, 0);
    t.Build();
    ASSERT_EQ(t.root.m_pLowChild->m_BoxMax.x, 1.0f);
    NatureItemInfo item = ItemAt(1, 0, 0);
    EXPECT_TRUE(t.root.InsertItem(&item, 0));

    EXPECT_EQ(LeafCounts(t.root)[&item], 2);
    for (NatureTreeNode* side : {t.root.m_pLowChild, t.root.m_pHighChild}) {
        EXPECT_FALSE(side->m_bLeaf);
        ASSERT_NE(side->m_pLeafList, nullptr);  // kept, emptied
        EXPECT_EQ(side->m_pLeafList->GetItemCount(), 0);
        ASSERT_TRUE(side->m_pLowChild && side->m_pHighChild);
        EXPECT_EQ(side->m_pLowChild->m_ParentSplitAxis, 0u);
    }
    // Each former leaf split at the middle of its own box: 0.5 and 1.5.
    EXPECT_EQ(t.root.m_pLowChild->m_pLowChild->m_BoxMax.x, 0.5f);
    EXPECT_EQ(t.root.m_pHighChild->m_pLowChild->m_BoxMax.x, 1.5f);
    EXPECT_EQ(LeafItems(*t.root.m_pLowChild->m_pLowChild), std::vector<const NatureItemInfo*>{a});
    EXPECT_EQ(LeafItems(*t.root.m_pHighChild->m_pHighChild), std::vector<const NatureItemInfo*>{b});
}

struct DepthTwoSplitCase {
    const char* name;
    D3DXVECTOR3 held, added;
    int expectedLeavesUnderLow, expectedLeavesUnderHigh;
};

class TreeInsertDepthTwoSplit : public ::testing::TestWithParam<DepthTwoSplitCase> {};

// A one-item leaf at depth 2 whose box spans 10 along x and 2 along y and z.
TEST_P(TreeInsertDepthTwoSplit, SplitsAtTheMiddleOfTheLongestExtent) {
    const DepthTwoSplitCase& c = GetParam();
    BuiltTree t;
    t.items.Add(c.held.x, c.held.y, c.held.z);
    t.BuildAt(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 2, 2), 2);
    ASSERT_TRUE(t.root.m_bLeaf);
    NatureItemInfo item = ItemAt(c.added.x, c.added.y, c.added.z);
    EXPECT_TRUE(t.root.InsertItem(&item, 2));

    EXPECT_FALSE(t.root.m_bLeaf);
    auto leavesUnder = [](const NatureTreeNode* node) {
        int n = 0;
        if (node) ForEachNode(*node, [&n](const NatureTreeNode& x, int) { n += x.m_bLeaf ? 1 : 0; });
        return n;
    };
    EXPECT_EQ(leavesUnder(t.root.m_pLowChild), c.expectedLeavesUnderLow);
    EXPECT_EQ(leavesUnder(t.root.m_pHighChild), c.expectedLeavesUnderHigh);
    const NatureTreeNode* child = t.root.m_pLowChild ? t.root.m_pLowChild : t.root.m_pHighChild;
    EXPECT_EQ(child->m_ParentSplitAxis, 0u);
    if (t.root.m_pLowChild) {
        EXPECT_EQ(t.root.m_pLowChild->m_BoxMax, D3DXVECTOR3(5, 2, 2));
    }
    if (t.root.m_pHighChild) {
        EXPECT_EQ(t.root.m_pHighChild->m_BoxMin, D3DXVECTOR3(5, 0, 0));
    }
    const auto counts = LeafCounts(t.root);
    EXPECT_EQ(counts.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TreeInsertDepthTwoSplit,
    ::testing::Values(DepthTwoSplitCase{"DifferentSides", {2, 1, 1}, {8, 1, 1}, 1, 1},
                      DepthTwoSplitCase{"SameSideDividedFurtherByTheBuild", {1, 1, 1}, {3, 1, 1}, 2, 0},
                      DepthTwoSplitCase{"SameHighSide", {6, 0.5f, 1}, {9, 1.5f, 1}, 0, 2}),
    [](const ::testing::TestParamInfo<DepthTwoSplitCase>& test) { return std::string(test.param.name); });

TEST(TreeInsert, ItemAtThePositionOfADepthFiveLeafsItemEndsInNoLeaf) {
    BuiltTree t;
    NatureItemInfo* held = t.items.Add(3, 1, 1);
    t.BuildAt(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(4, 2, 2), 5);
    NatureItemInfo twin = ItemAt(3, 1, 1);
    EXPECT_TRUE(t.root.InsertItem(&twin, 5));
    const auto counts = LeafCounts(t.root);
    EXPECT_EQ(counts.count(&twin), 0u);
    EXPECT_EQ(counts.at(held), 1);
}

struct DeepLeafCase {
    int depth;
    bool staysLeaf;
};

class TreeInsertDeepLeaf : public ::testing::TestWithParam<DeepLeafCase> {};

// A leaf of 7 items made by the depth limit takes an eighth: from depth 21 on it only grows.
TEST_P(TreeInsertDeepLeaf, GrowsOrSplitsByDepth) {
    const DeepLeafCase& c = GetParam();
    BuiltTree t;
    for (int i = 0; i < 7; ++i) t.items.Add(static_cast<float>(i), 0, 0);
    t.BuildAt(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(8, 0, 0), c.depth);
    ASSERT_TRUE(t.root.m_bLeaf);
    NatureItemInfo eighth = ItemAt(7.5f, 0, 0);
    EXPECT_TRUE(t.root.InsertItem(&eighth, c.depth));
    EXPECT_EQ(t.root.m_bLeaf, c.staysLeaf);
    if (c.staysLeaf) {
        EXPECT_EQ(t.root.m_pLeafList->GetItemCount(), 8);
        EXPECT_EQ(LeafItems(t.root).back(), &eighth);
    } else {
        // Both sides are deeper than 14: the build makes each a leaf of its items at once.
        ASSERT_TRUE(t.root.m_pLowChild && t.root.m_pHighChild);
        EXPECT_TRUE(t.root.m_pLowChild->m_bLeaf);
        EXPECT_TRUE(t.root.m_pHighChild->m_bLeaf);
        EXPECT_EQ(t.root.m_pLowChild->m_pLeafList->GetItemCount(), 5);   // 0..4, 4 on the plane
        EXPECT_EQ(t.root.m_pHighChild->m_pLeafList->GetItemCount(), 4);  // 4, 5, 6, 7.5
    }
    EXPECT_EQ(LeafCounts(t.root).count(&eighth), 1u);
}

INSTANTIATE_TEST_SUITE_P(Depths, TreeInsertDeepLeaf,
                         ::testing::Values(DeepLeafCase{20, false}, DeepLeafCase{21, true}, DeepLeafCase{40, true}),
                         [](const ::testing::TestParamInfo<DeepLeafCase>& test) {
                             return "Depth" + std::to_string(test.param.depth);
                         });

// Painting again and again at one spot: a leaf whose items all lie at its plane grows instead of
// copying them into both children at every insertion.
TEST(TreeInsert, RepeatedItemsAtTheMiddleOfALeafKeepOneLeaf) {
    BuiltTree t;
    t.items.Add(1, 1, 1);
    t.BuildAt(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(2, 2, 2), 3);
    std::deque<NatureItemInfo> added;
    for (int i = 0; i < 12; ++i) {
        added.push_back(ItemAt(1 + 0.00001f * static_cast<float>(i % 3), 1, 1));
        EXPECT_TRUE(t.root.InsertItem(&added.back(), 3));
    }
    EXPECT_EQ(NodeCount(t.root), 1);
    EXPECT_EQ(t.root.m_pLeafList->GetItemCount(), 13);
}

// Entries on the leaf's middle plane but far apart on another axis are divided by the children's
// builds: a leaf [0,2]x[0,1]x[0,0] holding (1,0,0) and given (1,1,0) splits on x, and each side,
// given both items, splits on y into two one-item leaves.
TEST(TreeInsert, ItemsOnTheMiddlePlaneButApartOnAnotherAxisAreDividedBelowIt) {
    BuiltTree t;
    const NatureItemInfo* held = t.items.Add(1, 0, 0);
    t.BuildAt(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(2, 1, 0), 3);
    NatureItemInfo added = ItemAt(1, 1, 0);
    EXPECT_TRUE(t.root.InsertItem(&added, 3));

    EXPECT_FALSE(t.root.m_bLeaf);
    for (const NatureTreeNode* side : {t.root.m_pLowChild, t.root.m_pHighChild}) {
        ASSERT_NE(side, nullptr);
        EXPECT_EQ(side->m_ParentSplitAxis, 0u);
        ASSERT_TRUE(side->m_pLowChild && side->m_pHighChild);
        EXPECT_EQ(side->m_pLowChild->m_ParentSplitAxis, 1u);
        EXPECT_EQ(LeafItems(*side->m_pLowChild), std::vector<const NatureItemInfo*>{held});
        EXPECT_EQ(LeafItems(*side->m_pHighChild), std::vector<const NatureItemInfo*>{&added});
    }
}

// Items painted one after another along a leaf's middle plane: leaves stay small, where a leaf
// that kept every item on its plane grew by one at each insertion.
TEST(TreeInsert, ItemsLandingOnAPlaneKeepLeavesSmall) {
    BuiltTree t;
    t.items.Add(1, 0, 0);
    t.BuildAt(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(2, 1, 0), 3);
    // y = 1, then 1/2, 1/4, 3/4, 1/8 ... 31/32: each lands inside the boxes that the split leaves made.
    std::deque<NatureItemInfo> added;
    added.push_back(ItemAt(1, 1, 0));
    for (int steps = 2; steps <= 32; steps *= 2) {
        for (int i = 1; i < steps; i += 2) added.push_back(ItemAt(1, static_cast<float>(i) / steps, 0));
    }
    for (NatureItemInfo& item : added) EXPECT_TRUE(t.root.InsertItem(&item, 3));
    const auto counts = LeafCounts(t.root);
    EXPECT_EQ(counts.size(), added.size() + 1);
    ForEachNode(t.root, [](const NatureTreeNode& node, int depth) {
        if (node.m_bLeaf && depth <= 14) {
            EXPECT_EQ(node.m_pLeafList->GetItemCount(), 1) << "depth " << depth;
        }
    });
}

// An item exactly at the middle of a leaf's box, far from the origin, where split ± tolerance
// rounds to split: it is accepted and lies in a leaf, and the split node is not left empty.
class TreeInsertOnThePlaneFarOut : public ::testing::TestWithParam<float> {};

TEST_P(TreeInsertOnThePlaneFarOut, ItemOnTheMiddleReachesALeaf) {
    const float s = GetParam();
    BuiltTree t;
    const NatureItemInfo* held = t.items.Add(0, 0, 0);
    t.BuildAt(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(2 * s, 0, 0), 3);
    NatureItemInfo added = ItemAt(s, 0, 0);
    EXPECT_TRUE(t.root.InsertItem(&added, 3));
    EXPECT_TRUE(t.root.m_bLeaf || t.root.m_pLowChild || t.root.m_pHighChild);
    const auto counts = LeafCounts(t.root);
    EXPECT_EQ(counts.count(held), 1u);
    EXPECT_EQ(counts.count(&added), 1u);
}

INSTANTIATE_TEST_SUITE_P(Scales, TreeInsertOnThePlaneFarOut,
                         ::testing::Values(1.0f, 1099511627776.0f, 3298534883328.0f, 1e20f, 1e30f));

TEST(TreeInsert, NullItemIsRefused) {
    BuiltTree t;
    t.items.Add(0, 0, 0);
    t.Build();
    EXPECT_FALSE(t.root.InsertItem(nullptr, 0));
    EXPECT_EQ(LeafCounts(t.root).size(), 1u);
}

}  // namespace
