// The item data's one rule: when the item list changes, the KD-tree, the draw lists and the
// item-data-valid flag follow. The frame cycle, the item store, the loader and the draw pass all
// go through these few operations.

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "generator/NatureGenerator.h"
#include "module/HostExtras.h"
#include "paint/NaturePaintTool.h"
#include "spatial/NatureTreeNode.h"
#include "spatial/TreeMemory.h"

namespace {
// New items are read this many at a time and made into records while the piece is in the cache.
constexpr size_t kPieceItems = 4096;
}  // namespace

bool Obn_DX8_NatureGenerator::ReplaceItems(int count, ItemMatrixReader read, void* context) {
    if (!read || count <= 0) return false;
    const auto n = static_cast<size_t>(count);
    // The new records are made into an array of the plug-in's own, then appended to the host's
    // list in one step on this thread: worker threads never touch the list.
    std::unique_ptr<NatureItemInfo*[]> records(new (std::nothrow) NatureItemInfo*[n]);
    if (!records) return false;
    const bool intoEmpty = m_ItemList.GetItemCount() == 0;
    if (intoEmpty) ExpectItemRecords(n);
    // The fanned-out load appends its records to the empty list itself, as they are made.
    const bool fanned = intoEmpty && LoadFansOut(n);
    if (!(fanned ? MakeRecordsFannedOut(n, read, context, records.get())
                 : MakeRecords(n, read, context, records.get()))) {
        if (intoEmpty) DropEmptyItemPool();  // with what it was told to expect
        return false;
    }
    if (!fanned && !AdoptRecords(records.get(), n)) {
        for (size_t i = 0; i < n; ++i) FreeItemRecord(records[i]);
        return false;
    }
    DropDerivedData();
    return true;
}

bool Obn_DX8_NatureGenerator::MakeRecords(size_t count, ItemMatrixReader read, void* context,
                                          NatureItemInfo** records) {
    std::unique_ptr<D3DXMATRIX[]> piece(new (std::nothrow) D3DXMATRIX[std::min(count, kPieceItems)]);
    if (!piece) return false;
    size_t made = 0;
    auto undo = [&] {
        for (size_t j = 0; j < made; ++j) FreeItemRecord(records[j]);
        return false;
    };
    while (made < count) {
        const size_t m = std::min(kPieceItems, count - made);
        if (!read(context, piece.get(), made, m)) return undo();
        for (size_t i = 0; i < m;) {
            // The records come a slab's unused room at a time.
            size_t got = 0;
            NatureItemInfo* fresh = MakeItemRecords(piece.get() + i, m - i, &got);
            if (!fresh) return undo();
            for (size_t k = 0; k < got; ++k) records[made++] = fresh + k;
            i += got;
        }
    }
    return true;
}

bool Obn_DX8_NatureGenerator::AdoptRecords(NatureItemInfo* const* records, size_t count) {
    const int old = m_ItemList.GetItemCount();
    const int n = static_cast<int>(count);
    if (n > INT_MAX - old) return false;  // the list counts its entries in an int
    // The new entries go in after the old ones, so that a failed append leaves the old items.
    host_extras::ReserveList(m_ItemList, old + n);
    if (!host_extras::AppendItems(m_ItemList, reinterpret_cast<void* const*>(records), n)) return false;
    if (old == 0) return true;
    // Every new record is in: only now do the old ones go, and the new entries move to the front
    // over theirs (no entry is added, so nothing can fail). The tree and the draw lists that point
    // at the old records are dropped by the caller.
    for (int i = 0; i < old; ++i) FreeItemRecord(static_cast<NatureItemInfo*>(m_ItemList.GetItem(i)));
    for (int i = 0; i < n; ++i) m_ItemList.SetItem(records[i], i);
    for (int i = old + n - 1; i >= n; --i) m_ItemList.RemoveItem(i);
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
    return BuildNewTree();
}

bool Obn_DX8_NatureGenerator::BuildNewTree() {
    m_pKDTreeRoot = new (std::nothrow) NatureTreeNode();
    if (!m_pKDTreeRoot) return false;
    // The box flag is clear (ReleaseNatureInfo): the base has the box found again through
    // CalculateBoundingBox, over every item.
    const D3DXVECTOR3 boxMin = GetBoundingBoxMin();
    const D3DXVECTOR3 boxMax = GetBoundingBoxMax();
    // A tree that memory ran out for would miss items: none at all, and the next frame retries.
    const bool built = m_pKDTreeRoot->Build(&m_ItemList, boxMin, boxMax, 0);
    // A generator that builds once (a command that loads, builds and draws) has no use for memory
    // kept for a next build; one that rebuilds (painting, editing) keeps it from then on, since
    // having it faulted in and cleared again made each warm rebuild several times slower.
    if (!m_bTreeBuiltBefore) {
        m_bTreeBuiltBefore = true;
        nature_tree::ReleaseKeptMemory();
    }
    if (built) return true;
    ReleaseNatureInfo();
    return false;
}

NaturePaintTool* Obn_DX8_NatureGenerator::MakePaintTool() {
    if (!m_pPaintTool) {
        m_pPaintTool = new (std::nothrow) NaturePaintTool();
        if (m_pPaintTool) m_pPaintTool->InitPaint(this, m_pRenderDevice);
    }
    return m_pPaintTool;
}
