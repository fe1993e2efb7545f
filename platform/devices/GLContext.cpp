// GLDevice's own context: OpenGL through EGL without a window (surfaceless where it can be,
// a small pbuffer otherwise).
#include <dlfcn.h>
#include <link.h>

#include "GLDeviceInternal.h"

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
