// The item data's one rule: when the item list changes, the KD-tree, the draw lists and the
// item-data-valid flag follow. The frame cycle, the item store, the loader and the draw pass all
// go through these few operations.

#include <algorithm>
#include <memory>
#include <new>

#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"
#include "spatial/ItemBounds.h"
#include "spatial/NatureTreeNode.h"
#include "spatial/TreeDeletion.h"

namespace {
// New items are read this many at a time and made into records while the piece is in the cache.
constexpr size_t kPieceItems = 4096;
}  // namespace

bool Obn_DX8_NatureGenerator::ReplaceItems(int count, ItemMatrixReader read, void* context) {
    if (!read || count <= 0) return false;
    const auto n = static_cast<size_t>(count);
    std::unique_ptr<D3DXMATRIX[]> piece(new (std::nothrow) D3DXMATRIX[std::min(n, kPieceItems)]);
    // The new records go straight into an empty list; beside old items they wait in an array.
    const bool intoList = m_ItemList.GetItemCount() == 0;
    std::unique_ptr<NatureItemInfo*[]> records(intoList ? nullptr : new (std::nothrow) NatureItemInfo*[n]);
    // The list's storage is made ready first, so that nothing can fail once the old items go.
    if (!piece || (!intoList && !records) || !m_ItemList.Reserve(count)) return false;
    if (intoList) {
        ExpectItemRecords(n);
        if (LoadFansOut(n)) {
            if (!FillEmptyListFannedOut(n, read, context)) return false;
            DropDerivedData();
            return true;
        }
    }
    size_t made = 0;
    auto undo = [&] {
        for (size_t j = 0; j < made; ++j) {
            FreeItemRecord(intoList ? static_cast<NatureItemInfo*>(m_ItemList.GetItem(static_cast<int>(j)))
                                    : records[j]);
        }
        if (intoList) {
            m_ItemList.ClearItems();
            DropEmptyItemPool();  // with what it was told to expect
        }
        return false;
    };
    while (made < n) {
        const size_t m = std::min(kPieceItems, n - made);
        if (!read(context, piece.get(), made, m)) return undo();
        for (size_t i = 0; i < m;) {
            // The records come a slab's unused room at a time.
            size_t got = 0;
            NatureItemInfo* fresh = MakeItemRecords(piece.get() + i, m - i, &got);
            if (!fresh) return undo();
            for (size_t k = 0; k < got; ++k, ++made) {
                if (intoList) {
                    m_ItemList.AddItem(fresh + k);
                } else {
                    records[made] = fresh + k;
                }
            }
            i += got;
        }
    }
    if (!intoList) {
        // Every new record is made: only now do the old ones go, and with them the tree and the
        // draw lists that point at them.
        for (int i = 0; i < m_ItemList.GetItemCount(); ++i) {
            FreeItemRecord(static_cast<NatureItemInfo*>(m_ItemList.GetItem(i)));
        }
        m_ItemList.ClearItems();
        for (size_t i = 0; i < n; ++i) m_ItemList.SetItem(records[i], static_cast<int>(i));
    }
    DropDerivedData();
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
    // The old tree is taken out first and deleted on worker threads while the new one is built.
    NatureTreeNode* old = m_pKDTreeRoot;
    m_pKDTreeRoot = nullptr;
    ReleaseNatureInfo();
    bool built = false;
    nature_tree::DeleteTreeAlongside(old, static_cast<size_t>(m_ItemList.GetItemCount()), [&] {
        m_pKDTreeRoot = new (std::nothrow) NatureTreeNode();
        if (!m_pKDTreeRoot) return;
        // The bounding box is read in the build's own pass over the records, the same box that
        // CalculateBoundingBox finds.
        D3DXVECTOR3 boxMin, boxMax;
        if (nature_tree::BuildTreeOverItems(*m_pKDTreeRoot, m_ItemList, &boxMin, &boxMax, &built)) {
            m_BoundingBoxMin = boxMin;
            m_BoundingBoxMax = boxMax;
            m_bBoundingBoxValid = true;
            return;
        }
        // No items: the box stays as it was, and the root takes it.
        boxMin = GetBoundingBoxMin();
        boxMax = GetBoundingBoxMax();
        built = m_pKDTreeRoot->Build(&m_ItemList, boxMin, boxMax, 0);
    });
    // A tree that memory ran out for would miss items: none at all, and the next frame retries.
    if (!built) ReleaseNatureInfo();
    return built;
}

NaturePaintTool* Obn_DX8_NatureGenerator::MakePaintTool() {
    if (!m_pPaintTool) {
        m_pPaintTool = new (std::nothrow) NaturePaintTool();
        if (m_pPaintTool) m_pPaintTool->InitPaint(this, m_pRenderDevice);
    }
    return m_pPaintTool;
}
