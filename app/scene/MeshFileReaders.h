// Internal to the mesh file readers (MeshFiles.cpp, ObjReader.cpp, GltfReader.cpp): what they share.
#pragma once

#include <cstddef>
#include <string>

#include "MeshData.h"
#include "Status.h"

namespace scene::mesh_files {

// Largest mesh a file may give: more is refused rather than exhausting memory.
constexpr size_t kMaxVertices = 16u << 20;

using vel::Fail;

std::string Lowercase(std::string s);

// Computes smooth vertex normals where a mesh has none.
void AddNormals(MeshData& mesh);

// Reads a .gltf (or, when `binary`, a .glb) file's meshes; its buffers may come from files in
// its folder or below.
bool LoadGltf(const std::string& path, bool binary, MeshData* mesh, std::string* error);

}  // namespace scene::mesh_files
