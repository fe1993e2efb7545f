// The item store: the generator's list of nature item records, in the order of addition.

#include <cmath>
#include <new>

#include "generator/NatureGenerator.h"
#include "spatial/NatureTreeNode.h"

namespace {
// Row lengths, each sum formed in this order so stored scales match bit for bit.
void ComputeScales(NatureItemInfo& r) {
    const D3DXMATRIX& m = r.Matrix;
    r.ScaleX = sqrtf((m._12 * m._12 + m._11 * m._11) + m._13 * m._13);
    r.ScaleY = sqrtf((m._22 * m._22 + m._21 * m._21) + m._23 * m._23);
    r.ScaleZ = sqrtf((m._32 * m._32 + m._31 * m._31) + m._33 * m._33);
}
}  // namespace

NatureItemInfo* Obn_DX8_NatureGenerator::AllocateItemRecord() { return new (std::nothrow) NatureItemInfo; }

void Obn_DX8_NatureGenerator::FreeItemRecord(NatureItemInfo* record) { delete record; }

int Obn_DX8_NatureGenerator::GetNatureItemCount() { return m_ItemList.GetItemCount(); }

NatureItemInfo* Obn_DX8_NatureGenerator::GetNatureItem(int index) {
    return static_cast<NatureItemInfo*>(m_ItemList.GetItem(index));
}

void Obn_DX8_NatureGenerator::AddNatureItem(NatureItemInfo* info, bool insert) {
    if (!info) return;
    NatureItemInfo* record = AllocateItemRecord();
    if (!record) return;
    record->FrameStamp = 0;
    const D3DXMATRIX matrix = info->Matrix;
    record->Matrix = matrix;
    ComputeScales(*record);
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

    // The position lies outside the tree's boxes: rebuild around the grown bounding box.
    ReleaseNatureInfo();
    m_pKDTreeRoot = new (std::nothrow) NatureTreeNode();
    if (!m_pKDTreeRoot) return;
    const D3DXVECTOR3 boxMin = GetBoundingBoxMin();
    const D3DXVECTOR3 boxMax = GetBoundingBoxMax();
    m_pKDTreeRoot->Build(&m_ItemList, boxMin, boxMax, 0);
}

void Obn_DX8_NatureGenerator::RemoveNatureItem(int index) {
    NatureItemInfo* record = GetNatureItem(index);
    if (!record) return;
    m_ItemList.RemoveItem(index);
    // The tree's leaves point at the record: delete the tree with it so that no query or
    // insertion reaches freed memory. The next frame rebuilds it.
    ReleaseNatureInfo();
    m_VisibleItems.ClearItems();
    FreeItemRecord(record);
    m_bItemDataValid = false;
}
