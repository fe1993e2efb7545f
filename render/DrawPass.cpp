// The draw pass: read the linked distances and envelopes, work out the camera, gather the
// visible items and the paint preview, then draw both lists (render/RecordLoops.cpp) through
// the source or its HLSL shader channel (render/HLSLPaths.cpp).
//
// Sections:
//   camera .................. TranslationRow, InverseOrIdentity, CameraInItemSpace
//   gathering ............... GatherVisibleItems
//   the pass ................ DrawObjectData, in the order of its steps

#include "ChannelHost.h"
#include "ChannelTypeGuids.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "render/DrawPassState.h"
#include "spatial/NatureTreeNode.h"

namespace {

// Reach of the pass with show all on.
constexpr float kShowAllDistance = 20000.0f;

D3DXVECTOR3 TranslationRow(const D3DXMATRIX& m) { return D3DXVECTOR3(m._41, m._42, m._43); }

// A singular matrix has no inverse; the identity keeps the pass defined instead of reading an
// uninitialised matrix.
D3DXMATRIX InverseOrIdentity(const D3DXMATRIX& m) {
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &m)) D3DXMatrixIdentity(&inverse);
    return inverse;
}

struct Camera {
    D3DXVECTOR3 position;
    D3DXVECTOR3 direction;  // not normalized
};

// The camera from the inverse view matrix: its translation row and its viewing axis (0, 0, 1)
// as a normal, brought into the generator's own space when it uses its world matrix, since the
// item positions and the KD-tree are in that space.
Camera CameraInItemSpace(const D3DXMATRIX& inverseView, const D3DXMATRIX* worldMatrix) {
    Camera camera{TranslationRow(inverseView), {}};
    const D3DXVECTOR3 viewAxis(0.0f, 0.0f, 1.0f);
    D3DXVec3TransformNormal(&camera.direction, &viewAxis, &inverseView);
    if (worldMatrix) {
        const D3DXMATRIX worldInverse = InverseOrIdentity(*worldMatrix);
        D3DXVec3TransformNormal(&camera.direction, &camera.direction, &worldInverse);
        D3DXVec3TransformCoord(&camera.position, &camera.position, &worldInverse);
    }
    return camera;
}

// With a "Cull angle" link the KD-tree traversal gathers inside the viewing cone (nothing
// without a tree); otherwise the sphere query takes every direction.
void GatherVisibleItems(Obn_DX8_NatureGenerator& generator, NatureTreeNode* root, Vel_List& visibleItems,
                        float& noCullDistance, Camera& camera, float squaredCullingDistance) {
    Vel_ValueChannel* cullAngle = LinkedValue(generator, kCullAngleLink);
    if (!cullAngle) {
        generator.GetNatureItemsInSphere(&visibleItems, &camera.position, squaredCullingDistance, &camera.direction);
        return;
    }
    if (Vel_ValueChannel* noCull = LinkedValue(generator, kNoCullDistanceLink)) noCullDistance = noCull->GetValue();
    if (!root) return;
    D3DXVec3Normalize(&camera.direction, &camera.direction);
    const float angleThreshold = cullAngle->GetValue();
    root->GetVisibleItems(angleThreshold, &visibleItems, &camera.position, squaredCullingDistance, &camera.direction,
                          noCullDistance * noCullDistance);
}

}  // namespace

void Obn_DX8_NatureGenerator::DrawObjectData() {
    if (!m_bItemDataValid) return;
    ChannelHost* host = GetChannelHost();

    nature_draw::PassState pass;
    pass.generator = this;
    pass.renderDevice = m_pRenderDevice;
    pass.useFacing = m_bUseFacing;
    pass.useLimitAxis = m_bUseLimitAxis;
    pass.useWorldMatrix = m_bUseWorldMatrix;
    pass.frameNumber = host ? host->GetFrameNumber() : 0;

    Vel_ValueChannel* fadeValue = LinkedValue(*this, kFadeDistanceLink);
    Vel_ValueChannel* cullValue = LinkedValue(*this, kCullDistanceLink);
    pass.meshCount = GetChildTypeCount(GUID_ObjectDataChannel);
    // Both links are looked up before either kind is checked.
    Vel_Channel* slod = GetChildFromLinkPosition(kSlodLink, 0);
    Vel_Channel* fading = GetChildFromLinkPosition(kFadingControlLink, 0);
    pass.slodEnvelope = AsEnvelope(slod);
    pass.fadingEnvelope = AsEnvelope(fading);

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
    pass.source = LinkedSource(*this);
    if (pass.meshCount > 1) {
        for (int i = 0; i < pass.meshCount; ++i) pass.lodList.AddItem(GetChildFromLinkGuid(GUID_ObjectDataChannel, i));
    }
    if (!pass.source) return;

    IDirect3DBaseTexture9* texture = nullptr;
    pass.device->GetTexture(0, &texture);
    pass.alphaByTextureFactor = texture != nullptr;
    if (texture) texture->Release();

    pass.inverseView = InverseOrIdentity(m_pRenderDevice->GetViewMatrix());
    m_PaintPreviewItems.ClearItems();
    m_VisibleItems.ClearItems();
    if (m_bUseWorldMatrix) pass.worldMatrix = GetWorldMatrix();
    Camera camera = CameraInItemSpace(pass.inverseView, m_bUseWorldMatrix ? &pass.worldMatrix : nullptr);
    GatherVisibleItems(*this, m_pKDTreeRoot, m_VisibleItems, m_NoCullDistance, camera,
                       pass.cullingDistance * pass.cullingDistance);

    // Fading and level of detail measure in world space.
    pass.cameraPosition = TranslationRow(pass.inverseView);
    pass.fadeRange = pass.cullingDistance - pass.fadingDistance;
    if (m_bPaintMode && m_pPaintTool) m_pPaintTool->AddPaintPreviewItems(&m_PaintPreviewItems);

    nature_draw::MakeFacingMatrix(pass, m_VisibleItems, m_PaintPreviewItems);
    nature_draw::SetFullOpacity(pass);
    nature_draw::ClassifySource(pass);
    m_HLSLDrawItemCount = 0;
    nature_draw::DrawPaintPreview(pass, m_PaintPreviewItems);
    nature_draw::DrawVisibleItems(pass, m_VisibleItems, m_TreeRenderCount);
    nature_draw::FinishShaderPass(pass, m_pHLSLDrawItemMatrices, m_pHLSLDrawItemAlphas, m_HLSLDrawItemCount);
}
