// Deleting a whole KD-tree, the subtrees of a large tree on worker threads.
#pragma once

#include <cstddef>

#include "spatial/NatureTreeNode.h"

namespace nature_tree {

// Deletes root and every node, list and leaf below it (never the items), as `delete root` does;
// null is passed over. Returns once everything is deleted. itemCount, the number of items the
// tree was built over, decides whether the work is worth handing out.
void DeleteTree(NatureTreeNode* root, size_t itemCount);

// Deletes root's tree as DeleteTree does while this thread runs work: a large tree goes on worker
// threads beside it (the new tree's build, say), a small one first. Returns once both are done.
template <class Work>
void DeleteTreeAlongside(NatureTreeNode* root, size_t itemCount, Work&& work) {
    DeleteTreeAlongside(
        root, itemCount, [](void* w) { (*static_cast<Work*>(w))(); }, &work);
}
void DeleteTreeAlongside(NatureTreeNode* root, size_t itemCount, void (*run)(void*), void* work);

}  // namespace nature_tree
