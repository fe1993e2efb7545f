// GLDevice: an IDirect3DDevice9 that draws with OpenGL into an offscreen target of a fixed size,
// whose pixels can be read back and written as PNG. Its context is either its own, made through
// EGL without a window (Mesa's software rasterizer on machines without a GPU), or one a window
// toolkit made for a window (CreateInContext), on which the device's target is shown by
// PresentToWindow: the same pictures on both surfaces.
//
// It emulates the fixed-function states the plug-in and the host use in one small shader: world,
// view and projection transforms (row vectors, left-handed, depth 0..1 as in Direct3D); the
// material (diffuse, ambient, emissive) lit by one directional sun light plus the ambient render
// state; texture stage 0 with its colour and alpha operations (texture, diffuse, texture factor);
// alpha blending, alpha test, depth test and depth writes, culling. The same shader draws up to
// hlsl_instancing::kBatchSize instances at once from an array of instance matrices and alphas (DrawInstancedUP).
//
// One frame thread: the GL context is current on the thread that made the device.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HLSLInstancing.h"
#include "PngFiles.h"
#include "VelExport.h"
#include "d3d9.h"

struct GLInstanceAttributes;  // what one held-back draw gives its copy (GLDevice.cpp)

class VEL_EXPORT GLDevice : public IDirect3DDevice9 {
public:
    // Largest number of instances one DrawInstancedUP call draws.
    static constexpr int kMaxInstances = hlsl_instancing::kBatchSize;

    // A device drawing into a width x height target; null and a one-line reason in *error when
    // EGL or OpenGL 3.3 cannot be had or the size is outside 1..8192.
    static std::unique_ptr<GLDevice> Create(int width, int height, std::string* error);
    // A device drawing into a width x height target of the OpenGL 3.3 context that is current
    // on the calling thread (made by a window toolkit, which keeps owning it). `makeCurrent`
    // makes that context current again; the device calls it whenever another context was made
    // current in between. The context must outlive the device.
    static std::unique_ptr<GLDevice> CreateInContext(int width, int height, std::function<void()> makeCurrent,
                                                     std::string* error);
    ~GLDevice() override;
    GLDevice(const GLDevice&) = delete;
    GLDevice& operator=(const GLDevice&) = delete;

    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
    // Only textures made by this device's CreateTexture are accepted (others: D3DERR_INVALIDCALL).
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
    // Refuses (D3DERR_INVALIDCALL, nothing drawn) an index at or past numVertices, a stride
    // shorter than the current FVF's vertex, and primitive types or index formats it lacks.
    // Consecutive draws of the same mesh (the same vertex and index bytes) in the same states,
    // differing only in world matrix, material and texture factor, are held back and drawn as one
    // instanced draw, in their order, with the picture drawing them one by one gives. They are
    // drawn when a draw of another mesh or a change of any other state comes, and at Clear,
    // EndScene, Finish, ReadPixels and Flush.
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitiveType, UINT minVertexIndex, UINT numVertices,
                                   UINT primitiveCount, const void* indexData, D3DFORMAT indexDataFormat,
                                   const void* vertexStreamZeroData, UINT vertexStreamZeroStride) override;
    HRESULT Clear(DWORD count, const void* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;

    // Draws `instanceCount` (1 to kMaxInstances) copies of an indexed triangle list in one call,
    // copy k with world matrix instanceWorld[k] and alpha instanceAlpha[k] times the stage-0
    // texel's (instanceAlpha may be null: 1.0), as an effect would: the texture factor's and the
    // material's alpha do not apply. Colours as in DrawIndexedPrimitiveUP; vertex layout from
    // the current FVF.
    HRESULT DrawInstancedUP(UINT numVertices, UINT primitiveCount, const uint32_t* indices, const void* vertices,
                            UINT stride, const D3DXMATRIX* instanceWorld, const float* instanceAlpha,
                            int instanceCount);

    // A texture of width x height RGBA pixels (top row first), sampled with linear filtering
    // and repeat wrapping. The caller owns one reference. Null when the data is too short.
    IDirect3DBaseTexture9* CreateTexture(int width, int height, const uint8_t* rgba);

    // Draws the draws held back for batching now. Code that draws into the target with OpenGL
    // directly calls it first.
    void Flush();
    // Batching on (the default) or off (every draw is drawn at once); switching draws what is held.
    void SetBatching(bool on);

    // The sun: a direction (toward which the light travels) and a colour.
    void SetSunLight(const D3DXVECTOR3& direction, const D3DCOLORVALUE& colour);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The target's pixels as they stand (finishes pending drawing first), alpha set to 255:
    // the picture is opaque whatever blending left in the target's alpha.
    RgbaImage ReadPixels();
    // Waits until every draw call so far has reached the target.
    void Finish();
    // Whether the driver ran out of memory since the last call (GL_OUT_OF_MEMORY among the
    // errors it held, which are cleared): its draws may then have left the target short.
    bool TakeOutOfMemory();
    // Copies the target into the context's default framebuffer (the window), scaled to
    // windowWidth x windowHeight, and leaves that framebuffer bound for whatever draws over it.
    void PresentToWindow(int windowWidth, int windowHeight);
    // The window's pixels as drawn so far this frame (its back buffer), top row first, opaque.
    RgbaImage ReadWindowPixels(int windowWidth, int windowHeight);
    // Gives the target a new size (1..8192 each); false, and the old size kept, otherwise.
    bool Resize(int width, int height);
    // OpenGL draw calls since construction or the last ResetDrawCallCount: one per DrawInstancedUP
    // and one per run of DrawIndexedPrimitiveUP drawn together (one per call without batching).
    unsigned long DrawCallCount() const { return m_drawCalls; }
    // Seconds spent inside the device's draws, clears and Finish since the last
    // ResetDrawCallCount: the device's share of a frame, apart from its callers'.
    double DeviceSeconds() const { return m_deviceSeconds; }
    void ResetDrawCallCount() {
        m_drawCalls = 0;
        m_deviceSeconds = 0.0;
    }
    // One-line text naming the renderer (for example "llvmpipe (LLVM 15.0.6, 256 bits)").
    const std::string& RendererName() const { return m_renderer; }

private:
    class Texture;
    struct Gl;
    struct Batch;

    class Timer;

    GLDevice(int width, int height);
    bool Initialise(std::string* error);
    bool MakeOwnContext(std::string* error);
    bool MakeTarget(std::string* error);
    bool MakeProgram(std::string* error);
    // The current states, with `texture` on stage 0 (what the draws being made were given).
    void ApplyStates(bool instanced, Texture* texture);
    bool UploadGeometry(const void* vertices, UINT numVertices, UINT stride, const void* indices, size_t indexBytes);
    GLInstanceAttributes CurrentInstance() const;

    int m_width, m_height;
    std::unique_ptr<Gl> m_gl;
    D3DMATERIAL9 m_material;
    D3DVIEWPORT9 m_viewport;
    D3DMATRIX m_world, m_view, m_projection;
    std::map<DWORD, DWORD> m_renderStates;
    std::map<uint64_t, DWORD> m_stageStates;
    Texture* m_stage0;  // one reference held while set
    DWORD m_fvf;
    D3DXVECTOR3 m_sunDirection;
    D3DCOLORVALUE m_sunColour;
    unsigned long m_drawCalls;
    std::unique_ptr<Batch> m_batch;
    bool m_batching;
    double m_deviceSeconds;
    int m_timing;  // timed calls under way (a draw that flushes the batch holds two)
    std::string m_renderer;
};
