#include "SceneContent.h"

#include <algorithm>
#include <cmath>

namespace scene {
namespace {
constexpr float kPi = 3.14159265f;

struct Rgb {
    uint8_t r, g, b;
};
// Rows follow the order of Paint, because MakePalette indexes this table by band number. A
// material added before Paint::Count needs a row at the same place here.
const Rgb kPaints[] = {
    {118, 160, 66},   // light grass
    {74, 122, 48},    // grass
    {128, 104, 72},   // dirt
    {122, 120, 116},  // rock
    {236, 238, 240},  // snow
    {96, 66, 40},     // bark
    {52, 112, 46},    // leaf
    {30, 80, 36},     // dark leaf
};
// Eight texels per band put a band's centre four texels from its edges, so filtering at PaletteU
// does not mix in a neighbour. Grass, number 1, fills texels 8 to 15 and is sampled at 12.
constexpr int kBandWidth = 8;

D3DXVECTOR3 Normalized(D3DXVECTOR3 v) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &v);
    return n;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &a, &b);
    return c;
}

// Appends a triangle with a flat normal; vertices given clockwise seen from outside (the
// left-handed convention of the meshes here).
void FlatTriangle(MeshData& mesh, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, Paint paint,
                  bool upward = false) {
    // The order a, b, c decides which way the normal points: (0,0,0), (0,0,1), (1,0,0) gives
    // (0,1,0), up. Swapping two corners turns it round.
    D3DXVECTOR3 n = Normalized(Cross(b - a, c - a));
    // Thin cards and blades are seen from both sides: a normal leaning upward lights both sides
    // alike instead of leaving the one turned from the sun black.
    if (upward) n = Normalized(n * 0.3f + D3DXVECTOR3(0, 1, 0));
    // Taken before the corners are appended, so the three indices name the new vertices. Corners
    // are not shared between triangles, which keeps the shading flat.
    const uint32_t base = static_cast<uint32_t>(mesh.positions.size());
    const D3DXVECTOR2 uv(PaletteU(paint), 0.5f);
    for (const D3DXVECTOR3* p : {&a, &b, &c}) {
        mesh.positions.push_back(*p);
        mesh.normals.push_back(n);
        mesh.uvs.push_back(uv);
    }
    mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2});
}

// A cone or cylinder section around the y axis from (y0, r0) to (y1, r1), smooth shaded.
void Frustum(MeshData& mesh, int sides, float y0, float r0, float y1, float r1, Paint paint, float twist = 0.0f) {
    const uint32_t base = static_cast<uint32_t>(mesh.positions.size());
    // The normal's y is the radius lost per unit of height: the full trunk gives (0.28 - 0.18) /
    // 2.2, about 0.045. The lower bound on the height avoids a division by zero for a flat
    // section.
    const float slope = (r0 - r1) / std::max(y1 - y0, 1e-3f);
    const D3DXVECTOR2 uv(PaletteU(paint), 0.5f);
    // One column more than there are sides, because the last side indexes column i + 1. Eight
    // sides give nine columns, 18 vertices, with the last column on top of the first.
    for (int i = 0; i <= sides; ++i) {
        const float a = twist + 2.0f * kPi * static_cast<float>(i) / static_cast<float>(sides);
        const float c = std::cos(a), s = std::sin(a);
        const D3DXVECTOR3 n = Normalized(D3DXVECTOR3(c, slope, s));
        mesh.positions.push_back(D3DXVECTOR3(c * r0, y0, s * r0));
        mesh.normals.push_back(n);
        mesh.uvs.push_back(uv);
        mesh.positions.push_back(D3DXVECTOR3(c * r1, y1, s * r1));
        mesh.normals.push_back(n);
        mesh.uvs.push_back(uv);
    }
    for (int i = 0; i < sides; ++i) {
        // a0 and a1 are the bottom and top of column i, b0 and b1 those of the next. With r1 = 0
        // the tops coincide and the second triangle has no area.
        const uint32_t a0 = base + 2 * i, a1 = a0 + 1, b0 = a0 + 2, b1 = a0 + 3;
        mesh.indices.insert(mesh.indices.end(), {a0, a1, b0, b0, a1, b1});
    }
    // A cap underneath, so that the cone reads as closed from below.
    if (r0 > 0.0f) {
        const uint32_t centre = static_cast<uint32_t>(mesh.positions.size());
        mesh.positions.push_back(D3DXVECTOR3(0, y0, 0));
        mesh.normals.push_back(D3DXVECTOR3(0, -1, 0));
        mesh.uvs.push_back(uv);
        for (int i = 0; i < sides; ++i) {
            mesh.indices.insert(mesh.indices.end(), {centre, base + 2 * (i + 1), base + 2 * i});
        }
    }
}

// A vertical triangular card through the y axis at angle a, seen from both sides. It stands in
// for the cones of the nearer levels, and is lit as their sides are: its normal rises from the
// horizontal as a cone's of that slope does, so that a tree is as bright at every level. (A
// normal leaning almost straight up took twice the sunlight of the cones.)
// `facing` turns the normal to the card's other side: the cards of a tree face evenly around it.
void Card(MeshData& mesh, float a, float width, float y0, float y1, Paint paint, float slope, bool facing = false) {
    const D3DXVECTOR3 side(std::cos(a) * width * 0.5f, 0, std::sin(a) * width * 0.5f);
    const D3DXVECTOR3 p0 = D3DXVECTOR3(0, y0, 0) - side, p1 = D3DXVECTOR3(0, y0, 0) + side;
    const D3DXVECTOR3 top(0, y1, 0);
    FlatTriangle(mesh, p0, top, p1, paint);
    const float toward = facing ? -1.0f : 1.0f;
    const D3DXVECTOR3 across(-std::sin(a) * toward, 0, std::cos(a) * toward);
    const D3DXVECTOR3 n = Normalized(across + D3DXVECTOR3(0, slope, 0));
    for (size_t k = mesh.normals.size() - 3; k < mesh.normals.size(); ++k) mesh.normals[k] = n;
}

// Eases from 0 to 1 with no slope at either end: 0.25 gives 0.156 and 0.5 gives 0.5. It expects t
// within 0 to 1, so callers clamp first.
float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }
}  // namespace

float PaletteU(Paint paint) {
    const int count = static_cast<int>(Paint::Count);
    // The added half lands in the middle of the band: Dirt is 2 of 8, so u = 2.5 / 8 = 0.3125.
    return (static_cast<float>(static_cast<int>(paint)) + 0.5f) / static_cast<float>(count);
}

Palette MakePalette() {
    Palette palette;
    const int count = static_cast<int>(Paint::Count);
    palette.width = count * kBandWidth;
    palette.height = 4;
    palette.rgba.resize(static_cast<size_t>(palette.width) * palette.height * 4);
    for (int y = 0; y < palette.height; ++y) {
        for (int x = 0; x < palette.width; ++x) {
            const Rgb& c = kPaints[x / kBandWidth];
            // Rows are tightly packed at four bytes a texel. With a width of 64, x = 17 and y = 1
            // start at byte (64 + 17) * 4 = 324, in the Dirt band.
            uint8_t* p = &palette.rgba[(static_cast<size_t>(y) * palette.width + x) * 4];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 255;
        }
    }
    return palette;
}

float TerrainHeight(float x, float z) {
    float h = 6.0f * std::sin(x * 0.031f) * std::cos(z * 0.027f);
    h += 2.5f * std::sin(x * 0.083f + 1.3f) * std::sin(z * 0.071f + 0.4f);
    h += 0.6f * std::sin(x * 0.31f) * std::cos(z * 0.27f + 2.0f);
    // Two big hills and a valley along z.
    const float hill1 = std::exp(-((x - 60) * (x - 60) + (z - 50) * (z - 50)) / 1800.0f);
    const float hill2 = std::exp(-((x + 70) * (x + 70) + (z + 40) * (z + 40)) / 2400.0f);
    h += 22.0f * hill1 + 16.0f * hill2;
    // z does not appear, so the valley runs the whole length. It is 5 deep at x = 0 and about 1.8
    // at x = 30, where the exponent is -1.
    h -= 5.0f * std::exp(-(x * x) / 900.0f);
    return h;
}

MeshData MakeTerrain(const TerrainShape& shape) {
    MeshData mesh;
    // Two vertices a side is the least that makes a cell, and it keeps n - 1 from being zero in
    // the step.
    const int n = std::max(shape.resolution, 2);
    const float step = shape.size / static_cast<float>(n - 1);
    const float origin = -shape.size * 0.5f;
    mesh.positions.reserve(static_cast<size_t>(n) * n);
    mesh.normals.reserve(static_cast<size_t>(n) * n);
    mesh.uvs.reserve(static_cast<size_t>(n) * n);
    const float snowLine = 22.0f, rockSlope = 0.80f;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const float x = origin + step * i, z = origin + step * j;
            const float h = TerrainHeight(x, z);
            const float e = step * 0.5f;
            // Height differences half a step to either side give the slope. Sampling the function
            // instead of neighbouring vertices lets border vertices use the same formula. A 45
            // degree slope along x has dx = 2e, so normal.y is about 0.71.
            const float dx = TerrainHeight(x + e, z) - TerrainHeight(x - e, z);
            const float dz = TerrainHeight(x, z + e) - TerrainHeight(x, z - e);
            const D3DXVECTOR3 normal = Normalized(D3DXVECTOR3(-dx, 2 * e, -dz));
            mesh.positions.push_back(D3DXVECTOR3(x, h, z));
            mesh.normals.push_back(normal);
            // Grass in the low land, dirt on the slopes, rock where steep, snow on the tops.
            float band = 0.0f;
            // band is a position along the first five paints, 0 for LightGrass to 4 for Snow, so
            // their order in Paint matters. This term goes from 0 at height -4 to 1 at height 6.
            band += Smooth(std::clamp((h + 4.0f) / 10.0f, 0.0f, 1.0f));                     // light grass -> grass
            // Flat ground has normal.y = 1. Dirt starts to come in below 0.92 and is full at 0.82,
            // before rock starts at 0.80 and is full at 0.72.
            band += Smooth(std::clamp((rockSlope + 0.12f - normal.y) / 0.1f, 0.0f, 1.0f));  // -> dirt
            band += Smooth(std::clamp((rockSlope - normal.y) / 0.08f, 0.0f, 1.0f));         // -> rock
            // Taking the larger value instead of adding keeps band at 4 or less, so high ground
            // cannot run on into Bark. Snow begins at height 22 and is full at 26, however steep
            // the ground.
            band = std::max(band, 4.0f * Smooth(std::clamp((h - snowLine) / 4.0f, 0.0f, 1.0f)));
            const float count = static_cast<float>(Paint::Count);
            mesh.uvs.push_back(D3DXVECTOR2((band + 0.5f) / count, 0.5f));
        }
    }
    mesh.indices.reserve(static_cast<size_t>(n - 1) * (n - 1) * 6);
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            // The cell's corners: a, b one step along x, c one row further in z, d opposite a. The
            // default 400 by 400 vertices make 160000, more than 16-bit indices can reach.
            const uint32_t a = static_cast<uint32_t>(j * n + i), b = a + 1, c = a + n, d = c + 1;
            // Clockwise seen from above in a left-handed frame (y up, z away).
            mesh.indices.insert(mesh.indices.end(), {a, c, b, b, c, d});
        }
    }
    return mesh;
}

MeshData MakeTree(int level) {
    MeshData mesh;
    if (level <= 0) {
        Frustum(mesh, 8, 0.0f, 0.28f, 2.2f, 0.18f, Paint::Bark);
        Frustum(mesh, 12, 1.4f, 1.9f, 3.4f, 0.9f, Paint::DarkLeaf, 0.1f);
        Frustum(mesh, 12, 2.6f, 1.5f, 4.6f, 0.6f, Paint::Leaf, 0.3f);
        Frustum(mesh, 12, 3.8f, 1.05f, 6.0f, 0.0f, Paint::Leaf, 0.5f);
    } else if (level == 1) {
        Frustum(mesh, 5, 0.0f, 0.3f, 2.0f, 0.2f, Paint::Bark);
        Frustum(mesh, 6, 1.4f, 1.9f, 3.8f, 0.7f, Paint::DarkLeaf, 0.2f);
        Frustum(mesh, 6, 3.2f, 1.2f, 6.0f, 0.0f, Paint::Leaf, 0.4f);
    } else {
        // The slopes of the nearer levels' trunk and leaf cones.
        Card(mesh, 0.0f, 0.5f, 0.0f, 2.0f, Paint::Bark, 0.05f);
        for (int i = 0; i < 3; ++i) Card(mesh, kPi * i / 3.0f, 3.6f, 1.2f, 6.0f, Paint::Leaf, 0.5f, i == 1);
    }
    return mesh;
}

MeshData MakeRock() {
    MeshData mesh;
    // A lumpy octahedron subdivided once, flat shaded.
    const D3DXVECTOR3 v[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const int faces[8][3] = {{0, 2, 4}, {4, 2, 1}, {1, 2, 5}, {5, 2, 0}, {4, 3, 0}, {1, 3, 4}, {5, 3, 1}, {0, 3, 5}};
    // Pushes a point to the unit sphere, varies its radius between 0.82 and 1.18, then stretches
    // it; the limit on y gives a flat underside. The result depends on the point alone, so an edge
    // midpoint computed by two neighbouring faces lands in the same place and no crack opens.
    auto lump = [](D3DXVECTOR3 p) {
        p = Normalized(p);
        const float r = 1.0f + 0.18f * std::sin(p.x * 7.0f + p.y * 3.0f) * std::cos(p.z * 5.0f);
        return D3DXVECTOR3(p.x * r * 1.3f, std::max(p.y * r * 0.8f, -0.2f), p.z * r);
    };
    for (const auto& f : faces) {
        const D3DXVECTOR3 a = v[f[0]], b = v[f[1]], c = v[f[2]];
        const D3DXVECTOR3 ab = (a + b) * 0.5f, bc = (b + c) * 0.5f, ca = (c + a) * 0.5f;
        // Each face splits into four with the face's own winding, so the normals point out.
        FlatTriangle(mesh, lump(a), lump(ab), lump(ca), Paint::Rock);
        FlatTriangle(mesh, lump(ab), lump(b), lump(bc), Paint::Rock);
        FlatTriangle(mesh, lump(ca), lump(bc), lump(c), Paint::Rock);
        FlatTriangle(mesh, lump(ab), lump(bc), lump(ca), Paint::Rock);
    }
    return mesh;
}

MeshData MakeGrassTuft() {
    MeshData mesh;
    for (int i = 0; i < 5; ++i) {
        const float a = 2.0f * kPi * i / 5.0f;
        const float lean = 0.25f;
        const D3DXVECTOR3 base0(std::cos(a) * 0.12f, 0, std::sin(a) * 0.12f);
        const D3DXVECTOR3 side(-std::sin(a) * 0.08f, 0, std::cos(a) * 0.08f);
        // The tip stands 0.25 from the axis and the base 0.12, so blades lean outward. Heights
        // alternate between 0.9 and 1.0.
        const D3DXVECTOR3 tip(std::cos(a) * lean, 0.9f + 0.1f * (i % 2), std::sin(a) * lean);
        const Paint paint = i % 2 ? Paint::Grass : Paint::LightGrass;
        FlatTriangle(mesh, base0 - side, tip, base0 + side, paint, true);
    }
    return mesh;
}

D3DXMATRIX ViewMatrix(const CameraPose& pose) {
    D3DXMATRIX view;
    const D3DXVECTOR3 up(0, 1, 0);
    // The up vector must not be parallel to the view direction. CameraPath keeps the eye at least
    // 45 units from the target horizontally, so its poses meet this.
    D3DXMatrixLookAtLH(&view, &pose.eye, &pose.target, &up);
    return view;
}

D3DXMATRIX ProjectionMatrix(const CameraPose& pose, float aspect) {
    constexpr float kNear = 0.3f, kFar = 600.0f, kReachPerDistance = 2.5f;
    const D3DXVECTOR3 look = pose.target - pose.eye;
    const float distance = D3DXVec3Length(&look);
    const float reach = std::isfinite(distance) ? std::max(kFar, kReachPerDistance * distance) : kFar;
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, pose.fovY, aspect, kNear * reach / kFar, reach);
    return projection;
}

CameraPose CameraPath(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    // The angle sweeps from -0.6 to 0.8 radians while the radius shrinks from 70 to 45, so the eye
    // circles and closes in.
    const float a = -0.6f + 1.4f * t;
    CameraPose pose;
    const float radius = 70.0f - 25.0f * t;
    pose.eye = D3DXVECTOR3(std::sin(a) * radius, 0, -std::cos(a) * radius);
    // Needs x and z set first, since the ground is sampled below the eye. The clearance falls from
    // 14 at t = 0 to 8 at t = 1.
    pose.eye.y = TerrainHeight(pose.eye.x, pose.eye.z) + 14.0f - 6.0f * t;
    pose.target = D3DXVECTOR3(0, TerrainHeight(0, 0) + 2.0f, 0);
    pose.fovY = 0.9f;
    return pose;
}

}  // namespace scene
