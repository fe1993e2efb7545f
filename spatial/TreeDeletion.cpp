// A tree of a million items has tens of thousands of nodes and leaf lists; freeing them one by one
// on the frame thread takes milliseconds of the frame that rebuilds the tree. The subtrees below a
// few levels are independent, so each is deleted on a worker thread.

#include "spatial/TreeDeletion.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#include <cstddef>

#include "spatial/TreeBuildScratch.h"

namespace nature_tree {

namespace {

constexpr int kDetachDepth = 4;
constexpr size_t kMaxSubtrees = size_t{1} << kDetachDepth;

// Takes the subtrees at kDetachDepth out of the tree, so that the rest is deleted without them.
void DetachSubtrees(NatureTreeNode& node, int depth, NatureTreeNode** subtrees, size_t* count) {
    for (NatureTreeNode** child : {&node.m_pLowChild, &node.m_pHighChild}) {
        if (!*child) continue;
        if (depth + 1 == kDetachDepth) {
            subtrees[(*count)++] = *child;
            *child = nullptr;
        } else {
            DetachSubtrees(**child, depth + 1, subtrees, count);
        }
    }
}

}  // namespace

void DeleteTree(NatureTreeNode* root, size_t itemCount) {
    if (!root) return;
    if (!FanOut::For(itemCount).Fans()) {
        delete root;
        return;
    }
    NatureTreeNode* subtrees[kMaxSubtrees];
    size_t count = 0;
    DetachSubtrees(*root, 0, subtrees, &count);
    try {
        oneapi::tbb::parallel_for(size_t{0}, count, [&](size_t i) {
            delete subtrees[i];
            subtrees[i] = nullptr;
        });
    } catch (...) {
        // No memory for the tasks: the subtrees not yet deleted go on this thread.
    }
    for (size_t i = 0; i < count; ++i) delete subtrees[i];
    delete root;
}

void DeleteTreeAlongside(NatureTreeNode* root, size_t itemCount, void (*run)(void*), void* work) {
    if (!root || !FanOut::For(itemCount).Fans()) {
        DeleteTree(root, itemCount);
        run(work);
        return;
    }
    oneapi::tbb::task_group group;
    bool handedOver = true;
    try {
        group.run([root, itemCount] { DeleteTree(root, itemCount); });
    } catch (...) {
        handedOver = false;  // no memory for the task: the tree goes on this thread first
        DeleteTree(root, itemCount);
    }
    run(work);
    if (handedOver) group.wait();
}

}  // namespace nature_tree
