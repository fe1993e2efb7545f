// Mesh files by their extension; the readers of each format are ObjReader.cpp and GltfReader.cpp.
#include "MeshFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "InputFile.h"
#include "MeshFileReaders.h"

namespace scene {
namespace mesh_files {

std::string Lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

void AddNormals(MeshData& mesh) {
    mesh.normals.assign(mesh.positions.size(), D3DXVECTOR3(0, 0, 0));
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const D3DXVECTOR3 &a = mesh.positions[mesh.indices[t]], &b = mesh.positions[mesh.indices[t + 1]],
                          &c = mesh.positions[mesh.indices[t + 2]];
        D3DXVECTOR3 n;
        const D3DXVECTOR3 ab = b - a, ac = c - a;
        D3DXVec3Cross(&n, &ab, &ac);
        for (int k = 0; k < 3; ++k) mesh.normals[mesh.indices[t + k]] = mesh.normals[mesh.indices[t + k]] + n;
    }
    for (D3DXVECTOR3& n : mesh.normals) {
        if (D3DXVec3Length(&n) > 0.0f) {
            D3DXVec3Normalize(&n, &n);
        } else {
            n = D3DXVECTOR3(0, 1, 0);
        }
    }
}

}  // namespace mesh_files

using mesh_files::Fail;
using mesh_files::LoadGltf;
using mesh_files::Lowercase;

bool LoadMeshFile(const std::string& path, MeshData* mesh, std::string* error) {
    if (const std::string problem = InputFileProblem(path); !problem.empty()) return Fail(error, path + ": " + problem);
    const std::string extension = Lowercase(std::filesystem::path(path).extension().string());
    if (extension == ".gltf" || extension == ".glb") return LoadGltf(path, extension == ".glb", mesh, error);
    if (extension != ".obj")
        return Fail(error, path + ": unknown mesh format '" + extension + "' (use .obj, .gltf or .glb)");
    std::string text;
    return ReadInputFile(path, &text, error) && ParseObj(text, path, mesh, error);
}

}  // namespace scene
