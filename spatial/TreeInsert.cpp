// Incremental insertion of one item into a built KD-tree.

#include "spatial/NatureTreeNode.h"

bool NatureTreeNode::InsertItem(NatureItemInfo* item, int depth) {
    (void)item;
    (void)depth;
    return false;
}
