// MeshData: a triangle mesh as plain arrays (positions, optional normals and texture coordinates,
// 32-bit indices, three per triangle) and, optionally, its materials. What the scene builders make
// and the mesh and collision channels take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VelExport.h"
#include "d3dx9math.h"

// An image a material samples: RGBA pixels, top row first (v = 0 is the top row).
struct VEL_EXPORT MeshTexture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    bool Empty() const { return rgba.empty(); }
};

// How a material's alpha is used: ignored, a cut-out at alphaCutoff, or blended.
enum class MaterialAlpha : uint32_t { Opaque = 0, Mask = 1, Blend = 2 };

// The colour of a surface: a base colour (linear, as glTF's factor; alpha in [3]) times a
// texture's texels when it has one.
struct VEL_EXPORT MeshMaterial {
    float colour[4] = {1, 1, 1, 1};
    MeshTexture texture;  // empty: the colour alone
    MaterialAlpha alpha = MaterialAlpha::Opaque;
    float alphaCutoff = 0.5f;
};

// A run of whole triangles drawn with one material.
struct MeshPart {
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;  // a multiple of 3
    uint32_t material = 0;    // index into MeshData::materials
};

struct VEL_EXPORT MeshData {
    std::vector<D3DXVECTOR3> positions;
    std::vector<D3DXVECTOR3> normals;  // empty or one per position
    std::vector<D3DXVECTOR2> uvs;      // empty or one per position
    std::vector<uint32_t> indices;     // three per triangle
    // Empty: the mesh takes its colours from the host's palette through its uvs. Otherwise the
    // parts cover the indices in order, each with one of the materials.
    std::vector<MeshMaterial> materials;
    std::vector<MeshPart> parts;

    size_t TriangleCount() const { return indices.size() / 3; }
    // True when the arrays agree: normals and uvs empty or one per position, a whole number of
    // triangles, every index inside the positions, parts that cover the indices in order with
    // materials that exist, textures whose pixels fill their size. On false, *problem says what
    // is wrong.
    bool IsConsistent(std::string* problem = nullptr) const;
    // Appends another mesh, its indices moved past this mesh's vertices. Normals and uvs stay
    // present only when both meshes have them (or this one is empty). Materials stay when either
    // mesh has some; the other mesh's triangles then take a plain white one.
    void Append(const MeshData& other);
    // One material for the whole mesh in place of what it had.
    void SetMaterial(const MeshMaterial& material);
};

class Obn_DX8_ObjectDataChannel;
// Copies the mesh into an object-data channel (vertex and index counts, then every element).
VEL_EXPORT void FillObjectData(Obn_DX8_ObjectDataChannel& channel, const MeshData& mesh);
// Reads an object-data channel's mesh back.
VEL_EXPORT MeshData ReadObjectData(Obn_DX8_ObjectDataChannel& channel);
