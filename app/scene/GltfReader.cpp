// The glTF 2.0 reader: .gltf text and .glb containers, embedded and outside buffers (each
// checked before it is read), node hierarchies and GPU instancing.
#include <limits.h>
#include <sys/stat.h>
#include <tiny_gltf.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "GltfFrame.h"
#include "InputFile.h"
#include "JsonLines.h"
#include "MeshFileReaders.h"
#include "MeshFiles.h"
#include "PngFiles.h"

namespace scene {

using mesh_files::AddNormals;
using mesh_files::Fail;
using mesh_files::GroupByMaterial;
using mesh_files::kMaxVertices;
using mesh_files::Lowercase;

namespace {

// One component at q as a float (for float accessors) or an unsigned integer (for integer ones);
// false when the component type is not one the value is read as.
bool DecodeComponent(const unsigned char* q, int componentType, float* out) {
    if (componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) return false;
    std::memcpy(out, q, 4);
    return true;
}
bool DecodeComponent(const unsigned char* q, int componentType, uint32_t* out) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
            std::memcpy(out, q, 4);
            return true;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            uint16_t v;
            std::memcpy(&v, q, 2);
            *out = v;
            return true;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            *out = *q;
            return true;
        default:
            return false;
    }
}

// Where a run of elements lies in a buffer view.
struct ElementRun {
    int view;            // the buffer view's index
    size_t byteOffset;   // from the start of the view
    size_t count;        // elements
    int componentType;   // of each component
    int components;      // per element
    bool useViewStride;  // false: elements packed tightly (sparse indices and values)
};

// The run's components, in order. The run must lie inside its view and the view inside its buffer.
template <typename T>
bool ReadElements(const tinygltf::Model& model, const ElementRun& run, std::vector<T>* out, std::string* problem) {
    if (run.view < 0 || run.view >= static_cast<int>(model.bufferViews.size())) {
        *problem = "accessor without a buffer view";
        return false;
    }
    const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(run.view)];
    if (view.buffer < 0 || view.buffer >= static_cast<int>(model.buffers.size())) {
        *problem = "buffer view without a buffer";
        return false;
    }
    const std::vector<unsigned char>& data = model.buffers[static_cast<size_t>(view.buffer)].data;
    const int componentSize = tinygltf::GetComponentSizeInBytes(run.componentType);
    if (componentSize <= 0) {
        *problem = "unsupported component type";
        return false;
    }
    const size_t elementSize = static_cast<size_t>(run.components) * static_cast<size_t>(componentSize);
    const size_t stride = run.useViewStride && view.byteStride ? view.byteStride : elementSize;
    // Checked step by step so that no sum of sizes from the file can wrap around.
    const bool viewInside = view.byteOffset <= data.size() && view.byteLength <= data.size() - view.byteOffset;
    const bool elementsInside =
        viewInside && run.byteOffset <= view.byteLength &&
        (run.count == 0 || (elementSize <= view.byteLength - run.byteOffset &&
                            run.count - 1 <= (view.byteLength - run.byteOffset - elementSize) / stride));
    if (stride < elementSize || !elementsInside) {
        *problem = "accessor reaches past its buffer";
        return false;
    }
    const size_t begin = view.byteOffset + run.byteOffset;
    out->resize(run.count * static_cast<size_t>(run.components));
    for (size_t i = 0; i < run.count; ++i) {
        const unsigned char* p = data.data() + begin + i * stride;
        for (int c = 0; c < run.components; ++c) {
            if (!DecodeComponent(p + c * componentSize, run.componentType,
                                 &(*out)[i * static_cast<size_t>(run.components) + static_cast<size_t>(c)])) {
                *problem = "accessor of an unexpected component type";
                return false;
            }
        }
    }
    return true;
}

// Replaces the elements a sparse accessor names by its own values. Indices must rise strictly
// and lie inside the accessor.
template <typename T>
bool ApplySparse(const tinygltf::Model& model, const tinygltf::Accessor& accessor, int components,
                 std::vector<T>* values, std::string* problem) {
    const auto& sparse = accessor.sparse;
    if (sparse.count < 0) {
        *problem = "sparse accessor with a negative count";
        return false;
    }
    const auto count = static_cast<size_t>(sparse.count);
    std::vector<uint32_t> indices;
    std::vector<T> replacements;
    if (!ReadElements(model,
                      {sparse.indices.bufferView, static_cast<size_t>(sparse.indices.byteOffset), count,
                       sparse.indices.componentType, 1, false},
                      &indices, problem) ||
        !ReadElements(model,
                      {sparse.values.bufferView, static_cast<size_t>(sparse.values.byteOffset), count,
                       accessor.componentType, components, false},
                      &replacements, problem)) {
        *problem = "sparse " + *problem;
        return false;
    }
    for (size_t k = 0; k < count; ++k) {
        if (indices[k] >= accessor.count || (k > 0 && indices[k] <= indices[k - 1])) {
            *problem = "sparse index " + std::to_string(indices[k]) + " is out of order or outside the accessor's " +
                       std::to_string(accessor.count) + " elements";
            return false;
        }
        std::copy_n(replacements.begin() + static_cast<std::ptrdiff_t>(k * static_cast<size_t>(components)), components,
                    values->begin() + static_cast<std::ptrdiff_t>(indices[k] * static_cast<size_t>(components)));
    }
    return true;
}

// The accessor's components in order: floats for a float accessor, unsigned integers for an
// integer one, its sparse values applied. An accessor without a buffer view is all zeros (under
// its sparse values).
template <typename T>
bool ReadAccessorValues(const tinygltf::Model& model, int accessorIndex, int wantType, std::vector<T>* out,
                        std::string* problem) {
    if (accessorIndex < 0 || accessorIndex >= static_cast<int>(model.accessors.size())) {
        *problem = "accessor index out of range";
        return false;
    }
    const tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(accessorIndex)];
    const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(accessor.type));
    if (components <= 0 || (wantType >= 0 && accessor.type != wantType)) {
        *problem = "accessor of an unexpected type";
        return false;
    }
    std::vector<T> values;
    if (accessor.bufferView >= 0 || !accessor.sparse.isSparse) {
        if (!ReadElements(
                model,
                {accessor.bufferView, accessor.byteOffset, accessor.count, accessor.componentType, components, true},
                &values, problem))
            return false;
    } else {
        // Zeros that no buffer backs: bounded here, as a buffer bounds the others.
        if (accessor.count > kMaxVertices) {
            *problem = "sparse accessor of more than 16 M elements";
            return false;
        }
        T probe;
        const unsigned char zero[4] = {0, 0, 0, 0};
        if (!DecodeComponent(zero, accessor.componentType, &probe)) {
            *problem = "accessor of an unexpected component type";
            return false;
        }
        values.assign(accessor.count * static_cast<size_t>(components), T{});
    }
    if (accessor.sparse.isSparse && !ApplySparse(model, accessor, components, &values, problem)) return false;
    *out = std::move(values);
    return true;
}

bool ReadAccessor(const tinygltf::Model& model, int accessorIndex, int wantType, std::vector<float>* floats,
                  std::vector<uint32_t>* ints, std::string* problem) {
    return floats ? ReadAccessorValues(model, accessorIndex, wantType, floats, problem)
                  : ReadAccessorValues(model, accessorIndex, wantType, ints, problem);
}

D3DXMATRIX NodeMatrix(const tinygltf::Node& node) {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    if (node.matrix.size() == 16) {
        // glTF stores column-major for column vectors, which is row-major for row vectors.
        for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = static_cast<float>(node.matrix[i]);
        return m;
    }
    gltf::Trs trs = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    if (node.translation.size() == 3)
        for (int i = 0; i < 3; ++i) trs.translation[i] = static_cast<float>(node.translation[i]);
    if (node.rotation.size() == 4)
        for (int i = 0; i < 4; ++i) trs.rotation[i] = static_cast<float>(node.rotation[i]);
    if (node.scale.size() == 3)
        for (int i = 0; i < 3; ++i) trs.scale[i] = static_cast<float>(node.scale[i]);
    return gltf::ComposeTrs(trs);
}

// The instance matrices (row vectors, glTF's frame, relative to the node) of a node that uses
// EXT_mesh_gpu_instancing; false with *instanced false for a node without it. A missing
// attribute is the identity's; attributes of different counts are a damaged file.
bool InstanceMatrices(const tinygltf::Model& model, const tinygltf::Node& node, std::vector<D3DXMATRIX>* out,
                      bool* instanced, std::string* problem) {
    *instanced = false;
    auto extension = node.extensions.find("EXT_mesh_gpu_instancing");
    if (extension == node.extensions.end()) return true;
    *instanced = true;
    const tinygltf::Value& attributes = extension->second.Get("attributes");
    const char* names[3] = {"TRANSLATION", "ROTATION", "SCALE"};
    const int types[3] = {TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4, TINYGLTF_TYPE_VEC3};
    const int widths[3] = {3, 4, 3};
    std::vector<float> values[3];
    size_t count = 0;
    bool any = false;
    for (int a = 0; a < 3; ++a) {
        if (!attributes.IsObject() || !attributes.Has(names[a])) continue;
        const tinygltf::Value& index = attributes.Get(names[a]);
        if (!index.IsInt()) {
            *problem = std::string("instance attribute ") + names[a] + " names no accessor";
            return false;
        }
        if (!ReadAccessor(model, index.Get<int>(), types[a], &values[a], nullptr, problem)) {
            *problem = std::string("instance attribute ") + names[a] + ": " + *problem;
            return false;
        }
        const size_t n = values[a].size() / static_cast<size_t>(widths[a]);
        if (any && n != count) {
            *problem = "instance attributes of different counts";
            return false;
        }
        count = n;
        any = true;
    }
    out->clear();
    out->reserve(count);
    for (size_t i = 0; i < count; ++i) {
        gltf::Trs trs = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
        if (!values[0].empty()) std::copy_n(&values[0][3 * i], 3, trs.translation);
        if (!values[1].empty()) std::copy_n(&values[1][4 * i], 4, trs.rotation);
        if (!values[2].empty()) std::copy_n(&values[2][3 * i], 3, trs.scale);
        out->push_back(gltf::ComposeTrs(trs));
    }
    return true;
}

bool IsTriangleMode(int mode) {
    return mode == -1 || mode == TINYGLTF_MODE_TRIANGLES || mode == TINYGLTF_MODE_TRIANGLE_STRIP ||
           mode == TINYGLTF_MODE_TRIANGLE_FAN;
}

// A primitive's vertex order as a list of triangles, in the winding the file's mode gives each.
std::vector<uint32_t> TriangleList(int mode, const std::vector<uint32_t>& order) {
    if (mode != TINYGLTF_MODE_TRIANGLE_STRIP && mode != TINYGLTF_MODE_TRIANGLE_FAN) return order;
    std::vector<uint32_t> list;
    for (size_t i = 0; i + 2 < order.size(); ++i) {
        if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
            list.insert(list.end(), {order[i + 1], order[i + 2], order[0]});
        } else if (i % 2 == 0) {
            list.insert(list.end(), {order[i], order[i + 1], order[i + 2]});
        } else {
            // Every other triangle of a strip turns the other way round; swapping keeps them all alike.
            list.insert(list.end(), {order[i], order[i + 2], order[i + 1]});
        }
    }
    return list;
}

// Empty when every value is a finite number; otherwise which attribute holds the first that is not.
std::string NonFinite(const std::vector<float>& values, const char* attribute, int components) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i]))
            return std::string(attribute) + " of vertex " + std::to_string(i / components) + " is not a finite number";
    }
    return {};
}

// The glTF material as the host draws it: the base colour factor, the base colour texture (read
// through texture coordinate set 0 only; an image that could not be decoded is left out) and the
// alpha mode.
MeshMaterial GltfMaterial(const tinygltf::Model& model, int index) {
    MeshMaterial material;
    if (index < 0 || static_cast<size_t>(index) >= model.materials.size()) return material;
    const tinygltf::Material& m = model.materials[static_cast<size_t>(index)];
    const tinygltf::PbrMetallicRoughness& pbr = m.pbrMetallicRoughness;
    if (pbr.baseColorFactor.size() == 4) {
        for (size_t c = 0; c < 4; ++c) {
            const double f = pbr.baseColorFactor[c];
            material.colour[c] = std::isfinite(f) ? static_cast<float>(std::clamp(f, 0.0, 1.0)) : 1.0f;
        }
    }
    if (m.alphaMode == "MASK") {
        material.alpha = MaterialAlpha::Mask;
        material.alphaCutoff = std::isfinite(m.alphaCutoff) ? static_cast<float>(m.alphaCutoff) : 0.5f;
    } else if (m.alphaMode == "BLEND") {
        material.alpha = MaterialAlpha::Blend;
    }
    const int texture = pbr.baseColorTexture.index;
    if (texture < 0 || static_cast<size_t>(texture) >= model.textures.size() || pbr.baseColorTexture.texCoord != 0)
        return material;
    const int source = model.textures[static_cast<size_t>(texture)].source;
    if (source < 0 || static_cast<size_t>(source) >= model.images.size()) return material;
    const tinygltf::Image& image = model.images[static_cast<size_t>(source)];
    if (image.component == 4 && image.width > 0 && image.height > 0 &&
        image.image.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
        material.texture.width = image.width;
        material.texture.height = image.height;
        material.texture.rgba.assign(image.image.begin(), image.image.end());
    }
    return material;
}

// What the meshes' primitives draw with: each glTF material once, in the order of first use, and
// each triangle's material.
struct GltfMaterials {
    std::map<int, uint32_t> slot;  // glTF material (-1: none) -> index in `used`
    std::vector<MeshMaterial> used;
    std::vector<uint32_t> triangleMaterial;
    bool any = false;  // a primitive named a material
};

bool AppendGltfMesh(const tinygltf::Model& model, int meshIndex, const D3DXMATRIX& world, MeshData* out,
                    GltfMaterials* materials, std::string* problem) {
    const tinygltf::Mesh& gltfMesh = model.meshes[static_cast<size_t>(meshIndex)];
    const std::string meshName =
        gltfMesh.name.empty() ? "mesh " + std::to_string(meshIndex) : "mesh \"" + gltfMesh.name + "\"";
    for (size_t k = 0; k < gltfMesh.primitives.size(); ++k) {
        const tinygltf::Primitive& primitive = gltfMesh.primitives[k];
        // Points and lines have no surface to draw or to paint on.
        if (!IsTriangleMode(primitive.mode)) continue;
        auto position = primitive.attributes.find("POSITION");
        if (position == primitive.attributes.end()) continue;
        const std::string where = meshName + ", primitive " + std::to_string(k) + ": ";
        std::vector<float> p, n, uv;
        if (!ReadAccessor(model, position->second, TINYGLTF_TYPE_VEC3, &p, nullptr, problem)) return false;
        const size_t vertexCount = p.size() / 3;
        auto normal = primitive.attributes.find("NORMAL");
        if (normal != primitive.attributes.end() &&
            !ReadAccessor(model, normal->second, TINYGLTF_TYPE_VEC3, &n, nullptr, problem))
            return false;
        auto texcoord = primitive.attributes.find("TEXCOORD_0");
        if (texcoord != primitive.attributes.end() &&
            !ReadAccessor(model, texcoord->second, TINYGLTF_TYPE_VEC2, &uv, nullptr, problem))
            return false;
        // A mesh with such values could be neither drawn, nor painted on, nor saved and loaded again.
        for (const std::string& bad :
             {NonFinite(p, "POSITION", 3), NonFinite(n, "NORMAL", 3), NonFinite(uv, "TEXCOORD_0", 2)}) {
            if (!bad.empty()) {
                *problem = where + bad;
                return false;
            }
        }
        std::vector<uint32_t> indices;
        if (primitive.indices >= 0) {
            if (!ReadAccessor(model, primitive.indices, TINYGLTF_TYPE_SCALAR, nullptr, &indices, problem)) return false;
        } else {
            for (uint32_t i = 0; i < vertexCount; ++i) indices.push_back(i);
        }
        indices = TriangleList(primitive.mode, indices);
        MeshData part;
        D3DXMATRIX normalMatrix, inverse;
        // A flattening transform has no inverse; its normals are then made from the triangles.
        const bool invertible = D3DXMatrixInverse(&inverse, nullptr, &world) != nullptr;
        if (!invertible) n.clear();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) normalMatrix.m[r][c] = inverse.m[c][r];
        for (size_t i = 0; i < vertexCount; ++i) {
            D3DXVECTOR3 v(p[3 * i], p[3 * i + 1], p[3 * i + 2]), w;
            D3DXVec3TransformCoord(&w, &v, &world);
            if (!std::isfinite(w.x) || !std::isfinite(w.y) || !std::isfinite(w.z)) {
                *problem = where + "its node transforms take vertex " + std::to_string(i) + " beyond finite numbers";
                return false;
            }
            part.positions.push_back(D3DXVECTOR3(w.x, w.y, -w.z));
            if (n.size() == p.size()) {
                D3DXVECTOR3 nv(n[3 * i], n[3 * i + 1], n[3 * i + 2]), nw;
                D3DXVec3TransformNormal(&nw, &nv, &normalMatrix);
                D3DXVec3Normalize(&nw, &nw);
                part.normals.push_back(D3DXVECTOR3(nw.x, nw.y, -nw.z));
            }
            if (uv.size() == 2 * vertexCount) part.uvs.push_back(D3DXVECTOR2(uv[2 * i], uv[2 * i + 1]));
        }
        part.indices = std::move(indices);
        part.indices.resize(part.indices.size() / 3 * 3);
        // The mirrored z turns the winding, so each triangle flips (as for OBJ).
        for (size_t t = 0; t + 2 < part.indices.size(); t += 3) std::swap(part.indices[t + 1], part.indices[t + 2]);
        std::string inconsistent;
        if (!part.IsConsistent(&inconsistent)) {
            *problem = inconsistent;
            return false;
        }
        if (part.normals.empty()) AddNormals(part);
        auto [slot, added] = materials->slot.emplace(primitive.material, static_cast<uint32_t>(materials->used.size()));
        if (added) materials->used.push_back(GltfMaterial(model, primitive.material));
        materials->any = materials->any || primitive.material >= 0;
        materials->triangleMaterial.insert(materials->triangleMaterial.end(), part.TriangleCount(), slot->second);
        out->Append(part);
    }
    return true;
}

// Refuses every file access: a glTF read from memory may only use embedded data.
tinygltf::FsCallbacks NoFiles() {
    tinygltf::FsCallbacks callbacks;
    callbacks.FileExists = [](const std::string&, void*) { return false; };
    callbacks.ExpandFilePath = [](const std::string& path, void*) { return path; };
    callbacks.ReadWholeFile = [](std::vector<unsigned char>*, std::string* err, const std::string&, void*) {
        if (err) *err = "external files are not read";
        return false;
    };
    callbacks.WriteWholeFile = [](std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
        return false;
    };
    callbacks.user_data = nullptr;
    return callbacks;
}

// The most bytes a buffer may declare, and a mesh file or a buffer's file may hold.
constexpr uint64_t kMaxBufferBytes = uint64_t{1} << 30;

// The files outside a glTF file that it may have read: its declared buffers' files, each found
// in the file's own folder or below it, by their real paths.
struct GltfFiles {
    std::string folder;                             // the real path of the glTF file's folder
    std::multimap<std::string, uint64_t> declared;  // a buffer's file -> the byte length declared for it
};

std::string RealPath(const std::string& path, int* failure) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) {
        *failure = errno;
        return {};
    }
    return buffer;
}

bool IsBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Reads only files that the checks of the buffers let through, again checked on the descriptor:
// regular, no link at the end, no larger than declared. Everything else (images among them:
// this reader takes no colours from files) is not read.
tinygltf::FsCallbacks DeclaredFilesOnly(GltfFiles* files) {
    tinygltf::FsCallbacks callbacks;
    // Always true: the reader then never falls back on looking in the current folder.
    callbacks.FileExists = [](const std::string&, void*) { return true; };
    // Taken as written: no "~" or variables expanded.
    callbacks.ExpandFilePath = [](const std::string& path, void*) { return path; };
    callbacks.ReadWholeFile = [](std::vector<unsigned char>* out, std::string* err, const std::string& path,
                                 void* user) {
        const auto* allowed = static_cast<const GltfFiles*>(user);
        int failure = 0;
        const std::string real = RealPath(path, &failure);
        auto [first, last] = allowed->declared.equal_range(real);
        if (real.empty() || first == last || !IsBelow(real, allowed->folder)) {
            if (err) *err = "not a buffer of this file";
            return false;
        }
        uint64_t largest = 0;
        for (auto it = first; it != last; ++it) largest = std::max(largest, it->second);
        std::string bytes, problem;
        if (!ReadRegularFile(real, {largest, false}, &bytes, &problem)) {
            if (err) *err = problem;
            return false;
        }
        out->assign(bytes.begin(), bytes.end());
        return true;
    };
    callbacks.WriteWholeFile = [](std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
        return false;
    };
    callbacks.user_data = files;
    return callbacks;
}

// A URI as the glTF reader decodes it before it opens the file: "%2e" as '.', '+' as a space.
std::string DecodedUri(const std::string& uri) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    std::string out;
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '+') {
            out += ' ';
        } else if (uri[i] == '%' && i + 2 < uri.size()) {
            out += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

// The JSON text of a .gltf file, or of a .glb container's first chunk; empty when the bytes
// hold no such chunk (the reader then says what is wrong).
std::string_view GltfJson(const std::string& bytes, bool binary) {
    if (!binary) return bytes;
    if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0 || bytes.compare(16, 4, "JSON") != 0) return {};
    uint32_t length;
    std::memcpy(&length, bytes.data() + 12, 4);
    return std::string_view(bytes).substr(20, std::min<size_t>(length, bytes.size() - 20));
}

// Why the file a buffer names may not be read; empty when it may, and then recorded in *files.
std::string BufferFileProblem(const std::string& decoded, std::optional<uint64_t> declared, GltfFiles* files) {
    if (decoded.empty()) return "";
    if (decoded[0] == '/') return "is an absolute path; only files in the glTF file's folder or below are read";
    // Climbing above the folder is refused whether or not the file exists there.
    const std::filesystem::path normal = std::filesystem::path(decoded).lexically_normal();
    if (!normal.empty() && *normal.begin() == "..")
        return "lies outside the glTF file's folder; only files in it or below are read";
    int failure = 0;
    const std::string real = RealPath(files->folder + "/" + decoded, &failure);
    if (real.empty())
        return failure == ENOENT ? "no such file" : std::string("cannot be opened (") + std::strerror(failure) + ")";
    if (real == files->folder) return "is a folder, not a file";
    if (!IsBelow(real, files->folder)) return "lies outside the glTF file's folder; only files in it or below are read";
    struct stat info;
    if (::stat(real.c_str(), &info) != 0) return std::string("cannot be opened (") + std::strerror(errno) + ")";
    if (S_ISDIR(info.st_mode)) return "is a folder, not a file";
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
    const auto size = static_cast<uint64_t>(info.st_size);
    if (!declared && size > kMaxBufferBytes) return "holds more than " + std::to_string(kMaxBufferBytes) + " bytes";
    if (declared && size != *declared)
        return "holds " + std::to_string(info.st_size) + " bytes, the buffer declares " + std::to_string(*declared);
    files->declared.emplace(real, size);
    return "";
}

// Checks every buffer of the document before anything is read: a declared length within the
// limit, and an outside file (not a data: URI) that BufferFileProblem lets through. Empty when
// all pass; otherwise "buffer N ('uri'): why". A document that does not parse is left to the reader.
std::string BufferProblem(std::string_view json, GltfFiles* files) {
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (!document.is_object() || !document.contains("buffers") || !document["buffers"].is_array()) return "";
    const nlohmann::json& buffers = document["buffers"];
    for (size_t i = 0; i < buffers.size(); ++i) {
        const nlohmann::json& buffer = buffers[i];
        if (!buffer.is_object()) continue;
        const std::string name = "buffer " + std::to_string(i);
        const auto length = buffer.find("byteLength");
        if (length == buffer.end() || !length->is_number_unsigned()) continue;
        const auto declared = length->get<uint64_t>();
        if (declared > kMaxBufferBytes)
            return name + " declares " + std::to_string(declared) + " bytes, more than the " +
                   std::to_string(kMaxBufferBytes) + " a buffer may hold";
        const auto uri = buffer.find("uri");
        if (uri == buffer.end() || !uri->is_string()) continue;
        const std::string text = uri->get<std::string>();
        if (text.rfind("data:", 0) == 0) continue;
        if (const std::string problem = BufferFileProblem(DecodedUri(text), declared, files); !problem.empty())
            return name + " ('" + PrintableText(text) + "'): " + problem;
    }
    // Image files that pass the same checks may be read too; one that does not is left out (its
    // material draws with its colour alone).
    if (!document.contains("images") || !document["images"].is_array()) return "";
    for (const nlohmann::json& image : document["images"]) {
        if (!image.is_object() || !image.contains("uri") || !image["uri"].is_string()) continue;
        const std::string text = image["uri"].get<std::string>();
        if (text.rfind("data:", 0) != 0) BufferFileProblem(DecodedUri(text), std::nullopt, files);
    }
    return "";
}

bool ExtractGltf(const tinygltf::Model& model, const std::string& path, MeshData* mesh, std::string* error);

// The container version of a binary file (the four bytes after the magic "glTF"), or 0 when the
// bytes do not start like one.
uint32_t BinaryContainerVersion(const std::string& bytes) {
    if (bytes.size() < 8 || bytes.compare(0, 4, "glTF") != 0) return 0;
    uint32_t version;
    std::memcpy(&version, bytes.data() + 4, 4);
    return version;
}

// Required extensions that this reader follows (instancing), or that only change materials,
// textures or lights, which it does not read; any other one changes the geometry in a way it
// cannot follow.
bool ReadableExtension(const std::string& name) {
    if (name == "EXT_mesh_gpu_instancing") return true;
    for (const char* prefix : {"KHR_materials_", "KHR_texture_", "EXT_texture_", "KHR_lights_punctual"}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Empty when the document is glTF 2.0 without extensions it cannot be read without; otherwise
// why not. It is read from the JSON before the loader parses it: a Draco file's accessors have
// no buffer views and a glTF 1.0 file may give its version as a number, so the loader would
// fail first, with a message that hides the cause. A document this cannot make out is left to
// the loader's own messages.
std::string UnreadableGltf(std::string_view json) {
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (!document.is_object() || !document.contains("asset") || !document["asset"].is_object()) return {};
    const nlohmann::json& version = document["asset"].value("version", nlohmann::json());
    const std::string text = version.is_string()   ? version.get<std::string>()
                             : version.is_number() ? (version == 1 ? "1.0" : version.dump())
                                                   : std::string();
    if (!text.empty() && text.rfind("2.", 0) != 0) return "glTF " + text + " files are not read (only glTF 2.0)";
    const nlohmann::json required = document.value("extensionsRequired", nlohmann::json::array());
    if (!required.is_array()) return {};
    for (const nlohmann::json& extension : required) {
        if (!extension.is_string() || ReadableExtension(extension.get<std::string>())) continue;
        if (extension == "KHR_draco_mesh_compression")
            return "Draco-compressed meshes (KHR_draco_mesh_compression) are not read";
        return "it needs the extension " + extension.get<std::string>() + ", which is not read";
    }
    return {};
}

// Reads the model from the file's bytes (its images left out). `folder`, the real path of the
// file's folder, is where its buffers may come from; empty: from nowhere but the bytes.
bool ReadGltfModel(const std::string& path, const std::string& bytes, bool binary, const std::string& folder,
                   tinygltf::Model* model, std::string* error) {
    if (bytes.size() > 0xFFFFFFFFu) return Fail(error, path + ": too large");
    // Version 1 containers (glTF 1.0 with its binary extension) share the magic.
    if (binary && BinaryContainerVersion(bytes) == 1)
        return Fail(error, path + ": binary glTF version 1 files are not read (only glTF 2.0)");
    const std::string_view json = GltfJson(bytes, binary);
    if (const std::string tooDeep = JsonNestingProblem(json); !tooDeep.empty())
        return Fail(error, path + ": " + tooDeep);
    if (const std::string unreadable = UnreadableGltf(json); !unreadable.empty())
        return Fail(error, path + ": " + unreadable);
    GltfFiles files{folder, {}};
    if (!folder.empty()) {
        if (const std::string problem = BufferProblem(json, &files); !problem.empty())
            return Fail(error, path + ": " + problem);
    }
    tinygltf::TinyGLTF loader;
    std::string err, warn;
    // Images are not needed: meshes take their colours from the host's palette.
    // Images are decoded as PNG or JPEG into RGBA; one that is neither is left empty, and its
    // material draws with its colour alone.
    loader.SetImageLoader(
        [](tinygltf::Image* image, const int, std::string*, std::string*, int, int, const unsigned char* data, int size,
           void*) {
            RgbaImage decoded;
            std::string ignored;
            if (size > 0 && DecodeImage(data, static_cast<size_t>(size), &decoded, &ignored)) {
                image->width = decoded.width;
                image->height = decoded.height;
                image->component = 4;
                image->bits = 8;
                image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
                image->image = std::move(decoded.pixels);
            }
            return true;
        },
        nullptr);
    loader.SetFsCallbacks(folder.empty() ? NoFiles() : DeclaredFilesOnly(&files));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned>(bytes.size());
    const bool ok = binary ? loader.LoadBinaryFromMemory(model, &err, &warn, data, size, folder)
                           : loader.LoadASCIIFromString(model, &err, &warn, bytes.data(), size, folder);
    if (!ok) {
        std::string first = PrintableText(err.substr(0, err.find('\n')));
        return Fail(error, path + ": not a valid glTF file" + (first.empty() ? "" : " (" + first + ")"));
    }
    return true;
}

// The bytes of a glTF file and the real path of its folder.
bool ReadGltfFile(const std::string& path, std::string* bytes, std::string* folder, std::string* error) {
    std::string problem;
    if (!ReadRegularFile(path, {kMaxBufferBytes, true}, bytes, &problem)) return Fail(error, path + ": " + problem);
    int failure = 0;
    *folder = RealPath(std::filesystem::absolute(path).parent_path().string(), &failure);
    if (folder->empty()) return Fail(error, path + ": its folder cannot be found (" + std::strerror(failure) + ")");
    return true;
}

bool ExtractGltf(const tinygltf::Model& model, const std::string& path, MeshData* mesh, std::string* error) {
    MeshData result;
    GltfMaterials materials;
    std::string problem;
    // Nodes of the default scene (or of every root when there is none), with their transforms.
    std::vector<std::pair<int, D3DXMATRIX>> stack;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    const int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (sceneIndex < static_cast<int>(model.scenes.size())) {
        for (int node : model.scenes[sceneIndex].nodes) stack.push_back({node, identity});
    } else {
        for (size_t m = 0; m < model.meshes.size(); ++m) {
            if (!AppendGltfMesh(model, static_cast<int>(m), identity, &result, &materials, &problem))
                return Fail(error, path + ": " + problem);
        }
    }
    // Nodes form a tree: each is met at most once, so a cycle or a shared child (which could
    // multiply the meshes without bound) is a damaged file.
    std::vector<bool> visited(model.nodes.size(), false);
    while (!stack.empty()) {
        auto [nodeIndex, parent] = stack.back();
        stack.pop_back();
        if (nodeIndex < 0 || nodeIndex >= static_cast<int>(model.nodes.size()))
            return Fail(error, path + ": a node index lies outside the nodes");
        if (visited[static_cast<size_t>(nodeIndex)])
            return Fail(error, path + ": node " + std::to_string(nodeIndex) + " appears twice in the hierarchy");
        visited[static_cast<size_t>(nodeIndex)] = true;
        const tinygltf::Node& node = model.nodes[nodeIndex];
        D3DXMATRIX local = NodeMatrix(node), world;
        D3DXMatrixMultiply(&world, &local, &parent);
        if (node.mesh >= 0) {
            if (node.mesh >= static_cast<int>(model.meshes.size())) return Fail(error, path + ": node names no mesh");
            std::vector<D3DXMATRIX> instances;
            bool instanced = false;
            if (!InstanceMatrices(model, node, &instances, &instanced, &problem))
                return Fail(error, path + ": node " + std::to_string(nodeIndex) + ": " + problem);
            if (!instanced) instances.assign(1, identity);
            // Each instance is a copy of the mesh: the instance's matrix first, then the node's.
            for (size_t i = 0; i < instances.size(); ++i) {
                const size_t before = result.positions.size();
                D3DXMATRIX placed;
                D3DXMatrixMultiply(&placed, &instances[i], &world);
                if (!AppendGltfMesh(model, node.mesh, placed, &result, &materials, &problem))
                    return Fail(error, path + ": " + problem);
                // Every copy is as large as the first: refuse at once what all of them would exceed.
                const size_t copy = result.positions.size() - before;
                if (result.positions.size() > kMaxVertices ||
                    (i == 0 && copy > 0 && instances.size() - 1 > (kMaxVertices - result.positions.size()) / copy))
                    return Fail(error, path + ": more than 16 M vertices");
            }
        }
        for (int child : node.children) stack.push_back({child, world});
    }
    if (result.TriangleCount() == 0) {
        bool onlyPointsOrLines = false;
        for (const tinygltf::Mesh& m : model.meshes) {
            for (const tinygltf::Primitive& primitive : m.primitives) {
                if (IsTriangleMode(primitive.mode)) return Fail(error, path + ": holds no triangles");
                onlyPointsOrLines = true;
            }
        }
        return Fail(error, path + ": holds no triangles" +
                               (onlyPointsOrLines ? std::string(" (only points or lines, which are not read)") : ""));
    }
    // A file without materials takes the host's palette, as one without colours would.
    if (materials.any) GroupByMaterial(materials.triangleMaterial, materials.used, result);
    *mesh = std::move(result);
    return true;
}

}  // namespace

namespace mesh_files {

// Reads the model from the file; then its meshes.
bool LoadGltf(const std::string& path, bool binary, MeshData* mesh, std::string* error) {
    std::string bytes, folder;
    tinygltf::Model model;
    return ReadGltfFile(path, &bytes, &folder, error) && ReadGltfModel(path, bytes, binary, folder, &model, error) &&
           ExtractGltf(model, path, mesh, error);
}

}  // namespace mesh_files

bool LoadGltfInstances(const std::string& path, std::vector<GltfInstances>* out, std::string* error) {
    const bool binary = Lowercase(std::filesystem::path(path).extension().string()) == ".glb";
    std::string bytes, folder;
    tinygltf::Model model;
    if (!ReadGltfFile(path, &bytes, &folder, error) || !ReadGltfModel(path, bytes, binary, folder, &model, error))
        return false;
    std::vector<GltfInstances> result;
    const int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (sceneIndex >= static_cast<int>(model.scenes.size())) return Fail(error, path + ": has no scene");
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    std::vector<std::pair<int, D3DXMATRIX>> stack;
    const std::vector<int>& roots = model.scenes[sceneIndex].nodes;
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) stack.push_back({*root, identity});
    std::vector<bool> visited(model.nodes.size(), false);
    std::string problem;
    while (!stack.empty()) {
        auto [nodeIndex, parent] = stack.back();
        stack.pop_back();
        if (nodeIndex < 0 || nodeIndex >= static_cast<int>(model.nodes.size()) ||
            visited[static_cast<size_t>(nodeIndex)])
            return Fail(error, path + ": the node hierarchy is damaged");
        visited[static_cast<size_t>(nodeIndex)] = true;
        const tinygltf::Node& node = model.nodes[nodeIndex];
        D3DXMATRIX local = NodeMatrix(node), world;
        D3DXMatrixMultiply(&world, &local, &parent);
        GltfInstances instances;
        bool instanced = false;
        if (!InstanceMatrices(model, node, &instances.matrices, &instanced, &problem))
            return Fail(error, path + ": node " + std::to_string(nodeIndex) + ": " + problem);
        if (instanced) {
            instances.node = node.name;
            for (D3DXMATRIX& m : instances.matrices) {
                D3DXMATRIX placed;
                D3DXMatrixMultiply(&placed, &m, &world);
                m = gltf::FromGltfFrame(placed);
            }
            result.push_back(std::move(instances));
        }
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
            stack.push_back({*child, world});
    }
    *out = std::move(result);
    return true;
}

bool ParseGltf(const std::string& bytes, bool binary, const std::string& name, MeshData* mesh, std::string* error) {
    tinygltf::Model model;
    return ReadGltfModel(name, bytes, binary, "", &model, error) && ExtractGltf(model, name, mesh, error);
}

}  // namespace scene
