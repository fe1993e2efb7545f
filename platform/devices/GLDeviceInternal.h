// Internal to the GL device's sources: the objects behind GLDevice's private members, and the
// small helpers its files share. Nothing outside platform/devices includes it.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "GLDevice.h"

class GLDevice::Texture : public IDirect3DBaseTexture9 {
public:
    explicit Texture(GLuint name) : m_name(name), m_refs(1) {}
    unsigned long AddRef() override { return ++m_refs; }
    unsigned long Release() override {
        const unsigned long left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    GLuint Name() const { return m_name; }

private:
    ~Texture() override { glDeleteTextures(1, &m_name); }
    GLuint m_name;
    unsigned long m_refs;
};

struct GLDevice::Gl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;  // a pbuffer when surfaceless contexts are missing
    // Set for a window toolkit's context, which the device neither made nor destroys.
    std::function<void()> makeWindowCurrent;
    void* windowContext = nullptr;  // the toolkit's context as the platform names it
    GLuint framebuffer = 0, colour = 0, depth = 0;
    GLuint program = 0, vao = 0, vbo = 0, ebo = 0, instanceVbo = 0;
    size_t vboSize = 0, eboSize = 0, instanceVboSize = 0;
    std::map<std::string, GLint> uniforms;

    GLint Uniform(const char* name) {
        auto it = uniforms.find(name);
        if (it != uniforms.end()) return it->second;
        const GLint location = glGetUniformLocation(program, name);
        uniforms.emplace(name, location);
        return location;
    }
    void MakeCurrent() {
        // Several devices may live in one process; only switch when another one was current.
        if (makeWindowCurrent) {
            if (CurrentPlatformContext() != windowContext) makeWindowCurrent();
            return;
        }
        if (eglGetCurrentContext() != context) eglMakeCurrent(display, surface, surface, context);
    }
    // The current context of whichever platform interface made it (EGL or GLX): a window
    // toolkit may use either.
    static void* CurrentPlatformContext() {
        if (void* egl = eglGetCurrentContext()) return egl;
        return reinterpret_cast<void*>(glXGetCurrentContext());
    }
};

// Time spent inside a device call, added to the device's share of the frame. Calls made inside
// a timed call (a draw that flushes the batch) count once, with the outermost.
class GLDevice::Timer {
public:
    explicit Timer(GLDevice& device) : m_device(device) {
        if (m_device.m_timing++ == 0) m_start = std::chrono::steady_clock::now();
    }
    ~Timer() {
        if (--m_device.m_timing == 0)
            m_device.m_deviceSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    GLDevice& m_device;
    std::chrono::steady_clock::time_point m_start;
};

// What one plain draw gives each copy: its world matrix, its material and its texture factor, in
// the order of the shader's per-instance attributes.
struct GLInstanceAttributes {
    float world[16];
    float diffuse[4], ambient[4], emissive[4];
    float textureFactor[4];
};

// Plain draws held back while they can join one instanced draw: the mesh (copied, since the
// caller may reuse its memory once the call returns), the stage-0 texture they were made with
// (one reference held while pending) and one set of attributes per draw.
struct GLDevice::Batch {
    bool pending = false;
    Texture* texture = nullptr;
    GLenum mode = 0;
    D3DFORMAT indexFormat = D3DFMT_INDEX16;
    UINT numVertices = 0, stride = 0;
    size_t indexCount = 0;
    std::vector<uint8_t> vertices, indices;
    std::vector<GLInstanceAttributes> instances;

    bool SameMesh(GLenum m, D3DFORMAT format, UINT vertexCount, UINT vertexStride, size_t count, const void* vertexData,
                  const void* indexData, const Texture* stage0) const {
        return pending && stage0 == texture && m == mode && format == indexFormat && vertexCount == numVertices &&
               vertexStride == stride && count == indexCount &&
               std::memcmp(vertexData, vertices.data(), vertices.size()) == 0 &&
               std::memcmp(indexData, indices.data(), indices.size()) == 0;
    }
};

namespace gl_device {

// The sides a target or a texture may have: 1 to 8192 pixels each.
inline bool IsImageSize(int width, int height) { return width >= 1 && height >= 1 && width <= 8192 && height <= 8192; }
constexpr const char* kImageSizeError = "image size must be between 1x1 and 8192x8192";

// The key of a texture stage state in GLDevice's map of them.
inline uint64_t StageKey(DWORD stage, DWORD type) { return (static_cast<uint64_t>(stage) << 32) | type; }

inline D3DMATRIX IdentityMatrix() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// a * b for row vectors: a's transform first, then b's.
inline D3DMATRIX Product(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX p{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
            p.m[i][j] = sum;
        }
    }
    return p;
}

}  // namespace gl_device
