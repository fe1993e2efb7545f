// The visibility traversal: hand-built trees for its rules, and trees made by the KD-tree build
// against a brute-force oracle over random cameras.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "spatial/NatureTreeNode.h"

namespace {

using Items = std::vector<NatureItemInfo*>;

std::unique_ptr<NatureItemInfo> ItemAt(float x, float y, float z) {
    auto item = std::make_unique<NatureItemInfo>();
    D3DXMatrixTranslation(&item->Matrix, x, y, z);
    item->FrameStamp = 0;
    item->ScaleX = item->ScaleY = item->ScaleZ = 1;
    return item;
}

NatureTreeNode* Leaf(D3DXVECTOR3 boxMin, D3DXVECTOR3 boxMax, const Items& items) {
    auto* node = new NatureTreeNode;
    node->m_BoxMin = boxMin;
    node->m_BoxMax = boxMax;
    node->m_Centre = (boxMin + boxMax) * 0.5f;
    node->m_bLeaf = true;
    node->m_pLeafList = new NatureLeafList;
    for (NatureItemInfo* item : items) node->m_pLeafList->AddItem(item);
    return node;
}

// An interior node over low and high, split on axis; the centre is the middle of its box.
NatureTreeNode* Split(uint32_t axis, D3DXVECTOR3 boxMin, D3DXVECTOR3 boxMax, NatureTreeNode* low,
                      NatureTreeNode* high) {
    auto* node = new NatureTreeNode;
    node->m_BoxMin = boxMin;
    node->m_BoxMax = boxMax;
    node->m_Centre = (boxMin + boxMax) * 0.5f;
    node->m_pLowChild = low;
    node->m_pHighChild = high;
    if (low) low->m_ParentSplitAxis = axis;
    if (high) high->m_ParentSplitAxis = axis;
    return node;
}

struct Query {
    D3DXVECTOR3 camera{0, 0, 0};
    D3DXVECTOR3 direction{0, 0, 1};
    float angle = 2.0f;  // every direction
    float culling = 100.0f;
    float noCull = 0.0f;
};

Items Visible(const NatureTreeNode& root, const Query& q, Vel_List* into = nullptr) {
    Vel_List own;
    Vel_List* list = into ? into : &own;
    root.GetVisibleItems(q.angle, list, &q.camera, q.culling * q.culling, &q.direction, q.noCull * q.noCull);
    Items out;
    for (int i = 0; i < list->GetItemCount(); ++i) out.push_back(static_cast<NatureItemInfo*>(list->GetItem(i)));
    return out;
}

TEST(VisibilityTraversal, EmptyRootAndZeroCullingDistanceGiveNothing) {
    NatureTreeNode empty;
    EXPECT_TRUE(Visible(empty, Query{}).empty());

    auto item = ItemAt(0, 0, 0);  // at the camera itself
    std::unique_ptr<NatureTreeNode> root(Leaf({-1, -1, -1}, {1, 1, 1}, {item.get()}));
    Query q;
    q.culling = 0;
    q.noCull = 10;
    EXPECT_TRUE(Visible(*root, q).empty());
}

TEST(VisibilityTraversal, MissingListOrCameraAppendsNothing) {
    auto item = ItemAt(0, 0, 1);
    std::unique_ptr<NatureTreeNode> root(Leaf({-1, -1, -1}, {1, 1, 1}, {item.get()}));
    const D3DXVECTOR3 camera(0, 0, 0), direction(0, 0, 1);
    Vel_List list;
    root->GetVisibleItems(2.0f, nullptr, &camera, 100.0f, &direction, 0.0f);
    root->GetVisibleItems(2.0f, &list, nullptr, 100.0f, &direction, 0.0f);
    root->GetVisibleItems(2.0f, &list, &camera, 100.0f, nullptr, 0.0f);
    EXPECT_EQ(list.GetItemCount(), 0);
}

TEST(VisibilityTraversal, CullingDistanceIsStrictForItemsAndInclusiveForBoxes) {
    // Box x in [5, 6] lies at exactly 5 from the camera; its item, just outside the box as items
    // on a split plane may be, at 4.9999.
    auto edge = ItemAt(4.9999f, 0, 0);
    auto atDistance = ItemAt(5, 0, 0);
    std::unique_ptr<NatureTreeNode> root(Leaf({5, -1, -1}, {6, 1, 1}, {edge.get(), atDistance.get()}));
    Query q;
    q.culling = 5;
    EXPECT_EQ(Visible(*root, q), (Items{edge.get()}));

    root->m_BoxMin.x = 5.001f;  // now beyond: not visited at all
    EXPECT_TRUE(Visible(*root, q).empty());
}

TEST(VisibilityTraversal, AngleThresholdSelectsTheViewingCone) {
    // Items at 10 from the camera, at these angles from the viewing direction (z).
    const float degrees[] = {0, 45, 59, 61, 89, 91, 135, 180};
    std::vector<std::unique_ptr<NatureItemInfo>> owned;
    Items items;
    for (float d : degrees) {
        const float r = d * 3.14159265f / 180.0f;
        owned.push_back(ItemAt(10 * std::sin(r), 0, 10 * std::cos(r)));
        items.push_back(owned.back().get());
    }
    std::unique_ptr<NatureTreeNode> root(Leaf({-10, -1, -10}, {10, 1, 10}, items));
    const struct {
        float angle;
        int taken;  // how many of the first items, in angle order
    } cases[] = {{1.5f, 8}, {0.0f, 5}, {-0.5f, 3}, {-1.0f, 0}, {-2.0f, 0}};
    for (const auto& c : cases) {
        Query q;
        q.angle = c.angle;
        EXPECT_EQ(Visible(*root, q), Items(items.begin(), items.begin() + c.taken)) << c.angle;
    }
}

TEST(VisibilityTraversal, NoCullDistanceTakesItemsBehindTheCamera) {
    auto ahead = ItemAt(0, 0, 5);
    auto behindNear = ItemAt(0, 0, -2);
    auto behindFar = ItemAt(0, 0, -8);
    std::unique_ptr<NatureTreeNode> root(
        Leaf({-10, -1, -10}, {10, 1, 10}, {ahead.get(), behindNear.get(), behindFar.get()}));
    Query q;
    q.angle = 0.0f;
    EXPECT_EQ(Visible(*root, q), (Items{ahead.get()}));
    q.noCull = 3;
    EXPECT_EQ(Visible(*root, q), (Items{ahead.get(), behindNear.get()}));
}

TEST(VisibilityTraversal, FarSideOfEachNodeComesFirstAndOwnItemsBeforeChildren) {
    auto low = ItemAt(-5, 0, 0);
    auto high = ItemAt(5, 0, 0);
    auto shared = ItemAt(0.00005f, 0, 0);  // within the tolerance of the plane x = 0: in both leaves
    std::unique_ptr<NatureTreeNode> root(Split(0, {-10, -1, -1}, {10, 1, 1},
                                               Leaf({-10, -1, -1}, {0, 1, 1}, {low.get(), shared.get()}),
                                               Leaf({0, -1, -1}, {10, 1, 1}, {shared.get(), high.get()})));
    Query q;
    q.camera = D3DXVECTOR3(-1, 0, 0);  // below the centre on x: high subtree first
    EXPECT_EQ(Visible(*root, q), (Items{shared.get(), high.get(), low.get(), shared.get()}));
    q.camera = D3DXVECTOR3(0, 0, 0);  // level with the centre: low first
    EXPECT_EQ(Visible(*root, q), (Items{low.get(), shared.get(), shared.get(), high.get()}));
    q.camera = D3DXVECTOR3(2, 0, 0);
    EXPECT_EQ(Visible(*root, q), (Items{low.get(), shared.get(), shared.get(), high.get()}));

    // A node with items of its own lists them before its children's.
    auto own = ItemAt(1, 0, 0);
    root->m_pLeafList = new NatureLeafList;
    root->m_pLeafList->AddItem(own.get());
    root->m_pLeafList->AddItem(nullptr);  // skipped
    root->m_bLeaf = true;
    EXPECT_EQ(Visible(*root, q).front(), own.get());
}

TEST(VisibilityTraversal, ChildOrderFollowsTheLowChildsSplitAxis) {
    auto low = ItemAt(0, 0, -5);
    auto high = ItemAt(0, 0, 5);
    std::unique_ptr<NatureTreeNode> root(Split(2, {-1, -1, -10}, {1, 1, 10},
                                               Leaf({-1, -1, -10}, {1, 1, 0}, {low.get()}),
                                               Leaf({-1, -1, 0}, {1, 1, 10}, {high.get()})));
    Query q;
    q.camera = D3DXVECTOR3(5, 0, -1);  // above the centre on x, below it on z (the split axis)
    EXPECT_EQ(Visible(*root, q), (Items{high.get(), low.get()}));
}

TEST(VisibilityTraversal, AppendsAfterWhatTheListHolds) {
    auto item = ItemAt(0, 0, 1);
    auto earlier = ItemAt(0, 0, 50);
    std::unique_ptr<NatureTreeNode> root(Leaf({-1, -1, -1}, {1, 1, 1}, {item.get()}));
    Vel_List list;
    list.AddItem(earlier.get());
    EXPECT_EQ(Visible(*root, Query{}, &list), (Items{earlier.get(), item.get()}));
}

// ---- against brute force over trees from the KD-tree build ------------------------------------

void CountLeafEntries(const NatureTreeNode* node, std::map<const NatureItemInfo*, int>& counts) {
    if (!node) return;
    if (node->m_bLeaf && node->m_pLeafList) {
        for (int i = 0; i < node->m_pLeafList->GetItemCount(); ++i)
            if (auto* item = static_cast<const NatureItemInfo*>(node->m_pLeafList->GetItem(i))) ++counts[item];
    }
    CountLeafEntries(node->m_pLowChild, counts);
    CountLeafEntries(node->m_pHighChild, counts);
}

// The same test on every item, each taken once per leaf that holds it.
std::map<const NatureItemInfo*, int> Oracle(const std::vector<std::unique_ptr<NatureItemInfo>>& items,
                                            const std::map<const NatureItemInfo*, int>& leafCounts, const Query& q) {
    std::map<const NatureItemInfo*, int> expected;
    const float squaredCulling = q.culling * q.culling, squaredNoCull = q.noCull * q.noCull;
    for (const auto& item : items) {
        const D3DXVECTOR3 v(q.camera.x - item->Matrix._41, q.camera.y - item->Matrix._42,
                            q.camera.z - item->Matrix._43);
        const float s = v.x * v.x + v.y * v.y + v.z * v.z;
        if (!(squaredCulling > s)) continue;
        D3DXVECTOR3 n;
        D3DXVec3Normalize(&n, &v);
        const float cosine = n.x * q.direction.x + n.y * q.direction.y + n.z * q.direction.z;
        if (!(q.angle > cosine || squaredNoCull > s)) continue;
        auto found = leafCounts.find(item.get());
        if (found != leafCounts.end()) expected[item.get()] = found->second;
    }
    return expected;
}

// The angle test normalises only where a cosine worked out without normalising leaves doubt.
// Items whose cosines lie within a few units in the last place of the threshold, at the camera,
// very near and very far, under directions of unit length and not, and thresholds that are not
// finite: each is taken exactly when the normalised float cosine says so, in a leaf made by hand
// (the records' positions, one at a time) and in the leaves of a built tree (their own positions,
// four at a time).
TEST(VisibilityTraversal, ItemsAtTheAngleThresholdAreTakenAsTheNormalisedCosineSays) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const D3DXVECTOR3 directions[] = {{0, 0, 1}, {0.6f, 0, 0.8f}, {0, 0, 3}, {0, 0, 1e-3f}, {nan, 0, 1}, {0, inf, 1}};
    const float thresholds[] = {0.0f, -0.5f, 0.3f, 0.999f, 1.0f, -1.0f, nan, inf, -inf};
    const float reaches[] = {1e-20f, 1e-14f, 0.01f, 3.0f, 40.0f, 1e19f};
    for (const D3DXVECTOR3& direction : directions) {
        const D3DXVECTOR3 unit = direction * (1.0f / D3DXVec3Length(&direction));
        // Two axes across the direction, to turn the items off it.
        D3DXVECTOR3 across(unit.z, 0, -unit.x), up;
        if (D3DXVec3Length(&across) < 0.5f) across = D3DXVECTOR3(1, 0, 0);
        D3DXVec3Cross(&up, &unit, &across);
        for (const float threshold : thresholds) {
            std::vector<std::unique_ptr<NatureItemInfo>> owned;
            Items items;
            owned.push_back(ItemAt(0, 0, 0));  // at the camera
            items.push_back(owned.back().get());
            // The item lies at -v from the camera, so its cosine is that of v against the direction.
            const float target = std::isfinite(threshold) ? threshold : 0.5f;
            for (int step = -40; step <= 40; ++step) {
                const float c = std::fmax(-1.0f, std::fmin(1.0f, target + static_cast<float>(step) * 3e-8f));
                const float sine = std::sqrt(std::fmax(0.0f, 1.0f - c * c));
                for (const float r : reaches) {
                    const float turn = static_cast<float>(step) * 0.7f;
                    const D3DXVECTOR3 v = (unit * c + (across * std::cos(turn) + up * std::sin(turn)) * sine) * r;
                    owned.push_back(ItemAt(-v.x, -v.y, -v.z));
                    items.push_back(owned.back().get());
                }
            }
            std::unique_ptr<NatureTreeNode> root(Leaf({-1e20f, -1e20f, -1e20f}, {1e20f, 1e20f, 1e20f}, items));
            Query q;
            q.direction = direction;
            q.angle = threshold;
            q.culling = 1e19f;  // squared: every item but the farthest, whose squares overflow
            Items expected;
            for (NatureItemInfo* item : items) {
                const D3DXVECTOR3 v(-item->Matrix._41, -item->Matrix._42, -item->Matrix._43);
                const float s = v.x * v.x + v.y * v.y + v.z * v.z;
                if (!(q.culling * q.culling > s)) continue;
                D3DXVECTOR3 n;
                D3DXVec3Normalize(&n, &v);
                if (threshold > n.x * direction.x + n.y * direction.y + n.z * direction.z) expected.push_back(item);
            }
            std::ostringstream where;
            where << "threshold " << threshold << ", direction (" << direction.x << ", " << direction.y << ", "
                  << direction.z << ")";
            EXPECT_EQ(Visible(*root, q), expected) << where.str();

            Vel_List list;
            for (NatureItemInfo* item : items) list.AddItem(item);
            NatureTreeNode built;
            built.Build(&list, D3DXVECTOR3(-1e20f, -1e20f, -1e20f), D3DXVECTOR3(1e20f, 1e20f, 1e20f), 0);
            std::map<const NatureItemInfo*, int> leafCounts, actual;
            CountLeafEntries(&built, leafCounts);
            for (NatureItemInfo* item : Visible(built, q)) ++actual[item];
            EXPECT_EQ(actual, Oracle(owned, leafCounts, q)) << where.str() << ", built tree";
        }
    }
}

TEST(VisibilityTraversal, MatchesBruteForceOverRandomCamerasAsMultisets) {
    std::mt19937 rng(6101);
    std::uniform_real_distribution<float> spread(0.0f, 400.0f), height(0.0f, 20.0f);
    std::vector<std::unique_ptr<NatureItemInfo>> items;
    Vel_List list;
    for (int i = 0; i < 4000; ++i) {
        // Some items on a coarse grid, so that several share a coordinate.
        const bool gridded = i % 10 == 0;
        const float x = gridded ? std::floor(spread(rng) / 50) * 50 : spread(rng);
        const float z = gridded ? std::floor(spread(rng) / 50) * 50 : spread(rng);
        items.push_back(ItemAt(x, height(rng), z));
        list.AddItem(items.back().get());
    }
    NatureTreeNode root;
    root.Build(&list, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(400, 20, 400), 0);
    std::map<const NatureItemInfo*, int> leafCounts;
    CountLeafEntries(&root, leafCounts);
    ASSERT_GE(leafCounts.size(), 3900u) << "the build should place nearly every item";

    std::uniform_real_distribution<float> around(-60.0f, 460.0f), above(-20.0f, 60.0f), unit(-1.0f, 1.0f),
        angle(-1.2f, 1.2f), culling(0.0f, 160.0f), noCull(0.0f, 40.0f);
    size_t taken = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        Query q;
        q.camera = D3DXVECTOR3(around(rng), above(rng), around(rng));
        D3DXVECTOR3 direction(unit(rng), unit(rng), unit(rng));
        D3DXVec3Normalize(&q.direction, &direction);
        q.angle = angle(rng);
        q.culling = culling(rng);
        q.noCull = trial % 3 == 0 ? 0.0f : noCull(rng);

        std::map<const NatureItemInfo*, int> actual;
        for (NatureItemInfo* item : Visible(root, q)) ++actual[item];
        const auto expected = Oracle(items, leafCounts, q);
        ASSERT_EQ(actual, expected) << "trial " << trial;
        taken += expected.size();
    }
    EXPECT_GT(taken, 100000u);  // the cameras did see items
}

}  // namespace
