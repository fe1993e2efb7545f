// Mesh files by their extension; the readers of each format are ObjReader.cpp and GltfReader.cpp.
#include "MeshFiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "InputFile.h"
#include "MeshFileReaders.h"
#include "PngFiles.h"

namespace scene {
namespace mesh_files {

// Chooses a mesh reader by file extension, and holds helpers for path checks, textures, normals,
// colours and material grouping. LoadMeshFile hands glTF paths to LoadGltf, but reads OBJ text
// itself and passes it on with the file's folder. A texture goes through PathBelow,
// ReadRegularFile and DecodeImage in turn, and the first failure stops it, leaving a reason to
// which LoadTextureFile adds the path.
std::string Lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

void AddNormals(MeshData& mesh) {
    mesh.normals.assign(mesh.positions.size(), D3DXVECTOR3(0, 0, 0));
    // The bound t + 2 leaves out an incomplete triangle at the end of the indices.
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const D3DXVECTOR3 &a = mesh.positions[mesh.indices[t]], &b = mesh.positions[mesh.indices[t + 1]],
                          &c = mesh.positions[mesh.indices[t + 2]];
        D3DXVECTOR3 n;
        const D3DXVECTOR3 ab = b - a, ac = c - a;
        D3DXVec3Cross(&n, &ab, &ac);
        // The cross product is added unnormalised: its length is twice the triangle's area, so
        // larger triangles weigh more in a shared vertex's normal.
        for (int k = 0; k < 3; ++k) mesh.normals[mesh.indices[t + k]] = mesh.normals[mesh.indices[t + k]] + n;
    }
    for (D3DXVECTOR3& n : mesh.normals) {
        if (D3DXVec3Length(&n) > 0.0f) {
            D3DXVec3Normalize(&n, &n);
        } else {
            // Vertices no triangle uses, or whose sums cancel to zero, have no direction to
            // normalise and point up instead.
            n = D3DXVECTOR3(0, 1, 0);
        }
    }
}

// The triangles grouped by material, in the order the materials were first used, as parts.
void GroupByMaterial(const std::vector<uint32_t>& triangleMaterial, const std::vector<MeshMaterial>& materials,
                     MeshData& mesh) {
    std::vector<uint32_t> grouped;
    grouped.reserve(mesh.indices.size());
    // One pass per material keeps triangles of the same material in their old order. Triangle
    // materials {1, 0, 1} give triangles 1, 0, 2 and the parts {0, 3, 0} and {3, 6, 1}.
    for (uint32_t m = 0; m < materials.size(); ++m) {
        const uint32_t first = static_cast<uint32_t>(grouped.size());
        for (size_t t = 0; t < triangleMaterial.size(); ++t) {
            if (triangleMaterial[t] == m) grouped.insert(grouped.end(), &mesh.indices[3 * t], &mesh.indices[3 * t] + 3);
        }
        // An unused material gets no part but stays in the list, so the parts' material indices
        // still fit.
        if (grouped.size() > first) mesh.parts.push_back({first, static_cast<uint32_t>(grouped.size()) - first, m});
    }
    mesh.indices = std::move(grouped);
    mesh.materials = materials;
}

std::string PathBelow(const std::string& folder, const std::string& relative, std::string* problem) {
    const std::filesystem::path given(relative);
    if (given.is_absolute()) {
        *problem = "is an absolute path; only files in the mesh file's folder or below are read";
        return {};
    }
    // Normalising gathers any climb at the front: "a/../b.png" becomes "b.png" and "a/../../b.png"
    // becomes "../b.png", so checking the first component is enough.
    const std::filesystem::path normal = given.lexically_normal();
    if (normal.empty() || *normal.begin() == "..") {
        *problem = "lies outside the mesh file's folder; only files in it or below are read";
        return {};
    }
    return (std::filesystem::path(folder) / normal).string();
}

float LinearColour(float shown) {
    const float c = std::clamp(shown, 0.0f, 1.0f);
    // The sRGB curve is linear near black and a power above it: 0.5 shown becomes about 0.214.
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The most bytes a texture file may hold.
constexpr uint64_t kMaxTextureFileBytes = uint64_t{256} << 20;

bool ReadTextureFile(const std::string& folder, const std::string& relative, MeshTexture* texture,
                     std::string* problem) {
    const std::string path = PathBelow(folder, relative, problem);
    if (path.empty()) return false;
    std::string bytes;
    if (!ReadRegularFile(path, {kMaxTextureFileBytes, true}, &bytes, problem)) return false;
    RgbaImage image;
    if (!DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image, problem)) return false;
    // Written only after decoding succeeds, so a failure leaves the caller's texture as it was.
    texture->width = image.width;
    texture->height = image.height;
    texture->rgba = std::move(image.pixels);
    return true;
}

}  // namespace mesh_files

using mesh_files::Fail;
using mesh_files::LoadGltf;
using mesh_files::Lowercase;

bool LoadTextureFile(const std::string& path, MeshTexture* texture, std::string* error) {
    const std::filesystem::path p(path);
    std::string problem;
    // Splitting off the folder leaves a bare file name, which lets an absolute path through
    // PathBelow.
    if (!mesh_files::ReadTextureFile(p.parent_path().string(), p.filename().string(), texture, &problem))
        return Fail(error, path + ": " + problem);
    return true;
}

bool LoadMeshFile(const std::string& path, MeshData* mesh, std::string* error) {
    if (const std::string problem = InputFileProblem(path); !problem.empty()) return Fail(error, path + ": " + problem);
    const std::string extension = Lowercase(std::filesystem::path(path).extension().string());
    if (extension == ".gltf" || extension == ".glb") return LoadGltf(path, extension == ".glb", mesh, error);
    if (extension != ".obj")
        return Fail(error, path + ": unknown mesh format '" + extension + "' (use .obj, .gltf or .glb)");
    std::string text;
    // Made absolute because a bare "cube.obj" has an empty parent, which ParseObjIn takes to mean
    // that no material libraries are read.
    const std::string folder = std::filesystem::absolute(path).parent_path().string();
    return ReadInputFile(path, &text, error) && mesh_files::ParseObjIn(text, path, folder, mesh, error);
}

}  // namespace scene
