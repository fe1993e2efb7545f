#include "Placement.h"

#include <cmath>
#include <cstring>

#include "Vel_CollisionObject.h"

namespace scatter {

bool SurfaceBelow(Vel_CollisionObject& target, float x, float z, float top, float bottom, SurfaceHit* hit) {
    return SurfaceDown(target, x, z, top, top - bottom, hit);
}

bool SurfaceDown(Vel_CollisionObject& target, float x, float z, float top, float depth, SurfaceHit* hit) {
    const D3DXVECTOR3 start(x, top, z);
    const D3DXVECTOR3 ray(0.0f, -depth, 0.0f);
    D3DXVECTOR3 point, normal(0.0f, 0.0f, 0.0f);
    if (target.IntersectRay(&start, &ray, &point, &normal, true) == Vel_CollisionObject::kMiss) return false;
    const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    if (!(length > 0.0f) || !std::isfinite(length) || !std::isfinite(point.y)) return false;
    // The cast is straight down: the place's x and z stay exact, whatever the hit's rounding.
    hit->point = D3DXVECTOR3(x, point.y, z);
    hit->normal = normal * (1.0f / length);
    return true;
}

float SlopeDegrees(const D3DXVECTOR3& n) {
    const float up = std::fmin(1.0f, std::fmax(-1.0f, n.y));
    return std::acos(up) * (180.0f / 3.14159265f);
}

namespace {

D3DXVECTOR3 Unit(const D3DXVECTOR3& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? v * (1.0f / length) : D3DXVECTOR3(0.0f, 1.0f, 0.0f);
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Rows x, y, z of the frame whose y axis is `up`; the identity for (0, 1, 0), and the world's x
// axis kept as nearly as the new up allows, so that a small tilt makes a small turn.
void Frame(const D3DXVECTOR3& up, D3DXVECTOR3 rows[3]) {
    D3DXVECTOR3 x = D3DXVECTOR3(1.0f, 0.0f, 0.0f) - up * up.x;
    const float lx = std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
    if (lx < 1e-4f) {
        // Up lies along x: keep the world's z instead.
        D3DXVECTOR3 z = D3DXVECTOR3(0.0f, 0.0f, 1.0f) - up * up.z;
        z = Unit(z);
        x = Cross(up, z);
    } else {
        x = x * (1.0f / lx);
    }
    rows[0] = x;
    rows[1] = up;
    rows[2] = Cross(x, up);
}

}  // namespace

D3DXMATRIX ItemMatrix(const D3DXVECTOR3& position, const D3DXVECTOR3& unitNormal, float alignment,
                      const Variation& variation) {
    const D3DXVECTOR3 straightUp(0.0f, 1.0f, 0.0f);
    const D3DXVECTOR3 up = alignment <= 0.0f ? straightUp : Unit(straightUp + (unitNormal - straightUp) * alignment);
    D3DXVECTOR3 frame[3];
    Frame(up, frame);
    // Rows of S x Ry(a): the scaled, turned axes, then carried into the frame.
    const float c = std::cos(variation.turnRadians), s = std::sin(variation.turnRadians);
    const D3DXVECTOR3 turned[3] = {D3DXVECTOR3(c, 0.0f, s), D3DXVECTOR3(0.0f, 1.0f, 0.0f), D3DXVECTOR3(-s, 0.0f, c)};
    D3DXMATRIX m;
    std::memset(&m, 0, sizeof m);
    float* rows[3] = {&m._11, &m._21, &m._31};
    for (int r = 0; r < 3; ++r) {
        const D3DXVECTOR3 axis =
            (frame[0] * turned[r].x + frame[1] * turned[r].y + frame[2] * turned[r].z) * variation.scale[r];
        rows[r][0] = axis.x;
        rows[r][1] = axis.y;
        rows[r][2] = axis.z;
    }
    m._41 = position.x;
    m._42 = position.y;
    m._43 = position.z;
    m._44 = 1.0f;
    return m;
}

uint64_t MixSeed(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    Random r(a);
    uint64_t h = r.Next();
    for (uint64_t word : {b, c, d}) {
        Random next(h ^ word);
        h = next.Next();
    }
    return h;
}

uint64_t ItemSeed(uint32_t rulesSeed, float x, float z) {
    uint32_t bx = 0, bz = 0;
    std::memcpy(&bx, &x, sizeof bx);
    std::memcpy(&bz, &z, sizeof bz);
    return MixSeed(rulesSeed, 0x5CA77E12u, bx, bz);
}

}  // namespace scatter
