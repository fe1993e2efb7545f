// The brush outline: a circle draped over the target, drawn as depth-off and depth-on lines.

#include <cmath>
#include <cstdint>

#include "Vel_CollisionObject.h"
#include "Vel_PaintGateChannel.h"
#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"
#include "paint/OutlineDrawing.h"
#include "paint/TargetPick.h"

namespace {
// A closed circle takes 51 rays, because the last one repeats the first direction.
constexpr int kCircleSegments = 50;
// The downward rays start this far above the centre and reach twice as far down.
constexpr float kDrapeHeight = 1000.0f;
// IntersectRay adds this to the start, so a ray spans from 1000 above the centre's height to 1000
// below it; with the centre at y = 200 it runs from 1200 to -800, and ground outside that range
// counts as a miss.
const D3DXVECTOR3 kDrapeRay(0.0f, -2000.0f, 0.0f);
}  // namespace

// Value-initialisation leaves the other colours and the power at zero, so under fixed-function
// lighting the line colour comes from the emissive term and does not vary with the lights.
D3DMATERIAL9 OutlineMaterial() {
    D3DMATERIAL9 material{};
    material.Emissive = D3DCOLORVALUE{0.6f, 0.5f, 0.2f, 0.0f};
    return material;
}

// Saves each state before changing it, and must be paired with EndOutlineDrawing using the same
// record. The depth switch is only saved here; DrawLineSegment is what changes it.
void BeginOutlineDrawing(RenderDevice* renderDevice, SavedOutlineStates* saved) {
    IDirect3DDevice9* device = renderDevice->GetDevice();
    device->GetRenderState(D3DRS_ZENABLE, &saved->zEnable);

    device->GetMaterial(&saved->material);
    const D3DMATERIAL9 material = OutlineMaterial();
    device->SetMaterial(&material);

    device->GetTextureStageState(0, D3DTSS_COLOROP, &saved->colorOp);
    renderDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);

    device->GetRenderState(D3DRS_SRCBLEND, &saved->srcBlend);
    device->GetRenderState(D3DRS_DESTBLEND, &saved->destBlend);
    device->GetRenderState(D3DRS_ALPHATESTENABLE, &saved->alphaTestEnable);
    // Additive lines; whether blending is on at all stays the caller's.
    renderDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    renderDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    renderDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);

    // Hit points from IntersectRay are already in world space, so a leftover world matrix would
    // transform the lines a second time.
    saved->world = renderDevice->GetCurrentWorldMatrix();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    device->SetTransform(D3DTS_WORLD, &identity);
}

void EndOutlineDrawing(RenderDevice* renderDevice, const SavedOutlineStates& saved) {
    IDirect3DDevice9* device = renderDevice->GetDevice();
    renderDevice->SetRenderState(D3DRS_ZENABLE, saved.zEnable);
    device->SetMaterial(&saved.material);
    renderDevice->SetTextureStageState(0, D3DTSS_COLOROP, saved.colorOp);
    device->SetTransform(D3DTS_WORLD, &saved.world);
    renderDevice->SetRenderState(D3DRS_SRCBLEND, saved.srcBlend);
    renderDevice->SetRenderState(D3DRS_DESTBLEND, saved.destBlend);
    renderDevice->SetRenderState(D3DRS_ALPHATESTENABLE, saved.alphaTestEnable);
}

// Expects the states set by BeginOutlineDrawing and end points in world space. It leaves depth
// testing on, which EndOutlineDrawing undoes.
void DrawLineSegment(RenderDevice* renderDevice, const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    IDirect3DDevice9* device = renderDevice->GetDevice();
    const float vertices[6] = {a.x, a.y, a.z, b.x, b.y, b.z};
    const uint16_t indices[2] = {0, 1};
    constexpr UINT kStride = 3 * sizeof(float);
    device->SetFVF(D3DFVF_XYZ);
    // Once through everything, so the line shows behind hills, then depth-tested on top.
    renderDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->DrawIndexedPrimitiveUP(D3DPT_LINELIST, 0, 2, 1, indices, D3DFMT_INDEX16, vertices, kStride);
    renderDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // With blending enabled, a visible stretch receives its colour twice and looks brighter than a
    // hidden one, which gets only the first pass.
    device->DrawIndexedPrimitiveUP(D3DPT_LINELIST, 0, 2, 1, indices, D3DFMT_INDEX16, vertices, kStride);
}

void DrawDrapedCircle(RenderDevice* renderDevice, Vel_CollisionObject* target, const D3DXVECTOR3& centre,
                      float radius) {
    if (!target) return;
    D3DXVECTOR3 previous = centre;
    bool havePrevious = false;
    for (int i = 0; i <= kCircleSegments; ++i) {
        const float angle = static_cast<float>(i) / static_cast<float>(kCircleSegments) * kPaintPi * 2.0f;
        const D3DXVECTOR3 start(centre.x + cosf(angle) * radius, centre.y + kDrapeHeight,
                                centre.z + sinf(angle) * radius);
        D3DXVECTOR3 hit, normal;
        // A miss is reported as an exact value, so comparing floats with == works here; hit is not
        // read after a miss.
        if (target->IntersectRay(&start, &kDrapeRay, &hit, &normal, true) == kRayMiss) continue;
        // A miss leaves previous alone, so the next hit bridges the gap.
        if (havePrevious) DrawLineSegment(renderDevice, hit, previous);
        havePrevious = true;
        previous = hit;
    }
}

void NaturePaintTool::DrawBrushOutline(const D3DXVECTOR3* centre, float radius, int targetIndex) {
    if (!CanPaint() || !centre) return;
    if (LinkedTargetCount(*m_pGenerator) <= 0) return;

    SavedOutlineStates saved;
    BeginOutlineDrawing(m_pRenderDevice, &saved);
    // An index of -1 stands for no target: nothing is drawn, but the saved states are still put
    // back. A null from LinkedTarget is handled by DrawDrapedCircle.
    if (targetIndex != -1) {
        Vel_CollisionObject* target = LinkedTarget(*m_pGenerator, targetIndex);
        if (m_pPaintGate->GetValue() >= 1.0f) DrawDrapedCircle(m_pRenderDevice, target, *centre, radius);
    }
    EndOutlineDrawing(m_pRenderDevice, saved);
}
