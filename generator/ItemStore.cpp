// The item store: the generator's list of nature item records, in the order of addition.

#include <new>

#include "generator/ItemPool.h"
#include "generator/ItemScales.h"
#include "generator/NatureGenerator.h"
#include "spatial/NatureTreeNode.h"

NatureItemInfo* Obn_DX8_NatureGenerator::AllocateItemRecords(size_t wanted, size_t* got, SlabPagesToMake* pages) {
    if (!m_pItemPool) m_pItemPool = new (std::nothrow) NatureItemPool();
    if (!m_pItemPool) return nullptr;
    NatureItemInfo* records = wanted == 1 ? m_pItemPool->Allocate() : m_pItemPool->AllocateRun(wanted, got, pages);
    if (wanted == 1) *got = 1;
    if (!records) DropEmptyItemPool();
    return records;
}

void Obn_DX8_NatureGenerator::ExpectItemRecords(size_t count) {
    if (!m_pItemPool) m_pItemPool = new (std::nothrow) NatureItemPool();
    if (m_pItemPool) m_pItemPool->ExpectRecords(count);
}

void Obn_DX8_NatureGenerator::DropEmptyItemPool() {
    if (m_pItemPool && m_pItemPool->LiveRecords() == 0) {
        delete m_pItemPool;
        m_pItemPool = nullptr;
    }
}

NatureItemInfo* Obn_DX8_NatureGenerator::AllocateItemRecord() {
    size_t got = 0;
    return AllocateItemRecords(1, &got);
}

void Obn_DX8_NatureGenerator::FreeItemRecord(NatureItemInfo* record) {
    if (!record || !m_pItemPool) return;
    m_pItemPool->Free(record);
    DropEmptyItemPool();
}

NatureItemInfo* Obn_DX8_NatureGenerator::MakeItemRecord(D3DXMATRIX matrix) {
    NatureItemInfo* record = AllocateItemRecord();
    if (!record) return nullptr;
    record->Matrix = matrix;
    record->FrameStamp = 0;
    ComputeItemScales(*record);
    return record;
}

NatureItemInfo* Obn_DX8_NatureGenerator::MakeItemRecords(const D3DXMATRIX* matrices, size_t count, size_t* made) {
    NatureItemInfo* records = AllocateItemRecords(count, made);
    if (!records) return nullptr;
    FillItemRecords(records, matrices, *made);
    return records;
}

int Obn_DX8_NatureGenerator::GetNatureItemCount() { return m_ItemList.GetItemCount(); }

NatureItemInfo* Obn_DX8_NatureGenerator::GetNatureItem(int index) {
    return static_cast<NatureItemInfo*>(m_ItemList.GetItem(index));
}

void Obn_DX8_NatureGenerator::AddNatureItem(NatureItemInfo* info, bool insert) {
    if (!info) return;
    NatureItemInfo* record = MakeItemRecord(info->Matrix);
    if (!record) return;
    if (m_ItemList.AddItem(record) < 0) {
        FreeItemRecord(record);
        return;
    }

    if (!insert) {
        m_bItemDataValid = false;
        return;
    }
    if (!m_pKDTreeRoot) return;
    if (m_pKDTreeRoot->InsertItem(record, 0)) return;

    // The position lies outside the tree's boxes: rebuild around the grown bounding box. With
    // the data valid and no tree, no item would be drawn until something else invalidated the
    // data: the next frame retries the rebuild instead.
    if (!RebuildTree()) m_bItemDataValid = false;
}

void Obn_DX8_NatureGenerator::RemoveNatureItem(int index) {
    NatureItemInfo* record = GetNatureItem(index);
    if (!record) return;
    m_ItemList.RemoveItem(index);
    // The tree's leaves point at the record: delete the tree with it so that no query or
    // insertion reaches freed memory. The next frame rebuilds it.
    DropDerivedData();
    FreeItemRecord(record);
}
