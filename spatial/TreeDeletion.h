// Deleting a whole KD-tree, the subtrees of a large tree on worker threads.
#pragma once

#include <cstddef>

#include "spatial/NatureTreeNode.h"

namespace nature_tree {

// Deletes root and every node, list and leaf below it (never the items), as `delete root` does;
// null is passed over. Returns once everything is deleted; the host's lists are deleted on this
// thread. itemCount, the number of items the tree was built over, decides whether the work is
// worth handing out.
void DeleteTree(NatureTreeNode* root, size_t itemCount);

}  // namespace nature_tree
