// The per-frame cycle: keep the item data (KD-tree and bounding box) in step with the items and
// the source mesh, run the paint tool in paint mode, draw.

#include <new>

#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"
#include "spatial/NatureTreeNode.h"

namespace {
constexpr int kSourceLink = 0;

// The source mesh: the first channel at the source link (child 0).
Obn_DX8_ObjectDataChannel* SourceMesh(Vel_Channel& generator) {
    // The host accepts only object-data channels at the source link.
    return static_cast<Obn_DX8_ObjectDataChannel*>(generator.GetChildFromLinkPosition(kSourceLink, 0));
}

D3DXMATRIX IdentityMatrix() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}
}  // namespace

bool Obn_DX8_NatureGenerator::GetIfReCreateData() {
    if (!m_bItemDataValid) return true;
    Vel_Channel* source = SourceMesh(*this);
    if (!source) return false;
    return source->GetTimeStamp() != m_SourceTimeStamp;
}

void Obn_DX8_NatureGenerator::CreateObjectData() {
    Vel_Channel* source = SourceMesh(*this);
    if (!source) return;
    m_SourceTimeStamp = source->GetTimeStamp();
    ReleaseNatureInfo();
    SetTimeStamp();
    m_pKDTreeRoot = new (std::nothrow) NatureTreeNode();
    // Without a tree the data stays invalid, so the next frame tries again.
    if (!m_pKDTreeRoot) return;
    m_bItemDataValid = true;
    const D3DXVECTOR3 boxMin = GetBoundingBoxMin();
    const D3DXVECTOR3 boxMax = GetBoundingBoxMax();
    m_pKDTreeRoot->Build(&m_ItemList, boxMin, boxMax, 0);
}

void Obn_DX8_NatureGenerator::ReleaseNatureInfo() {
    delete m_pKDTreeRoot;
    m_bBoundingBoxValid = false;
    m_pKDTreeRoot = nullptr;
}

void Obn_DX8_NatureGenerator::Release() {
    for (int i = 0; i < m_ItemList.GetItemCount(); ++i) {
        FreeItemRecord(static_cast<NatureItemInfo*>(m_ItemList.GetItem(i)));
    }
    m_ItemList.ReleaseItems();
    // The draw lists may still name deleted records; they are refilled before being read.
    m_VisibleItems.ClearItems();
    m_PaintPreviewItems.ClearItems();
    ReleaseNatureInfo();
    m_bItemDataValid = false;
}

void Obn_DX8_NatureGenerator::InvalidateDeviceObjects() { m_bItemDataValid = false; }

void Obn_DX8_NatureGenerator::UpdateData() {
    if (GetIfReCreateData()) CreateObjectData();
}

void Obn_DX8_NatureGenerator::CallChannel() {
    if (GetIfReCreateData()) CreateObjectData();

    if (m_bPaintMode) {
        if (!m_pPaintTool) {
            m_pPaintTool = new (std::nothrow) NaturePaintTool();
            if (m_pPaintTool) m_pPaintTool->InitPaint(this, m_pRenderDevice);
        }
        if (m_pPaintTool) {
            m_pPaintTool->SetWorldMatrix(m_bUseWorldMatrix ? GetWorldMatrix() : IdentityMatrix());
            m_pPaintTool->CallPaint();
        }
    }

    if (m_bItemDataValid) DrawObjectData();
}

void Obn_DX8_NatureGenerator::SetWorldMatrix(D3DXMATRIX matrix) {
    Obn_DX8_ObjectDataChannel::SetWorldMatrix(matrix);
    if (Obn_DX8_ObjectDataChannel* source = SourceMesh(*this)) source->SetWorldMatrix(m_WorldMatrix);
}
