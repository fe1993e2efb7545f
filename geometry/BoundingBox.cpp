// The generator's bounding box: the box of its item positions. The extent of the source mesh and
// the items' turns and scales take no part; the box is the root box of every KD-tree build.

#include "generator/NatureGenerator.h"
#include "spatial/ItemBounds.h"

void Obn_DX8_NatureGenerator::CalculateBoundingBox() {
    // No items: the box and its valid flag stay as they were.
    D3DXVECTOR3 lo, hi;
    if (!nature_tree::ItemPositionBounds(m_ItemList, &lo, &hi)) return;
    m_BoundingBoxMin = lo;
    m_BoundingBoxMax = hi;
    m_bBoundingBoxValid = true;
}
