// The build on worker threads against the one-thread build: the same tree, node for node (boxes
// and centres bit for bit, leaf flags, leaf entries in order, split axes, which children exist),
// over the layouts the tree oracle draws from and a few that stress the chunked passes.

#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "module/HostExtras.h"
#include "spatial/ItemBounds.h"
#include "spatial/TreeBuildScratch.h"
#include "spatial/TreeTestSupport.h"

namespace {

using nature_tree::BuildEntry;
using nature_tree::BuildScratch;
using nature_tree::FanOut;

bool SameBits(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first difference between two subtrees, or an empty string when there is none.
std::string Difference(const NatureTreeNode& a, const NatureTreeNode& b, const std::string& path = "root") {
    if (!SameBits(a.m_BoxMin, b.m_BoxMin) || !SameBits(a.m_BoxMax, b.m_BoxMax)) return path + ": box";
    if (!SameBits(a.m_Centre, b.m_Centre)) return path + ": centre";
    if (a.m_bLeaf != b.m_bLeaf) return path + ": leaf flag";
    if (a.m_ParentSplitAxis != b.m_ParentSplitAxis) return path + ": split axis";
    if ((a.m_pLeafList == nullptr) != (b.m_pLeafList == nullptr) || LeafItems(a) != LeafItems(b))
        return path + ": leaf entries";
    if ((a.m_pLowChild == nullptr) != (b.m_pLowChild == nullptr)) return path + ": low child";
    if ((a.m_pHighChild == nullptr) != (b.m_pHighChild == nullptr)) return path + ": high child";
    if (a.m_pLowChild) {
        const std::string d = Difference(*a.m_pLowChild, *b.m_pLowChild, path + ".low");
        if (!d.empty()) return d;
    }
    if (a.m_pHighChild) return Difference(*a.m_pHighChild, *b.m_pHighChild, path + ".high");
    return "";
}

struct Layout {
    const char* name;
    int count;
    int family;  // -1: a mix of all families, as the oracle draws them
};

class Layouts {
public:
    explicit Layouts(unsigned seed) : rng_(seed) {}

    void Fill(ItemSet& items, const Layout& layout) {
        for (int i = 0; i < layout.count; ++i) {
            const int family = layout.family >= 0 ? layout.family : Below(6);
            const D3DXVECTOR3 p = Position(items, family);
            items.Add(p.x, p.y, p.z);
        }
    }

private:
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // The oracle's families: spread out, clustered, on grid planes, copies and near copies of
    // earlier items (within one and between one and two tolerances), far outside; and one of
    // positions that are not finite numbers.
    D3DXVECTOR3 Position(ItemSet& items, int family) {
        const int count = items.list.GetItemCount();
        switch (family) {
            case 0:
                return D3DXVECTOR3(Uniform(0, 1000), Uniform(0, 50), Uniform(0, 1000));
            case 1:
                return D3DXVECTOR3(Uniform(40, 41), Uniform(0, 0.01f), Uniform(60, 61));
            case 2:
                return D3DXVECTOR3(static_cast<float>(Below(11) * 10), 0, static_cast<float>(Below(11) * 10));
            case 3:
            case 4: {
                if (count == 0) return D3DXVECTOR3(0, 0, 0);
                const NatureItemInfo* other = items[Below(count)];
                const float jitters[] = {0.0f, 0.00004f, 0.00015f};
                const float jitter = jitters[Below(3)];
                return D3DXVECTOR3(other->Matrix._41 + jitter, other->Matrix._42, other->Matrix._43 - jitter);
            }
            case 5:
                return D3DXVECTOR3(Uniform(-300, 400), Uniform(-20, 20), Uniform(-300, 400));
            case 6: {
                // Coordinates that are not numbers among ordinary ones, and zeros of both signs.
                const float odd[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f};
                const float x = Below(2) == 0 ? odd[Below(3)] : Uniform(-5, 5);
                return D3DXVECTOR3(x, Uniform(0, 10), Below(2) == 0 ? odd[Below(3)] : Uniform(-5, 5));
            }
            default: {
                const float inf = std::numeric_limits<float>::infinity();
                const float odd[] = {inf, -inf, Uniform(-5, 5)};
                return D3DXVECTOR3(odd[Below(3)], Uniform(0, 10), odd[Below(3)]);
            }
        }
    }

    std::mt19937 rng_;
};

std::unique_ptr<NatureTreeNode> Build(ItemSet& items, const FanOut& fanOut) {
    D3DXVECTOR3 lo(0, 0, 0), hi(0, 0, 0);
    BoundsOf(items.list, &lo, &hi);
    auto root = std::make_unique<NatureTreeNode>();
    nature_tree::BuildTree(*root, &items.list, lo, hi, 0, fanOut);
    return root;
}

// Fans out at nearly every node, and chunks every pass of two or more entries.
constexpr FanOut kEverywhere{2, 2};

TEST(TreeBuildFanOut, EveryLayoutBuildsTheOneThreadTreeNodeForNode) {
    const Layout layouts[] = {
        {"oracle mix", 3000, -1}, {"spread", 20000, 0},     {"cluster", 2000, 1},     {"grid planes", 3000, 2},
        {"copies", 500, 3},       {"far outside", 5000, 5}, {"not numbers", 3000, 6}, {"infinite", 300, 7},
        {"one item", 1, 0},       {"empty", 0, 0},
    };
    for (unsigned seed : {1u, 2u, 3u}) {
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(std::string(layout.name) + ", seed " + std::to_string(seed));
            ItemSet items;
            Layouts(seed).Fill(items, layout);
            const auto oneThread = Build(items, FanOut::OneThread());
            const auto fannedOut = Build(items, kEverywhere);
            EXPECT_EQ(Difference(*oneThread, *fannedOut), "");
        }
    }
}

TEST(TreeBuildFanOut, NullEntriesCountInTheMeanAsTheyDoOnOneThread) {
    ItemSet items;
    Layouts(7).Fill(items, {"oracle mix", 2000, -1});
    for (int i = 0; i < 2000; i += 97) items.list.SetItem(nullptr, i);
    EXPECT_EQ(Difference(*Build(items, FanOut::OneThread()), *Build(items, kEverywhere)), "");
}

// The grains the generator's own builds use, on enough items to pass them at the top levels.
TEST(TreeBuildFanOut, TheGeneratorsBuildMatchesOneThreadAndOneThreadArenasStayOnTheirThread) {
    ItemSet items;
    Layouts(11).Fill(items, {"oracle mix", 150000, -1});
    const auto oneThread = Build(items, FanOut::OneThread());
    D3DXVECTOR3 lo(0, 0, 0), hi(0, 0, 0);
    BoundsOf(items.list, &lo, &hi);
    NatureTreeNode root;
    root.Build(&items.list, lo, hi, 0);
    EXPECT_EQ(Difference(*oneThread, root), "");

    oneapi::tbb::task_arena single(1);
    single.execute([] { EXPECT_FALSE(FanOut::For(150000).Fans()); });
    // A process limited to one thread (verdurescaper --threads 1) takes the one-thread build too,
    // though its arenas still report their own size.
    const oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_FALSE(FanOut::For(150000).Fans());
}

// Builds large enough for stacks of mapped regions, each region kept for the next build: builds
// into kept regions (whose old contents may or may not have been taken back) make the same tree.
TEST(TreeBuildFanOut, BuildsIntoTheKeptStackRegionsMakeTheSameTree) {
    ItemSet items;
    Layouts(17).Fill(items, {"oracle mix", 240000, -1});
    const auto first = Build(items, FanOut::OneThread());
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(Difference(*first, *Build(items, FanOut::OneThread())), "");
        D3DXVECTOR3 lo(0, 0, 0), hi(0, 0, 0);
        BoundsOf(items.list, &lo, &hi);
        NatureTreeNode root;
        root.Build(&items.list, lo, hi, 0);
        EXPECT_EQ(Difference(*first, root), "");
    }
}

// The generator's rebuild: the box of the item positions, then a build over worker threads, whose
// leaves are staged on the workers and filled afterwards, against the same on one thread.
TEST(TreeBuildFanOut, TheRebuildOverTheItemBoxMakesTheOneThreadTree) {
    const Layout layouts[] = {{"oracle mix", 150000, -1}, {"not numbers", 100000, 6}, {"spread", 3000, 0}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ItemSet items;
        Layouts(13).Fill(items, layout);
        for (int i = 0; i < items.list.GetItemCount(); i += 997) items.list.SetItem(nullptr, i);
        D3DXVECTOR3 lo, hi;
        NatureTreeNode oneThread;
        oneapi::tbb::task_arena single(1);
        single.execute([&] {
            ASSERT_TRUE(nature_tree::ItemPositionBounds(items.list, &lo, &hi));
            ASSERT_TRUE(oneThread.Build(&items.list, lo, hi, 0));
        });
        D3DXVECTOR3 readLo, readHi;
        ASSERT_TRUE(nature_tree::ItemPositionBounds(items.list, &readLo, &readHi));
        EXPECT_TRUE(SameBits(lo, readLo));
        EXPECT_TRUE(SameBits(hi, readHi));
        NatureTreeNode root;
        ASSERT_TRUE(root.Build(&items.list, readLo, readHi, 0));
        EXPECT_EQ(Difference(oneThread, root), "");
        // A host without our list extensions: entries copied and leaves filled one by one.
        host_extras::OverrideTableForTesting(nullptr);
        NatureTreeNode bare;
        const bool built = bare.Build(&items.list, readLo, readHi, 0);
        host_extras::OverrideTableForTesting(nullptr, true);
        ASSERT_TRUE(built);
        EXPECT_EQ(Difference(oneThread, bare), "");
    }
}

// The root box read over chunks on worker threads against one thread's: bit for bit, with
// coordinates that are not numbers (first or later), zeros of both signs, and null entries.
TEST(TreeBuildFanOut, TheItemBoxOverChunksIsTheOneThreadBox) {
    for (const bool notANumberFirst : {false, true}) {
        SCOPED_TRACE(notANumberFirst ? "not a number first" : "ordinary first");
        ItemSet items;
        items.list.AddItem(nullptr);
        if (notANumberFirst) items.Add(std::numeric_limits<float>::quiet_NaN(), 1, -0.0f);
        Layouts(5).Fill(items, {"not numbers", 150000, 6});
        for (int i = 0; i < items.list.GetItemCount(); i += 1001) items.list.SetItem(nullptr, i);
        D3DXVECTOR3 lo1, hi1, lo8, hi8;
        oneapi::tbb::task_arena single(1);
        single.execute([&] { ASSERT_TRUE(nature_tree::ItemPositionBounds(items.list, &lo1, &hi1)); });
        ASSERT_TRUE(nature_tree::ItemPositionBounds(items.list, &lo8, &hi8));
        EXPECT_TRUE(SameBits(lo1, lo8));
        EXPECT_TRUE(SameBits(hi1, hi8));
    }
}

// The tight box of a range as the build finds it (in runs side by side) against the rule entry
// by entry from the first: bit for bit, over ranges of many lengths, with coordinates that are
// not numbers (first or later), zeros of both signs, infinities and many equal values.
TEST(TreeBuildFanOut, TheTightBoxIsTheStrictBoxFromTheFirstEntry) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Values of every kind, and two sets where zeros of both signs are the least or the greatest.
    const std::vector<std::vector<float>> sets = {
        {nan, -0.0f, 0.0f, inf, -inf, 1.0f, -1.0f, 2.5f}, {nan, -0.0f, 0.0f, 1.0f}, {nan, -0.0f, 0.0f, -1.0f}};
    std::mt19937 rng(3);
    for (const std::vector<float>& values : sets) {
        for (const size_t count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 17, 31, 64, 1001}) {
            for (int trial = 0; trial < 30; ++trial) {
                SCOPED_TRACE("count " + std::to_string(count) + ", trial " + std::to_string(trial));
                BuildScratch scratch(nullptr);
                ASSERT_TRUE(scratch.Reserve(count));
                const auto pick = [&] { return values[rng() % values.size()]; };
                for (size_t i = 0; i < count; ++i) {
                    scratch.PushReserved(BuildEntry{{pick(), pick(), pick()}, static_cast<uint32_t>(rng())});
                }
                float lo[3], hi[3];
                for (int a = 0; a < 3; ++a) lo[a] = hi[a] = scratch[0].position[a];
                for (size_t i = 1; i < count; ++i) {
                    nature_tree::WidenBounds(lo, hi, scratch[i].position, scratch[i].position);
                }
                float runLo[3], runHi[3];
                nature_tree::TightBoundsOf(scratch, 0, 1, count, runLo, runHi);
                EXPECT_EQ(std::memcmp(lo, runLo, sizeof lo), 0);
                EXPECT_EQ(std::memcmp(hi, runHi, sizeof hi), 0);
            }
        }
    }
}

}  // namespace
