// The eraser: removes the items within a radius of the cursor.

#include <cmath>

#include "Vel_MouseInputChannel.h"
#include "Vel_PaintGateChannel.h"
#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"
#include "paint/OutlineDrawing.h"
#include "paint/TargetPick.h"

namespace {
// Height of the line that marks an item about to be erased.
constexpr float kMarkerHeight = 2.0f;
const D3DCOLORVALUE kMarkerEmissive{0.2f, 0.5f, 0.6f, 0.0f};

D3DXVECTOR3 Position(const NatureItemInfo& item) {
    return D3DXVECTOR3(item.Matrix._41, item.Matrix._42, item.Matrix._43);
}

// Whether the item, moved into the world, lies strictly within radius of centre seen from above.
bool WithinEraseRadius(const NatureItemInfo& item, const D3DXMATRIX& world, const D3DXVECTOR3& centre, float radius) {
    const D3DXVECTOR3 own = Position(item);
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, &own, &world);
    const float dx = centre.x - p.x;
    const float dz = centre.z - p.z;
    return sqrtf(dx * dx + dz * dz) < radius;
}

// A short upright line on every item that the removal would take, standing at the item's place
// in the world from its own height.
void DrawMarkers(Obn_DX8_NatureGenerator* generator, RenderDevice* renderDevice, const D3DXMATRIX& world,
                 const D3DXVECTOR3& centre, float radius) {
    for (int i = 0; i < generator->GetNatureItemCount(); ++i) {
        const NatureItemInfo* item = generator->GetNatureItem(i);
        if (!item || !WithinEraseRadius(*item, world, centre, radius)) continue;
        const D3DXVECTOR3 own = Position(*item);
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &own, &world);
        DrawLineSegment(renderDevice, D3DXVECTOR3(p.x, own.y, p.z), D3DXVECTOR3(p.x, own.y + kMarkerHeight, p.z));
    }
}

// Removes every item within the radius, in index order, each through RemoveNatureItem. After a
// removal the scan stays at the same index: the items before it were already found outside the
// radius and do not move, so this removes what restarting from 0 would, in one pass.
void RemoveItemsWithin(Obn_DX8_NatureGenerator* generator, const D3DXMATRIX& world, const D3DXVECTOR3& centre,
                       float radius) {
    int i = 0;
    while (i < generator->GetNatureItemCount()) {
        const NatureItemInfo* item = generator->GetNatureItem(i);
        if (item && WithinEraseRadius(*item, world, centre, radius)) {
            generator->RemoveNatureItem(i);
        } else {
            ++i;
        }
    }
}
}  // namespace

void NaturePaintTool::EraseItems(float radius) {
    if (!CanPaint()) return;
    TargetPick pick;
    if (!PickTarget(m_pGenerator, m_pRenderDevice, m_pMouseInput, NaturePaintTool::kPickReach, nullptr, &pick)) return;
    const D3DXVECTOR3 centre = pick.hit;

    SavedOutlineStates saved;
    BeginOutlineDrawing(m_pRenderDevice, &saved);
    if (m_pPaintGate->GetValue() >= 1.0f) {
        DrawDrapedCircle(m_pRenderDevice, pick.target, centre, radius);
        D3DMATERIAL9 markerMaterial = OutlineMaterial();
        markerMaterial.Emissive = kMarkerEmissive;
        m_pRenderDevice->GetDevice()->SetMaterial(&markerMaterial);
        DrawMarkers(m_pGenerator, m_pRenderDevice, m_WorldMatrix, centre, radius);
    }
    EndOutlineDrawing(m_pRenderDevice, saved);

    if (m_pPaintGate->GetValue() >= 1.0f && m_pMouseInput->GetValue() >= 1.0f && !m_pMouseInput->GetIfInputBlocked() &&
        m_pGenerator->GetNatureItemCount() > 0) {
        RemoveItemsWithin(m_pGenerator, m_WorldMatrix, centre, radius);
    }
}
