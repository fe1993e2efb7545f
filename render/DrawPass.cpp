// The draw pass: read the linked distances and envelopes, work out the camera, gather the
// visible items and the paint preview, then draw both lists (render/RecordLoops.cpp) through
// the source or its HLSL shader channel (render/HLSLPaths.cpp).
//
// Sections:
//   linked channels ......... LinkedValue, LinkedEnvelope
//   camera .................. TranslationRow, InverseOrIdentity
//   gathering ............... GatherVisibleItems (member part of DrawObjectData)
//   the pass ................ DrawObjectData, in the order of its steps

#include "ChannelHost.h"
#include "ChannelTypeGuids.h"
#include "Vel_ValueChannel.h"
#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"
#include "render/DrawPassState.h"
#include "spatial/NatureTreeNode.h"

namespace {

constexpr int kSourceLink = 0;
constexpr int kFadeDistanceLink = 2;
constexpr int kCullDistanceLink = 3;
constexpr int kSlodLink = 4;
constexpr int kFadingControlLink = 5;
constexpr int kCullAngleLink = 6;
constexpr int kNoCullDistanceLink = 7;
// Reach of the pass with show all on.
constexpr float kShowAllDistance = 20000.0f;

// The host accepts only value channels at the distance and angle links.
Vel_ValueChannel* LinkedValue(Vel_Channel& generator, int link) {
    return static_cast<Vel_ValueChannel*>(generator.GetChildFromLinkPosition(link, 0));
}

// Envelope links accept any channel, so the kind is checked before the channel is used.
Vel_EnvelopeChannel* AsEnvelope(Vel_Channel* channel) {
    if (!channel || channel->GetChannelType().TypeGuid != GUID_EnvelopeChannel) return nullptr;
    return static_cast<Vel_EnvelopeChannel*>(channel);
}

D3DXVECTOR3 TranslationRow(const D3DXMATRIX& m) { return D3DXVECTOR3(m._41, m._42, m._43); }

// A singular matrix has no inverse; the identity keeps the pass defined instead of reading an
// uninitialised matrix.
D3DXMATRIX InverseOrIdentity(const D3DXMATRIX& m) {
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &m)) D3DXMatrixIdentity(&inverse);
    return inverse;
}

}  // namespace

void Obn_DX8_NatureGenerator::DrawObjectData() {
    if (!m_bItemDataValid) return;
    ChannelHost* host = GetChannelHost();

    NatureDraw::PassState pass;
    pass.generator = this;
    pass.renderDevice = m_pRenderDevice;
    pass.useFacing = m_bUseFacing;
    pass.useLimitAxis = m_bUseLimitAxis;
    pass.useWorldMatrix = m_bUseWorldMatrix;
    pass.frameNumber = host ? host->GetFrameNumber() : 0;

    Vel_ValueChannel* fadeValue = LinkedValue(*this, kFadeDistanceLink);
    Vel_ValueChannel* cullValue = LinkedValue(*this, kCullDistanceLink);
    pass.meshCount = GetChildTypeCount(GUID_ObjectDataChannel);
    Vel_Channel* slodLink = GetChildFromLinkPosition(kSlodLink, 0);
    Vel_Channel* fadingLink = GetChildFromLinkPosition(kFadingControlLink, 0);
    pass.slodEnvelope = AsEnvelope(slodLink);
    pass.fadingEnvelope = AsEnvelope(fadingLink);

    // Linked values win and stay in the fields, so the fields save what the links hold.
    if (fadeValue) m_FadingDistance = fadeValue->GetValue();
    if (cullValue) m_CullingDistance = cullValue->GetValue();
    pass.cullingDistance = m_bShowAll ? kShowAllDistance : m_CullingDistance;
    pass.fadingDistance = m_bShowAll ? kShowAllDistance : m_FadingDistance;

    // Without a host there is no frame number, and without a device nothing can be drawn.
    if (!host || !m_pRenderDevice) return;
    pass.device = m_pRenderDevice->GetDevice();
    if (!pass.device) return;
    pass.device->GetMaterial(&pass.savedMaterial);
    // The first channel at the source link itself: GetChild(0) numbers the children across all
    // links, so with link 0 empty it would name a value or envelope channel.
    pass.source = static_cast<Obn_DX8_ObjectDataChannel*>(GetChildFromLinkPosition(kSourceLink, 0));
    if (pass.meshCount > 1) {
        for (int i = 0; i < pass.meshCount; ++i) pass.lodList.AddItem(GetChildFromLinkGuid(GUID_ObjectDataChannel, i));
    }
    if (!pass.source) return;

    IDirect3DBaseTexture9* texture = nullptr;
    pass.device->GetTexture(0, &texture);
    pass.alphaByTextureFactor = texture != nullptr;
    if (texture) texture->Release();

    pass.inverseView = InverseOrIdentity(m_pRenderDevice->GetViewMatrix());
    D3DXVECTOR3 cameraPosition = TranslationRow(pass.inverseView);
    const D3DXVECTOR3 viewAxis(0.0f, 0.0f, 1.0f);
    D3DXVECTOR3 cameraDirection;
    D3DXVec3TransformNormal(&cameraDirection, &viewAxis, &pass.inverseView);

    m_PaintPreviewItems.ClearItems();
    m_VisibleItems.ClearItems();

    // The items and the KD-tree are in the generator's own space.
    if (m_bUseWorldMatrix) {
        const D3DXMATRIX worldInverse = InverseOrIdentity(GetWorldMatrix());
        D3DXVec3TransformNormal(&cameraDirection, &cameraDirection, &worldInverse);
        D3DXVec3TransformCoord(&cameraPosition, &cameraPosition, &worldInverse);
    }

    const float squaredCullingDistance = pass.cullingDistance * pass.cullingDistance;
    if (Vel_ValueChannel* cullAngle = LinkedValue(*this, kCullAngleLink)) {
        if (Vel_ValueChannel* noCull = LinkedValue(*this, kNoCullDistanceLink)) m_NoCullDistance = noCull->GetValue();
        if (m_pKDTreeRoot) {
            D3DXVec3Normalize(&cameraDirection, &cameraDirection);
            const float angleThreshold = cullAngle->GetValue();
            m_pKDTreeRoot->GetVisibleItems(angleThreshold, &m_VisibleItems, &cameraPosition, squaredCullingDistance,
                                           &cameraDirection, m_NoCullDistance * m_NoCullDistance);
        }
    } else {
        GetNatureItemsInSphere(&m_VisibleItems, &cameraPosition, squaredCullingDistance, &cameraDirection);
    }

    // Fading and level of detail measure in world space.
    pass.cameraPosition = TranslationRow(pass.inverseView);
    pass.fadeRange = pass.cullingDistance - pass.fadingDistance;
    if (m_bPaintMode && m_pPaintTool) m_pPaintTool->AddPaintPreviewItems(&m_PaintPreviewItems);

    NatureDraw::MakeFacingMatrix(pass, m_VisibleItems, m_PaintPreviewItems);
    NatureDraw::SetFullOpacity(pass);
    NatureDraw::ClassifySource(pass);
    m_HLSLDrawItemCount = 0;
    NatureDraw::DrawPaintPreview(pass, m_PaintPreviewItems);
    NatureDraw::DrawVisibleItems(pass, m_VisibleItems, m_TreeRenderCount);
    NatureDraw::FinishShaderPass(pass, m_pHLSLDrawItemMatrices, m_pHLSLDrawItemAlphas, m_HLSLDrawItemCount);
}
