// Scene content that the reference host makes by itself: a terrain height field with hills, a
// tree with two lower levels of detail, a rock, a grass tuft, the colour palette they are
// textured with, and a camera path. Everything is computed from fixed numbers: the same build
// gives the same meshes bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "MeshData.h"
#include "d3dx9math.h"

namespace scene {

// The palette texture: one column band per material, sampled at band centres (u = PaletteU).
enum class Paint : int { LightGrass, Grass, Dirt, Rock, Snow, Bark, Leaf, DarkLeaf, Count };
float PaletteU(Paint paint);
struct Palette {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // top row first
};
Palette MakePalette();

struct TerrainShape {
    float size = 240.0f;   // square, centred on the origin, in x and z
    int resolution = 400;  // vertices along each side (2 (n-1)^2 triangles)
};
// Ground height at (x, z): rolling hills with a valley through the middle.
float TerrainHeight(float x, float z);
MeshData MakeTerrain(const TerrainShape& shape);

// The tree at a level of detail: 0 full, 1 reduced, 2 a few crossed cards. About 6 units high,
// standing on the origin.
MeshData MakeTree(int level);
MeshData MakeRock();
MeshData MakeGrassTuft();

// A camera pose: eye, target, and the field of view in radians.
struct CameraPose {
    D3DXVECTOR3 eye;
    D3DXVECTOR3 target;
    float fovY = 0.9f;
};
// Left-handed view and projection matrices for the pose and an aspect ratio. The view reaches
// 600 units, or 2.5 times the distance from eye to target when that is farther (a view framing a
// large target from far out), the near plane moving out with it to keep the depth precision.
D3DXMATRIX ViewMatrix(const CameraPose& pose);
D3DXMATRIX ProjectionMatrix(const CameraPose& pose, float aspect);
// A flight over the terrain; t runs from 0 to 1 (clamped).
CameraPose CameraPath(float t);

}  // namespace scene
