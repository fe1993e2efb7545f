// GLDevice: making the device and its target, showing the target in a window, textures. The
// other files of the device:
//   GLContext.cpp     its own EGL context, made without a window
//   GLShaders.cpp     the fixed-function emulation in GLSL, one program for plain and instanced draws
//   GLStates.cpp      Direct3D states kept as given, turned into GL state at each draw
//   GLDrawing.cpp     user-pointer draws (held back and drawn in instanced runs), instanced draws, clear
//   GLPixels.cpp      reading the target's and the window's pixels back
//   D3DToGL.cpp       Direct3D's enums in OpenGL's terms
//   PngFiles.cpp      PNG files and PNG bytes
#include "D3DToGL.h"
#include "GLDeviceInternal.h"
#include "GLShaders.h"

using namespace gl_device;

// Fills in the Direct3D side of the device only: identity transforms, a viewport over the whole
// target, default states. The GL objects come later, in Initialise, once a context is current, so
// a new device cannot draw until that has succeeded.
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
    // The value-initialised material is all zero, which would reflect no light; white diffuse and
    // ambient let meshes show before the first SetMaterial. Emissive stays zero.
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
    // Opaque white, so multiplying by the factor changes nothing until a caller sets it.
    m_renderStates[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    // In stage 0 D3DTA_CURRENT stands for the diffuse colour, so these defaults give texel times
    // diffuse for the colour and the texel's alpha alone for the alpha.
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
    // When Initialise fails, the unique_ptr runs the destructor, which frees whatever had been
    // made by then.
    if (!device->Initialise(error)) return nullptr;
    return device;
}

std::unique_ptr<GLDevice> GLDevice::CreateInContext(int width, int height, std::function<void()> makeCurrent,
                                                    std::string* error) {
    if (!IsImageSize(width, height)) {
        if (error) *error = kImageSizeError;
        return nullptr;
    }
    // The caller's context must already be current here: it is recorded as the device's own
    // surroundings, and Initialise goes on to use it without making it current first.
    void* current = Gl::CurrentPlatformContext();
    if (!current || !makeCurrent) {
        if (error) *error = "no OpenGL context is current";
        return nullptr;
    }
    std::unique_ptr<GLDevice> device(new GLDevice(width, height));
    // Both fields are set before Initialise, which takes a non-empty makeWindowCurrent as the sign
    // not to make an EGL context.
    device->m_gl->windowContext = current;
    device->m_gl->makeWindowCurrent = std::move(makeCurrent);
    if (!device->Initialise(error)) return nullptr;
    return device;
}

bool GLDevice::Initialise(std::string* error) {
    if (!m_gl->makeWindowCurrent && !MakeOwnContext(error)) return false;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    m_renderer = renderer ? renderer : "unknown renderer";
    // Contexts older than 3.0 do not know these two queries and leave the zeros in place, so they
    // fail the test below as well.
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Version 3.2 becomes 32 and is refused; 3.3 becomes 33 and 4.1 becomes 41, and both pass.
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

// Gives the framebuffer colour and depth storage of m_width x m_height and leaves it bound.
// Initialise and Resize share it: the renderbuffer names are generated on the first call and
// reused afterwards, with new storage whose contents are undefined.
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
    // Storage that the driver could not provide shows up here as an incomplete framebuffer, which
    // is the only failure this method reports.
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
    gl.program = MakeFixedFunctionProgram(error);
    if (!gl.program) return false;
    // glUniform1i writes to the program in use, so the program is bound first; the sampler then
    // reads texture unit 0.
    glUseProgram(gl.program);
    glUniform1i(gl.Uniform("uTexture"), 0);

    glGenVertexArrays(1, &gl.vao);
    // The vertex array comes before the buffers because it records the element buffer binding; a
    // core profile also draws nothing without one.
    glBindVertexArray(gl.vao);
    glGenBuffers(1, &gl.vbo);
    glGenBuffers(1, &gl.ebo);
    glGenBuffers(1, &gl.instanceVbo);
    glBindBuffer(GL_ARRAY_BUFFER, gl.vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl.ebo);
    return true;
}

// An unchanged size returns early and keeps the picture. A real change discards the target's
// pixels, so the caller has to draw the frame again.
bool GLDevice::Resize(int width, int height) {
    if (!IsImageSize(width, height)) return false;
    if (width == m_width && height == m_height) return true;
    m_gl->MakeCurrent();
    const int oldWidth = m_width, oldHeight = m_height;
    m_width = width;
    m_height = height;
    // MakeTarget reads the size from the members, so they change first; on failure the old size
    // goes back and the storage is made again to match it.
    if (!MakeTarget(nullptr)) {
        m_width = oldWidth;
        m_height = oldHeight;
        MakeTarget(nullptr);
        return false;
    }
    // As in a Direct3D reset, the viewport returns to the whole target, replacing one set by the
    // caller.
    m_viewport = {0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0.0f, 1.0f};
    return true;
}

void GLDevice::PresentToWindow(int windowWidth, int windowHeight) {
    // Draws still held back for batching must reach the target before it is copied.
    Flush();
    m_gl->MakeCurrent();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_gl->framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor test also clips blits, so one left on by other code in the window's context
    // would cut the picture.
    glDisable(GL_SCISSOR_TEST);
    // Both rectangles start at the same corner, so the picture is not flipped; it is stretched
    // when the window's proportions differ from the target's.
    glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, windowWidth, windowHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

GLDevice::~GLDevice() {
    Gl& gl = *m_gl;
    // A device that never got a context has no GL objects, and GL calls would have nothing to act
    // on. After a partial Initialise, names that are still 0 are ignored by the glDelete calls.
    if (gl.context != EGL_NO_CONTEXT || gl.makeWindowCurrent) {
        gl.MakeCurrent();
        // The references held by stage 0 and by the batch are given up while the context is still
        // current and m_gl still exists.
        if (m_stage0) m_stage0->Release();
        m_stage0 = nullptr;
        if (m_batch->texture) m_batch->texture->Release();
        m_batch->texture = nullptr;
        glDeleteBuffers(1, &gl.vbo);
        glDeleteBuffers(1, &gl.ebo);
        glDeleteBuffers(1, &gl.instanceVbo);
        glDeleteVertexArrays(1, &gl.vao);
        if (gl.program) glDeleteProgram(gl.program);
        glDeleteRenderbuffers(1, &gl.colour);
        glDeleteRenderbuffers(1, &gl.depth);
        glDeleteFramebuffers(1, &gl.framebuffer);
        if (gl.makeWindowCurrent) return;  // the window's context stays its toolkit's
        // The context is released from the thread first: EGL puts off destroying one that is still
        // current.
        eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(gl.display, gl.context);
        if (gl.surface != EGL_NO_SURFACE) eglDestroySurface(gl.display, gl.surface);
    }
}

IDirect3DBaseTexture9* GLDevice::CreateTexture(int width, int height, const uint8_t* rgba) {
    // The length of rgba is not known here: the caller must supply width * height * 4 bytes, 16
    // for a 2 x 2 image.
    if (!IsImageSize(width, height) || !rgba) return nullptr;
    m_gl->MakeCurrent();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows are read as tightly packed whatever the context had set: an alignment of 8 would expect
    // a 3-pixel row of 12 bytes to fill 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The rows go up top row first: GL's t = 0 is the first row given, so v = 0 samples the
    // image's top row, as in Direct3D.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // GL's default minifying filter needs mipmaps; with only level 0 uploaded the texture would be
    // incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return new Texture(name);
}
