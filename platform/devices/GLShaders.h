// The GL device's one program: the fixed-function emulation, for plain and instanced draws.
#pragma once

#include <string>

#define GL_GLEXT_PROTOTYPES 1
#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

namespace gl_device {

// Compiles and links the program; 0 and the compiler's or linker's reason in *error otherwise.
GLuint MakeFixedFunctionProgram(std::string* error);

}  // namespace gl_device
