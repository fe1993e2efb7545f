// Internal to the mesh file readers (MeshFiles.cpp, ObjReader.cpp, GltfReader.cpp): what they share.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "MeshData.h"
#include "Status.h"

namespace scene::mesh_files {

// Largest mesh a file may give: more is refused rather than exhausting memory.
constexpr size_t kMaxVertices = 16u << 20;

using vel::Fail;

std::string Lowercase(std::string s);

// Computes smooth vertex normals where a mesh has none.
void AddNormals(MeshData& mesh);

// ParseObj with the file's folder, from which its material libraries (mtllib) and their
// textures (map_Kd) are read: relative paths, in the folder or below. Empty: none are read.
bool ParseObjIn(const std::string& text, const std::string& name, const std::string& folder, MeshData* mesh,
                std::string* error);

// A relative path in `folder` or below as a path to open; empty, and why not in *problem, for an
// absolute path or one that climbs out.
std::string PathBelow(const std::string& folder, const std::string& relative, std::string* problem);

// The material colour (linear) of a colour as shown (sRGB, 0..1).
float LinearColour(float shown);

// The triangles grouped by material (triangleMaterial: an index into `materials` per triangle),
// in the materials' order, as the mesh's parts.
void GroupByMaterial(const std::vector<uint32_t>& triangleMaterial, const std::vector<MeshMaterial>& materials,
                     MeshData& mesh);

// Reads a PNG or JPEG file (path relative to `folder`, in it or below) as a material's texture.
bool ReadTextureFile(const std::string& folder, const std::string& relative, MeshTexture* texture,
                     std::string* problem);

// Reads a .gltf (or, when `binary`, a .glb) file's meshes; its buffers may come from files in
// its folder or below.
bool LoadGltf(const std::string& path, bool binary, MeshData* mesh, std::string* error);

}  // namespace scene::mesh_files
