#include "GltfExport.h"

#include <tiny_gltf.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <system_error>
#include <thread>

#include "BufferFile.h"
#include "FileReplacement.h"
#include "OutputTarget.h"
#include "PngFiles.h"
#include "Status.h"
#include "scene/SceneContent.h"

namespace exporter {
namespace {

constexpr const char* kInstancing = "EXT_mesh_gpu_instancing";
constexpr const char* kLevels = "MSFT_lod";
constexpr int kArrayBuffer = 34962;         // bufferView target of vertex attributes
constexpr int kElementArrayBuffer = 34963;  // bufferView target of indices
// A multiple of kBatch (16 batches), so a short batch can occur only at the end of a generator's
// last run.
constexpr size_t kRun = 1u << 16;           // items a thread takes on at once; progress is told per run
constexpr size_t kMaxThreads = 8;           // converting items: more threads wait on the writes

// Builds the model around one buffer whose size is known before anything is written into it.
class ModelBuilder {
public:
    ModelBuilder() {
        m_model.asset.version = "2.0";
        m_model.asset.generator = "verdurescaper";
    }

    // Elements of the model's vectors may move when more are added, so callers keep indices across
    // AddView and AddAccessor, not references.
    tinygltf::Model& Model() { return m_model; }

    // Reserves `bytes` (a multiple of 4) at the end of the buffer as a new view.
    int AddView(size_t bytes, int target, size_t* offset) {
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = m_size;
        view.byteLength = bytes;
        view.target = target;
        *offset = m_size;
        // The next view starts where this one ends, so a size that is no multiple of 4 would
        // misalign the floats and indices of the views after it.
        m_size += bytes;
        m_model.bufferViews.push_back(view);
        return static_cast<int>(m_model.bufferViews.size()) - 1;
    }
    // Bytes reserved so far, which is also the offset of the next view. WriteGltf reads it midway
    // to find where the instances begin, and at the end as the buffer's length.
    size_t Size() const { return m_size; }

    // The accessor's own byte offset stays 0 and its view has no stride: each array has a view to
    // itself and is tightly packed.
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
    // Offsets from the start of the buffer. A 0 in normals or uvs does not tell that the mesh
    // lacks them; FillMesh repeats AddMesh's size tests instead.
    size_t positions = 0, normals = 0, uvs = 0, indices = 0;
};

// Where a generator's instance attributes go.
struct InstanceLayout {
    size_t translations = 0, rotations = 0, scales = 0;
    // Still -1 for a generator that gets no instances; WriteGltf picks its jobs by the first
    // entry.
    int attributes[3] = {-1, -1, -1};  // accessors of TRANSLATION, ROTATION, SCALE
};

std::vector<unsigned char> PalettePng() {
    const scene::Palette palette = scene::MakePalette();
    std::vector<unsigned char> png;
    EncodePng(RgbaImage{palette.width, palette.height, palette.rgba}, &png);
    return png;
}

// The palette image lives in the buffer (a data URI inside a .glb is frowned upon); returns where.
size_t AddMaterials(ModelBuilder& builder, size_t pngBytes) {
    tinygltf::Model& model = builder.Model();
    size_t offset = 0;
    // Rounded up to a multiple of 4 to keep later views aligned: a PNG of 1001 bytes reserves
    // 1004.
    const int view = builder.AddView((pngBytes + 3) / 4 * 4, -1, &offset);
    // The view then states the true length, so that readers do not take the padding for image
    // data. The builder has already counted the padded size.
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
    // The zeros here and in the base colour texture are the first entries of their lists, so this
    // must run once, on a model that has no images, samplers or textures yet.
    texture.source = 0;
    texture.sampler = 0;
    model.textures.push_back(texture);

    tinygltf::Material textured;
    textured.name = "palette";
    textured.pbrMetallicRoughness.baseColorTexture.index = 0;
    // glTF's default metallic factor is 1, so a matte surface has to ask for 0.
    textured.pbrMetallicRoughness.metallicFactor = 0.0;
    textured.pbrMetallicRoughness.roughnessFactor = 1.0;
    // The order of the two materials is fixed: AddMesh refers to this one as 0 and to the plain
    // one as 1.
    model.materials.push_back(textured);
    tinygltf::Material plain;  // for meshes without texture coordinates
    plain.name = "plain";
    plain.pbrMetallicRoughness.metallicFactor = 0.0;
    plain.pbrMetallicRoughness.roughnessFactor = 1.0;
    model.materials.push_back(plain);
    return offset;
}

// An image placed in the buffer: its PNG bytes and where they go.
struct PlacedImage {
    std::vector<unsigned char> png;
    size_t offset = 0;
};

// The mesh's materials as glTF materials (their textures as PNG images in the buffer, sampled
// with linear filtering and repeated); returns the index of the first. Drawn without culling by
// the host, they are double-sided.
int AddMeshMaterials(ModelBuilder& builder, const MeshData& mesh, std::vector<PlacedImage>* images) {
    tinygltf::Model& model = builder.Model();
    const int first = static_cast<int>(model.materials.size());
    int sampler = -1;
    for (size_t m = 0; m < mesh.materials.size(); ++m) {
        const MeshMaterial& source = mesh.materials[m];
        tinygltf::Material material;
        material.name = "material " + std::to_string(m);
        material.doubleSided = true;
        material.pbrMetallicRoughness.baseColorFactor.assign(source.colour, source.colour + 4);
        material.pbrMetallicRoughness.metallicFactor = 0.0;
        material.pbrMetallicRoughness.roughnessFactor = 1.0;
        if (source.alpha == MaterialAlpha::Mask) {
            material.alphaMode = "MASK";
            material.alphaCutoff = static_cast<double>(source.alphaCutoff);
        } else if (source.alpha == MaterialAlpha::Blend) {
            material.alphaMode = "BLEND";
        }
        PlacedImage placed;
        const MeshTexture& t = source.texture;
        if (!t.Empty() && EncodePng(RgbaImage{t.width, t.height, t.rgba}, &placed.png)) {
            if (sampler < 0) {
                tinygltf::Sampler repeat;
                repeat.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
                repeat.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
                sampler = static_cast<int>(model.samplers.size());
                model.samplers.push_back(repeat);
            }
            const int view = builder.AddView((placed.png.size() + 3) / 4 * 4, -1, &placed.offset);
            model.bufferViews[static_cast<size_t>(view)].byteLength = placed.png.size();
            tinygltf::Image image;
            image.mimeType = "image/png";
            image.bufferView = view;
            model.images.push_back(image);
            tinygltf::Texture texture;
            texture.source = static_cast<int>(model.images.size()) - 1;
            texture.sampler = sampler;
            model.textures.push_back(texture);
            material.pbrMetallicRoughness.baseColorTexture.index = static_cast<int>(model.textures.size()) - 1;
            images->push_back(std::move(placed));
        }
        model.materials.push_back(material);
    }
    return first;
}

MeshLayout AddMesh(ModelBuilder& builder, const ExportMesh& source, std::vector<PlacedImage>* images) {
    const MeshData& mesh = source.mesh;
    const size_t vertices = mesh.positions.size();
    MeshLayout layout;
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;

    int view = builder.AddView(vertices * 12, kArrayBuffer, &layout.positions);
    int accessor = builder.AddAccessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices);
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<double> lo(3, infinity), hi(3, -infinity);
    for (const D3DXVECTOR3& p : mesh.positions) {
        const double v[3] = {static_cast<double>(p.x), static_cast<double>(p.y), -static_cast<double>(p.z)};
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
    if (mesh.materials.empty()) {
        out.primitives.push_back(primitive);
    } else {
        // One primitive per part: the vertices shared, each part's run of the indices.
        const int firstMaterial = AddMeshMaterials(builder, mesh, images);
        const tinygltf::Accessor whole = builder.Model().accessors[static_cast<size_t>(primitive.indices)];
        for (size_t p = 0; p < mesh.parts.size(); ++p) {
            const MeshPart& part = mesh.parts[p];
            tinygltf::Primitive run = primitive;
            if (p > 0) {
                run.indices = static_cast<int>(builder.Model().accessors.size());
                builder.Model().accessors.push_back(whole);
            }
            tinygltf::Accessor& indices = builder.Model().accessors[static_cast<size_t>(run.indices)];
            indices.byteOffset = size_t{part.firstIndex} * 4;
            indices.count = part.indexCount;
            run.material = firstMaterial + static_cast<int>(part.material);
            out.primitives.push_back(run);
        }
    }
    builder.Model().meshes.push_back(out);
    return layout;
}

// Copies bytes as they lie in memory, so it relies on a little-endian machine, which is the order
// glTF asks for. memcpy needs no alignment of the target.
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
            const D3DXVECTOR3& normal = mesh.normals[i];
            // In double, because the square of a large float could overflow a float.
            double n[3] = {static_cast<double>(normal.x), static_cast<double>(normal.y),
                           -static_cast<double>(normal.z)};
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // This upward normal stays for a normal that is zero, nearly zero or not finite and so
            // has no direction to keep.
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
        // Corners (0, 1, 2) are written as (0, 2, 1). Negating z puts a triangle's right-hand
        // normal on the other side of the surface, and the swap brings it back.
        const uint32_t triangle[3] = {mesh.indices[t], mesh.indices[t + 2], mesh.indices[t + 1]};
        std::memcpy(data + layout.indices + t * 4, triangle, sizeof triangle);
    }
}

// Reserves 40 bytes an item as three separate arrays. For 1000 items these are 12000, 16000 and
// 12000 bytes, and item 5's rotation lies 80 bytes into the second.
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

// The extension maps attribute names to accessor indices; the item count follows from the
// accessors.
tinygltf::Value InstancingExtension(const InstanceLayout& layout) {
    tinygltf::Value::Object attributes;
    attributes["TRANSLATION"] = tinygltf::Value(layout.attributes[0]);
    attributes["ROTATION"] = tinygltf::Value(layout.attributes[1]);
    attributes["SCALE"] = tinygltf::Value(layout.attributes[2]);
    tinygltf::Value::Object extension;
    extension["attributes"] = tinygltf::Value(attributes);
    return tinygltf::Value(extension);
}

// The generator's lower levels as nodes of their own, outside the scene's list, each drawing the
// same instances; the generator's node names them through MSFT_lod, with the screen coverage down
// to which each level draws. False (and nothing added) when the generator draws no lower level.
bool AddLevelNodes(tinygltf::Model& model, const ExportGenerator& generator, tinygltf::Node& node) {
    const size_t levels = generator.levelCoverage.size();
    if (levels < 2 || levels > generator.lowerLevels.size() + 1) return false;
    tinygltf::Value::Array ids, coverage;
    for (size_t level = 1; level < levels; ++level) {
        tinygltf::Node lower;
        lower.name = generator.name + " LOD " + std::to_string(level);
        lower.mesh = generator.lowerLevels[level - 1];
        lower.extensions[kInstancing] = node.extensions[kInstancing];
        ids.push_back(tinygltf::Value(static_cast<int>(model.nodes.size())));
        model.nodes.push_back(lower);
    }
    for (float c : generator.levelCoverage) coverage.push_back(tinygltf::Value(static_cast<double>(c)));
    tinygltf::Value::Object extension, extras;
    extension["ids"] = tinygltf::Value(ids);
    node.extensions[kLevels] = tinygltf::Value(extension);
    extras["MSFT_screencoverage"] = tinygltf::Value(coverage);
    node.extras = tinygltf::Value(extras);
    return true;
}

struct InstanceJob {
    // Points into the scene, which must outlive the job.
    const ExportGenerator* generator;
    InstanceLayout layout;
};

// Converts a generator's items and writes their three attributes in place, with the work spread
// over a few threads by runs of items. Each item's numbers depend on that item alone, so the file
// is the same whatever the threads; the progress (`before` items were written earlier) is told
// on the calling thread only.
void WriteGeneratorInstances(velfiles::FileReplacement& file, uint64_t binStart, const InstanceJob& job, size_t before,
                             ProgressTeller& teller, FaultCounts* sum) {
    struct Run {
        size_t first, count;
    };
    const size_t items = job.generator->itemCount;
    std::vector<Run> runs;
    for (size_t first = 0; first < items; first += kRun) runs.push_back({first, std::min(kRun, items - first)});
    const size_t workers =
        std::max<size_t>(1, std::min<size_t>({runs.size(), kMaxThreads, std::thread::hardware_concurrency()}));
    std::vector<FaultCounts> faults(workers);
    std::atomic<size_t> next{0};
    size_t done = 0;  // items converted and written, under `lock`
    std::mutex lock;
    std::condition_variable changed;
    auto work = [&](size_t worker) {
        ItemBatches batches;
        std::vector<float> t(ItemBatches::kItems * 3), r(ItemBatches::kItems * 4), s(ItemBatches::kItems * 3);
        auto convert = [&](size_t first, const D3DXMATRIX* matrices, size_t count) {
            for (size_t i = 0; i < count; ++i) {
                gltf::Trs trs;
                faults[worker].Add(gltf::DecomposeTrs(gltf::ToGltfFrame(matrices[i]), &trs));
                std::memcpy(&t[3 * i], trs.translation, 12);
                std::memcpy(&r[4 * i], trs.rotation, 16);
                std::memcpy(&s[3 * i], trs.scale, 12);
            }
            file.WriteAt(t.data(), count * 12, binStart + job.layout.translations + first * 12);
            file.WriteAt(r.data(), count * 16, binStart + job.layout.rotations + first * 16);
            file.WriteAt(s.data(), count * 12, binStart + job.layout.scales + first * 12);
            return true;
        };
        for (size_t index = next++; index < runs.size(); index = next++) {
            batches.ForEach(*job.generator, runs[index].first, runs[index].count, convert);
            std::lock_guard<std::mutex> guard(lock);
            done += runs[index].count;
            changed.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w) {
        try {
            threads.emplace_back(work, w);
        } catch (const std::system_error&) {
            break;  // fewer threads do the same work
        }
    }
    if (threads.empty()) work(0);
    // The calling thread tells the progress as the runs finish.
    for (size_t told = 0; told < items;) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return done != told; });
        told = done;
        guard.unlock();
        teller.Reached(before + told);
    }
    for (std::thread& thread : threads) thread.join();
    for (const FaultCounts& f : faults) sum->Add(f);
}

// Every generator's instances, one generator after the other. False and a reason when a
// generator's items could not all be read.
bool WriteInstances(velfiles::FileReplacement& file, uint64_t binStart, const std::vector<InstanceJob>& jobs,
                    ProgressTeller& teller, FaultCounts* faults, std::string* error) {
    size_t before = 0;
    for (const InstanceJob& job : jobs) {
        WriteGeneratorInstances(file, binStart, job, before, teller, faults);
        if (!job.generator->CheckItemsRead(error)) return false;
        before += job.generator->itemCount;
    }
    return true;
}

// The model's JSON as tinygltf writes it, with the one buffer (whose bytes this file writes
// itself, straight from the items) described by its length and, for .gltf, its file.
std::string ModelJson(tinygltf::Model& model, uint64_t bufferBytes, const std::string& uri, bool pretty) {
    model.buffers.clear();
    std::ostringstream text;
    tinygltf::TinyGLTF writer;
    writer.WriteGltfSceneToStream(&model, text, false, false);
    // Parsed as ordered_json to keep the keys in the order in which they were written.
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(text.str());
    nlohmann::ordered_json buffer = {{"byteLength", bufferBytes}};
    // In a .glb the buffer must have no URI: that is how it refers to the binary chunk.
    if (!uri.empty()) buffer["uri"] = uri;
    json["buffers"] = nlohmann::ordered_json::array({buffer});
    return json.dump(pretty ? 2 : -1);
}

// Lowest byte first whatever the machine, as the container requires: 2 becomes 02 00 00 00.
void PutU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The .glb container up to the first byte of the binary chunk's data.
std::string GlbHead(std::string json, uint64_t binBytes) {
    // Chunks must end on a multiple of 4, and JSON is padded with spaces, which a parser skips.
    // The chunk length below includes them.
    json.resize((json.size() + 3) / 4 * 4, ' ');
    std::string head = "glTF";
    PutU32(head, 2);
    // The 12-byte header, then two chunks with 8-byte heads: 1004 bytes of JSON and 4000 of data
    // give 5032. The cast would wrap for larger files, so WriteGltf checks the size before it uses
    // this head.
    PutU32(head, static_cast<uint32_t>(12 + 8 + json.size() + 8 + binBytes));
    PutU32(head, static_cast<uint32_t>(json.size()));
    head += "JSON";
    head += json;
    PutU32(head, static_cast<uint32_t>(binBytes));
    // The explicit length keeps the zero byte that belongs to the chunk's four-byte type.
    head += std::string("BIN\0", 4);
    return head;
}

}  // namespace

bool WriteGltf(const ExportScene& scene, const std::string& path, const GltfOptions& options,
               const ExportProgress& progress, FaultCounts* faultsOut, std::string* error) {
    ModelBuilder builder;
    tinygltf::Model& model = builder.Model();
    const std::vector<unsigned char> png = PalettePng();
    const size_t pngOffset = AddMaterials(builder, png.size());
    std::vector<MeshLayout> meshLayouts;
    std::vector<PlacedImage> images;
    for (const ExportMesh& mesh : scene.meshes) meshLayouts.push_back(AddMesh(builder, mesh, &images));

    tinygltf::Scene gltfScene;
    gltfScene.name = "scatter";
    for (const ExportTarget& target : scene.targets) {
        tinygltf::Node node;
        node.name = target.name;
        node.mesh = target.mesh;
        const D3DXMATRIX world = gltf::ToGltfFrame(target.world);
        gltf::Trs trs;
        if (gltf::DecomposeTrs(world, &trs) == gltf::TransformFault::None) {
            node.translation.assign(trs.translation, trs.translation + 3);
            node.rotation.assign(trs.rotation, trs.rotation + 4);
            node.scale.assign(trs.scale, trs.scale + 3);
        } else {
            for (int i = 0; i < 16; ++i) node.matrix.push_back(static_cast<double>(world.m[i / 4][i % 4]));
        }
        gltfScene.nodes.push_back(static_cast<int>(model.nodes.size()));
        model.nodes.push_back(node);
    }
    std::vector<InstanceLayout> instanceLayouts(scene.generators.size());
    bool anyInstances = false, anyLevels = false;
    size_t firstInstanceByte = 0;  // where the instance attributes begin in the buffer
    for (size_t g = 0; g < scene.generators.size(); ++g) {
        const ExportGenerator& generator = scene.generators[g];
        tinygltf::Node node;
        node.name = generator.name;
        // A node without a mesh cannot carry instances; an empty generator draws nothing.
        if (generator.sourceMesh >= 0 && generator.itemCount > 0) {
            node.mesh = generator.sourceMesh;
            if (firstInstanceByte == 0) firstInstanceByte = builder.Size();
            instanceLayouts[g] = AddInstances(builder, generator.itemCount);
            node.extensions[kInstancing] = InstancingExtension(instanceLayouts[g]);
            anyInstances = true;
            anyLevels |= AddLevelNodes(model, generator, node);
        }
        gltfScene.nodes.push_back(static_cast<int>(model.nodes.size()));
        model.nodes.push_back(node);
    }
    if (anyInstances) model.extensionsUsed.push_back(kInstancing);
    if (anyLevels) model.extensionsUsed.push_back(kLevels);
    if (firstInstanceByte == 0) firstInstanceByte = builder.Size();
    model.scenes.push_back(gltfScene);
    model.defaultScene = 0;

    // Every view was sized. The meshes and the palette come first and are made in memory; the
    // items' attributes follow and go straight from the items into the file.
    std::vector<unsigned char> head(firstInstanceByte);
    std::copy(png.begin(), png.end(), head.begin() + static_cast<std::ptrdiff_t>(pngOffset));
    for (const PlacedImage& image : images)
        std::copy(image.png.begin(), image.png.end(), head.begin() + static_cast<std::ptrdiff_t>(image.offset));
    for (size_t m = 0; m < scene.meshes.size(); ++m) FillMesh(head.data(), meshLayouts[m], scene.meshes[m].mesh);
    const uint64_t binBytes = builder.Size();

    std::string glbHead;
    if (options.binary) {
        glbHead = GlbHead(ModelJson(model, binBytes, "", false), binBytes);
        if (glbHead.size() + binBytes > 0xFFFFFFFFu)
            return vel::Fail(error, "a .glb file holds at most 4 GiB: export as .gltf instead");
    }
    // A .gltf's buffer is written beside it; its name is known once its bytes are.
    velfiles::FileReplacement file, buffer;
    if (!file.Open(path, error)) return false;
    const std::string stem = std::filesystem::path(file.Target()).stem().string();
    velfiles::FileReplacement& data = options.binary ? file : buffer;
    if (!options.binary && !buffer.Open(velfiles::FolderOf(file.Target()) + "/" + stem + ".bin", error)) return false;

    const uint64_t binStart = options.binary ? glbHead.size() : 0;
    if (options.binary) data.WriteAt(glbHead.data(), glbHead.size(), 0);
    data.WriteAt(head.data(), head.size(), binStart);
    std::vector<unsigned char>().swap(head);
    std::vector<InstanceJob> jobs;
    for (size_t g = 0; g < scene.generators.size(); ++g) {
        if (instanceLayouts[g].attributes[0] >= 0) jobs.push_back({&scene.generators[g], instanceLayouts[g]});
    }
    ProgressTeller teller(progress, scene.ItemCount());
    FaultCounts faults;
    if (!WriteInstances(data, binStart, jobs, teller, &faults, error)) return false;
    teller.Finish();
    if (faultsOut) *faultsOut = faults;
    if (options.strict && faults.Total() > 0) return vel::Fail(error, StrictRefusal(faults));
    if (options.binary) return file.Commit(error);

    std::string binName, reason;
    if (!data.Failed() && !BufferFileName(stem, buffer.Descriptor(), binBytes, &binName, &reason))
        buffer.Fail("read", reason);
    const std::string oldBin = ExportedBufferOf(file.Target(), stem);
    if (!buffer.CommitAs(binName.empty() ? stem + ".bin" : binName, error)) return false;
    const std::string newBin = velfiles::FolderOf(file.Target()) + "/" + binName;
    file.Write(ModelJson(model, binBytes, UriOfName(binName), true));
    if (!file.Commit(error)) {
        // The old .gltf still names its own buffer; the new one is nobody's.
        if (oldBin != binName) ::unlink(newBin.c_str());
        return false;
    }
    if (!oldBin.empty() && oldBin != binName) ::unlink((velfiles::FolderOf(file.Target()) + "/" + oldBin).c_str());
    return true;
}

}  // namespace exporter
