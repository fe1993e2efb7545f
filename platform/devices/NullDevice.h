// NullDevice: an IDirect3DDevice9 that draws nothing. It keeps the states it is given so that
// code reading them back behaves as on a real device; benchmarks measure the caller alone, and
// the reference host's frames that make no picture pay for no drawing.
#pragma once

#include <map>

#include "VelExport.h"
#include "d3d9.h"

// Holds by value what the setters are given, so a caller may change or free its own structs
// afterwards. Only state with a getter that can return it is stored, which keeps the cost of each
// call small next to the caller's own work.
class VEL_EXPORT NullDevice : public IDirect3DDevice9 {
public:
    NullDevice();

    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    // Takes no reference on the texture and hands none out, so texture lifetimes stay with the
    // caller.
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    // The format is not kept, as no method here reads it.
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitiveType, UINT minVertexIndex, UINT numVertices,
                                   UINT primitiveCount, const void* indexData, D3DFORMAT indexDataFormat,
                                   const void* vertexStreamZeroData, UINT vertexStreamZeroStride) override;
    HRESULT Clear(DWORD count, const void* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;

    // Draw calls seen since construction.
    unsigned long DrawCallCount() const { return m_drawCalls; }

private:
    D3DMATERIAL9 m_material;
    D3DVIEWPORT9 m_viewport;
    // The only transforms held: GetTransform fails for any state but these three.
    D3DMATRIX m_world, m_view, m_projection;
    // Holds only the states set so far; a missing key reads as 0.
    std::map<DWORD, DWORD> m_renderStates;
    std::map<DWORD, DWORD> m_stageStates;  // key: stage << 16 | type
    // Starts at 0 and is not reset by BeginScene or Clear, so a count per frame is the difference
    // between two readings.
    unsigned long m_drawCalls;
};
