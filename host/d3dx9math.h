// D3DX 9 math: value types and the functions the plug-in and host use, with D3DX semantics.
// Row vectors: a point p is transformed as (p, 1) x M; A x B applies A first; the translation
// is the fourth row. Implemented by libVelD3DX.
#pragma once

#include "VelExport.h"
#include "d3d9types.h"

struct D3DXVECTOR2 {
    float x, y;
    D3DXVECTOR2() = default;
    D3DXVECTOR2(float fx, float fy) : x(fx), y(fy) {}
};

struct D3DXVECTOR3 : public D3DVECTOR {
    D3DXVECTOR3() = default;
    D3DXVECTOR3(float fx, float fy, float fz) : D3DVECTOR{fx, fy, fz} {}
    D3DXVECTOR3 operator+(const D3DXVECTOR3& v) const { return {x + v.x, y + v.y, z + v.z}; }
    D3DXVECTOR3 operator-(const D3DXVECTOR3& v) const { return {x - v.x, y - v.y, z - v.z}; }
    D3DXVECTOR3 operator*(float f) const { return {x * f, y * f, z * f}; }
    D3DXVECTOR3 operator-() const { return {-x, -y, -z}; }
    bool operator==(const D3DXVECTOR3& v) const { return x == v.x && y == v.y && z == v.z; }
};

struct D3DXVECTOR4 {
    float x, y, z, w;
    D3DXVECTOR4() = default;
    D3DXVECTOR4(float fx, float fy, float fz, float fw) : x(fx), y(fy), z(fz), w(fw) {}
};

struct D3DXMATRIX : public D3DMATRIX {
    D3DXMATRIX() = default;
    // The rows as rows.
    // clang-format off
    D3DXMATRIX(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24,
               float m31, float m32, float m33, float m34, float m41, float m42, float m43, float m44) {
        _11 = m11; _12 = m12; _13 = m13; _14 = m14;
        _21 = m21; _22 = m22; _23 = m23; _24 = m24;
        _31 = m31; _32 = m32; _33 = m33; _34 = m34;
        _41 = m41; _42 = m42; _43 = m43; _44 = m44;
    }
    // clang-format on
    float& operator()(int row, int col) { return m[row][col]; }
    float operator()(int row, int col) const { return m[row][col]; }
};
static_assert(sizeof(D3DXMATRIX) == 64, "D3DXMATRIX is 64 bytes");

struct D3DXPLANE {
    float a, b, c, d;
};

// An effect parameter handle.
typedef const char* D3DXHANDLE;

extern "C++" {
// out = a x b. out may alias a or b.
VEL_EXPORT D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
// Inverse of m; null (out untouched) when m is singular. det, when not null, receives the
// determinant.
VEL_EXPORT D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, FLOAT* det, const D3DXMATRIX* m);
// Unit vector along v; the zero vector stays zero.
VEL_EXPORT D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);
// (v, 1) x m, divided by the resulting w.
VEL_EXPORT D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// (v, 0) x m: rotation and scale only.
VEL_EXPORT D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// Point where the line through v1 and v2 meets the plane; null when the line is parallel to it.
VEL_EXPORT D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE* plane, const D3DXVECTOR3* v1,
                                               const D3DXVECTOR3* v2);

// Helpers of the same library used by the host side and tests.
VEL_EXPORT D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
VEL_EXPORT D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z);
VEL_EXPORT D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float sx, float sy, float sz);
VEL_EXPORT D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle);
VEL_EXPORT D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle);
VEL_EXPORT D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle);
// Left-handed look-at view matrix.
VEL_EXPORT D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                          const D3DXVECTOR3* up);
// Left-handed perspective projection, depth mapped to [0, 1].
VEL_EXPORT D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zn, float zf);
// Left-handed orthographic projection, depth mapped to [0, 1].
VEL_EXPORT D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float w, float h, float zn, float zf);
VEL_EXPORT D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
VEL_EXPORT float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b);
VEL_EXPORT float D3DXVec3Length(const D3DXVECTOR3* v);
}
