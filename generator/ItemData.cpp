// The item data's one rule: when the item list changes, the KD-tree, the draw lists and the
// item-data-valid flag follow. The frame cycle, the item store, the loader and the draw pass all
// go through these few operations.

#include <memory>
#include <new>

#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"
#include "spatial/NatureTreeNode.h"

bool Obn_DX8_NatureGenerator::ReplaceItems(const D3DXMATRIX* matrices, int count) {
    if (!matrices || count <= 0) return false;
    const auto n = static_cast<size_t>(count);
    std::unique_ptr<NatureItemInfo*[]> records(new (std::nothrow) NatureItemInfo*[n]);
    // The list's storage is made ready first, so that nothing can fail once the old items go.
    if (!records || !m_ItemList.Reserve(count)) return false;
    for (size_t i = 0; i < n; ++i) {
        records[i] = MakeItemRecord(matrices[i]);
        if (!records[i]) {
            for (size_t j = 0; j < i; ++j) FreeItemRecord(records[j]);
            return false;
        }
    }

    // Every new record is made: only now do the old ones go, and with them the tree and the draw
    // lists that point at them.
    for (int i = 0; i < m_ItemList.GetItemCount(); ++i) {
        FreeItemRecord(static_cast<NatureItemInfo*>(m_ItemList.GetItem(i)));
    }
    m_ItemList.ClearItems();
    DropDerivedData();
    for (size_t i = 0; i < n; ++i) m_ItemList.SetItem(records[i], static_cast<int>(i));
    return true;
}

void Obn_DX8_NatureGenerator::FreeAllItems() {
    for (int i = 0; i < m_ItemList.GetItemCount(); ++i) {
        FreeItemRecord(static_cast<NatureItemInfo*>(m_ItemList.GetItem(i)));
    }
    m_ItemList.ReleaseItems();
}

void Obn_DX8_NatureGenerator::DropDerivedData() {
    ReleaseNatureInfo();
    // The draw lists are refilled before they are read; emptied here so that none names a record
    // that is about to be freed.
    m_VisibleItems.ClearItems();
    m_PaintPreviewItems.ClearItems();
    m_bItemDataValid = false;
}

bool Obn_DX8_NatureGenerator::RebuildTree() {
    ReleaseNatureInfo();
    m_pKDTreeRoot = new (std::nothrow) NatureTreeNode();
    if (!m_pKDTreeRoot) return false;
    const D3DXVECTOR3 boxMin = GetBoundingBoxMin();
    const D3DXVECTOR3 boxMax = GetBoundingBoxMax();
    // A tree that memory ran out for would miss items: none at all, and the next frame retries.
    if (!m_pKDTreeRoot->Build(&m_ItemList, boxMin, boxMax, 0)) {
        ReleaseNatureInfo();
        return false;
    }
    return true;
}

NaturePaintTool* Obn_DX8_NatureGenerator::MakePaintTool() {
    if (!m_pPaintTool) {
        m_pPaintTool = new (std::nothrow) NaturePaintTool();
        if (m_pPaintTool) m_pPaintTool->InitPaint(this, m_pRenderDevice);
    }
    return m_pPaintTool;
}
