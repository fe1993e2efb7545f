// MeshData: a triangle mesh as plain arrays (positions, optional normals and texture coordinates,
// 32-bit indices, three per triangle). What the scene builders make and the mesh and collision
// channels take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VelExport.h"
#include "d3dx9math.h"

struct VEL_EXPORT MeshData {
    std::vector<D3DXVECTOR3> positions;
    std::vector<D3DXVECTOR3> normals;  // empty or one per position
    std::vector<D3DXVECTOR2> uvs;      // empty or one per position
    std::vector<uint32_t> indices;     // three per triangle

    size_t TriangleCount() const { return indices.size() / 3; }
    // True when the arrays agree: normals and uvs empty or one per position, a whole number of
    // triangles, every index inside the positions. On false, *problem says what is wrong.
    bool IsConsistent(std::string* problem = nullptr) const;
    // Appends another mesh, its indices moved past this mesh's vertices. Normals and uvs stay
    // present only when both meshes have them (or this one is empty).
    void Append(const MeshData& other);
};

class Obn_DX8_ObjectDataChannel;
// Copies the mesh into an object-data channel (vertex and index counts, then every element).
VEL_EXPORT void FillObjectData(Obn_DX8_ObjectDataChannel& channel, const MeshData& mesh);
// Reads an object-data channel's mesh back.
VEL_EXPORT MeshData ReadObjectData(Obn_DX8_ObjectDataChannel& channel);
