// Meshes from files: Wavefront OBJ (.obj) and glTF 2.0 (.gltf, .glb). Both formats are
// right-handed; the meshes come out in the host's left-handed frame (z mirrored) with y up.
#pragma once

#include <string>
#include <vector>

#include "MeshData.h"
#include "d3dx9math.h"

namespace scene {

// Loads the file by its extension. False and a one-line reason in *error (naming the file and,
// for OBJ, the line) when the file is missing, of an unknown format, damaged, or holds no
// triangles. *mesh is only written on success.
bool LoadMeshFile(const std::string& path, MeshData* mesh, std::string* error);

// A PNG or JPEG file as a material's texture. False and a one-line reason naming the file when
// it cannot be read or decoded.
bool LoadTextureFile(const std::string& path, MeshTexture* texture, std::string* error);

// The same for OBJ text already in memory; `name` is used in messages. Its material libraries
// are not read (no folder to read them from): the mesh comes without materials.
bool ParseObj(const std::string& text, const std::string& name, MeshData* mesh, std::string* error);
// The same for a glTF file in memory (JSON text, or the binary container when `binary`). Only
// embedded buffers are read: a reference to an outside file is refused.
bool ParseGltf(const std::string& bytes, bool binary, const std::string& name, MeshData* mesh, std::string* error);

// A glTF node that places its mesh many times through EXT_mesh_gpu_instancing (the meshes read
// by LoadMeshFile hold one copy per instance).
struct GltfInstances {
    std::string node;                  // the node's name
    std::vector<D3DXMATRIX> matrices;  // each instance with the node's world matrix, in the host's frame
};
// The instanced nodes of a .gltf or .glb file's default scene, in the order of the scene's
// hierarchy. False and a one-line reason when the file is damaged.
bool LoadGltfInstances(const std::string& path, std::vector<GltfInstances>* out, std::string* error);

}  // namespace scene
