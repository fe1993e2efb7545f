// The sphere query over a built KD-tree, and the generator's entry to it.

#include <gtest/gtest.h>

#include "spatial/TreeTestSupport.h"

namespace {

using Items = std::vector<const NatureItemInfo*>;

// `items` is declared before `root`, so the nodes are destroyed while the records they point to
// still exist.
struct QueryTree {
    ItemSet items;
    NatureTreeNode root;

    QueryTree(std::initializer_list<D3DXVECTOR3> positions) {
        for (const D3DXVECTOR3& p : positions) items.Add(p.x, p.y, p.z);
        D3DXVECTOR3 lo(0, 0, 0), hi(0, 0, 0);
        BoundsOf(items.list, &lo, &hi);
        root.Build(&items.list, lo, hi, 0);
    }
    // Takes the radius already squared. Without a `result` the hits go to a local list, which is
    // copied into the returned vector before it goes away; with one, the returned vector also
    // holds whatever the list contained before.
    Items Query(const D3DXVECTOR3& c, float squaredRadius, Vel_List* result = nullptr) {
        Vel_List own;
        Vel_List& out = result ? *result : own;
        root.GetItemsInSphere(&out, &c, squaredRadius, nullptr);
        return ListItems(out);
    }
};

// `expected` is compared as a sequence, so order and repeats count as well as membership.
struct RadiusCase {
    const char* name;
    D3DXVECTOR3 centre;
    float squaredRadius;
    std::vector<int> expected;  // indices into the items, in result order
};

class SphereQueryRadius : public ::testing::TestWithParam<RadiusCase> {};

// Items at x = 0, 1, 2 and 3 on a line.
TEST_P(SphereQueryRadius, FindsTheItemsStrictlyInside) {
    const RadiusCase& c = GetParam();
    QueryTree t{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    Items expected;
    // Records are created anew for each tree, so the indices are turned into this tree's pointers
    // before comparing.
    for (int i : c.expected) expected.push_back(t.items[i]);
    EXPECT_EQ(t.Query(c.centre, c.squaredRadius), expected);
}

// An item is taken when its squared distance is less than the squared radius. At radius zero, 0 <
// 0 fails even on the item itself, and 1 < 1 leaves out the item on the sphere. From (-0.5, 0.5,
// 0) item 0 is at 0.25 + 0.25 = 0.5, inside 0.6, while item 1 is at 2.5. From x = 1.5 the nearest
// items are at 0.25, outside 0.2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SphereQueryRadius,
    ::testing::Values(RadiusCase{"ZeroRadiusFindsNothingEvenAtAnItem", {1, 0, 0}, 0.0f, {}},
                      RadiusCase{"NegativeRadiusFindsNothing", {1, 0, 0}, -4.0f, {}},
                      RadiusCase{"ItemExactlyOnTheSphereIsNotTaken", {0, 0, 0}, 1.0f, {0}},
                      RadiusCase{"SphereBetweenItemsFindsNothing", {1.5f, 0, 0}, 0.2f, {}},
                      RadiusCase{"CentreOutsideTheRootBoxStillReaches", {-0.5f, 0.5f, 0}, 0.6f, {0}},
                      RadiusCase{"ResultIsInLowToHighDepthFirstOrder", {1.5f, 0, 0}, 9.0f, {0, 1, 2, 3}},
                      RadiusCase{"FarSphereFindsNothing", {100, 100, 100}, 1.0f, {}}),
    [](const ::testing::TestParamInfo<RadiusCase>& test) { return std::string(test.param.name); });

// An item on the split plane is listed in both children and the query does not remove repeats, so
// callers must cope with duplicates. The end items are at squared distance 0.25, well outside
// 0.01, which leaves just the middle one, twice.
TEST(SphereQuery, ItemOnTheRootPlaneIsAppendedOncePerSide) {
    QueryTree t{{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}};
    const Items found = t.Query(D3DXVECTOR3(0.5f, 0, 0), 0.01f);
    EXPECT_EQ(found, (Items{t.items[1], t.items[1]}));
}

// The query appends and never clears, so a caller that reuses a list must empty it first. The
// marker is an int and not an item, so only its address may be compared.
TEST(SphereQuery, EntriesAlreadyInTheResultAreKept) {
    QueryTree t{{0, 0, 0}, {1, 0, 0}};
    Vel_List result;
    int marker = 0;
    result.AddItem(&marker);
    const Items found = t.Query(D3DXVECTOR3(1, 0, 0), 0.5f, &result);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(static_cast<const void*>(found[0]), &marker);
    EXPECT_EQ(found[1], t.items[1]);
}

TEST(SphereQuery, NullResultOrCentreIsIgnored) {
    QueryTree t{{0, 0, 0}, {1, 0, 0}};
    const D3DXVECTOR3 c(0, 0, 0);
    // With no list to inspect, this call passes by returning at all; the count below belongs to
    // the call with the null centre.
    t.root.GetItemsInSphere(nullptr, &c, 4.0f, nullptr);
    Vel_List result;
    t.root.GetItemsInSphere(&result, nullptr, 4.0f, nullptr);
    EXPECT_EQ(result.GetItemCount(), 0);
}

TEST(SphereQuery, GeneratorWithoutATreeLeavesTheResultUnchanged) {
    GeneratorWithSource g;
    g.Add(0, 0, 0, false);
    // Adding an item with `false` builds no tree. The sphere below is centred on that item, so a
    // result that stays at one entry shows that the query does not fall back to the item list.
    ASSERT_EQ(g.Root(), nullptr);
    Vel_List result;
    int marker = 0;
    result.AddItem(&marker);
    D3DXVECTOR3 centre(0, 0, 0), direction(0, 0, 1);
    g.gen.GetNatureItemsInSphere(&result, &centre, 100.0f, &direction);
    EXPECT_EQ(result.GetItemCount(), 1);
}

TEST(SphereQuery, GeneratorQueriesItsTree) {
    GeneratorWithSource g;
    g.Add(0, 0, 0, false);
    g.Add(10, 0, 0, false);
    g.RebuildIfNeeded();
    ASSERT_NE(g.Root(), nullptr);
    // From x = 9 the second item is at squared distance 1 and the first at 81, so a squared radius
    // of 4 takes only the second. The hit is the generator's own record, the same pointer
    // GetNatureItem returns.
    EXPECT_EQ(g.InSphere(D3DXVECTOR3(9, 0, 0), 4.0f), Items{g.gen.GetNatureItem(1)});
}

// A record changed through GetNatureItem stays where the tree took it until the tree is built
// again, for the sphere query and the visibility traversal alike; the rebuild then finds it at
// its new place.
TEST(SphereQuery, ARecordMovedByTheHostIsFoundWhereTheTreeTookItUntilTheRebuild) {
    GeneratorWithSource g;
    // A grid of 8 by 5 items at whole coordinates, x from 0 to 7 and z from 0 to 4.
    for (int i = 0; i < 40; ++i) g.Add(static_cast<float>(i % 8), 0, static_cast<float>(i / 8), false);
    g.RebuildIfNeeded();
    g.Add(2.5f, 0, 2.5f, true);  // one taken by the insertion
    for (int index : {0, 40}) {
        SCOPED_TRACE(index == 0 ? "built" : "inserted");
        NatureItemInfo* item = g.gen.GetNatureItem(index);
        const D3DXVECTOR3 before = PositionOf(*item);
        // Moves the item far beyond the query's reach of 0.1, so the old and new spheres cannot
        // both contain it. Index 0 goes from x = 0 to 3.25, which is also off the grid.
        item->Matrix._41 += 3.25f;
        const D3DXVECTOR3 after = PositionOf(*item);
        EXPECT_TRUE(Contains(g.InSphere(before, 0.01f), item));
        EXPECT_FALSE(Contains(g.InSphere(after, 0.01f), item));
        Vel_List visible;
        const D3DXVECTOR3 down(0, -1, 0);
        g.Root()->GetVisibleItems(2.0f, &visible, &before, 0.01f, &down, 0.0f);
        EXPECT_TRUE(Contains(ListItems(visible), item));

        // Editing a record does not request a rebuild. This call comes first so that
        // RebuildIfNeeded builds again and takes up the new position.
        g.gen.InvalidateDeviceObjects();
        g.RebuildIfNeeded();
        EXPECT_FALSE(Contains(g.InSphere(before, 0.01f), item));
        EXPECT_TRUE(Contains(g.InSphere(after, 0.01f), item));
    }
}

// A leaf without its copy of the positions (made by hand, or when memory ran out) reads its
// records and finds the same items.
TEST(SphereQuery, LeavesWithoutPositionsReadTheirRecords) {
    QueryTree t{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {2.5f, 1, 0}};
    // The squared distances are 4, 1, 0, 1 and 1.25, so 1.6 takes all but the first item.
    const Items withPositions = t.Query(D3DXVECTOR3(2, 0, 0), 1.6f);
    ASSERT_EQ(withPositions.size(), 4u);
    ForEachNode(t.root, [](const NatureTreeNode& node, int) {
        auto& leaf = const_cast<NatureTreeNode&>(node);
        NatureLeafPositions::Destroy(leaf.m_pLeafPositions);
        // The pointer must be cleared after Destroy: the node would otherwise keep a dangling
        // pointer, and a null one is what sends the query to the records.
        leaf.m_pLeafPositions = nullptr;
    });
    // Comparing whole vectors also requires the same order as with the copied positions.
    EXPECT_EQ(t.Query(D3DXVECTOR3(2, 0, 0), 1.6f), withPositions);
}

}  // namespace
