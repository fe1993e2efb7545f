/*
 * Accepts device calls without drawing. Setters copy the material, the viewport, three transforms,
 * the render states and the stage states into members, and the matching getters copy them back
 * out. Textures, vertex formats, clears and scene calls leave no trace, and a draw only raises a
 * counter. Getters and struct or matrix setters refuse a null pointer with D3DERR_INVALIDCALL
 * before any state changes.
 */
#include "NullDevice.h"

#include <cstring>

// The transforms start as identity, so reading one before it is set gives a matrix that leaves
// points unchanged.
NullDevice::NullDevice() : m_material{}, m_viewport{0, 0, 640, 480, 0.0f, 1.0f}, m_drawCalls(0) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    m_world = m_view = m_projection = identity;
}

HRESULT NullDevice::GetMaterial(D3DMATERIAL9* material) {
    if (!material) return D3DERR_INVALIDCALL;
    *material = m_material;
    return D3D_OK;
}
HRESULT NullDevice::SetMaterial(const D3DMATERIAL9* material) {
    if (!material) return D3DERR_INVALIDCALL;
    m_material = *material;
    return D3D_OK;
}
// Reports an empty stage even after SetTexture, which keeps nothing, so the caller receives no
// reference to release.
HRESULT NullDevice::GetTexture(DWORD, IDirect3DBaseTexture9** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    return D3D_OK;
}
HRESULT NullDevice::SetTexture(DWORD, IDirect3DBaseTexture9*) { return D3D_OK; }

HRESULT NullDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    if (!matrix) return D3DERR_INVALIDCALL;
    switch (state) {
        case D3DTS_WORLD:
            m_world = *matrix;
            break;
        case D3DTS_VIEW:
            m_view = *matrix;
            break;
        case D3DTS_PROJECTION:
            m_projection = *matrix;
            break;
        // Other transform states are accepted and dropped; GetTransform refuses those same states.
        default:
            break;
    }
    return D3D_OK;
}
HRESULT NullDevice::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    if (!matrix) return D3DERR_INVALIDCALL;
    switch (state) {
        case D3DTS_WORLD:
            *matrix = m_world;
            break;
        case D3DTS_VIEW:
            *matrix = m_view;
            break;
        case D3DTS_PROJECTION:
            *matrix = m_projection;
            break;
        default:
            return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}
HRESULT NullDevice::GetViewport(D3DVIEWPORT9* viewport) {
    if (!viewport) return D3DERR_INVALIDCALL;
    *viewport = m_viewport;
    return D3D_OK;
}
HRESULT NullDevice::SetViewport(const D3DVIEWPORT9* viewport) {
    if (!viewport) return D3DERR_INVALIDCALL;
    m_viewport = *viewport;
    return D3D_OK;
}
HRESULT NullDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (!value) return D3DERR_INVALIDCALL;
    // A state that was not set reads as 0, not as Direct3D's own default; find is used so that a
    // read adds no entry.
    auto it = m_renderStates.find(state);
    *value = it == m_renderStates.end() ? 0 : it->second;
    return D3D_OK;
}
HRESULT NullDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    m_renderStates[state] = value;
    return D3D_OK;
}
HRESULT NullDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (!value) return D3DERR_INVALIDCALL;
    // The stage fills the upper half of the key: stage 1 with type 4 gives 65536 + 4 = 65540.
    // Setter and getter must build it alike, with types below 65536 so that stages do not overlap.
    auto it = m_stageStates.find(stage << 16 | type);
    *value = it == m_stageStates.end() ? 0 : it->second;
    return D3D_OK;
}
HRESULT NullDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    m_stageStates[stage << 16 | type] = value;
    return D3D_OK;
}
HRESULT NullDevice::SetFVF(DWORD) { return D3D_OK; }
// Looks at none of its arguments, so a draw with null data or no primitives counts and succeeds
// too.
HRESULT NullDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*,
                                           UINT) {
    ++m_drawCalls;
    return D3D_OK;
}
HRESULT NullDevice::Clear(DWORD, const void*, DWORD, D3DCOLOR, float, DWORD) { return D3D_OK; }
HRESULT NullDevice::BeginScene() { return D3D_OK; }
HRESULT NullDevice::EndScene() { return D3D_OK; }
