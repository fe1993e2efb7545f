// A tree of a million items has tens of thousands of nodes and leaf lists; freeing them one by one
// on the frame thread takes milliseconds of the frame that rebuilds the tree. The subtrees below a
// few levels are independent, so they are deleted on worker threads, each where possible by the
// thread that built it: both allocators free a block fastest on the thread that allocated it (from
// another thread the block goes back through shared lists and locks); bench/README.md gives the
// gain.
//
// The leaf lists are the host's, and worker threads call no host code: a worker deletes a piece's
// nodes and positions but keeps its lists, and this thread deletes the lists of each piece done
// while the workers go on with the others.

#include "spatial/TreeDeletion.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "spatial/TreeBuildScratch.h"
#include "spatial/TreeMemory.h"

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
    uint16_t builtBy;  // the building thread of its root (NatureTreeNode::m_BuildThread)
    // The piece's leaf lists, left for this thread to delete; and nodes kept whole with theirs,
    // chained through their low child, where no room for the list's entry could be had.
    NatureLeafList** lists = nullptr;
    size_t listCount = 0, listCapacity = 0;
    NatureTreeNode* kept = nullptr;
    Piece* nextDone = nullptr;

    bool KeepList(NatureLeafList* list) {
        if (listCount == listCapacity) {
            const size_t capacity = listCapacity ? 2 * listCapacity : 256;
            auto* grown = static_cast<NatureLeafList**>(AllocateTreeMemory(sizeof(NatureLeafList*) * capacity));
            if (!grown) return false;
            if (listCount) std::memcpy(static_cast<void*>(grown), lists, sizeof(NatureLeafList*) * listCount);
            FreeTreeMemory(lists);
            lists = grown;
            listCapacity = capacity;
        }
        lists[listCount++] = list;
        return true;
    }
};

struct Pieces {
    Piece at[kMaxPieces];
    size_t count = 0;
    // Pieces whose nodes are deleted, their kept nodes waiting for this thread.
    std::atomic<Piece*> done{nullptr};

    void MarkDone(Piece& piece) {
        piece.nextDone = done.load(std::memory_order_relaxed);
        while (
            !done.compare_exchange_weak(piece.nextDone, &piece, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }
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

// Deletes the subtree's nodes and positions but not its leaf lists, which it keeps in the piece.
void DeleteKeepingLists(NatureTreeNode* node, Piece& piece) {
    if (!node) return;
    DeleteKeepingLists(node->m_pLowChild, piece);
    DeleteKeepingLists(node->m_pHighChild, piece);
    node->m_pLowChild = node->m_pHighChild = nullptr;
    NatureLeafPositions::Destroy(node->m_pLeafPositions);
    node->m_pLeafPositions = nullptr;
    if (node->m_pLeafList && !piece.KeepList(node->m_pLeafList)) {
        node->m_pLowChild = piece.kept;
        piece.kept = node;
        return;
    }
    node->m_pLeafList = nullptr;
    delete node;
}

// Deletes the piece unless another thread has taken it.
void DeletePiece(Piece& piece, Pieces& pieces) {
    NatureTreeNode* root = piece.root.exchange(nullptr, std::memory_order_acq_rel);
    if (!root) return;
    DeleteKeepingLists(root, piece);
    pieces.MarkDone(piece);
}

// This thread: deletes the kept nodes of every piece done so far, and with them their lists.
void DeleteKeptOfDone(Pieces& pieces) {
    for (Piece* piece = pieces.done.exchange(nullptr, std::memory_order_acquire); piece; piece = piece->nextDone) {
        for (size_t i = 0; i < piece->listCount; ++i) delete piece->lists[i];
        FreeTreeMemory(piece->lists);
        piece->lists = nullptr;
        piece->listCount = piece->listCapacity = 0;
        for (NatureTreeNode* kept = piece->kept; kept;) {
            NatureTreeNode* next = kept->m_pLowChild;
            kept->m_pLowChild = nullptr;
            delete kept;
            kept = next;
        }
        piece->kept = nullptr;
    }
}

// One task per thread of the arena but this one: each deletes the pieces its thread built, then
// takes whatever is left (a thread busy elsewhere leaves its pieces to the others).
void DeletePiecesOnWorkers(Pieces& pieces) {
    oneapi::tbb::parallel_for(
        0, std::max(1, oneapi::tbb::this_task_arena::max_concurrency() - 1),
        [&](int) {
            const uint16_t self = BuildingThread();
            for (size_t i = 0; i < pieces.count; ++i) {
                if (pieces.at[i].builtBy == self) DeletePiece(pieces.at[i], pieces);
            }
            for (size_t i = 0; i < pieces.count; ++i) DeletePiece(pieces.at[i], pieces);
        },
        oneapi::tbb::simple_partitioner{});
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
    // The workers delete the pieces while this thread deletes the lists of those done.
    std::atomic<bool> started{false}, finished{false};
    oneapi::tbb::task_group group;
    try {
        group.run([&] {
            started.store(true, std::memory_order_relaxed);
            try {
                DeletePiecesOnWorkers(pieces);
            } catch (...) {
                // No memory for the tasks: the pieces not yet deleted go on this thread.
            }
            finished.store(true, std::memory_order_release);
        });
        // A task no worker takes up soon runs here (in the wait).
        constexpr int kSpinsBeforeDeletingHere = 4096;
        for (int idle = 0; !finished.load(std::memory_order_acquire);) {
            if (!started.load(std::memory_order_relaxed) && ++idle > kSpinsBeforeDeletingHere) break;
            DeleteKeptOfDone(pieces);
            std::this_thread::yield();
        }
        group.wait();
    } catch (...) {
        // No memory for the task: everything goes on this thread.
    }
    for (size_t i = 0; i < pieces.count; ++i) DeletePiece(pieces.at[i], pieces);
    DeleteKeptOfDone(pieces);
    delete root;
}

}  // namespace nature_tree
