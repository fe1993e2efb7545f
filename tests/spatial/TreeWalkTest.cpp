// The walk both tree queries share: whether it goes level by level or, past the room it keeps or
// the depth its keys hold, recursively, the sphere query and the visibility traversal give what a
// plain recursive walk by their rules gives, in the same order.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "spatial/NatureTreeNode.h"
#include "spatial/TreeWalk.h"

namespace {

using Items = std::vector<const void*>;

// One set of query inputs that goes unchanged to both the reference walk and the tree, so the two
// can differ only in how they walk. Both distances are held squared, to be compared without a
// root.
struct Camera {
    D3DXVECTOR3 position;
    D3DXVECTOR3 direction;  // of unit length
    // Compared directly with a dot product of unit vectors, so it is a cosine bound and not an
    // angle in radians: above 1 it passes items in any direction, below -1 in none.
    float angle;
    float squaredCulling;
    float squaredNoCull;
};

float SquaredDistanceTo(const D3DXVECTOR3& c, const NatureItemInfo& item) {
    const float dx = c.x - item.Matrix._41, dy = c.y - item.Matrix._42, dz = c.z - item.Matrix._43;
    return dx * dx + dy * dy + dz * dz;
}

// Squared distance from c to the node's box, summed over the axes on which c lies outside it; 0
// inside or on a face. With x from 0 to 10 and c.x = -3, the x axis adds 9.
float BoxDistance(const D3DXVECTOR3& c, const NatureTreeNode& node) {
    float d = 0.0f;
    const float p[] = {c.x, c.y, c.z}, lo[] = {node.m_BoxMin.x, node.m_BoxMin.y, node.m_BoxMin.z},
                hi[] = {node.m_BoxMax.x, node.m_BoxMax.y, node.m_BoxMax.z};
    for (int axis = 0; axis < 3; ++axis) {
        if (lo[axis] > p[axis]) {
            d += (p[axis] - lo[axis]) * (p[axis] - lo[axis]);
        } else if (p[axis] > hi[axis]) {
            d += (p[axis] - hi[axis]) * (p[axis] - hi[axis]);
        }
    }
    return d;
}

// The sphere query's rules, walked recursively: a node's items, then its low and high subtrees.
void SphereByTheRules(const NatureTreeNode& node, const D3DXVECTOR3& c, float r2, Items& out, int& leaves) {
    // A box at exactly r2 is still entered, while the item test below is strict and leaves out an
    // item at exactly r2.
    if (BoxDistance(c, node) > r2) return;
    if (node.m_bLeaf && node.m_pLeafList) {
        ++leaves;
        for (int i = 0; i < node.m_pLeafList->GetItemCount(); ++i) {
            const auto* item = static_cast<const NatureItemInfo*>(node.m_pLeafList->GetItem(i));
            // An item held by two leaves is pushed twice. The repeats stay, because the comparison
            // covers them as well as the order.
            if (item && r2 > SquaredDistanceTo(c, *item)) out.push_back(item);
        }
    }
    // Not an else branch: a leaf may have children too, and then its own items come before theirs.
    if (node.m_pLowChild) SphereByTheRules(*node.m_pLowChild, c, r2, out, leaves);
    if (node.m_pHighChild) SphereByTheRules(*node.m_pHighChild, c, r2, out, leaves);
}

// The traversal's rules, walked recursively: the far side of each node's centre first.
void ConeByTheRules(const NatureTreeNode& node, const Camera& k, Items& out, int& leaves) {
    const D3DXVECTOR3& c = k.position;
    if (BoxDistance(c, node) > k.squaredCulling) return;
    if (node.m_bLeaf && node.m_pLeafList) {
        ++leaves;
        for (int i = 0; i < node.m_pLeafList->GetItemCount(); ++i) {
            const auto* item = static_cast<const NatureItemInfo*>(node.m_pLeafList->GetItem(i));
            if (!item) continue;
            // Points from the item to the camera, so an item straight ahead gives q = -1 and one
            // straight behind gives q = 1. A smaller angle therefore means a narrower view.
            const D3DXVECTOR3 v(c.x - item->Matrix._41, c.y - item->Matrix._42, c.z - item->Matrix._43);
            const float s = v.x * v.x + v.y * v.y + v.z * v.z;
            if (!(k.squaredCulling > s)) continue;
            D3DXVECTOR3 n;
            D3DXVec3Normalize(&n, &v);
            const float q = n.x * k.direction.x + n.y * k.direction.y + n.z * k.direction.z;
            // Within the no-cull distance an item is kept whatever its direction, but the culling
            // distance above has already been applied.
            if (k.angle > q || k.squaredNoCull > s) out.push_back(item);
        }
    }
    // The split axis is stored in the children, not in the node that was split. Without a low
    // child the axis does not matter, since at most one child is left to visit.
    const uint32_t axis = node.m_pLowChild ? node.m_pLowChild->m_ParentSplitAxis : 0;
    const float centre[] = {node.m_Centre.x, node.m_Centre.y, node.m_Centre.z}, camera[] = {c.x, c.y, c.z};
    // A centre at 500 and a camera at 200 put the camera on the low side, so the high child is the
    // far one and goes first. A tie goes low first.
    const bool highFirst = centre[axis] > camera[axis];
    const NatureTreeNode* first = highFirst ? node.m_pHighChild : node.m_pLowChild;
    const NatureTreeNode* second = highFirst ? node.m_pLowChild : node.m_pHighChild;
    if (first) ConeByTheRules(*first, k, out, leaves);
    if (second) ConeByTheRules(*second, k, out, leaves);
}

// The direction is a placeholder: the reference rules for the sphere take none. The list is copied
// out in its own order, which is part of what the tests compare.
Items InSphere(const NatureTreeNode& root, const D3DXVECTOR3& c, float r2) {
    Vel_List list;
    D3DXVECTOR3 direction(0, 0, 1);
    root.GetItemsInSphere(&list, &c, r2, &direction);
    Items out;
    for (int i = 0; i < list.GetItemCount(); ++i) out.push_back(list.GetItem(i));
    return out;
}

Items InCone(const NatureTreeNode& root, const Camera& k) {
    Vel_List list;
    root.GetVisibleItems(k.angle, &list, &k.position, k.squaredCulling, &k.direction, k.squaredNoCull);
    Items out;
    for (int i = 0; i < list.GetItemCount(); ++i) out.push_back(list.GetItem(i));
    return out;
}

TEST(TreeWalk, BuiltTreeGivesTheRecursiveOrderWithinAndBeyondTheLevelWalksRoom) {
    std::mt19937 rng(1807);
    std::uniform_real_distribution<float> spread(0.0f, 1000.0f), height(0.0f, 10.0f);
    // A deque, because the list keeps pointers to the records and push_back must not move them.
    std::deque<NatureItemInfo> records;
    Vel_List items;
    for (int i = 0; i < 30000; ++i) {
        NatureItemInfo info{};
        // Every tenth on a coarse grid, so that many lie on split planes and in two leaves.
        const bool gridded = i % 10 == 0;
        // Rounds down to a multiple of 50: 737 becomes 700.
        D3DXMatrixTranslation(&info.Matrix, gridded ? std::floor(spread(rng) / 50) * 50 : spread(rng), height(rng),
                              gridded ? std::floor(spread(rng) / 50) * 50 : spread(rng));
        records.push_back(info);
        items.AddItem(&records.back());
    }
    NatureTreeNode root;
    ASSERT_TRUE(root.Build(&items, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1000, 10, 1000), 0));

    // Cameras range 100 beyond the box on either side, and angle runs past 1 and -1, so some
    // trials accept or reject by direction alone.
    std::uniform_real_distribution<float> around(-100.0f, 1100.0f), unit(-1.0f, 1.0f), angle(-1.2f, 1.2f),
        reach(0.0f, 300.0f);
    int withinRoom = 0, beyondRoom = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Camera k;
        k.position = D3DXVECTOR3(around(rng), 5.0f + unit(rng) * 20, around(rng));
        const D3DXVECTOR3 direction(unit(rng), unit(rng), unit(rng));
        D3DXVec3Normalize(&k.direction, &direction);
        k.angle = angle(rng);
        // One trial in four reaches up to 300 and the others up to 60, to get spheres on both
        // sides of the leaf room.
        const float r = trial % 4 == 0 ? reach(rng) : reach(rng) / 5;
        k.squaredCulling = r * r;
        // A sixteenth of the square is a quarter of the reach: r = 40 gives 100, or 10 units. Zero
        // switches the exception off.
        k.squaredNoCull = trial % 3 == 0 ? 0.0f : r * r / 16;

        Items sphere, cone;
        // Both reference walks prune by the same box test and radius, so they reach the same
        // leaves and the sphere's count can classify the trial for both.
        int sphereLeaves = 0, coneLeaves = 0;
        SphereByTheRules(root, k.position, k.squaredCulling, sphere, sphereLeaves);
        ConeByTheRules(root, k, cone, coneLeaves);
        ASSERT_EQ(InSphere(root, k.position, k.squaredCulling), sphere) << "trial " << trial;
        ASSERT_EQ(InCone(root, k), cone) << "trial " << trial;
        (sphereLeaves > static_cast<int>(nature_tree::kLeafRoom) ? beyondRoom : withinRoom) += 1;
    }
    // Without these bounds the test could pass while one of the two ways of walking was hardly
    // used.
    EXPECT_GT(withinRoom, 100);
    EXPECT_GT(beyondRoom, 20);
}

// A chain deeper than the level walk's keys hold, with items at every depth, some in nodes that
// are leaves and have children: nodes made by hand, as a host may.
TEST(TreeWalk, TreeDeeperThanTheKeysGivesTheRecursiveOrder) {
    constexpr int kDepth = nature_tree::kMaxKeyDepth + 6;
    std::deque<NatureItemInfo> records;
    auto record = [&](float x) {
        NatureItemInfo info{};
        D3DXMatrixTranslation(&info.Matrix, x, 0, 0);
        records.push_back(info);
        return &records.back();
    };
    auto root = std::make_unique<NatureTreeNode>();
    NatureTreeNode* node = root.get();
    for (int depth = 0; depth <= kDepth; ++depth) {
        // Widths shrink as 1000, 500, 333.3 and so on, each box starting at x = 0 and lying inside
        // its parent's.
        const float width = 1000.0f / static_cast<float>(depth + 1);
        node->m_BoxMin = D3DXVECTOR3(0, -1, -1);
        node->m_BoxMax = D3DXVECTOR3(width, 1, 1);
        node->m_Centre = D3DXVECTOR3(width / 2, 0, 0);
        if (depth % 3 == 0) {
            node->m_bLeaf = true;
            node->m_pLeafList = new NatureLeafList;
            node->m_pLeafList->AddItem(record(width / 3));
            node->m_pLeafList->AddItem(record(width / 2));
        }
        if (depth == kDepth) break;
        // The chain goes on through the low child on even depths and the high child on odd ones;
        // the other child is a leaf of its own.
        auto* next = new NatureTreeNode;
        auto* side = new NatureTreeNode;
        // With its parent's box, the side leaf is in reach whenever the parent is.
        side->m_BoxMin = node->m_BoxMin;
        side->m_BoxMax = node->m_BoxMax;
        side->m_bLeaf = true;
        side->m_pLeafList = new NatureLeafList;
        side->m_pLeafList->AddItem(record(width / 4));
        (depth % 2 == 0 ? node->m_pLowChild : node->m_pHighChild) = next;
        (depth % 2 == 0 ? node->m_pHighChild : node->m_pLowChild) = side;
        // Splits on x, so the camera's x against width / 2 decides which child the traversal takes
        // first.
        next->m_ParentSplitAxis = side->m_ParentSplitAxis = 0;
        node = next;
    }

    // At -5 the camera is below every centre, so high children go first throughout; at 600 it is
    // above them all, the root's being 500, so low children do.
    for (const float x : {-5.0f, 0.5f, 3.0f, 600.0f}) {
        // An angle of 2 exceeds any cosine and a reach of 2000 covers the whole chain, so nothing
        // is culled and the order is what is tested.
        Camera k{D3DXVECTOR3(x, 0, 0), D3DXVECTOR3(1, 0, 0), 2.0f, 2000.0f * 2000.0f, 0.0f};
        Items sphere, cone;
        int leaves = 0;
        SphereByTheRules(*root, k.position, k.squaredCulling, sphere, leaves);
        ConeByTheRules(*root, k, cone, leaves);
        // The chain has kDepth side items plus two in every third node, so a walk that stopped
        // early would show here.
        ASSERT_GT(sphere.size(), static_cast<size_t>(kDepth));
        EXPECT_EQ(InSphere(*root, k.position, k.squaredCulling), sphere) << "camera at " << x;
        EXPECT_EQ(InCone(*root, k), cone) << "camera at " << x;
    }
}

}  // namespace
