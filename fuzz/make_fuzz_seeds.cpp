// Writes the seed corpora of the fuzz targets: real saved project files of the sample scenes, the
// generator's own chunks from each of them, and glTF files that try what a hostile one would.
//
//   make_fuzz_seeds PROJECT_FOLDER CHUNKS_FOLDER [MESH_FOLDER]
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "FuzzScene.h"
#include "ProjectFile.h"

namespace {

// One triangle whose buffer is named by `uri` and declared `byteLength` long; `extra` goes into
// the top-level object and `accessor` into the position accessor.
std::string Gltf(const std::string& uri, const std::string& byteLength = "42", const std::string& extra = "",
                 const std::string& accessor = R"("bufferView": 0, )") {
    // The arguments are pasted in unescaped, so they must already be valid JSON pieces: `extra`
    // follows the last member and has to begin with a comma, while `accessor` comes before
    // "componentType" and has to end with one. The default length of 42 is the sum of the two
    // views: three positions of 12 bytes make 36, and three 16-bit indices make 6.
    return R"({"asset": {"version": "2.0"}, "buffers": [{"byteLength": )" + byteLength + R"(, "uri": ")" + uri +
           R"("}], "bufferViews": [{"buffer": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
 "accessors": [{)" +
           accessor +
           R"("componentType": 5126, "count": 3, "type": "VEC3"}, {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}],
 "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}], "nodes": [{"mesh": 0}],
 "scenes": [{"nodes": [0]}], "scene": 0)" +
           extra + "}";
}

// The same JSON in a binary container.
std::string Glb(const std::string& json) {
    // A 12-byte file header and an 8-byte chunk header come before the JSON, hence the 20: for 400
    // bytes of JSON the total field holds 420 and the chunk field 400. There is no binary chunk,
    // since the buffer comes from its URI.
    std::string glb = "glTF";
    auto u32 = [&glb](uint32_t v) { glb.append(reinterpret_cast<const char*>(&v), 4); };
    u32(2);
    u32(static_cast<uint32_t>(20 + json.size()));
    u32(static_cast<uint32_t>(json.size()));
    return glb + "JSON" + json;
}

// The mesh target's seeds: its first byte picks the reader (1 glTF text, 2 binary glTF).
std::vector<std::pair<std::string, std::string>> MeshSeeds() {
    const std::string data =
        "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAIA";
    // The brackets balance, so the value stays well-formed JSON and only its nesting, 300 arrays
    // deep, is unusual.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // Replaces one of the three positions. Offset 24 skips two positions of 12 bytes, so the new
    // value is read from the last 12 bytes of the 36-byte view.
    const std::string sparse =
        R"("bufferView": 0, "sparse": {"count": 1, "indices": {"bufferView": 1, "componentType": 5123}, "values": {"bufferView": 0, "byteOffset": 24}}, )";
    // The target strips the first byte before parsing. In the last entry, substr cuts off the
    // leading "bufferView" member, which leaves an accessor with sparse data and no base view; the
    // literal measured there must match the start of `sparse` exactly.
    return {
        {"triangle.gltf", "\x01" + Gltf(data)},
        {"triangle.glb", "\x02" + Glb(Gltf(data))},
        {"above.gltf", "\x01" + Gltf("../../../../etc/passwd")},
        {"above-encoded.gltf", "\x01" + Gltf("%2e%2e/%2e%2e/etc/passwd")},
        {"absolute.gltf", "\x01" + Gltf("/etc/passwd")},
        {"dot.gltf", "\x01" + Gltf(".")},
        {"oversized.gltf", "\x01" + Gltf(data, "9223372036854775807")},
        {"deep-extras.gltf", "\x01" + Gltf(data, "42", R"(, "extras": )" + deep)},
        {"deep-extras.glb", "\x02" + Glb(Gltf(data, "42", R"(, "extras": )" + deep))},
        {"sparse.gltf", "\x01" + Gltf(data, "42", "", sparse)},
        {"sparse-only.gltf", "\x01" + Gltf(data, "42", "", sparse.substr(std::string(R"("bufferView": 0, )").size()))},
    };
}

// Binary mode keeps newline bytes as they are. The folder must already exist, because opening the
// stream does not create it.
bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_fuzz_seeds PROJECT_FOLDER CHUNKS_FOLDER [MESH_FOLDER]\n");
        return 2;
    }
    if (argc == 4) {
        for (const auto& [name, bytes] : MeshSeeds()) {
            if (!WriteFile(std::string(argv[3]) + "/" + name, bytes)) {
                std::fprintf(stderr, "make_fuzz_seeds: cannot write into %s\n", argv[3]);
                return 1;
            }
        }
    }
    for (int variant = 0; variant < fuzzing::kSampleSceneCount; ++variant) {
        // A fresh host for each variant keeps the channels of one scene out of the next one's
        // file.
        SceneHost host(fuzzing::Registry());
        fuzzing::BuildSampleScene(host, variant);
        const std::string project = std::string(argv[1]) + "/scene" + std::to_string(variant) + ".vproj";
        std::string error;
        if (!SaveProjectFile(project, host, &error)) {
            std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.c_str());
            return 1;
        }
        for (Vel_Channel* channel : host.Channels()) {
            // This check is what makes the static_cast below valid. Each sample scene holds one
            // generator, so the variant number alone gives a unique file name.
            if (channel->GetChannelType().TypeGuid != GUID_NatureGenerator) continue;
            const std::vector<uint8_t> chunks =
                fuzzing::GeneratorChunks(*static_cast<Obn_DX8_NatureGenerator*>(channel));
            // No selector byte goes in front, unlike the mesh seeds: the chunk target hands its
            // input to ChunkLoader from the first byte.
            std::ofstream out(std::string(argv[2]) + "/generator" + std::to_string(variant) + ".chunks",
                              std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(chunks.data()), static_cast<std::streamsize>(chunks.size()));
            if (!out) {
                std::fprintf(stderr, "make_fuzz_seeds: cannot write into %s\n", argv[2]);
                return 1;
            }
        }
    }
    return 0;
}
