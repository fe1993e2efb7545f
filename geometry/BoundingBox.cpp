// The generator's bounding box: the box of its item positions. The extent of the source mesh and
// the items' turns and scales take no part; the box is the root box of every KD-tree build.

#include "generator/NatureGenerator.h"

void Obn_DX8_NatureGenerator::CalculateBoundingBox() {
    const int count = m_ItemList.GetItemCount();
    // The box starts at the first record, not blindly at entry 0: a null entry is never read,
    // wherever it stands. No items: the box and its valid flag stay as they were.
    int first = 0;
    while (first < count && !m_ItemList.GetItem(first)) ++first;
    if (first == count) return;

    const D3DXMATRIX& start = static_cast<const NatureItemInfo*>(m_ItemList.GetItem(first))->Matrix;
    D3DXVECTOR3 lo(start._41, start._42, start._43);
    D3DXVECTOR3 hi = lo;
    for (int i = first + 1; i < count; ++i) {
        const auto* item = static_cast<const NatureItemInfo*>(m_ItemList.GetItem(i));
        if (!item) continue;
        const D3DXMATRIX& m = item->Matrix;
        if (lo.x > m._41) lo.x = m._41;
        if (lo.y > m._42) lo.y = m._42;
        if (lo.z > m._43) lo.z = m._43;
        if (hi.x < m._41) hi.x = m._41;
        if (hi.y < m._42) hi.y = m._42;
        if (hi.z < m._43) hi.z = m._43;
    }
    m_BoundingBoxMin = lo;
    m_BoundingBoxMax = hi;
    m_bBoundingBoxValid = true;
}
