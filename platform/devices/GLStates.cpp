// GLDevice's states: Direct3D's render, texture stage and transform states kept as given, and
// turned into GL state and uniforms when a draw is made.
#include "D3DToGL.h"
#include "GLDeviceInternal.h"

using namespace gl_device;

HRESULT GLDevice::GetMaterial(D3DMATERIAL9* material) {
    if (!material) return D3DERR_INVALIDCALL;
    *material = m_material;
    return D3D_OK;
}

// No Flush is needed: each held-back draw already carries its own copy of the material from
// CurrentInstance.
HRESULT GLDevice::SetMaterial(const D3DMATERIAL9* material) {
    if (!material) return D3DERR_INVALIDCALL;
    m_material = *material;
    return D3D_OK;
}

// A returned texture carries a new reference that the caller must release. Other stages, and an
// empty stage 0, give null with D3D_OK.
HRESULT GLDevice::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (stage == 0 && m_stage0) {
        m_stage0->AddRef();
        *texture = m_stage0;
    }
    return D3D_OK;
}

// Only stage 0 can hold a texture; clearing another stage succeeds as a no-op. Nothing is flushed
// here, because the batch holds its own texture reference and the next draw compares textures in
// SameMesh.
HRESULT GLDevice::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    if (stage != 0) return texture ? D3DERR_INVALIDCALL : D3D_OK;
    Texture* ours = dynamic_cast<Texture*>(texture);
    // The cast gives null both for a null argument, which clears the stage, and for a texture of
    // another class, which is refused.
    if (texture && !ours) return D3DERR_INVALIDCALL;
    // Taken before the old reference is released. When the same texture is set again and the
    // device holds its last reference, the count goes 1, 2, 1; the other order would reach 0 and
    // delete it.
    if (ours) ours->AddRef();
    if (m_stage0) m_stage0->Release();
    m_stage0 = ours;
    return D3D_OK;
}

// The world matrix travels with each draw, so changing it keeps the batch. View and projection are
// shared by the whole batch and flush it when their bytes differ.
HRESULT GLDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    if (!matrix) return D3DERR_INVALIDCALL;
    switch (state) {
        case D3DTS_WORLD:
            m_world = *matrix;
            return D3D_OK;
        case D3DTS_VIEW:
            // Must come before the assignment, since Flush draws with m_view as it stands.
            if (std::memcmp(&m_view, matrix, sizeof m_view) != 0) Flush();
            m_view = *matrix;
            return D3D_OK;
        case D3DTS_PROJECTION:
            if (std::memcmp(&m_projection, matrix, sizeof m_projection) != 0) Flush();
            m_projection = *matrix;
            return D3D_OK;
        default:
            return D3DERR_INVALIDCALL;
    }
}

HRESULT GLDevice::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    if (!matrix) return D3DERR_INVALIDCALL;
    switch (state) {
        case D3DTS_WORLD:
            *matrix = m_world;
            return D3D_OK;
        case D3DTS_VIEW:
            *matrix = m_view;
            return D3D_OK;
        case D3DTS_PROJECTION:
            *matrix = m_projection;
            return D3D_OK;
        default:
            *matrix = IdentityMatrix();
            return D3DERR_INVALIDCALL;
    }
}

HRESULT GLDevice::GetViewport(D3DVIEWPORT9* viewport) {
    if (!viewport) return D3DERR_INVALIDCALL;
    *viewport = m_viewport;
    return D3D_OK;
}

HRESULT GLDevice::SetViewport(const D3DVIEWPORT9* viewport) {
    if (!viewport || viewport->Width == 0 || viewport->Height == 0) return D3DERR_INVALIDCALL;
    // Added in 64 bits so the sum cannot wrap: X = 4294967295 with Width = 2 would give 1 in 32
    // bits and pass.
    if (static_cast<uint64_t>(viewport->X) + viewport->Width > static_cast<uint64_t>(m_width) ||
        static_cast<uint64_t>(viewport->Y) + viewport->Height > static_cast<uint64_t>(m_height))
        return D3DERR_INVALIDCALL;
    if (std::memcmp(&m_viewport, viewport, sizeof m_viewport) != 0) Flush();
    m_viewport = *viewport;
    return D3D_OK;
}

HRESULT GLDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (!value) return D3DERR_INVALIDCALL;
    // A state with no entry reads as 0, the same value ApplyStates would use.
    auto it = m_renderStates.find(state);
    *value = it == m_renderStates.end() ? 0 : it->second;
    return D3D_OK;
}

HRESULT GLDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    // The texture factor travels with each held-back draw; every other state is the batch's own.
    if (state != D3DRS_TEXTUREFACTOR) {
        auto it = m_renderStates.find(state);
        // Setting a state to the value it already has keeps the batch together.
        if (it == m_renderStates.end() || it->second != value) Flush();
    }
    m_renderStates[state] = value;
    return D3D_OK;
}

HRESULT GLDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (!value) return D3DERR_INVALIDCALL;
    auto it = m_stageStates.find(StageKey(stage, type));
    *value = it == m_stageStates.end() ? 0 : it->second;
    return D3D_OK;
}

HRESULT GLDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    // The key keeps stages apart: stage 1 with type 4 becomes 0x100000004, so it cannot collide
    // with type 4 of stage 0.
    auto it = m_stageStates.find(StageKey(stage, type));
    if (it == m_stageStates.end() || it->second != value) Flush();
    m_stageStates[StageKey(stage, type)] = value;
    return D3D_OK;
}

HRESULT GLDevice::SetFVF(DWORD fvf) {
    // SameMesh does not compare vertex formats, so this flush is what stops draws of different
    // formats from sharing a batch.
    if (fvf != m_fvf) Flush();
    m_fvf = fvf;
    return D3D_OK;
}

// Flushes without comparing, so setting the same light again still ends the batch.
void GLDevice::SetSunLight(const D3DXVECTOR3& direction, const D3DCOLORVALUE& colour) {
    Flush();
    // The shader normalises the surface normal but not this direction, so its length must be 1
    // here for the sun term to be right.
    D3DXVec3Normalize(&m_sunDirection, &direction);
    m_sunColour = colour;
}

// Translates the stored states into GL state and uniforms for one draw. The device's context must
// be current and its program in use. The texture is a parameter because a flushed batch may need a
// different one from m_stage0.
void GLDevice::ApplyStates(bool instanced, Texture* texture) {
    Gl& gl = *m_gl;
    // Indexing adds a missing state to the map as 0, so an unset switch counts as off.
    auto state = [this](D3DRENDERSTATETYPE s) { return m_renderStates[s]; };
    auto stage = [this](D3DTEXTURESTAGESTATETYPE t) { return static_cast<GLint>(m_stageStates[StageKey(0, t)]); };

    // Direct3D measures Y from the top and GL from the bottom: in a target 600 high, a viewport
    // with Y = 0 and Height = 200 starts at 400.
    glViewport(static_cast<GLint>(m_viewport.X),
               m_height - static_cast<GLint>(m_viewport.Y) - static_cast<GLint>(m_viewport.Height),
               static_cast<GLsizei>(m_viewport.Width), static_cast<GLsizei>(m_viewport.Height));
    glDepthRange(m_viewport.MinZ, m_viewport.MaxZ);

    if (state(D3DRS_ZENABLE) != D3DZB_FALSE) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(DepthFunction(state(D3DRS_ZFUNC)));
    } else {
        // GL also writes no depth while the test is disabled, whatever the depth mask says.
        glDisable(GL_DEPTH_TEST);
    }
    // Set for every draw, which also undoes the mask that Clear turns on.
    glDepthMask(state(D3DRS_ZWRITEENABLE) ? GL_TRUE : GL_FALSE);
    if (state(D3DRS_ALPHABLENDENABLE)) {
        glEnable(GL_BLEND);
        glBlendFunc(BlendFactor(state(D3DRS_SRCBLEND)), BlendFactor(state(D3DRS_DESTBLEND)));
    } else {
        glDisable(GL_BLEND);
    }
    // Direct3D names the culled winding as seen on screen with y pointing down; GL's window y
    // points up, which mirrors the winding.
    const DWORD cull = state(D3DRS_CULLMODE);
    if (cull == D3DCULL_CCW || cull == D3DCULL_CW) {
        glEnable(GL_CULL_FACE);
        glFrontFace(cull == D3DCULL_CCW ? GL_CCW : GL_CW);
        glCullFace(GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }

    // Row-vector order, view first; multiplying once here saves the shader a matrix product per
    // vertex.
    const D3DMATRIX viewProjection = Product(m_view, m_projection);
    glUniformMatrix4fv(gl.Uniform("uViewProjection"), 1, GL_FALSE, &viewProjection._11);
    glUniform1i(gl.Uniform("uInstanced"), instanced ? 1 : 0);
    glUniform1i(gl.Uniform("uLighting"), state(D3DRS_LIGHTING) ? 1 : 0);
    // Tells the shader whether the normals are real or the constant that UploadGeometry supplies,
    // which must not be lit by the sun.
    glUniform1i(gl.Uniform("uHasNormal"), (m_fvf & D3DFVF_NORMAL) ? 1 : 0);
    glUniform1i(gl.Uniform("uHasColour"), (m_fvf & D3DFVF_DIFFUSE) ? 1 : 0);
    const D3DCOLORVALUE ambient = ColourOf(state(D3DRS_AMBIENT));
    glUniform4fv(gl.Uniform("uAmbient"), 1, &ambient.r);
    glUniform3fv(gl.Uniform("uSunDirection"), 1, &m_sunDirection.x);
    glUniform3fv(gl.Uniform("uSunColour"), 1, &m_sunColour.r);
    glUniform1i(gl.Uniform("uColourOp"), stage(D3DTSS_COLOROP));
    glUniform1i(gl.Uniform("uColourArg1"), stage(D3DTSS_COLORARG1));
    glUniform1i(gl.Uniform("uColourArg2"), stage(D3DTSS_COLORARG2));
    glUniform1i(gl.Uniform("uAlphaOp"), stage(D3DTSS_ALPHAOP));
    glUniform1i(gl.Uniform("uAlphaArg1"), stage(D3DTSS_ALPHAARG1));
    glUniform1i(gl.Uniform("uAlphaArg2"), stage(D3DTSS_ALPHAARG2));
    glUniform1i(gl.Uniform("uAlphaTest"), state(D3DRS_ALPHATESTENABLE) ? 1 : 0);
    glUniform1i(gl.Uniform("uAlphaFunc"), static_cast<GLint>(state(D3DRS_ALPHAFUNC)));
    // Only the low byte counts, matching the shader's 0 to 255 scale: 0x180 becomes 128.
    glUniform1f(gl.Uniform("uAlphaRef"), static_cast<float>(state(D3DRS_ALPHAREF) & 0xFF));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture ? texture->Name() : 0);
    // With no texture the shader uses a white texel instead of sampling.
    glUniform1i(gl.Uniform("uTextureOn"), texture ? 1 : 0);
}
