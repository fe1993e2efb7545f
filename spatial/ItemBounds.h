// The box of a list of items' positions, which roots every KD-tree build.
#pragma once

#include "Vel_List.h"
#include "d3dx9math.h"

class NatureTreeNode;

namespace nature_tree {

// The smallest box around the positions of the list's NatureItemInfo entries: from the first
// non-null entry on, with strict comparisons per axis (a coordinate that is not a number is
// passed over unless the first item has it); null entries are never read. False, with the box
// untouched, when the list holds no item. A large list is read over chunks on worker threads
// (joined before it returns) with the same result.
bool ItemPositionBounds(const Vel_List& items, D3DXVECTOR3* lo, D3DXVECTOR3* hi);

// Builds the tree of a newly constructed root over the list's items within their box, as
// root.Build(&items, box min, box max, 0) does with the box of ItemPositionBounds, that box read in
// the pass that takes the items' positions for the build. False, with nothing done, when the list
// holds no item; otherwise *boxMin and *boxMax are the box and *complete is what Build returns.
bool BuildTreeOverItems(NatureTreeNode& root, Vel_List& items, D3DXVECTOR3* boxMin, D3DXVECTOR3* boxMax,
                        bool* complete);

}  // namespace nature_tree
