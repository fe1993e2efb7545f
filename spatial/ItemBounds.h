// The box of a list of items' positions, which roots every KD-tree build.
#pragma once

#include "Vel_List.h"
#include "d3dx9math.h"

class NatureTreeNode;

namespace nature_tree {

// The smallest box around the positions of the list's NatureItemInfo entries: from the first
// non-null entry on, with strict comparisons per axis (a coordinate that is not a number is
// passed over unless the first item has it); null entries are never read. False, with the box
// untouched, when the list holds no item. A large list is copied on this thread and the copy read
// over chunks on worker threads (joined before it returns), with the same result.
bool ItemPositionBounds(const Vel_List& items, D3DXVECTOR3* lo, D3DXVECTOR3* hi);

}  // namespace nature_tree
