// GLDevice's draws: user-pointer draws (held back and drawn in instanced runs), instanced draws,
// clearing, scenes.
#include "D3DToGL.h"
#include "GLDeviceInternal.h"

using namespace gl_device;

namespace {
// Puts bytes at the start of the buffer bound to target, growing it (and *capacity) only when they
// do not fit: a stream buffer is reused from draw to draw.
void StreamIntoBuffer(GLenum target, size_t* capacity, const void* data, size_t bytes) {
    // Equality counts as a fit. A smaller upload leaves old bytes behind it: 240 bytes into a
    // 400-byte buffer leave the last 160 stale, so a draw must stay within the counts it has just
    // uploaded.
    if (bytes > *capacity) {
        glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STREAM_DRAW);
        *capacity = bytes;
    } else {
        glBufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), data);
    }
}
}  // namespace

// Refuses, before any GL call, a vertex format without a layout or a stride shorter than that
// layout. It binds only the vertex buffer: index bytes go to the element buffer held by the bound
// vertex array, so the device's context and vertex array must be current.
bool GLDevice::UploadGeometry(const void* vertices, UINT numVertices, UINT stride, const void* indices,
                              size_t indexBytes) {
    VertexLayout layout;
    if (!LayoutOf(m_fvf, &layout) || stride < layout.size) return false;
    Gl& gl = *m_gl;
    // Widened before multiplying, so a large mesh does not wrap at 32 bits.
    const size_t vertexBytes = static_cast<size_t>(numVertices) * stride;
    // StreamInstances leaves the instance buffer bound here. Without this bind the vertices would
    // overwrite it, and the attribute pointers below would record the wrong buffer.
    glBindBuffer(GL_ARRAY_BUFFER, gl.vbo);
    StreamIntoBuffer(GL_ARRAY_BUFFER, &gl.vboSize, vertices, vertexBytes);
    StreamIntoBuffer(GL_ELEMENT_ARRAY_BUFFER, &gl.eboSize, indices, indexBytes);
    auto attribute = [stride](GLuint location, int offset, GLint size, GLenum type, GLboolean normalise,
                              const float* fallback) {
        // A negative offset means the format lacks this attribute; with its array disabled, every
        // vertex reads the constant instead.
        if (offset < 0) {
            glDisableVertexAttribArray(location);
            glVertexAttrib4fv(location, fallback);
            return;
        }
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, size, type, normalise, static_cast<GLsizei>(stride),
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
    };
    const float up[4] = {0, 1, 0, 0}, white[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 0};
    attribute(0, 0, 3, GL_FLOAT, GL_FALSE, zero);
    attribute(1, layout.normal, 3, GL_FLOAT, GL_FALSE, up);
    // Normalised bytes map 255 to 1.0. They arrive in memory order, so the colour 0xFF112233 is
    // read as 33 22 11 FF and the vertex shader swaps red and blue back.
    attribute(2, layout.colour, 4, GL_UNSIGNED_BYTE, GL_TRUE, white);
    attribute(3, layout.uv, 2, GL_FLOAT, GL_FALSE, zero);
    return true;
}

// Snapshots what may differ between draws of one batch. SetMaterial, the world transform and the
// texture factor therefore need no Flush; a value added here must also be added to the shader's
// instance attributes.
GLInstanceAttributes GLDevice::CurrentInstance() const {
    GLInstanceAttributes a;
    std::memcpy(a.world, &m_world._11, sizeof a.world);
    std::memcpy(a.diffuse, &m_material.Diffuse.r, sizeof a.diffuse);
    std::memcpy(a.ambient, &m_material.Ambient.r, sizeof a.ambient);
    std::memcpy(a.emissive, &m_material.Emissive.r, sizeof a.emissive);
    auto factor = m_renderStates.find(D3DRS_TEXTUREFACTOR);
    const D3DCOLORVALUE f = ColourOf(factor == m_renderStates.end() ? 0 : factor->second);
    std::memcpy(a.textureFactor, &f.r, sizeof a.textureFactor);
    return a;
}

namespace {
constexpr GLuint kWorldAttribute = 4;     // four columns: 4 to 7
constexpr GLuint kMaterialAttribute = 8;  // diffuse, ambient, emissive, texture factor: 8 to 11
constexpr size_t kAttributeVectors = 8;   // vec4s per instance, world columns first

// One set of per-instance attributes per instance, from the instance buffer.
void StreamInstances(GLuint buffer, size_t* bufferSize, const std::vector<GLInstanceAttributes>& instances) {
    const size_t bytes = instances.size() * sizeof(GLInstanceAttributes);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    StreamIntoBuffer(GL_ARRAY_BUFFER, bufferSize, instances.data(), bytes);
    // Location and offset advance together: v = 4 is the diffuse colour, at location 8 and byte
    // 64, just after the 64-byte world matrix.
    for (GLuint v = 0; v < kAttributeVectors; ++v) {
        const GLuint location = kWorldAttribute + v;
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, sizeof(GLInstanceAttributes),
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(v * 4 * sizeof(float))));
        // A divisor of 1 steps the attribute once per instance rather than once per vertex.
        glVertexAttribDivisor(location, 1);
    }
}

// The same attributes held at one value for every instance.
void HoldInstance(const GLInstanceAttributes& instance) {
    // Walks on from the world matrix into the colours after it, which the packing asserted below
    // allows: v = 7 reads floats 28 to 31, the texture factor.
    const float* vectors = instance.world;
    for (GLuint v = 0; v < kAttributeVectors; ++v) {
        // A batch leaves these arrays enabled, and an enabled array takes precedence over the
        // constant value.
        glDisableVertexAttribArray(kWorldAttribute + v);
        glVertexAttrib4fv(kWorldAttribute + v, vectors + 4 * v);
    }
}
static_assert(sizeof(GLInstanceAttributes) == kAttributeVectors * 4 * sizeof(float), "attributes are packed vec4s");
static_assert(kMaterialAttribute == kWorldAttribute + 4, "the material follows the world matrix's columns");
}  // namespace

// Draws the held-back run with one instanced call, or does nothing when none is pending. The batch
// keeps no copy of the view, render states or vertex format; ApplyStates and UploadGeometry read
// the device's members, so a setter must call this before it stores a changed value.
void GLDevice::Flush() {
    Batch& b = *m_batch;
    if (!b.pending) return;
    const Timer timer(*this);
    b.pending = false;
    m_gl->MakeCurrent();
    if (UploadGeometry(b.vertices.data(), b.numVertices, b.stride, b.indices.data(), b.indices.size())) {
        // The batch's own texture, not m_stage0: SetTexture does not flush, so stage 0 may already
        // hold another one.
        ApplyStates(false, b.texture);
        StreamInstances(m_gl->instanceVbo, &m_gl->instanceVboSize, b.instances);
        glDrawElementsInstanced(b.mode, static_cast<GLsizei>(b.indexCount),
                                b.indexFormat == D3DFMT_INDEX16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr,
                                static_cast<GLsizei>(b.instances.size()));
    }
    // Done whether or not the upload succeeded, so the held texture reference is given back once
    // per batch.
    b.instances.clear();
    if (b.texture) b.texture->Release();
    b.texture = nullptr;
}

void GLDevice::SetBatching(bool on) {
    Flush();
    m_batching = on;
}

// Checks the whole call before touching the batch, so a rejected draw leaves the held-back ones as
// they were. An accepted draw either joins the pending run or flushes it and starts a new one.
HRESULT GLDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitiveType, UINT, UINT numVertices, UINT primitiveCount,
                                         const void* indexData, D3DFORMAT indexDataFormat,
                                         const void* vertexStreamZeroData, UINT vertexStreamZeroStride) {
    GLenum mode = 0;
    size_t indexCount = 0;
    if (!indexData || !vertexStreamZeroData || numVertices == 0 || primitiveCount == 0) return D3DERR_INVALIDCALL;
    if (!PrimitiveShape(primitiveType, primitiveCount, &mode, &indexCount)) return D3DERR_INVALIDCALL;
    if (indexDataFormat != D3DFMT_INDEX16 && indexDataFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    const size_t indexSize = indexDataFormat == D3DFMT_INDEX16 ? 2 : 4;
    const bool inside = indexSize == 2 ? IndicesInside<uint16_t>(indexData, indexCount, numVertices)
                                       : IndicesInside<uint32_t>(indexData, indexCount, numVertices);
    if (!inside) return D3DERR_INVALIDCALL;
    const Timer timer(*this);
    VertexLayout layout;
    // Checked now because Flush returns no error to the caller. SetFVF flushes on a change, so the
    // answer still holds when the batch is drawn.
    if (!LayoutOf(m_fvf, &layout) || vertexStreamZeroStride < layout.size) return D3DERR_INVALIDCALL;

    // A draw of the mesh the held-back draws use, in the same states and with the same texture,
    // joins them; any other draw, and any change of state that they depend on, draws them first.
    // A texture set and set back between two draws changes nothing they depend on.
    Batch& b = *m_batch;
    if (!m_batching || !b.SameMesh(mode, indexDataFormat, numVertices, vertexStreamZeroStride, indexCount,
                                   vertexStreamZeroData, indexData, m_stage0)) {
        Flush();
        b.texture = m_stage0;
        // Keeps the texture alive until Flush, even if SetTexture drops the device's own reference
        // first.
        if (b.texture) b.texture->AddRef();
        const auto* vertexBytes = static_cast<const uint8_t*>(vertexStreamZeroData);
        const auto* indexBytes = static_cast<const uint8_t*>(indexData);
        b.vertices.assign(vertexBytes, vertexBytes + static_cast<size_t>(numVertices) * vertexStreamZeroStride);
        b.indices.assign(indexBytes, indexBytes + indexCount * indexSize);
        b.mode = mode;
        b.indexFormat = indexDataFormat;
        b.numVertices = numVertices;
        b.stride = vertexStreamZeroStride;
        b.indexCount = indexCount;
        b.pending = true;
        // Counts batches, not calls: ten draws that share one run add 1.
        ++m_drawCalls;
    }
    b.instances.push_back(CurrentInstance());
    // With batching off, each draw goes out at once as a run of one.
    if (!m_batching) Flush();
    return D3D_OK;
}

HRESULT GLDevice::DrawInstancedUP(UINT numVertices, UINT primitiveCount, const uint32_t* indices, const void* vertices,
                                  UINT stride, const D3DXMATRIX* instanceWorld, const float* instanceAlpha,
                                  int instanceCount) {
    if (!indices || !vertices || !instanceWorld || numVertices == 0 || primitiveCount == 0) return D3DERR_INVALIDCALL;
    if (instanceCount < 1 || instanceCount > kMaxInstances) return D3DERR_INVALIDCALL;
    const size_t indexCount = static_cast<size_t>(primitiveCount) * 3;
    if (!IndicesInside<uint32_t>(indices, indexCount, numVertices)) return D3DERR_INVALIDCALL;
    const Timer timer(*this);
    // Held-back draws came earlier, and blending and depth depend on the order.
    Flush();
    m_gl->MakeCurrent();
    if (!UploadGeometry(vertices, numVertices, stride, indices, indexCount * 4)) return D3DERR_INVALIDCALL;
    ApplyStates(true, m_stage0);
    // The instanced branch of the shader takes its world matrices from uniforms, but material and
    // texture factor still come from these attributes.
    HoldInstance(CurrentInstance());
    float alphas[kMaxInstances];
    // Without an alpha array each instance gets 1.0, leaving the texel's alpha unchanged.
    for (int k = 0; k < instanceCount; ++k) alphas[k] = instanceAlpha ? instanceAlpha[k] : 1.0f;
    glUniformMatrix4fv(m_gl->Uniform("uInstanceWorld"), instanceCount, GL_FALSE, &instanceWorld[0]._11);
    glUniform1fv(m_gl->Uniform("uInstanceAlpha"), instanceCount, alphas);
    glDrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(indexCount), GL_UNSIGNED_INT, nullptr, instanceCount);
    ++m_drawCalls;
    return D3D_OK;
}

HRESULT GLDevice::Clear(DWORD, const void*, DWORD flags, D3DCOLOR color, float z, DWORD) {
    const Timer timer(*this);
    // Otherwise draws made before the clear would appear on top of it.
    Flush();
    m_gl->MakeCurrent();
    const D3DCOLORVALUE c = ColourOf(color);
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        glClearColor(c.r, c.g, c.b, c.a);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        glClearDepth(z);
        glDepthMask(GL_TRUE);  // clearing depth ignores the write mask in Direct3D
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    // A scissor left enabled would confine glClear to its rectangle.
    glDisable(GL_SCISSOR_TEST);
    glClear(mask);
    return D3D_OK;
}

HRESULT GLDevice::BeginScene() {
    m_gl->MakeCurrent();
    // Whatever else draws in the same context (a window's panels) leaves its own objects bound.
    Gl& gl = *m_gl;
    // UploadGeometry and ApplyStates rely on these bindings and do not set them: uniforms go to
    // the program in use, and the vertex array carries the element buffer binding.
    glBindFramebuffer(GL_FRAMEBUFFER, gl.framebuffer);
    glUseProgram(gl.program);
    glBindVertexArray(gl.vao);
    glBindBuffer(GL_ARRAY_BUFFER, gl.vbo);
    return D3D_OK;
}

HRESULT GLDevice::EndScene() {
    const Timer timer(*this);
    Flush();
    m_gl->MakeCurrent();
    // Submits the commands without waiting for them, unlike Finish.
    glFlush();
    return D3D_OK;
}
