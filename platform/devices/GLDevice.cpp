// GLDevice: sections
//   [EGL and GL objects]   context (its own or a window's), offscreen target, shader program,
//                          stream buffers, showing the target in a window
//   [Shader]               the fixed-function emulation, one program for plain and instanced draws
//   [States]               Direct3D states kept as given, turned into GL state at each draw
//   [Drawing]              user-pointer draws (held back and drawn in instanced runs), instanced
//                          draws, clear
//   [Pixels and PNG]       read-back and the PNG files
#include "GLDevice.h"

#include "FileReplacement.h"

#define GL_GLEXT_PROTOTYPES 1
#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------------------------
// [EGL and GL objects]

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
// caller may reuse its memory once the call returns) and one set of attributes per draw.
struct GLDevice::Batch {
    bool pending = false;
    GLenum mode = 0;
    D3DFORMAT indexFormat = D3DFMT_INDEX16;
    UINT numVertices = 0, stride = 0;
    size_t indexCount = 0;
    std::vector<uint8_t> vertices, indices;
    std::vector<GLInstanceAttributes> instances;

    bool SameMesh(GLenum m, D3DFORMAT format, UINT vertexCount, UINT vertexStride, size_t count, const void* vertexData,
                  const void* indexData) const {
        return pending && m == mode && format == indexFormat && vertexCount == numVertices && vertexStride == stride &&
               count == indexCount && std::memcmp(vertexData, vertices.data(), vertices.size()) == 0 &&
               std::memcmp(indexData, indices.data(), indices.size()) == 0;
    }
};

namespace {
// The sides a target or a texture may have: 1 to 8192 pixels each.
bool IsImageSize(int width, int height) { return width >= 1 && height >= 1 && width <= 8192 && height <= 8192; }
constexpr const char* kImageSizeError = "image size must be between 1x1 and 8192x8192";

// Puts bytes at the start of the buffer bound to target, growing it (and *capacity) only when they
// do not fit: a stream buffer is reused from draw to draw.
void StreamIntoBuffer(GLenum target, size_t* capacity, const void* data, size_t bytes) {
    if (bytes > *capacity) {
        glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STREAM_DRAW);
        *capacity = bytes;
    } else {
        glBufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), data);
    }
}

// ---------------------------------------------------------------------------------------------
// [Shader]

const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aColour;
layout(location = 3) in vec2 aUv;
// What a plain draw may change from one copy to the next, one set per instance: a run of plain
// draws of one mesh in one state is drawn as one instanced draw.
layout(location = 4) in mat4 aWorld;
layout(location = 8) in vec4 aMaterialDiffuse;
layout(location = 9) in vec4 aMaterialAmbient;
layout(location = 10) in vec4 aMaterialEmissive;
layout(location = 11) in vec4 aTextureFactor;
// Matrices arrive as Direct3D stores them (row vectors); read column-major they are transposed,
// so M * v here is v * M there.
uniform mat4 uView;
uniform mat4 uProjection;
uniform bool uInstanced;
uniform mat4 uInstanceWorld[40];
uniform float uInstanceAlpha[40];
uniform bool uHasColour;
out vec3 vNormal;
out vec4 vColour;
out vec2 vUv;
out float vInstanceAlpha;
flat out vec4 vMaterialDiffuse;
flat out vec4 vMaterialAmbient;
flat out vec4 vMaterialEmissive;
flat out vec4 vTextureFactor;
void main() {
    mat4 world = uInstanced ? uInstanceWorld[gl_InstanceID] : aWorld;
    vec4 p = uProjection * (uView * (world * vec4(aPosition, 1.0)));
    // Direct3D's depth runs 0..w, OpenGL's clip space -w..w.
    gl_Position = vec4(p.x, p.y, 2.0 * p.z - p.w, p.w);
    vNormal = mat3(world) * aNormal;
    vColour = uHasColour ? aColour.bgra : vec4(1.0);
    vUv = aUv;
    vInstanceAlpha = uInstanced ? uInstanceAlpha[gl_InstanceID] : 1.0;
    vMaterialDiffuse = aMaterialDiffuse;
    vMaterialAmbient = aMaterialAmbient;
    vMaterialEmissive = aMaterialEmissive;
    vTextureFactor = aTextureFactor;
}
)";

const char* kFragmentShader = R"(#version 330 core
in vec3 vNormal;
in vec4 vColour;
in vec2 vUv;
in float vInstanceAlpha;
flat in vec4 vMaterialDiffuse;
flat in vec4 vMaterialAmbient;
flat in vec4 vMaterialEmissive;
flat in vec4 vTextureFactor;
out vec4 fragColour;
uniform bool uLighting;
uniform bool uHasNormal;
uniform vec4 uAmbient;
uniform vec3 uSunDirection;
uniform vec3 uSunColour;
uniform bool uTextureOn;
uniform sampler2D uTexture;
uniform int uColourOp, uColourArg1, uColourArg2, uAlphaOp, uAlphaArg1, uAlphaArg2;
uniform bool uAlphaTest;
uniform int uAlphaFunc;
uniform float uAlphaRef;
uniform bool uInstanced;

vec4 diffuse;
vec4 texel;

vec4 Argument(int selector) {
    if (selector == 2) return texel;           // D3DTA_TEXTURE
    if (selector == 3) return vTextureFactor;  // D3DTA_TFACTOR
    return diffuse;                            // D3DTA_DIFFUSE, D3DTA_CURRENT
}
vec4 Operate(int op, vec4 a, vec4 b) {
    if (op == 2) return a;  // D3DTOP_SELECTARG1
    if (op == 3) return b;  // D3DTOP_SELECTARG2
    return a * b;           // D3DTOP_MODULATE and the rest
}
bool Passes(float alpha) {
    float a = alpha * 255.0;
    if (uAlphaFunc == 1) return false;
    if (uAlphaFunc == 2) return a < uAlphaRef;
    if (uAlphaFunc == 3) return a == uAlphaRef;
    if (uAlphaFunc == 4) return a <= uAlphaRef;
    if (uAlphaFunc == 5) return a > uAlphaRef;
    if (uAlphaFunc == 6) return a != uAlphaRef;
    if (uAlphaFunc == 7) return a >= uAlphaRef;
    return true;
}
void main() {
    if (uLighting) {
        vec3 lit = vMaterialEmissive.rgb + uAmbient.rgb * vMaterialAmbient.rgb;
        if (uHasNormal) {
            float sun = max(dot(normalize(vNormal), -uSunDirection), 0.0);
            lit += vMaterialDiffuse.rgb * uSunColour * sun;
        }
        diffuse = vec4(clamp(lit, 0.0, 1.0), vMaterialDiffuse.a);
    } else {
        diffuse = vColour;
    }
    texel = uTextureOn ? texture(uTexture, vUv) : vec4(1.0);
    vec4 colour;
    if (uColourOp == 1) {  // D3DTOP_DISABLE ends the stage cascade: the diffuse colour as it is
        colour = diffuse;
    } else {
        colour.rgb = Operate(uColourOp, Argument(uColourArg1), Argument(uColourArg2)).rgb;
        colour.a = uAlphaOp == 1 ? diffuse.a : Operate(uAlphaOp, Argument(uAlphaArg1), Argument(uAlphaArg2)).a;
    }
    // Instances are drawn as an effect draws them: their alpha is the texel's times the
    // instance's own, whatever the fixed-function alpha (texture factor, material) holds.
    if (uInstanced) colour.a = (uTextureOn ? texel.a : 1.0) * vInstanceAlpha;
    if (uAlphaTest && !Passes(colour.a)) discard;
    fragColour = colour;
}
)";

GLuint CompileShader(GLenum kind, const char* source, std::string* error) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        if (error) *error = std::string("shader does not compile: ") + log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

uint64_t StageKey(DWORD stage, DWORD type) { return (static_cast<uint64_t>(stage) << 32) | type; }

D3DMATRIX IdentityMatrix() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

GLenum BlendFactor(DWORD blend) {
    switch (blend) {
        case D3DBLEND_ZERO:
            return GL_ZERO;
        case D3DBLEND_ONE:
            return GL_ONE;
        case D3DBLEND_SRCCOLOR:
            return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR:
            return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA:
            return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA:
            return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA:
            return GL_DST_ALPHA;
        case D3DBLEND_INVDESTALPHA:
            return GL_ONE_MINUS_DST_ALPHA;
        case D3DBLEND_DESTCOLOR:
            return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR:
            return GL_ONE_MINUS_DST_COLOR;
        default:
            return GL_ONE;
    }
}

GLenum DepthFunction(DWORD cmp) {
    switch (cmp) {
        case D3DCMP_NEVER:
            return GL_NEVER;
        case D3DCMP_LESS:
            return GL_LESS;
        case D3DCMP_EQUAL:
            return GL_EQUAL;
        case D3DCMP_LESSEQUAL:
            return GL_LEQUAL;
        case D3DCMP_GREATER:
            return GL_GREATER;
        case D3DCMP_NOTEQUAL:
            return GL_NOTEQUAL;
        case D3DCMP_GREATEREQUAL:
            return GL_GEQUAL;
        default:
            return GL_ALWAYS;
    }
}

// Primitive type and the number of indices that primitiveCount primitives take; false for types
// this device does not draw.
bool PrimitiveShape(D3DPRIMITIVETYPE type, UINT primitiveCount, GLenum* mode, size_t* indexCount) {
    const size_t n = primitiveCount;
    switch (type) {
        case D3DPT_POINTLIST:
            *mode = GL_POINTS;
            *indexCount = n;
            return true;
        case D3DPT_LINELIST:
            *mode = GL_LINES;
            *indexCount = 2 * n;
            return true;
        case D3DPT_LINESTRIP:
            *mode = GL_LINE_STRIP;
            *indexCount = n + 1;
            return true;
        case D3DPT_TRIANGLELIST:
            *mode = GL_TRIANGLES;
            *indexCount = 3 * n;
            return true;
        case D3DPT_TRIANGLESTRIP:
            *mode = GL_TRIANGLE_STRIP;
            *indexCount = n + 2;
            return true;
        case D3DPT_TRIANGLEFAN:
            *mode = GL_TRIANGLE_FAN;
            *indexCount = n + 2;
            return true;
        default:
            return false;
    }
}

struct VertexLayout {
    UINT size = 0;
    int normal = -1, colour = -1, uv = -1;  // byte offsets, -1 when absent
};

// Byte layout of a vertex of this flexible vertex format (position first, then normal,
// diffuse colour and one 2D texture coordinate set, in Direct3D's order).
bool LayoutOf(DWORD fvf, VertexLayout* layout) {
    if (!(fvf & D3DFVF_XYZ)) return false;
    UINT offset = 12;
    if (fvf & D3DFVF_NORMAL) {
        layout->normal = static_cast<int>(offset);
        offset += 12;
    }
    if (fvf & D3DFVF_DIFFUSE) {
        layout->colour = static_cast<int>(offset);
        offset += 4;
    }
    if (fvf & D3DFVF_TEX1) {
        layout->uv = static_cast<int>(offset);
        offset += 8;
    }
    layout->size = offset;
    return true;
}

// Whether every index names one of the vertices: the GPU would read past the vertex buffer
// otherwise.
template <class Index>
bool IndicesInside(const void* data, size_t count, UINT numVertices) {
    const auto* indices = static_cast<const Index*>(data);
    Index largest = 0;
    for (size_t i = 0; i < count; ++i) largest = indices[i] > largest ? indices[i] : largest;
    return count == 0 || static_cast<uint64_t>(largest) < numVertices;
}

D3DCOLORVALUE ColourOf(DWORD argb) {
    return D3DCOLORVALUE{((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                         ((argb >> 24) & 0xFF) / 255.0f};
}
}  // namespace

GLDevice::GLDevice(int width, int height)
    : m_width(width),
      m_height(height),
      m_gl(std::make_unique<Gl>()),
      m_material{},
      m_viewport{0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0.0f, 1.0f},
      m_world(IdentityMatrix()),
      m_view(IdentityMatrix()),
      m_projection(IdentityMatrix()),
      m_stage0(nullptr),
      m_fvf(0),
      m_sunDirection(-0.4f, -0.8f, 0.45f),
      m_sunColour{1.0f, 0.97f, 0.9f, 1.0f},
      m_drawCalls(0),
      m_batch(std::make_unique<Batch>()),
      m_batching(true),
      m_deviceSeconds(0.0),
      m_timing(0) {
    m_material.Diffuse = {1, 1, 1, 1};
    m_material.Ambient = {1, 1, 1, 1};
    // Direct3D 9's defaults for the states this device emulates.
    m_renderStates[D3DRS_ZENABLE] = D3DZB_TRUE;
    m_renderStates[D3DRS_ZWRITEENABLE] = 1;
    m_renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    m_renderStates[D3DRS_ALPHABLENDENABLE] = 0;
    m_renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    m_renderStates[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    m_renderStates[D3DRS_ALPHATESTENABLE] = 0;
    m_renderStates[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    m_renderStates[D3DRS_ALPHAREF] = 0;
    m_renderStates[D3DRS_CULLMODE] = D3DCULL_CCW;
    m_renderStates[D3DRS_LIGHTING] = 1;
    m_renderStates[D3DRS_AMBIENT] = 0;
    m_renderStates[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    m_stageStates[StageKey(0, D3DTSS_COLOROP)] = D3DTOP_MODULATE;
    m_stageStates[StageKey(0, D3DTSS_COLORARG1)] = D3DTA_TEXTURE;
    m_stageStates[StageKey(0, D3DTSS_COLORARG2)] = D3DTA_CURRENT;
    m_stageStates[StageKey(0, D3DTSS_ALPHAOP)] = D3DTOP_SELECTARG1;
    m_stageStates[StageKey(0, D3DTSS_ALPHAARG1)] = D3DTA_TEXTURE;
    m_stageStates[StageKey(0, D3DTSS_ALPHAARG2)] = D3DTA_CURRENT;
}

std::unique_ptr<GLDevice> GLDevice::Create(int width, int height, std::string* error) {
    if (!IsImageSize(width, height)) {
        if (error) *error = kImageSizeError;
        return nullptr;
    }
    std::unique_ptr<GLDevice> device(new GLDevice(width, height));
    if (!device->Initialise(error)) return nullptr;
    return device;
}

std::unique_ptr<GLDevice> GLDevice::CreateInContext(int width, int height, std::function<void()> makeCurrent,
                                                    std::string* error) {
    if (!IsImageSize(width, height)) {
        if (error) *error = kImageSizeError;
        return nullptr;
    }
    void* current = Gl::CurrentPlatformContext();
    if (!current || !makeCurrent) {
        if (error) *error = "no OpenGL context is current";
        return nullptr;
    }
    std::unique_ptr<GLDevice> device(new GLDevice(width, height));
    device->m_gl->windowContext = current;
    device->m_gl->makeWindowCurrent = std::move(makeCurrent);
    if (!device->Initialise(error)) return nullptr;
    return device;
}

bool GLDevice::Initialise(std::string* error) {
    if (!m_gl->makeWindowCurrent && !MakeOwnContext(error)) return false;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    m_renderer = renderer ? renderer : "unknown renderer";
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major * 10 + minor < 33) {
        if (error)
            *error = "the OpenGL context is " + std::to_string(major) + "." + std::to_string(minor) +
                     "; OpenGL 3.3 is needed";
        return false;
    }
    glGenFramebuffers(1, &m_gl->framebuffer);
    if (!MakeTarget(error) || !MakeProgram(error)) return false;
    glViewport(0, 0, m_width, m_height);
    return true;
}

namespace {

// EGL unloads its graphics driver in its own exit handler, while the driver's rasterizer threads
// and thread-local storage are still registered; anything that looks at every thread's storage at
// exit afterwards (the leak checker of sanitizer builds) then reads unmapped memory. The driver is
// pinned for the life of the process once EGL has loaded it.
void KeepGraphicsDriverLoaded() {
    std::vector<std::string> drivers;
    // Names are gathered first: the loader's lock is held while the objects are listed.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* names) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                static_cast<std::vector<std::string>*>(names)->emplace_back(info->dlpi_name);
            return 0;
        },
        &drivers);
    for (const std::string& driver : drivers) ::dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

bool GLDevice::MakeOwnContext(std::string* error) {
    auto fail = [error](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    Gl& gl = *m_gl;
    gl.display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (gl.display == EGL_NO_DISPLAY) gl.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (gl.display == EGL_NO_DISPLAY) return fail("no EGL display (is Mesa's EGL installed?)");
    if (!eglInitialize(gl.display, nullptr, nullptr)) return fail("EGL does not initialise");
    KeepGraphicsDriverLoaded();
    if (!eglBindAPI(EGL_OPENGL_API)) return fail("EGL has no desktop OpenGL");

    const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                       EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(gl.display, configAttributes, &config, 1, &configCount) || configCount < 1) {
        const EGLint anyConfig[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        if (!eglChooseConfig(gl.display, anyConfig, &config, 1, &configCount) || configCount < 1)
            return fail("EGL offers no OpenGL configuration");
    }
    const EGLint contextAttributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    gl.context = eglCreateContext(gl.display, config, EGL_NO_CONTEXT, contextAttributes);
    if (gl.context == EGL_NO_CONTEXT) return fail("EGL cannot make an OpenGL 3.3 core context");
    if (!eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl.context)) {
        // Without surfaceless contexts, a small pbuffer carries the context.
        const EGLint pbufferAttributes[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        gl.surface = eglCreatePbufferSurface(gl.display, config, pbufferAttributes);
        if (gl.surface == EGL_NO_SURFACE || !eglMakeCurrent(gl.display, gl.surface, gl.surface, gl.context))
            return fail("EGL cannot make the OpenGL context current");
    }
    return true;
}

bool GLDevice::MakeTarget(std::string* error) {
    Gl& gl = *m_gl;
    glBindFramebuffer(GL_FRAMEBUFFER, gl.framebuffer);
    if (!gl.colour) glGenRenderbuffers(1, &gl.colour);
    glBindRenderbuffer(GL_RENDERBUFFER, gl.colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, m_width, m_height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, gl.colour);
    if (!gl.depth) glGenRenderbuffers(1, &gl.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, gl.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, m_width, m_height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, gl.depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        if (error)
            *error = "OpenGL cannot make a " + std::to_string(m_width) + "x" + std::to_string(m_height) +
                     " offscreen target";
        return false;
    }
    return true;
}

bool GLDevice::MakeProgram(std::string* error) {
    Gl& gl = *m_gl;
    GLuint vs = CompileShader(GL_VERTEX_SHADER, kVertexShader, error);
    if (!vs) return false;
    GLuint fs = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader, error);
    if (!fs) {
        glDeleteShader(vs);
        return false;
    }
    gl.program = glCreateProgram();
    glAttachShader(gl.program, vs);
    glAttachShader(gl.program, fs);
    glLinkProgram(gl.program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(gl.program, GL_LINK_STATUS, &linked);
    if (!linked) {
        if (error) *error = "shader program does not link";
        return false;
    }
    glUseProgram(gl.program);
    glUniform1i(gl.Uniform("uTexture"), 0);

    glGenVertexArrays(1, &gl.vao);
    glBindVertexArray(gl.vao);
    glGenBuffers(1, &gl.vbo);
    glGenBuffers(1, &gl.ebo);
    glGenBuffers(1, &gl.instanceVbo);
    glBindBuffer(GL_ARRAY_BUFFER, gl.vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl.ebo);
    return true;
}

bool GLDevice::Resize(int width, int height) {
    if (!IsImageSize(width, height)) return false;
    if (width == m_width && height == m_height) return true;
    m_gl->MakeCurrent();
    const int oldWidth = m_width, oldHeight = m_height;
    m_width = width;
    m_height = height;
    if (!MakeTarget(nullptr)) {
        m_width = oldWidth;
        m_height = oldHeight;
        MakeTarget(nullptr);
        return false;
    }
    m_viewport = {0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0.0f, 1.0f};
    return true;
}

void GLDevice::PresentToWindow(int windowWidth, int windowHeight) {
    Flush();
    m_gl->MakeCurrent();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_gl->framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, windowWidth, windowHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

GLDevice::~GLDevice() {
    Gl& gl = *m_gl;
    if (gl.context != EGL_NO_CONTEXT || gl.makeWindowCurrent) {
        gl.MakeCurrent();
        if (m_stage0) m_stage0->Release();
        m_stage0 = nullptr;
        glDeleteBuffers(1, &gl.vbo);
        glDeleteBuffers(1, &gl.ebo);
        glDeleteBuffers(1, &gl.instanceVbo);
        glDeleteVertexArrays(1, &gl.vao);
        if (gl.program) glDeleteProgram(gl.program);
        glDeleteRenderbuffers(1, &gl.colour);
        glDeleteRenderbuffers(1, &gl.depth);
        glDeleteFramebuffers(1, &gl.framebuffer);
        if (gl.makeWindowCurrent) return;  // the window's context stays its toolkit's
        eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(gl.display, gl.context);
        if (gl.surface != EGL_NO_SURFACE) eglDestroySurface(gl.display, gl.surface);
    }
}

// ---------------------------------------------------------------------------------------------
// [States]

HRESULT GLDevice::GetMaterial(D3DMATERIAL9* material) {
    if (!material) return D3DERR_INVALIDCALL;
    *material = m_material;
    return D3D_OK;
}

HRESULT GLDevice::SetMaterial(const D3DMATERIAL9* material) {
    if (!material) return D3DERR_INVALIDCALL;
    m_material = *material;
    return D3D_OK;
}

HRESULT GLDevice::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (stage == 0 && m_stage0) {
        m_stage0->AddRef();
        *texture = m_stage0;
    }
    return D3D_OK;
}

HRESULT GLDevice::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    if (stage != 0) return texture ? D3DERR_INVALIDCALL : D3D_OK;
    Texture* ours = dynamic_cast<Texture*>(texture);
    if (texture && !ours) return D3DERR_INVALIDCALL;
    if (ours != m_stage0) Flush();
    if (ours) ours->AddRef();
    if (m_stage0) m_stage0->Release();
    m_stage0 = ours;
    return D3D_OK;
}

HRESULT GLDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    if (!matrix) return D3DERR_INVALIDCALL;
    switch (state) {
        case D3DTS_WORLD:
            m_world = *matrix;
            return D3D_OK;
        case D3DTS_VIEW:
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
    if (static_cast<uint64_t>(viewport->X) + viewport->Width > static_cast<uint64_t>(m_width) ||
        static_cast<uint64_t>(viewport->Y) + viewport->Height > static_cast<uint64_t>(m_height))
        return D3DERR_INVALIDCALL;
    if (std::memcmp(&m_viewport, viewport, sizeof m_viewport) != 0) Flush();
    m_viewport = *viewport;
    return D3D_OK;
}

HRESULT GLDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (!value) return D3DERR_INVALIDCALL;
    auto it = m_renderStates.find(state);
    *value = it == m_renderStates.end() ? 0 : it->second;
    return D3D_OK;
}

HRESULT GLDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    // The texture factor travels with each held-back draw; every other state is the batch's own.
    if (state != D3DRS_TEXTUREFACTOR) {
        auto it = m_renderStates.find(state);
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
    auto it = m_stageStates.find(StageKey(stage, type));
    if (it == m_stageStates.end() || it->second != value) Flush();
    m_stageStates[StageKey(stage, type)] = value;
    return D3D_OK;
}

HRESULT GLDevice::SetFVF(DWORD fvf) {
    if (fvf != m_fvf) Flush();
    m_fvf = fvf;
    return D3D_OK;
}

void GLDevice::SetSunLight(const D3DXVECTOR3& direction, const D3DCOLORVALUE& colour) {
    Flush();
    D3DXVec3Normalize(&m_sunDirection, &direction);
    m_sunColour = colour;
}

void GLDevice::ApplyStates(bool instanced) {
    Gl& gl = *m_gl;
    auto state = [this](D3DRENDERSTATETYPE s) { return m_renderStates[s]; };
    auto stage = [this](D3DTEXTURESTAGESTATETYPE t) { return static_cast<GLint>(m_stageStates[StageKey(0, t)]); };

    glViewport(static_cast<GLint>(m_viewport.X),
               m_height - static_cast<GLint>(m_viewport.Y) - static_cast<GLint>(m_viewport.Height),
               static_cast<GLsizei>(m_viewport.Width), static_cast<GLsizei>(m_viewport.Height));
    glDepthRange(m_viewport.MinZ, m_viewport.MaxZ);

    if (state(D3DRS_ZENABLE) != D3DZB_FALSE) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(DepthFunction(state(D3DRS_ZFUNC)));
    } else {
        glDisable(GL_DEPTH_TEST);
    }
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

    glUniformMatrix4fv(gl.Uniform("uView"), 1, GL_FALSE, &m_view._11);
    glUniformMatrix4fv(gl.Uniform("uProjection"), 1, GL_FALSE, &m_projection._11);
    glUniform1i(gl.Uniform("uInstanced"), instanced ? 1 : 0);
    glUniform1i(gl.Uniform("uLighting"), state(D3DRS_LIGHTING) ? 1 : 0);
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
    glUniform1f(gl.Uniform("uAlphaRef"), static_cast<float>(state(D3DRS_ALPHAREF) & 0xFF));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_stage0 ? m_stage0->Name() : 0);
    glUniform1i(gl.Uniform("uTextureOn"), m_stage0 ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// [Drawing]

bool GLDevice::UploadGeometry(const void* vertices, UINT numVertices, UINT stride, const void* indices,
                              size_t indexBytes) {
    VertexLayout layout;
    if (!LayoutOf(m_fvf, &layout) || stride < layout.size) return false;
    Gl& gl = *m_gl;
    const size_t vertexBytes = static_cast<size_t>(numVertices) * stride;
    glBindBuffer(GL_ARRAY_BUFFER, gl.vbo);
    StreamIntoBuffer(GL_ARRAY_BUFFER, &gl.vboSize, vertices, vertexBytes);
    StreamIntoBuffer(GL_ELEMENT_ARRAY_BUFFER, &gl.eboSize, indices, indexBytes);
    auto attribute = [stride](GLuint location, int offset, GLint size, GLenum type, GLboolean normalise,
                              const float* fallback) {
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
    attribute(2, layout.colour, 4, GL_UNSIGNED_BYTE, GL_TRUE, white);
    attribute(3, layout.uv, 2, GL_FLOAT, GL_FALSE, zero);
    return true;
}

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
    for (GLuint v = 0; v < kAttributeVectors; ++v) {
        const GLuint location = kWorldAttribute + v;
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, sizeof(GLInstanceAttributes),
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(v * 4 * sizeof(float))));
        glVertexAttribDivisor(location, 1);
    }
}

// The same attributes held at one value for every instance.
void HoldInstance(const GLInstanceAttributes& instance) {
    const float* vectors = instance.world;
    for (GLuint v = 0; v < kAttributeVectors; ++v) {
        glDisableVertexAttribArray(kWorldAttribute + v);
        glVertexAttrib4fv(kWorldAttribute + v, vectors + 4 * v);
    }
}
static_assert(sizeof(GLInstanceAttributes) == kAttributeVectors * 4 * sizeof(float), "attributes are packed vec4s");
static_assert(kMaterialAttribute == kWorldAttribute + 4, "the material follows the world matrix's columns");
}  // namespace

void GLDevice::Flush() {
    Batch& b = *m_batch;
    if (!b.pending) return;
    const Timer timer(*this);
    b.pending = false;
    m_gl->MakeCurrent();
    if (UploadGeometry(b.vertices.data(), b.numVertices, b.stride, b.indices.data(), b.indices.size())) {
        ApplyStates(false);
        StreamInstances(m_gl->instanceVbo, &m_gl->instanceVboSize, b.instances);
        glDrawElementsInstanced(b.mode, static_cast<GLsizei>(b.indexCount),
                                b.indexFormat == D3DFMT_INDEX16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr,
                                static_cast<GLsizei>(b.instances.size()));
    }
    b.instances.clear();
}

void GLDevice::SetBatching(bool on) {
    Flush();
    m_batching = on;
}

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
    if (!LayoutOf(m_fvf, &layout) || vertexStreamZeroStride < layout.size) return D3DERR_INVALIDCALL;

    // A draw of the mesh the held-back draws use, in the same states, joins them; any other
    // draw, and any change of state that they depend on, draws them first.
    Batch& b = *m_batch;
    if (!m_batching || !b.SameMesh(mode, indexDataFormat, numVertices, vertexStreamZeroStride, indexCount,
                                   vertexStreamZeroData, indexData)) {
        Flush();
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
        ++m_drawCalls;
    }
    b.instances.push_back(CurrentInstance());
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
    Flush();
    m_gl->MakeCurrent();
    if (!UploadGeometry(vertices, numVertices, stride, indices, indexCount * 4)) return D3DERR_INVALIDCALL;
    ApplyStates(true);
    HoldInstance(CurrentInstance());
    float alphas[kMaxInstances];
    for (int k = 0; k < instanceCount; ++k) alphas[k] = instanceAlpha ? instanceAlpha[k] : 1.0f;
    glUniformMatrix4fv(m_gl->Uniform("uInstanceWorld"), instanceCount, GL_FALSE, &instanceWorld[0]._11);
    glUniform1fv(m_gl->Uniform("uInstanceAlpha"), instanceCount, alphas);
    glDrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(indexCount), GL_UNSIGNED_INT, nullptr, instanceCount);
    ++m_drawCalls;
    return D3D_OK;
}

HRESULT GLDevice::Clear(DWORD, const void*, DWORD flags, D3DCOLOR color, float z, DWORD) {
    const Timer timer(*this);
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
    glDisable(GL_SCISSOR_TEST);
    glClear(mask);
    return D3D_OK;
}

HRESULT GLDevice::BeginScene() {
    m_gl->MakeCurrent();
    // Whatever else draws in the same context (a window's panels) leaves its own objects bound.
    Gl& gl = *m_gl;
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
    glFlush();
    return D3D_OK;
}

IDirect3DBaseTexture9* GLDevice::CreateTexture(int width, int height, const uint8_t* rgba) {
    if (!IsImageSize(width, height) || !rgba) return nullptr;
    m_gl->MakeCurrent();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The rows go up top row first: GL's t = 0 is the first row given, so v = 0 samples the
    // image's top row, as in Direct3D.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return new Texture(name);
}

// ---------------------------------------------------------------------------------------------
// [Pixels and PNG]

void GLDevice::Finish() {
    const Timer timer(*this);
    Flush();
    m_gl->MakeCurrent();
    glFinish();
}

bool GLDevice::TakeOutOfMemory() {
    Flush();
    m_gl->MakeCurrent();
    bool outOfMemory = false;
    // Each call returns and clears one held error; a context that is lost keeps returning its
    // own, so the number of calls is bounded.
    for (int i = 0; i < 64; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        if (e == GL_OUT_OF_MEMORY) outOfMemory = true;
    }
    return outOfMemory;
}

namespace {
// Reads the bound read framebuffer's width x height pixels, top row first, opaque.
RgbaImage ReadBoundPixels(int width, int height) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    std::vector<uint8_t> bottomUp(image.pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) std::memcpy(&image.pixels[y * row], &bottomUp[(height - 1 - y) * row], row);
    // Blending leaves partial alpha in the target; the picture itself is opaque.
    for (size_t p = 3; p < image.pixels.size(); p += 4) image.pixels[p] = 255;
    return image;
}
}  // namespace

RgbaImage GLDevice::ReadPixels() {
    Flush();
    m_gl->MakeCurrent();
    glFinish();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_gl->framebuffer);
    return ReadBoundPixels(m_width, m_height);
}

RgbaImage GLDevice::ReadWindowPixels(int windowWidth, int windowHeight) {
    if (windowWidth < 1 || windowHeight < 1 || !m_gl->makeWindowCurrent) return {};
    Flush();
    m_gl->MakeCurrent();
    glFinish();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    return ReadBoundPixels(windowWidth, windowHeight);
}

bool WritePngFile(const std::string& path, const RgbaImage& image, std::string* error) {
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
        if (error) *error = "image has no pixels";
        return false;
    }
    velfiles::FileReplacement file;
    if (!file.Open(path, error)) return false;
    // The encoder's own file writer ignores write errors; through the callback every one is seen.
    auto write = [](void* context, void* data, int size) {
        static_cast<velfiles::FileReplacement*>(context)->Write(data, static_cast<size_t>(size));
    };
    if (!stbi_write_png_to_func(write, &file, image.width, image.height, 4, image.pixels.data(), image.width * 4)) {
        if (error) *error = "cannot write " + path + ": the PNG encoder failed";
        return false;
    }
    return file.Commit(error);
}

bool ReadPngFile(const std::string& path, RgbaImage* image, std::string* error) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!data) {
        if (error) *error = "cannot read PNG " + path + ": " + stbi_failure_reason();
        return false;
    }
    image->width = width;
    image->height = height;
    image->pixels.assign(data, data + static_cast<size_t>(width) * height * 4);
    stbi_image_free(data);
    return true;
}
