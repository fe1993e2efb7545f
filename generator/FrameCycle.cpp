// The per-frame cycle: keep the item data (KD-tree and bounding box) in step with the items and
// the source mesh, run the paint tool in paint mode, draw.

#include <new>

#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "spatial/NatureTreeNode.h"
#include "spatial/TreeDeletion.h"

namespace {
D3DXMATRIX IdentityMatrix() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}
}  // namespace

bool Obn_DX8_NatureGenerator::GetIfReCreateData() {
    if (!m_bItemDataValid) return true;
    Vel_Channel* source = LinkedSource(*this);
    if (!source) return false;
    return source->GetTimeStamp() != m_SourceTimeStamp;
}

void Obn_DX8_NatureGenerator::CreateObjectData() {
    Vel_Channel* source = LinkedSource(*this);
    if (!source) return;
    m_SourceTimeStamp = source->GetTimeStamp();
    ReleaseNatureInfo();
    SetTimeStamp();
    // Without a tree the data stays invalid, so the next frame tries again.
    if (BuildNewTree()) m_bItemDataValid = true;
}

void Obn_DX8_NatureGenerator::ReleaseNatureInfo() {
    nature_tree::DeleteTree(m_pKDTreeRoot, static_cast<size_t>(m_ItemList.GetItemCount()));
    m_bBoundingBoxValid = false;
    m_pKDTreeRoot = nullptr;
}

void Obn_DX8_NatureGenerator::Release() {
    FreeAllItems();
    DropDerivedData();
}

void Obn_DX8_NatureGenerator::InvalidateDeviceObjects() { m_bItemDataValid = false; }

void Obn_DX8_NatureGenerator::UpdateData() {
    if (GetIfReCreateData()) CreateObjectData();
}

void Obn_DX8_NatureGenerator::CallChannel() {
    if (GetIfReCreateData()) CreateObjectData();

    if (m_bPaintMode) {
        if (NaturePaintTool* tool = MakePaintTool()) {
            tool->SetWorldMatrix(m_bUseWorldMatrix ? GetWorldMatrix() : IdentityMatrix());
            tool->CallPaint();
        }
    }

    if (m_bItemDataValid) DrawObjectData();
}

void Obn_DX8_NatureGenerator::SetWorldMatrix(D3DXMATRIX matrix) {
    Obn_DX8_ObjectDataChannel::SetWorldMatrix(matrix);
    if (Obn_DX8_ObjectDataChannel* source = LinkedSource(*this)) source->SetWorldMatrix(m_WorldMatrix);
}
