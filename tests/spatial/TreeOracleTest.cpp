// The generator's tree against brute force: random sequences of additions (with and without
// insertion), removals and rebuilds, with fixed seeds. After each step that leaves a tree, every
// item is in a leaf (but the second of a coincident pair), every leaf entry is a live item, and
// the sphere query finds exactly the items that a scan of the list finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "portable/Portability.h"
#include "spatial/TreeTestSupport.h"

namespace {

bool Coincident(const NatureItemInfo& a, const NatureItemInfo& b) {
    auto near = [](float u, float v) { return double(u) > double(v) - 1e-4 && double(v) + 1e-4 > double(u); };
    return near(a.Matrix._41, b.Matrix._41) && near(a.Matrix._42, b.Matrix._42) && near(a.Matrix._43, b.Matrix._43);
}

float SquaredDistance(const D3DXVECTOR3& c, const NatureItemInfo& item) {
    const float dx = c.x - item.Matrix._41, dy = c.y - item.Matrix._42, dz = c.z - item.Matrix._43;
    return dx * dx + dy * dy + dz * dz;
}

class TreeOracle : public ::testing::TestWithParam<unsigned> {
protected:
    GeneratorWithSource g;
    std::mt19937 rng{GetParam()};

    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // Positions from several families: spread out, clustered, on grid planes (where the build's
    // planes often fall), exact copies and near copies of existing items, and far outside.
    D3DXVECTOR3 NextPosition() {
        const int count = g.gen.GetNatureItemCount();
        switch (Below(6)) {
            case 0:
                return D3DXVECTOR3(Uniform(0, 100), Uniform(0, 5), Uniform(0, 100));
            case 1:
                return D3DXVECTOR3(Uniform(40, 41), Uniform(0, 0.01f), Uniform(60, 61));
            case 2:
                return D3DXVECTOR3(static_cast<float>(Below(11) * 10), 0, static_cast<float>(Below(11) * 10));
            case 3:
            case 4:
                if (count > 0) {
                    const NatureItemInfo* other = g.gen.GetNatureItem(Below(count));
                    // Exact copies, copies within the tolerance (a coincident pair), and copies
                    // between one and two tolerances away, which no plane can separate.
                    const float jitters[] = {0.0f, 0.00004f, 0.00015f};
                    const float jitter = jitters[Below(3)];
                    // Or on the same x plane but elsewhere in z, where a leaf's middle plane may lie.
                    if (Below(4) == 0) return D3DXVECTOR3(other->Matrix._41, other->Matrix._42, Uniform(0, 100));
                    return D3DXVECTOR3(other->Matrix._41 + jitter, other->Matrix._42, other->Matrix._43 - jitter);
                }
                return D3DXVECTOR3(0, 0, 0);
            default:
                return D3DXVECTOR3(Uniform(-300, 400), Uniform(-20, 20), Uniform(-300, 400));
        }
    }

    void Add(bool insert) {
        const D3DXVECTOR3 p = NextPosition();
        const NatureTreeNode* root = g.Root();
        g.Add(p.x, p.y, p.z, insert);
        if (insert && root && g.Root() != root) ++fallbackRebuilds;
    }

    // The paths the sequence must have taken for the run to mean something.
    int fallbackRebuilds = 0;
    int itemsOutOfTheTree = 0;
    int sharedLeavesAboveTheDepthLimit = 0;

    // The build and the insertion keep every leaf's copy of its positions, entry for entry, as the
    // records hold them (nothing here moves a record).
    static void ExpectPositionsOfTheRecords(const NatureTreeNode& leaf) {
        const NatureLeafPositions* positions = leaf.LeafPositions();
        ASSERT_NE(positions, nullptr) << "a leaf of " << leaf.m_pLeafList->GetItemCount() << " without positions";
        for (int i = 0; i < positions->Count(); ++i) {
            const auto* item = static_cast<const NatureItemInfo*>(leaf.m_pLeafList->GetItem(i));
            const float copy[3] = {positions->X()[i], positions->Y()[i], positions->Z()[i]};
            ASSERT_EQ(std::memcmp(copy, &item->Matrix._41, sizeof copy), 0) << "entry " << i;
        }
    }

    // The items of the list that are in no leaf must each have a coincident twin in a leaf.
    std::vector<const NatureItemInfo*> CheckLeaves() {
        const auto counts = LeafCounts(*g.Root());
        ForEachNode(*g.Root(), [this](const NatureTreeNode& node, int depth) {
            if (node.m_bLeaf && depth < 15 && node.m_pLeafList->GetItemCount() > 1) ++sharedLeavesAboveTheDepthLimit;
            if (node.m_bLeaf) ExpectPositionsOfTheRecords(node);
        });
        const std::vector<const NatureItemInfo*> items = ListItems(NatureGeneratorTestAccess::Items(g.gen));
        const std::set<const NatureItemInfo*> live(items.begin(), items.end());
        for (const auto& [item, n] : counts) EXPECT_TRUE(live.count(item)) << "a leaf names a record not in the list";
        std::vector<const NatureItemInfo*> missing;
        for (const NatureItemInfo* item : items) {
            if (counts.count(item)) continue;
            missing.push_back(item);
            ++itemsOutOfTheTree;
            const bool twinInTree = std::any_of(counts.begin(), counts.end(), [&](const auto& entry) {
                return entry.first != item && Coincident(*entry.first, *item);
            });
            EXPECT_TRUE(twinInTree) << "an item without a coincident twin is in no leaf";
        }
        return missing;
    }

    void CheckQueries(int spheres) {
        ASSERT_NE(g.Root(), nullptr);
        const std::vector<const NatureItemInfo*> missing = CheckLeaves();
        const std::set<const NatureItemInfo*> outOfTree(missing.begin(), missing.end());
        const auto counts = LeafCounts(*g.Root());
        std::vector<const NatureItemInfo*> items;
        for (const NatureItemInfo* item : ListItems(NatureGeneratorTestAccess::Items(g.gen))) {
            if (!outOfTree.count(item)) items.push_back(item);
        }
        for (int s = 0; s < spheres; ++s) {
            const D3DXVECTOR3 c = s % 4 == 0 && !items.empty()
                                      ? PositionOf(*items[Below(static_cast<int>(items.size()))])
                                      : D3DXVECTOR3(Uniform(-50, 150), Uniform(-5, 10), Uniform(-50, 150));
            const float radius = s % 3 == 0 ? Uniform(0, 2) : Uniform(0, 60);
            const float r2 = radius * radius;

            std::vector<const NatureItemInfo*> found = g.InSphere(c, r2);
            std::vector<const NatureItemInfo*> expected;
            for (const NatureItemInfo* item : items) {
                if (r2 > SquaredDistance(c, *item)) expected.push_back(item);
            }
            std::sort(found.begin(), found.end());
            std::sort(expected.begin(), expected.end());
            std::vector<const NatureItemInfo*> distinct = found;
            distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
            ASSERT_EQ(distinct, expected) << "sphere " << s;
            // Found more than once only if it lies in more than one leaf.
            for (size_t i = 0; i < found.size();) {
                size_t j = i;
                while (j < found.size() && found[j] == found[i]) ++j;
                ASSERT_LE(static_cast<int>(j - i), counts.at(found[i]));
                i = j;
            }
        }
    }
};

TEST_P(TreeOracle, QueriesMatchBruteForceThroughAddsRemovalsAndRebuilds) {
    for (int i = 0; i < 300; ++i) Add(false);
    g.RebuildIfNeeded();
    CheckQueries(2000);

    for (int round = 0; round < 12; ++round) {
        // Single items inserted at once: the tree must follow them without a frame.
        for (int i = 0; i < 40; ++i) {
            Add(true);
            EXPECT_TRUE(g.Valid());
        }
        CheckQueries(300);

        // A brush of items and a few removals, then the frame's rebuild.
        for (int i = 0; i < 60; ++i) Add(false);
        for (int i = 0; i < 25 && g.gen.GetNatureItemCount() > 0; ++i)
            g.gen.RemoveNatureItem(Below(g.gen.GetNatureItemCount()));
        EXPECT_FALSE(g.Valid());
        g.RebuildIfNeeded();
        EXPECT_TRUE(g.Valid());
        CheckQueries(300);
    }
    EXPECT_GT(fallbackRebuilds, 0);
    EXPECT_GT(itemsOutOfTheTree, 0);
    EXPECT_GT(sharedLeavesAboveTheDepthLimit, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TreeOracle, ::testing::Values(1u, 7u, 2024u, 99991u));

// Items removed, then a query and an insertion before any rebuild: nothing may read a freed record
// (run under AddressSanitizer, freed records of the store are poisoned).
TEST(TreeAfterRemoval, QueryAndInsertionBeforeTheRebuildReachNoFreedRecord) {
    GeneratorWithSource g;
    for (int i = 0; i < 64; ++i) g.Add(static_cast<float>(i % 8), 0, static_cast<float>(i / 8), false);
    g.RebuildIfNeeded();
    ASSERT_NE(g.Root(), nullptr);

    const NatureItemInfo* removed = g.gen.GetNatureItem(9);
    for (int i = 0; i < 10; ++i) g.gen.RemoveNatureItem(3);
#if defined(VERDURE_ASAN)
    EXPECT_TRUE(__asan_address_is_poisoned(&removed->Matrix._41));
#else
    (void)removed;
#endif
    EXPECT_TRUE(g.InSphere(D3DXVECTOR3(3, 0, 3), 100.0f).empty());  // the tree went with the records
    g.Add(3.5f, 0, 3.5f, true);
    g.Add(3.25f, 0, 3.5f, true);
    EXPECT_EQ(g.gen.GetNatureItemCount(), 56);

    g.RebuildIfNeeded();
    EXPECT_EQ(LeafCounts(*g.Root()).size(), 56u);
    EXPECT_EQ(g.InSphere(D3DXVECTOR3(3.5f, 0, 3.5f), 0.01f),
              std::vector<const NatureItemInfo*>{g.gen.GetNatureItem(54)});
}

}  // namespace
