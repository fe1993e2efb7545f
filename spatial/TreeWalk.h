// Internal to the queries over the KD-tree (the sphere query, the visibility traversal): the walk
// that finds the leaves a query reaches and tests them in depth-first order, asking for nodes and
// leaves before it reads them.
//
// A walk over a tree that is not in the caches waits for one cache miss after another: each node,
// leaf list and position block lies wherever it was allocated, and going down to a child waits for
// the child. So the walk goes level by level: every node of a level was asked for when its parent
// was read, and all of them before any is read, so that their misses overlap. Each leaf reached
// gets its place in depth-first order (the branches taken from the root, first child 0, second
// 1, as the bits of a key from the top, ties going to the shallower node, which comes before its
// first child); the leaves are then sorted into that order and tested, each leaf's positions asked
// for a few leaves ahead. The results are those of a recursive walk, in the same order.
//
// Where a level walk cannot be made (a level or the leaves reached overflow the room the walk keeps
// on the stack, or the tree is deeper than the key has bits) the query walks recursively, each
// leaf tested two leaves after the walk reached it.
//
// A Query provides:
//   bool Visits(const NatureTreeNode& node) const      the node is within reach of the query
//   bool HighFirst(const NatureTreeNode& node) const   the high child comes first (read once the
//                                                      node's low child has been asked for)
//   void Test(const NatureTreeNode& leaf) const        appends what the leaf holds for the query
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "portable/Portability.h"
#include "spatial/NatureTreeNode.h"

namespace nature_tree {

// A node's fields span two cache lines.
inline void PrefetchNode(const NatureTreeNode* node) {
    if (!node) return;
    PrefetchForRead(node);
    PrefetchForRead(reinterpret_cast<const char*>(node) + sizeof(NatureTreeNode) - 1);
}

// The heads of a leaf's list and of its position block.
inline void PrefetchLeafHeads(const NatureTreeNode& leaf) {
    PrefetchForRead(leaf.m_pLeafList);
    if (leaf.m_pLeafPositions) PrefetchForRead(leaf.m_pLeafPositions);
}

// A leaf's position block, a few cache lines, asked for all at once; or for a leaf without a
// block of its own, the positions in its records, which lie far apart. Reads the heads.
inline void PrefetchLeafPositions(const NatureTreeNode& leaf) {
    if (const NatureLeafPositions* positions = leaf.LeafPositions()) {
        constexpr size_t kLine = 64;
        const auto* begin = reinterpret_cast<const char*>(positions);
        const auto* end = reinterpret_cast<const char*>(positions->Z() + positions->Count());
        for (const char* line = begin; line < end; line += kLine) PrefetchForRead(line);
        return;
    }
    const NatureLeafList& list = *leaf.m_pLeafList;
    for (int i = 0; i < list.GetItemCount(); ++i) {
        if (const auto* item = static_cast<const NatureItemInfo*>(list.GetItem(i))) PrefetchForRead(&item->Matrix._41);
    }
}

// Room for a level walk, kept on the stack: the queries allocate nothing.
template <typename T, size_t kCapacity>
class WalkArray {
public:
    // False when full: the query then walks recursively.
    bool Push(const T& value) {
        if (m_count == kCapacity) return false;
        m_items[m_count++] = value;
        return true;
    }
    void Clear() { m_count = 0; }
    size_t Count() const { return m_count; }
    T* begin() { return m_items; }
    T* end() { return m_items + m_count; }
    T& operator[](size_t i) { return m_items[i]; }

private:
    T m_items[kCapacity];
    size_t m_count = 0;
};

// A node of the level being read: its parent says which branch it is.
struct LevelEntry {
    const NatureTreeNode* node;
    const NatureTreeNode* parent;  // null at the root
    uint64_t parentKey;
    int depth;
};

struct ReachedLeaf {
    uint64_t key;
    int depth;
    const NatureTreeNode* leaf;

    bool operator<(const ReachedLeaf& other) const { return key != other.key ? key < other.key : depth < other.depth; }
};

// The deepest node a key can place: one bit for each branch below the root.
constexpr int kMaxKeyDepth = 64;
// The widest level and the most leaves a level walk takes (a query near the camera reaches some
// tens of leaves); about 22 KiB of stack.
constexpr size_t kLevelRoom = 256;
constexpr size_t kLeafRoom = 256;
using Level = WalkArray<LevelEntry, kLevelRoom>;
using ReachedLeaves = WalkArray<ReachedLeaf, kLeafRoom>;

// The leaves the query reaches, in depth-first order; false when the walk cannot be made.
template <typename Query>
bool FindLeaves(const NatureTreeNode& root, const Query& query, ReachedLeaves& leaves) {
    Level levels[2];
    int current = 0;
    levels[current].Push({&root, nullptr, 0, 0});
    while (levels[current].Count() > 0) {
        Level& next = levels[1 - current];
        next.Clear();
        for (const LevelEntry& entry : levels[current]) {
            const NatureTreeNode& node = *entry.node;
            uint64_t key = entry.parentKey;
            if (entry.parent && (&node == entry.parent->m_pLowChild) == query.HighFirst(*entry.parent)) {
                key |= uint64_t{1} << (kMaxKeyDepth - entry.depth);  // the parent's second child
            }
            if (!query.Visits(node)) continue;
            if (node.m_bLeaf && node.m_pLeafList) {
                if (!leaves.Push({key, entry.depth, &node})) return false;
                PrefetchLeafHeads(node);
            }
            if (!node.m_pLowChild && !node.m_pHighChild) continue;
            if (entry.depth == kMaxKeyDepth) return false;
            for (const NatureTreeNode* child : {node.m_pLowChild, node.m_pHighChild}) {
                if (!child) continue;
                PrefetchNode(child);
                if (!next.Push({child, &node, key, entry.depth + 1})) return false;
            }
        }
        current = 1 - current;
    }
    std::sort(leaves.begin(), leaves.end());
    return true;
}

// The recursive walk's leaves are tested two leaves after it reached them: on reaching a leaf
// its heads are asked for; on reaching the next, its positions; on reaching the one after, it is
// tested.
template <typename Query>
class LeafPipeline {
public:
    explicit LeafPipeline(const Query& query) : m_query(query) {}

    void Reach(const NatureTreeNode& leaf) {
        PrefetchLeafHeads(leaf);
        if (m_newer) PrefetchLeafPositions(*m_newer);
        if (m_older) m_query.Test(*m_older);
        m_older = m_newer;
        m_newer = &leaf;
    }

    // Tests the leaves still waiting; the walk has reached its last leaf.
    void Finish() {
        if (m_older) m_query.Test(*m_older);
        if (m_newer) m_query.Test(*m_newer);
        m_older = m_newer = nullptr;
    }

private:
    const Query& m_query;
    const NatureTreeNode* m_older = nullptr;  // its positions asked for: tested at the next leaf
    const NatureTreeNode* m_newer = nullptr;  // its heads asked for
};

template <typename Query>
void WalkRecursively(const NatureTreeNode& node, const Query& query, LeafPipeline<Query>& pipeline) {
    if (!query.Visits(node)) return;
    PrefetchNode(node.m_pLowChild);
    PrefetchNode(node.m_pHighChild);
    if (node.m_bLeaf && node.m_pLeafList) pipeline.Reach(node);
    const bool highFirst = query.HighFirst(node);
    const NatureTreeNode* first = highFirst ? node.m_pHighChild : node.m_pLowChild;
    const NatureTreeNode* second = highFirst ? node.m_pLowChild : node.m_pHighChild;
    if (first) WalkRecursively(*first, query, pipeline);
    if (second) WalkRecursively(*second, query, pipeline);
}

// How many leaves ahead of the one tested the level walk asks for positions.
constexpr size_t kPositionsAhead = 3;

// Tests every leaf that the query reaches from root, in depth-first order (see the top).
template <typename Query>
void Walk(const NatureTreeNode& root, const Query& query) {
    ReachedLeaves leaves;
    if (!FindLeaves(root, query, leaves)) {
        LeafPipeline<Query> pipeline(query);
        WalkRecursively(root, query, pipeline);
        pipeline.Finish();
        return;
    }
    const size_t count = leaves.Count();
    for (size_t i = 0; i < count && i < kPositionsAhead; ++i) PrefetchLeafPositions(*leaves[i].leaf);
    for (size_t i = 0; i < count; ++i) {
        if (i + kPositionsAhead < count) PrefetchLeafPositions(*leaves[i + kPositionsAhead].leaf);
        query.Test(*leaves[i].leaf);
    }
}

}  // namespace nature_tree
