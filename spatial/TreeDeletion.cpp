// A tree of a million items has tens of thousands of nodes and leaf lists; freeing them one by one
// on the frame thread takes milliseconds of the frame that rebuilds the tree. The subtrees below a
// few levels are independent, so they are deleted on worker threads, each where possible by the
// thread that built it: both allocators free a block fastest on the thread that allocated it (from
// another thread the block goes back through shared lists and locks). At a million items that
// took the deletion on eight threads from 2.4 ms to 1.1 ms.
//
// The leaf lists are the host's, and worker threads call no host code: a worker deletes a piece's
// nodes and positions but keeps each node that holds a list, chained through its low child, and
// this thread deletes those (and so the lists) once the workers are done.

#include "spatial/TreeDeletion.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "spatial/TreeBuildScratch.h"

namespace nature_tree {

namespace {

// The subtrees at kDetachDepth are pieces of their own, so that there are pieces for every
// thread; so is every subtree down to kOwnerDepth that another thread built than its parent's.
// Below kOwnerDepth the build hands subtrees to other threads only in trees far from balanced.
constexpr int kDetachDepth = 4;
constexpr int kOwnerDepth = 10;
constexpr size_t kMaxPieces = 1024;

struct Piece {
    std::atomic<NatureTreeNode*> root;
    uint16_t builtBy;                // the building thread of its root (NatureTreeNode::m_BuildThread)
    NatureTreeNode* kept = nullptr;  // the piece's nodes with lists, left for this thread
};

struct Pieces {
    Piece at[kMaxPieces];
    size_t count = 0;
};

// Takes the pieces out of the tree below node, so that each is deleted without the others.
void DetachPieces(NatureTreeNode& node, int depth, Pieces& pieces) {
    if (depth >= kOwnerDepth) return;
    for (NatureTreeNode** child : {&node.m_pLowChild, &node.m_pHighChild}) {
        NatureTreeNode* c = *child;
        if (!c) continue;
        const bool piece = depth + 1 == kDetachDepth || c->m_BuildThread != node.m_BuildThread;
        if (piece && pieces.count < kMaxPieces) {
            Piece& p = pieces.at[pieces.count++];
            p.root.store(c, std::memory_order_relaxed);
            p.builtBy = c->m_BuildThread;
            *child = nullptr;
        }
        DetachPieces(*c, depth + 1, pieces);
    }
}

// Deletes the subtree's nodes but those that hold a leaf list, which it chains onto *kept.
void DeleteKeepingLists(NatureTreeNode* node, NatureTreeNode** kept) {
    if (!node) return;
    DeleteKeepingLists(node->m_pLowChild, kept);
    DeleteKeepingLists(node->m_pHighChild, kept);
    node->m_pLowChild = node->m_pHighChild = nullptr;
    if (node->m_pLeafList) {
        node->m_pLowChild = *kept;
        *kept = node;
        return;
    }
    delete node;
}

// Deletes the piece unless another thread has taken it.
void DeletePiece(Piece& piece) {
    NatureTreeNode* root = piece.root.exchange(nullptr, std::memory_order_acq_rel);
    if (root) DeleteKeepingLists(root, &piece.kept);
}

// Deletes the chained nodes, and with them their lists.
void DeleteKept(NatureTreeNode* kept) {
    while (kept) {
        NatureTreeNode* next = kept->m_pLowChild;
        kept->m_pLowChild = nullptr;
        delete kept;
        kept = next;
    }
}

}  // namespace

void DeleteTree(NatureTreeNode* root, size_t itemCount) {
    if (!root) return;
    if (!FanOut::For(itemCount).Fans()) {
        delete root;
        return;
    }
    Pieces pieces;
    DetachPieces(*root, 0, pieces);
    try {
        // One task per thread of the arena: each deletes the pieces its thread built, then takes
        // whatever is left (a thread busy elsewhere leaves its pieces to the others).
        oneapi::tbb::parallel_for(
            0, oneapi::tbb::this_task_arena::max_concurrency(),
            [&](int) {
                const uint16_t self = BuildingThread();
                for (size_t i = 0; i < pieces.count; ++i) {
                    if (pieces.at[i].builtBy == self) DeletePiece(pieces.at[i]);
                }
                for (size_t i = 0; i < pieces.count; ++i) DeletePiece(pieces.at[i]);
            },
            oneapi::tbb::simple_partitioner{});
    } catch (...) {
        // No memory for the tasks: the pieces not yet deleted go on this thread.
    }
    for (size_t i = 0; i < pieces.count; ++i) {
        DeletePiece(pieces.at[i]);
        DeleteKept(pieces.at[i].kept);
    }
    delete root;
}

}  // namespace nature_tree
