// The KD-tree build: one table of item layouts, each with the shape the build must give it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "spatial/TreeBuildScratch.h"
#include "spatial/TreeTestSupport.h"

namespace {

// Builds KD-trees from small hand-made item lists and compares the resulting nodes with expected
// ones. A layout in the table travels through one parameterised test: its positions fill an
// ItemSet, a root box is chosen, Build runs at depth 0, and the case's own check inspects the tree
// before some rules common to the layouts are tested. Separate tests call Build directly for a
// null list, for start depths 14 and 15, for planes far from the origin and for a large random
// list. The last test builds no tree and compares two ways of choosing an item's side of a plane.
struct Vec {
    float x, y, z;
};

struct BuildCase {
    std::string name;
    std::vector<Vec> positions;  // NAN in x stands for a null entry of the list
    // Runs after the build. An ASSERT_ that fails inside it ends the check alone, so the common
    // rules in the test body still run.
    std::function<void(const NatureTreeNode& root, ItemSet& items)> check;
    // Cases with tightRootBox false hand these corners to Build unchanged; the others get their
    // box from BoundsOf.
    D3DXVECTOR3 boxMin{0, 0, 0}, boxMax{0, 0, 0};
    bool tightRootBox = true;  // the root box is the items' bounding box, as the generator gives it
};

// The split position the build computes for items along x, in its own float arithmetic.
float MeanShiftedSplit(const std::vector<float>& xs) {
    // The list must hold at least two different values: an empty one has no xs[0], and equal
    // values make half zero and the division 0/0.
    float lo = xs[0], hi = xs[0];
    for (float x : xs) lo = std::fmin(lo, x), hi = std::fmax(hi, x);
    const float e = hi - lo, mid = e * 0.5f + lo, half = e * 0.5f;
    float sum = 0.0f;
    // Each coordinate is scaled to -1..1 around the middle of the range, so the average also lies
    // in -1..1 and the plane stays between a quarter and three quarters of the extent. For {0, 0,
    // 1} the sum is -1, t is -1/3 * 0.25 + 0.5 = 5/12, and so is the split.
    for (float x : xs) sum += (x - mid) / half;
    const float t = (sum / static_cast<float>(xs.size())) * 0.25f + 0.5f;
    return e * t + lo;
}

void ExpectLeafOf(const NatureTreeNode* node, std::vector<const NatureItemInfo*> items) {
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->m_bLeaf);
    EXPECT_EQ(node->m_pLowChild, nullptr);
    EXPECT_EQ(node->m_pHighChild, nullptr);
    // Vectors compare element by element, so the order of the items in the leaf counts as well as
    // which items it holds.
    EXPECT_EQ(LeafItems(*node), items);
}

void ExpectSplitAxis(const NatureTreeNode& root, uint32_t axis) {
    ASSERT_TRUE(root.m_pLowChild && root.m_pHighChild);
    // The axis is read from the children, where each node keeps the axis its parent was split on;
    // a root without both children therefore cannot be checked this way.
    EXPECT_EQ(root.m_pLowChild->m_ParentSplitAxis, axis);
    EXPECT_EQ(root.m_pHighChild->m_ParentSplitAxis, axis);
}

// Two items, at the origin and at the far corner of a box of the given extents.
BuildCase AxisCase(const std::string& name, Vec extents, uint32_t axis) {
    // With one item at the origin and one at the extents, the tight root box has exactly those
    // extents. The axis is captured by value because the lambda outlives this call.
    return {name, {{0, 0, 0}, extents}, [axis](const NatureTreeNode& root, ItemSet&) { ExpectSplitAxis(root, axis); }};
}

const std::vector<BuildCase>& Cases() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<BuildCase> cases = {
        {"EmptyListKeepsGivenBoxAndMakesNoChildren",
         {},
         [](const NatureTreeNode& root, ItemSet&) {
             EXPECT_EQ(root.m_BoxMin, D3DXVECTOR3(-2, 0, 4));
             EXPECT_EQ(root.m_BoxMax, D3DXVECTOR3(6, 10, 5));
             // The middle of the given box: (-2 + 6) / 2 = 2, (0 + 10) / 2 = 5, (4 + 5) / 2 = 4.5.
             EXPECT_EQ(root.m_Centre, D3DXVECTOR3(2, 5, 4.5f));
             // An empty list gives a node that is neither a leaf nor a parent, so code walking the
             // tree cannot take a missing leaf flag to mean that children exist.
             EXPECT_FALSE(root.m_bLeaf);
             EXPECT_EQ(root.m_pLowChild, nullptr);
             EXPECT_EQ(root.m_pHighChild, nullptr);
             EXPECT_EQ(root.m_pLeafList, nullptr);
         },
         D3DXVECTOR3(-2, 0, 4),
         D3DXVECTOR3(6, 10, 5),
         false},
        {"OneItemMakesTheRootALeaf",
         {{1, 2, 3}},
         [](const NatureTreeNode& root, ItemSet& items) { ExpectLeafOf(&root, {items[0]}); }},
        {"CoincidentPairKeepsOnlyTheFirstAndLeavesTheListAlone",
         {{1, 2, 3}, {1.00005f, 2.00009f, 2.99995f}},
         [](const NatureTreeNode& root, ItemSet& items) {
             // The items differ by 0.00005, 0.00009 and 0.00005 along the axes, each below 0.0001,
             // while their straight-line distance is about 0.000114. A distance test against
             // 0.0001 would keep both.
             ExpectLeafOf(&root, {items[0]});
             EXPECT_EQ(items.list.GetItemCount(), 2);
             EXPECT_EQ(items[1], &items.records[1]);
         }},
        {"PairJustBeyondTheToleranceIsSplit",
         {{1, 2, 3}, {1.0003f, 2, 3}},
         [](const NatureTreeNode& root, ItemSet& items) {
             EXPECT_FALSE(root.m_bLeaf);
             // count() on the result of LeafCounts asks whether an item is in some leaf; at() and
             // [] give the number of leaves that hold it.
             EXPECT_EQ(LeafCounts(root).count(items[1]), 1u);
         }},
        {"TwoItemsOneApartSplitHalfwayIntoOneItemLeaves",
         {{0, 5, 5}, {1, 5, 5}},
         [](const NatureTreeNode& root, ItemSet& items) {
             EXPECT_FALSE(root.m_bLeaf);
             ExpectSplitAxis(root, 0);
             ExpectLeafOf(root.m_pLowChild, {items[0]});
             ExpectLeafOf(root.m_pHighChild, {items[1]});
             // Two items scale to -1 and 1, which average to 0, so t is 0.5 and the plane lies
             // halfway. The children's boxes differ from the root's on x alone.
             EXPECT_EQ(root.m_pLowChild->m_BoxMax, D3DXVECTOR3(0.5f, 5, 5));
             EXPECT_EQ(root.m_pHighChild->m_BoxMin, D3DXVECTOR3(0.5f, 5, 5));
             EXPECT_EQ(root.m_pLowChild->m_BoxMin, D3DXVECTOR3(0, 5, 5));
             EXPECT_EQ(root.m_pHighChild->m_BoxMax, D3DXVECTOR3(1, 5, 5));
         }},
        {"ThreeItemsShiftThePlaneToFiveTwelfthsAndDropTheCoincidentSecond",
         {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}},
         [](const NatureTreeNode& root, ItemSet& items) {
             const float split = MeanShiftedSplit({0, 0, 1});
             // Ties the helper to the value worked out by hand, since the exact comparisons below
             // would otherwise rest on the helper alone.
             EXPECT_NEAR(split, 5.0 / 12.0, 1e-6);
             ExpectSplitAxis(root, 0);
             EXPECT_EQ(root.m_pLowChild->m_BoxMax.x, split);
             EXPECT_EQ(root.m_pHighChild->m_BoxMin.x, split);
             ExpectLeafOf(root.m_pHighChild, {items[2]});
             // The low side receives both items at the origin, and as a coincident pair they
             // shrink to the first one. The list itself still counts three.
             ExpectLeafOf(root.m_pLowChild, {items[0]});
             EXPECT_EQ(items.list.GetItemCount(), 3);
         }},
        {"ItemOnThePlaneLiesInBothSubtrees",
         {{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}},
         [](const NatureTreeNode& root, ItemSet& items) {
             ExpectSplitAxis(root, 0);
             EXPECT_EQ(root.m_pLowChild->m_BoxMax.x, 0.5f);
             EXPECT_EQ(LeafCounts(*root.m_pLowChild)[items[1]], 1);
             EXPECT_EQ(LeafCounts(*root.m_pHighChild)[items[1]], 1);
         }},
        {"ItemWithinTheToleranceOfThePlaneLiesInBothSubtrees",
         {{0, 0, 0}, {0.50005f, 0, 0}, {0.5002f, 0, 0}, {1, 0, 0}},
         [](const NatureTreeNode& root, ItemSet& items) {
             const float split = MeanShiftedSplit({0, 0.50005f, 0.5002f, 1});
             // The items scale to about -1, 0.0001, 0.0004 and 1, so t is 0.0005 / 4 * 0.25 + 0.5
             // = 0.50003125. The second item is then about 0.00002 above the plane; the checks
             // below mean nothing if the plane lies elsewhere.
             ASSERT_NEAR(split, 0.50003125, 1e-6);
             ExpectSplitAxis(root, 0);
             EXPECT_EQ(LeafCounts(*root.m_pLowChild).count(items[1]), 1u);
             EXPECT_EQ(LeafCounts(*root.m_pHighChild).count(items[1]), 1u);
             // 0.5002 is 0.00017 above the plane: high side only.
             EXPECT_EQ(LeafCounts(*root.m_pLowChild).count(items[2]), 0u);
             EXPECT_EQ(LeafCounts(*root.m_pHighChild).count(items[2]), 1u);
         }},
        {"ItemsThatAPlaneCannotSeparateShareOneLeaf",
         {{0, 0, 0}, {0.00015f, 0, 0}, {0.00008f, 0.00001f, 0}},
         [](const NatureTreeNode& root, ItemSet& items) {
             // The plane falls near 0.000076, less than 0.0001 from each item, so both sides would
             // receive the full list. Unlike a coincident pair, the three are all kept, although
             // the first and third are within 0.0001 of each other on each axis.
             ExpectLeafOf(&root, {items[0], items[1], items[2]});
         }},
        // Planes of the rule cut off some of these items, but always leave one side with all ten.
        {"ClusterWithinTwoTolerancesIsOneLeafThoughPlanesCutOffSome",
         {{0.00017f, 0, 0},
          {0.00001f, 0, 0},
          {0.00003f, 0, 0},
          {0.00019f, 0, 0},
          {0.00003f, 0, 0},
          {0, 0, 0},
          {0, 0, 0},
          {0.00016f, 0, 0},
          {0.00018f, 0, 0},
          {0, 0, 0}},
         [](const NatureTreeNode& root, ItemSet& items) { ExpectLeafOf(&root, ListItems(items.list)); }},
        {"CloseClusterBesideAFarItemIsCopiedOnceNotPerLevel",
         {{0, 0, 0}, {0.00015f, 0, 0}, {1, 0, 0}},
         [](const NatureTreeNode& root, ItemSet& items) {
             int nodes = 0;
             ForEachNode(root, [&nodes](const NatureTreeNode&, int) { ++nodes; });
             // Copying the close pair into both children at every level would double the nodes per
             // level, giving thousands by depth fifteen. The bound guards against that growth and
             // does not fix the exact shape.
             EXPECT_LE(nodes, 40);
             EXPECT_GE(LeafCounts(root).at(items[1]), 1);
             EXPECT_EQ(LeafCounts(root).at(items[2]), 1);
         }},
        {"ManyItemsAtOnePointGoHighUntilTheDepthFifteenLeaf",
         {{3, 4, 5}, {3, 4, 5}, {3, 4, 5}, {3, 4, 5}, {3, 4, 5}},
         [](const NatureTreeNode& root, ItemSet& items) {
             const NatureTreeNode* node = &root;
             // Five equal positions are not reduced to one as a pair would be. Nodes at depths 0
             // to 14 have just a high child, and after fifteen steps the walk stands on the leaf.
             for (int depth = 0; depth < 15; ++depth) {
                 ASSERT_FALSE(node->m_bLeaf) << depth;
                 ASSERT_EQ(node->m_pLowChild, nullptr) << depth;
                 ASSERT_NE(node->m_pHighChild, nullptr) << depth;
                 node = node->m_pHighChild;
                 // All extents are zero, and equal extents give z.
                 EXPECT_EQ(node->m_ParentSplitAxis, 2u) << depth;
                 // No plane exists here; the child keeps the point as its box rather than a NaN.
                 EXPECT_EQ(node->m_BoxMin, D3DXVECTOR3(3, 4, 5)) << depth;
                 EXPECT_EQ(node->m_BoxMax, D3DXVECTOR3(3, 4, 5)) << depth;
             }
             ExpectLeafOf(node, {items[0], items[1], items[2], items[3], items[4]});
         }},
        {"NullEntriesAreSkipped",
         {{NAN, 0, 0}, {0, 0, 0}, {NAN, 0, 0}, {4, 0, 0}},
         [](const NatureTreeNode& root, ItemSet& items) {
             const auto counts = LeafCounts(root);
             EXPECT_EQ(counts.size(), 2u);
             // Indices count the null entries too: the two real items sit at 1 and 3 of the list.
             EXPECT_EQ(counts.at(items[1]), 1);
             EXPECT_EQ(counts.at(items[3]), 1);
         },
         D3DXVECTOR3(0, 0, 0),
         D3DXVECTOR3(4, 0, 0),
         false},
        AxisCase("LargestExtentXGivesAxisX", {3, 2, 1}, 0),
        AxisCase("LargestExtentYGivesAxisY", {1, 3, 2}, 1),
        AxisCase("LargestExtentZGivesAxisZ", {1, 2, 3}, 2),
        AxisCase("TieOfXAndYAboveZGivesY", {2, 2, 1}, 1),
        AxisCase("TieOfXAndZAboveYGivesZ", {2, 1, 2}, 2),
        AxisCase("TieOfYAndZAboveXGivesZ", {1, 2, 2}, 2),
        AxisCase("EqualExtentsGiveZ", {2, 2, 2}, 2),
    };
    return cases;
}

class TreeBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(TreeBuild, GivesTheDocumentedShape) {
    const BuildCase& c = GetParam();
    // Declared before the root, so the items the leaves point to outlive the tree.
    ItemSet items;
    for (const Vec& p : c.positions) {
        if (std::isnan(p.x)) {
            items.list.AddItem(nullptr);
        } else {
            items.Add(p.x, p.y, p.z);
        }
    }
    D3DXVECTOR3 lo = c.boxMin, hi = c.boxMax;
    if (c.tightRootBox) BoundsOf(items.list, &lo, &hi);
    NatureTreeNode root;
    root.Build(&items.list, lo, hi, 0);
    c.check(root, items);

    // Whatever the layout: the root keeps the given box, nothing lies deeper than 15, and leaves
    // have no children.
    EXPECT_EQ(root.m_BoxMin, lo);
    EXPECT_EQ(root.m_BoxMax, hi);
    ForEachNode(root, [](const NatureTreeNode& node, int depth) {
        EXPECT_LE(depth, 15);
        if (node.m_bLeaf) {
            EXPECT_TRUE(!node.m_pLowChild && !node.m_pHighChild);
        }
    });
}

// The case name becomes part of the test name, so it must be unique in the table and use just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, TreeBuild, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<BuildCase>& test) { return test.param.name; });

TEST(TreeBuildEntry, NullListLeavesTheNodeAsConstructed) {
    NatureTreeNode node;
    // Differs from an empty list, which still stores the given box: with a null list the box
    // arguments are not stored at all.
    node.Build(nullptr, D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(2, 2, 2), 0);
    EXPECT_EQ(node.m_BoxMin, D3DXVECTOR3(0, 0, 0));
    EXPECT_EQ(node.m_BoxMax, D3DXVECTOR3(0, 0, 0));
    EXPECT_FALSE(node.m_bLeaf);
    EXPECT_EQ(node.m_pLeafList, nullptr);
}

TEST(TreeBuildEntry, BelowDepthFifteenManyItemsMakeOneLeafInListOrder) {
    ItemSet items;
    // Positions run from (6, 0, 0) to (1, 0, 5), so they are far apart and x falls as the index
    // grows. The start depth alone makes this a leaf, and sorting by x would break the expected
    // order.
    for (int i = 0; i < 6; ++i) items.Add(static_cast<float>(6 - i), 0, static_cast<float>(i));
    NatureTreeNode node;
    node.Build(&items.list, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(6, 0, 6), 15);
    ExpectLeafOf(&node, ListItems(items.list));
}

TEST(TreeBuildEntry, AtDepthFourteenItemsAreStillSplit) {
    ItemSet items;
    items.Add(0, 0, 0);
    items.Add(1, 0, 0);
    NatureTreeNode node;
    node.Build(&items.list, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), 14);
    EXPECT_FALSE(node.m_bLeaf);
    EXPECT_TRUE(node.m_pLowChild && node.m_pHighChild);
}

// Far from the origin split ± tolerance rounds to split in double precision; an item exactly on
// the plane must still go to one side (it is not within the tolerance, and not below: high).
class TreeBuildOnThePlaneFarOut : public ::testing::TestWithParam<float> {};

// With a tolerance of 0.0001, split + tolerance already rounds to split at 2^40, while split -
// tolerance does not; at 3 * 2^40 both do. The smaller scales cover the ordinary case.
TEST_P(TreeBuildOnThePlaneFarOut, EveryItemReachesALeaf) {
    const float s = GetParam();
    ItemSet items;
    items.Add(0, 0, 0);
    const NatureItemInfo* onPlane = items.Add(s, 0, 0);
    // Items at 0, s and 2s scale to -1, 0 and 1, which puts the plane exactly on s.
    items.Add(2 * s, 0, 0);
    D3DXVECTOR3 lo, hi;
    BoundsOf(items.list, &lo, &hi);
    NatureTreeNode root;
    root.Build(&items.list, lo, hi, 0);
    ASSERT_EQ(root.m_pLowChild->m_BoxMax.x, s);  // the plane lies on the middle item
    const auto counts = LeafCounts(root);
    EXPECT_EQ(counts.size(), 3u);
    // The item may be in one leaf or two, depending on whether the tolerance survives rounding at
    // this scale.
    EXPECT_GE(counts.count(onPlane), 1u);
}

INSTANTIATE_TEST_SUITE_P(Scales, TreeBuildOnThePlaneFarOut,
                         ::testing::Values(1.0f, 1048576.0f, 1099511627776.0f, 3298534883328.0f, 1e15f, 1e20f, 1e30f));

// Every item of a large random list is in a leaf, within the tolerance of that leaf's box, and
// above the depth limit every leaf holds one item.
TEST(TreeBuildEntry, RandomItemsAllReachALeafInsideTheirBoxes) {
    ItemSet items;
    uint32_t state = 12345;
    auto next = [&state]() {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed seed repeats the same sequence.
        // Dropping 8 bits leaves 24, which a float holds exactly, so the result is at least 0 and
        // below 1.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    };
    for (int i = 0; i < 20000; ++i) items.Add(next() * 1000.0f, next() * 50.0f, next() * 1000.0f);
    D3DXVECTOR3 lo, hi;
    BoundsOf(items.list, &lo, &hi);
    NatureTreeNode root;
    root.Build(&items.list, lo, hi, 0);

    const auto counts = LeafCounts(root);
    // Holds because this list has no pair that the build merges as coincident; another seed or
    // smaller extents could produce one and lower the count.
    EXPECT_EQ(counts.size(), 20000u);
    ForEachNode(root, [&](const NatureTreeNode& node, int depth) {
        if (!node.m_bLeaf) return;
        if (depth < 15) {
            EXPECT_EQ(node.m_pLeafList->GetItemCount(), 1);
        }
        for (const NatureItemInfo* item : LeafItems(node)) {
            const D3DXVECTOR3 p = PositionOf(*item);
            // Within the tolerance of the box: an item near a plane also sits on the other side.
            const auto within = [](float v, float low, float high) {
                // Computed in double because floats near 1000 are about 0.00006 apart, too coarse
                // to add or subtract 0.0001 accurately.
                return double{v} > double{low} - 1e-4 && double{v} < double{high} + 1e-4;
            };
            EXPECT_TRUE(within(p.x, node.m_BoxMin.x, node.m_BoxMax.x));
            EXPECT_TRUE(within(p.y, node.m_BoxMin.y, node.m_BoxMax.y));
            EXPECT_TRUE(within(p.z, node.m_BoxMin.z, node.m_BoxMax.z));
        }
    });
}

// The partition's branch-free float test of the sides against the rule itself, at the tolerance's
// edges (a float either side of split +- tolerance), far from the origin, and at values that are
// not numbers or infinite.
TEST(TreeBuildEntry, TheFloatSideTestAgreesWithTheRuleEverywhere) {
    const float inf = std::numeric_limits<float>::infinity();
    const float splits[] = {0.0f, -0.0f, 1.0f, -37.25f, 1000.3f, 0.00005f, 1e7f, -3e9f, 1e30f, 3.4e38f, -3.4e38f, inf};
    for (const float split : splits) {
        // Axis 1 is y, which is why the probe is placed in the second coordinate of the entry
        // below.
        const nature_tree::SplitBand band{1, split};
        const nature_tree::SplitSides sides(band);
        std::vector<float> probes = {split, -split, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f};
        for (const double edge : {static_cast<double>(split) - NatureTreeNode::kSplitTolerance,
                                  static_cast<double>(split) + NatureTreeNode::kSplitTolerance}) {
            float f = static_cast<float>(edge);
            // Steps back three floats from the rounded edge, so the seven probes pushed next cover
            // the edge and three neighbours on either side. At infinity the upward steps stay at
            // infinity and repeat it.
            for (int k = 0; k < 3; ++k) f = std::nextafter(f, -inf);
            for (int k = 0; k < 7; ++k, f = std::nextafter(f, inf)) probes.push_back(f);
        }
        for (const float p : probes) {
            SCOPED_TRACE("split " + std::to_string(split) + ", coordinate " + std::to_string(p));
            nature_tree::BuildEntry entry{{0, p, 0}, 0};
            const nature_tree::SplitBand::Sides rule = band.Of(p);
            const nature_tree::SplitBand::Sides fast = sides.Of(entry);
            // Low and high are compared separately because an item near the plane can belong to
            // both sides.
            EXPECT_EQ(rule.low, fast.low);
            EXPECT_EQ(rule.high, fast.high);
        }
    }
}

}  // namespace
