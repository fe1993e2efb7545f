/*
 * Translates Direct3D 9 enum values, vertex formats and packed colours into the terms OpenGL calls
 * take. The functions keep no state and make no OpenGL call, so they need no current context. An
 * unlisted blend factor or comparison falls back to a fixed GL value, while a primitive type or
 * vertex format that is not handled returns false with the outputs unwritten, so callers check the
 * result before reading them.
 */
#include "D3DToGL.h"

namespace gl_device {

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
        // D3DCMP_ALWAYS has no case of its own: it lands here together with unknown values.
        default:
            return GL_ALWAYS;
    }
}

// Primitive type and the number of indices that primitiveCount primitives take; false for types
bool PrimitiveShape(D3DPRIMITIVETYPE type, UINT primitiveCount, GLenum* mode, size_t* indexCount) {
    // Widened before the multiplication, so that with a 64-bit size_t 3 * n does not wrap:
    // 1,500,000,000 triangles take 4,500,000,000 indices, more than a UINT holds.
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
        // The first triangle takes three indices and each further one adds one: 5 triangles take
        // 7.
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

// Offsets of absent parts are not written, so they read -1 only if the caller passes a fresh
// VertexLayout.
bool LayoutOf(DWORD fvf, VertexLayout* layout) {
    if (!(fvf & D3DFVF_XYZ)) return false;
    // The position's three floats fill bytes 0 to 11. With normal, diffuse and uv the offsets are
    // 12, 24 and 28 and the size 36; without diffuse, uv moves to 24 and the size is 32.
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

D3DCOLORVALUE ColourOf(DWORD argb) {
    // 0x80FF0000 gives red 1, green and blue 0, and alpha 128 / 255, about 0.5.
    return D3DCOLORVALUE{((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                         ((argb >> 24) & 0xFF) / 255.0f};
}

}  // namespace gl_device
