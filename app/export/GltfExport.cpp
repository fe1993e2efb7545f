#include "GltfExport.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "scene/SceneContent.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace exporter {
namespace {

constexpr const char* kInstancing = "EXT_mesh_gpu_instancing";
constexpr int kArrayBuffer = 34962;         // bufferView target of vertex attributes
constexpr int kElementArrayBuffer = 34963;  // bufferView target of indices
constexpr size_t kBatch = 4096;             // items read and converted at a time
constexpr size_t kProgressStep = 1u << 16;  // items between two progress calls

bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what;
    return false;
}

// Builds the model around one buffer whose size is known before anything is written into it.
class ModelBuilder {
public:
    ModelBuilder() {
        m_model.asset.version = "2.0";
        m_model.asset.generator = "verdurescaper";
        m_model.buffers.emplace_back();
    }

    tinygltf::Model& Model() { return m_model; }
    std::vector<unsigned char>& Data() { return m_model.buffers[0].data; }

    // Reserves `bytes` (a multiple of 4) at the end of the buffer as a new view.
    int AddView(size_t bytes, int target, size_t* offset) {
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = m_size;
        view.byteLength = bytes;
        view.target = target;
        *offset = m_size;
        m_size += bytes;
        m_model.bufferViews.push_back(view);
        return static_cast<int>(m_model.bufferViews.size()) - 1;
    }
    size_t Size() const { return m_size; }

    int AddAccessor(int view, int componentType, int type, size_t count) {
        tinygltf::Accessor accessor;
        accessor.bufferView = view;
        accessor.componentType = componentType;
        accessor.type = type;
        accessor.count = count;
        m_model.accessors.push_back(accessor);
        return static_cast<int>(m_model.accessors.size()) - 1;
    }

private:
    tinygltf::Model m_model;
    size_t m_size = 0;
};

// Where a mesh's arrays go in the buffer; filled once the buffer has its size.
struct MeshLayout {
    size_t positions = 0, normals = 0, uvs = 0, indices = 0;
};

// Where a generator's instance attributes go.
struct InstanceLayout {
    size_t translations = 0, rotations = 0, scales = 0;
    int attributes[3] = {-1, -1, -1};  // accessors of TRANSLATION, ROTATION, SCALE
};

std::vector<unsigned char> PalettePng() {
    const scene::Palette palette = scene::MakePalette();
    std::vector<unsigned char> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<unsigned char>*>(context);
            out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        },
        &png, palette.width, palette.height, 4, palette.rgba.data(), palette.width * 4);
    return png;
}

// The palette image lives in the buffer (a data URI inside a .glb is frowned upon); returns where.
size_t AddMaterials(ModelBuilder& builder, size_t pngBytes) {
    tinygltf::Model& model = builder.Model();
    size_t offset = 0;
    const int view = builder.AddView((pngBytes + 3) / 4 * 4, -1, &offset);
    model.bufferViews[view].byteLength = pngBytes;
    tinygltf::Image image;
    image.name = "palette";
    image.mimeType = "image/png";
    image.bufferView = view;
    model.images.push_back(image);
    // The palette is bands of flat colour: sampled without blending across bands.
    tinygltf::Sampler sampler;
    sampler.magFilter = TINYGLTF_TEXTURE_FILTER_NEAREST;
    sampler.minFilter = TINYGLTF_TEXTURE_FILTER_NEAREST;
    sampler.wrapS = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
    sampler.wrapT = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
    model.samplers.push_back(sampler);
    tinygltf::Texture texture;
    texture.source = 0;
    texture.sampler = 0;
    model.textures.push_back(texture);

    tinygltf::Material textured;
    textured.name = "palette";
    textured.pbrMetallicRoughness.baseColorTexture.index = 0;
    textured.pbrMetallicRoughness.metallicFactor = 0.0;
    textured.pbrMetallicRoughness.roughnessFactor = 1.0;
    model.materials.push_back(textured);
    tinygltf::Material plain;  // for meshes without texture coordinates
    plain.name = "plain";
    plain.pbrMetallicRoughness.metallicFactor = 0.0;
    plain.pbrMetallicRoughness.roughnessFactor = 1.0;
    model.materials.push_back(plain);
    return offset;
}

MeshLayout AddMesh(ModelBuilder& builder, const ExportMesh& source) {
    const MeshData& mesh = source.mesh;
    const size_t vertices = mesh.positions.size();
    MeshLayout layout;
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;

    int view = builder.AddView(vertices * 12, kArrayBuffer, &layout.positions);
    int accessor = builder.AddAccessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices);
    std::vector<double> lo(3, INFINITY), hi(3, -INFINITY);
    for (const D3DXVECTOR3& p : mesh.positions) {
        const double v[3] = {p.x, p.y, -p.z};
        for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], v[c]), hi[c] = std::max(hi[c], v[c]);
    }
    builder.Model().accessors[accessor].minValues = lo;
    builder.Model().accessors[accessor].maxValues = hi;
    primitive.attributes["POSITION"] = accessor;

    if (mesh.normals.size() == vertices) {
        view = builder.AddView(vertices * 12, kArrayBuffer, &layout.normals);
        primitive.attributes["NORMAL"] =
            builder.AddAccessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices);
    }
    if (mesh.uvs.size() == vertices) {
        view = builder.AddView(vertices * 8, kArrayBuffer, &layout.uvs);
        primitive.attributes["TEXCOORD_0"] =
            builder.AddAccessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, vertices);
    }
    view = builder.AddView(mesh.indices.size() * 4, kElementArrayBuffer, &layout.indices);
    primitive.indices =
        builder.AddAccessor(view, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, mesh.indices.size());
    primitive.material = mesh.uvs.size() == vertices ? 0 : 1;

    tinygltf::Mesh out;
    out.name = source.name;
    out.primitives.push_back(primitive);
    builder.Model().meshes.push_back(out);
    return layout;
}

void PutFloats(unsigned char* at, const float* values, size_t count) { std::memcpy(at, values, count * 4); }

// The mesh's arrays in glTF's frame: z mirrored. Mirroring turns the winding as seen from the
// outside, which is what glTF's counter-clockwise front faces need of the host's clockwise ones.
void FillMesh(unsigned char* data, const MeshLayout& layout, const MeshData& mesh) {
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        const float p[3] = {mesh.positions[i].x, mesh.positions[i].y, -mesh.positions[i].z};
        PutFloats(data + layout.positions + i * 12, p, 3);
    }
    if (mesh.normals.size() == mesh.positions.size()) {
        for (size_t i = 0; i < mesh.normals.size(); ++i) {
            double n[3] = {mesh.normals[i].x, mesh.normals[i].y, -mesh.normals[i].z};
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            float unit[3] = {0.0f, 1.0f, 0.0f};  // readers require unit normals
            if (length > 1e-12 && std::isfinite(length)) {
                for (int c = 0; c < 3; ++c) unit[c] = static_cast<float>(n[c] / length);
            }
            PutFloats(data + layout.normals + i * 12, unit, 3);
        }
    }
    if (mesh.uvs.size() == mesh.positions.size()) {
        for (size_t i = 0; i < mesh.uvs.size(); ++i) PutFloats(data + layout.uvs + i * 8, &mesh.uvs[i].x, 2);
    }
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t triangle[3] = {mesh.indices[t], mesh.indices[t + 2], mesh.indices[t + 1]};
        std::memcpy(data + layout.indices + t * 4, triangle, sizeof triangle);
    }
}

InstanceLayout AddInstances(ModelBuilder& builder, size_t items) {
    InstanceLayout layout;
    // Instance attributes are not vertex data: their views carry no target.
    int view = builder.AddView(items * 12, -1, &layout.translations);
    layout.attributes[0] = builder.AddAccessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, items);
    view = builder.AddView(items * 16, -1, &layout.rotations);
    layout.attributes[1] = builder.AddAccessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, items);
    view = builder.AddView(items * 12, -1, &layout.scales);
    layout.attributes[2] = builder.AddAccessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, items);
    return layout;
}

tinygltf::Value InstancingExtension(const InstanceLayout& layout) {
    tinygltf::Value::Object attributes;
    attributes["TRANSLATION"] = tinygltf::Value(layout.attributes[0]);
    attributes["ROTATION"] = tinygltf::Value(layout.attributes[1]);
    attributes["SCALE"] = tinygltf::Value(layout.attributes[2]);
    tinygltf::Value::Object extension;
    extension["attributes"] = tinygltf::Value(attributes);
    return tinygltf::Value(extension);
}

// Converts every item of the generator into its three instance arrays.
void FillInstances(unsigned char* data, const InstanceLayout& layout, const ExportGenerator& generator, size_t* done,
                   size_t total, const ExportProgress& progress, FaultCounts& faults) {
    std::vector<D3DXMATRIX> batch(std::min(kBatch, generator.itemCount));
    size_t sinceProgress = 0;
    for (size_t first = 0; first < generator.itemCount; first += kBatch) {
        const size_t count = std::min(kBatch, generator.itemCount - first);
        generator.readItems(first, count, batch.data());
        for (size_t i = 0; i < count; ++i) {
            Trs trs;
            faults.Add(DecomposeTrs(ToGltfFrame(batch[i]), &trs));
            const size_t item = first + i;
            PutFloats(data + layout.translations + item * 12, trs.translation, 3);
            PutFloats(data + layout.rotations + item * 16, trs.rotation, 4);
            PutFloats(data + layout.scales + item * 12, trs.scale, 3);
        }
        *done += count;
        sinceProgress += count;
        if (progress && sinceProgress >= kProgressStep) {
            progress(*done, total);
            sinceProgress = 0;
        }
    }
}

bool WriteModel(tinygltf::Model& model, const std::string& path, bool binary, std::string* error) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const fs::path partial = target.string() + ".partial";
    tinygltf::TinyGLTF writer;
    bool ok = false;
    if (binary) {
        std::ofstream stream(partial, std::ios::binary | std::ios::trunc);
        ok = stream && writer.WriteGltfSceneToStream(&model, stream, false, true);
        stream.close();
        ok = ok && !stream.fail();
    } else {
        // The buffer goes straight to its final name beside the .gltf.
        model.buffers[0].uri = target.stem().string() + ".bin";
        ok = writer.WriteGltfSceneToFile(&model, partial.string(), true, false, true, false);
    }
    std::error_code ec;
    if (ok) fs::rename(partial, target, ec);
    if (!ok || ec) {
        fs::remove(partial, ec);
        return Fail(error, "cannot write " + path);
    }
    return true;
}

}  // namespace

size_t FaultCounts::Total() const {
    size_t total = 0;
    for (size_t i = 1; i < byFault.size(); ++i) total += byFault[i];
    return total;
}

std::string FaultCounts::Describe() const {
    std::string text;
    for (size_t i = 1; i < byFault.size(); ++i) {
        if (byFault[i] == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(byFault[i]) + " " + FaultName(static_cast<TransformFault>(i));
    }
    return text;
}

bool WriteGltf(const ExportScene& scene, const std::string& path, const GltfOptions& options,
               const ExportProgress& progress, FaultCounts* faultsOut, std::string* error) {
    ModelBuilder builder;
    tinygltf::Model& model = builder.Model();
    const std::vector<unsigned char> png = PalettePng();
    const size_t pngOffset = AddMaterials(builder, png.size());
    std::vector<MeshLayout> meshLayouts;
    for (const ExportMesh& mesh : scene.meshes) meshLayouts.push_back(AddMesh(builder, mesh));

    tinygltf::Scene gltfScene;
    gltfScene.name = "scatter";
    for (const ExportTarget& target : scene.targets) {
        tinygltf::Node node;
        node.name = target.name;
        node.mesh = target.mesh;
        const D3DXMATRIX world = ToGltfFrame(target.world);
        Trs trs;
        if (DecomposeTrs(world, &trs) == TransformFault::None) {
            node.translation.assign(trs.translation, trs.translation + 3);
            node.rotation.assign(trs.rotation, trs.rotation + 4);
            node.scale.assign(trs.scale, trs.scale + 3);
        } else {
            for (int i = 0; i < 16; ++i) node.matrix.push_back(world.m[i / 4][i % 4]);
        }
        gltfScene.nodes.push_back(static_cast<int>(model.nodes.size()));
        model.nodes.push_back(node);
    }
    std::vector<InstanceLayout> instanceLayouts(scene.generators.size());
    bool anyInstances = false;
    for (size_t g = 0; g < scene.generators.size(); ++g) {
        const ExportGenerator& generator = scene.generators[g];
        tinygltf::Node node;
        node.name = generator.name;
        // A node without a mesh cannot carry instances; an empty generator draws nothing.
        if (generator.sourceMesh >= 0 && generator.itemCount > 0) {
            node.mesh = generator.sourceMesh;
            instanceLayouts[g] = AddInstances(builder, generator.itemCount);
            node.extensions[kInstancing] = InstancingExtension(instanceLayouts[g]);
            anyInstances = true;
        }
        gltfScene.nodes.push_back(static_cast<int>(model.nodes.size()));
        model.nodes.push_back(node);
    }
    if (anyInstances) model.extensionsUsed.push_back(kInstancing);
    model.scenes.push_back(gltfScene);
    model.defaultScene = 0;

    // Every view was sized: make the buffer once and fill it.
    std::vector<unsigned char>& data = builder.Data();
    data.resize(builder.Size());
    std::copy(png.begin(), png.end(), data.begin() + static_cast<std::ptrdiff_t>(pngOffset));
    for (size_t m = 0; m < scene.meshes.size(); ++m) FillMesh(data.data(), meshLayouts[m], scene.meshes[m].mesh);
    FaultCounts faults;
    size_t done = 0;
    const size_t total = scene.ItemCount();
    for (size_t g = 0; g < scene.generators.size(); ++g) {
        if (instanceLayouts[g].attributes[0] < 0) continue;
        FillInstances(data.data(), instanceLayouts[g], scene.generators[g], &done, total, progress, faults);
    }
    if (progress) progress(total, total);
    if (faultsOut) *faultsOut = faults;
    if (options.strict && faults.Total() > 0) {
        return Fail(error, std::to_string(faults.Total()) + " items are not a translation, rotation and scale (" +
                               faults.Describe() + "); nothing written");
    }
    return WriteModel(model, path, options.binary, error);
}

}  // namespace exporter
