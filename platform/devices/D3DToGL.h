// Direct3D 9's names turned into OpenGL's: blend factors, depth tests, primitive types, and the
// byte layout of a flexible vertex format.
#pragma once

#include <cstddef>
#include <cstdint>

#define GL_GLEXT_PROTOTYPES 1
#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include "d3d9.h"

namespace gl_device {

GLenum BlendFactor(DWORD blend);
GLenum DepthFunction(DWORD cmp);

// Primitive type and the number of indices that primitiveCount primitives take; false for types
// this device does not draw.
bool PrimitiveShape(D3DPRIMITIVETYPE type, UINT primitiveCount, GLenum* mode, size_t* indexCount);

struct VertexLayout {
    UINT size = 0;
    int normal = -1, colour = -1, uv = -1;  // byte offsets, -1 when absent
};

// Byte layout of a vertex of this flexible vertex format (position first, then normal,
// diffuse colour and one 2D texture coordinate set, in Direct3D's order).
bool LayoutOf(DWORD fvf, VertexLayout* layout);

// Whether every index names one of the vertices: the GPU would read past the vertex buffer
// otherwise.
template <class Index>
bool IndicesInside(const void* data, size_t count, UINT numVertices) {
    const auto* indices = static_cast<const Index*>(data);
    Index largest = 0;
    for (size_t i = 0; i < count; ++i) largest = indices[i] > largest ? indices[i] : largest;
    return count == 0 || static_cast<uint64_t>(largest) < numVertices;
}

// A D3DCOLOR (A8R8G8B8) as four floats.
D3DCOLORVALUE ColourOf(DWORD argb);

}  // namespace gl_device
