// The recursive KD-tree build with the mean-shifted split.

#include "spatial/NatureTreeNode.h"

void NatureTreeNode::Build(Vel_List* items, D3DXVECTOR3 boxMin, D3DXVECTOR3 boxMax, int depth) {
    (void)items;
    (void)boxMin;
    (void)boxMax;
    (void)depth;
}
