// RecordingDevice: an IDirect3DDevice9 that logs every call with its arguments, in order, and
// keeps the states it is given so that reads return what was set (tests assert on the log).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "VelExport.h"
#include "d3d9.h"

class VEL_EXPORT RecordingDevice : public IDirect3DDevice9 {
public:
    // One logged call. `name` is the operation ("SetRenderState", "GetMaterial", ...); `args`
    // holds its integer and float arguments in order (enum values, DWORDs, counts); the pointer
    // arguments are copied into the fields that fit them.
    struct Call {
        std::string name;
        std::vector<double> args;
        D3DMATRIX matrix{};             // SetTransform / GetTransform
        D3DMATERIAL9 material{};        // SetMaterial / GetMaterial
        std::vector<float> vertices;    // DrawIndexedPrimitiveUP: the vertex data as floats
        std::vector<uint32_t> indices;  // DrawIndexedPrimitiveUP: the indices, widened
    };

    RecordingDevice();
    ~RecordingDevice() override;

    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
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
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitiveType, UINT minVertexIndex, UINT numVertices,
                                   UINT primitiveCount, const void* indexData, D3DFORMAT indexDataFormat,
                                   const void* vertexStreamZeroData, UINT vertexStreamZeroStride) override;
    HRESULT Clear(DWORD count, const void* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;

    const std::vector<Call>& Calls() const { return m_calls; }
    // The names of the logged calls, in order.
    std::vector<std::string> CallNames() const;
    // The logged calls with this name, in order.
    std::vector<Call> CallsNamed(const std::string& name) const;
    void ClearCalls() { m_calls.clear(); }
    // Called with each call as it is logged (after its pointer arguments are copied), so that a
    // test can merge the device's calls with those of other fakes into one sequence. An empty
    // function (the default) turns it off.
    void SetCallObserver(std::function<void(const Call&)> observer) { m_observer = std::move(observer); }

    // Set-up for tests (not logged): a texture on a stage (a stand-in object that the device
    // owns; GetTexture hands out a reference to it), the viewport, the transforms.
    void PutTextureOnStage(DWORD stage);
    void SetInitialViewport(const D3DVIEWPORT9& viewport) { m_viewport = viewport; }
    void SetInitialTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX& matrix);
    void SetInitialRenderState(D3DRENDERSTATETYPE state, DWORD value) { m_renderStates[state] = value; }
    void SetInitialMaterial(const D3DMATERIAL9& material) { m_material = material; }
    // References handed out by GetTexture and not yet released.
    int OutstandingTextureReferences() const;

    // Current states, for assertions after a sequence (not logged).
    DWORD RenderState(D3DRENDERSTATETYPE state) const;
    DWORD TextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const;
    D3DMATRIX Transform(D3DTRANSFORMSTATETYPE state) const;
    const D3DMATERIAL9& Material() const { return m_material; }

private:
    class StageTexture;
    // Logs a call and returns it, so that the operation can copy its pointer arguments into it.
    Call& Log(const char* name, std::initializer_list<double> args);
    // Ends a logged operation: tells the observer about the call just logged; returns result.
    HRESULT Done(HRESULT result);

    std::vector<Call> m_calls;
    std::function<void(const Call&)> m_observer;
    D3DMATERIAL9 m_material;
    D3DVIEWPORT9 m_viewport;
    std::map<DWORD, D3DMATRIX> m_transforms;
    std::map<DWORD, DWORD> m_renderStates;
    std::map<uint64_t, DWORD> m_stageStates;
    std::map<DWORD, StageTexture*> m_textures;
    DWORD m_fvf;
};
