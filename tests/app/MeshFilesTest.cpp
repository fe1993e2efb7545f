// Meshes from OBJ and glTF files: triangulation, the mirror into the left-handed frame, normals
// made where the file has none, and damaged files refused with the file (and line) named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <vector>

#include "AppTestSupport.h"
#include "scene/JsonLines.h"
#include "scene/MeshFiles.h"

namespace {

// Feeds small OBJ and glTF texts to scene::ParseObj, scene::ParseGltf and scene::LoadMeshFile and
// checks the mesh that results or the wording of the refusal. The glTF texts come from builders:
// TriangleGltf has a fixed buffer, MakeGltf encodes the numbers of a GltfRecipe, and SparseGltf
// overlays one vertex. Several tests then change a single spot by searching the built text, so the
// builders' spelling and spacing are part of what those tests rely on. ParseGltf works on text in
// memory, while LoadMeshFile is used where the file's folder matters.
TEST(ObjFiles, PolygonsBecomeFansWithZMirroredAndNormalsMade) {
    MeshData mesh;
    std::string error;
    // The last corner is written as -1, which counts back from the newest vertex and so means
    // vertex 4.
    const char* quad =
        "# a unit quad facing +z\n"
        "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
        "o quad\nusemtl none\n"
        "f 1/1 2/2 3/3 -1/4\n";
    ASSERT_TRUE(scene::ParseObj(quad, "quad.obj", &mesh, &error)) << error;
    EXPECT_EQ(mesh.TriangleCount(), 2u);
    // The two triangles of the fan share two corners, and shared corners are stored once: four
    // positions, not six.
    ASSERT_EQ(mesh.positions.size(), 4u);
    EXPECT_EQ(mesh.positions[0].z, -1.0f);
    ASSERT_EQ(mesh.uvs.size(), 4u);
    // The third corner has vt 1 1; counted from the top its v is 1 - 1 = 0.
    EXPECT_EQ(mesh.uvs[2].y, 0.0f) << "v runs downward in the host";
    ASSERT_EQ(mesh.normals.size(), 4u);
    EXPECT_NEAR(mesh.normals[0].z, -1.0f, 1e-5) << "the face looked along +z; mirrored, along -z";
}

TEST(ObjFiles, DamagedFilesNameTheFileAndLine) {
    const struct {
        const char* text;
        const char* mentions;
    } cases[] = {
        {"v 1 2\n", "m.obj:1: expected three numbers"},
        {"v 0 0 0\nv 1 0 0\nf 1 2 3\n", "m.obj:3: face vertex '3' names no vertex"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\n", "m.obj:4: a face needs at least three"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/x 2 3\n", "m.obj:4: face vertex '1/x'"},
        {"v 0 0 0\n", "m.obj: holds no triangles"},
        {"vt nan 0\n", "m.obj:1: expected two numbers"},
    };
    for (const auto& c : cases) {
        MeshData mesh;
        std::string error;
        EXPECT_FALSE(scene::ParseObj(c.text, "m.obj", &mesh, &error)) << c.text;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        // Some cases read sound vertices before the bad line; a refused file must not leave them
        // behind in the mesh.
        EXPECT_TRUE(mesh.positions.empty());
    }
}

// A glTF file with one triangle; its buffer (three float positions, three 16-bit indices) as
// base64 text.
std::string TriangleGltf(int positionCount) {
    // The buffer is 36 bytes of positions and 6 of indices, 42 in all. The count is written into
    // the accessor but the view stays at 36 bytes, so 3 fits exactly (3 * 12) and 4 would need 48.
    return R"({"asset": {"version": "2.0"},
      "buffers": [{"byteLength": 42, "uri": "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAIA"}],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": )" +
           std::to_string(positionCount) + R"(, "type": "VEC3"},
                    {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
      "nodes": [{"mesh": 0, "translation": [0, 0, 5]}],
      "scenes": [{"nodes": [0]}], "scene": 0})";
}

TEST(GltfFiles, TriangleWithItsNodeTransform) {
    apptest::TempFolder folder("mesh-files-test");
    const std::string path = (folder / "triangle.gltf").string();
    std::ofstream(path) << TriangleGltf(3);
    MeshData mesh;
    std::string error;
    ASSERT_TRUE(scene::LoadMeshFile(path, &mesh, &error)) << error;
    ASSERT_EQ(mesh.TriangleCount(), 1u);
    EXPECT_EQ(mesh.positions[1].x, 1.0f);
    // The order matters: 0 + 5 = 5, mirrored to -5. Mirroring before the translation would give
    // +5.
    EXPECT_EQ(mesh.positions[0].z, -5.0f) << "translated by the node, then mirrored";
    // The file has no normals, so one was made for each of the three positions.
    EXPECT_EQ(mesh.normals.size(), 3u);
}

TEST(GltfFiles, AccessorReachingPastItsBufferIsRefused) {
    apptest::TempFolder folder("mesh-files-test");
    const std::string path = (folder / "bad.gltf").string();
    // Four positions need 48 bytes where the view has 36, so the read has to be refused before it
    // runs on into the indices.
    std::ofstream(path) << TriangleGltf(4);
    MeshData mesh;
    std::string error;
    EXPECT_FALSE(scene::LoadMeshFile(path, &mesh, &error));
    EXPECT_NE(error.find("bad.gltf"), std::string::npos) << error;
    EXPECT_TRUE(mesh.positions.empty());
    // The text opens with the four letters of a binary glTF file, so a check of those letters
    // alone would let it through.
    std::ofstream(folder / "junk.glb") << "glTF but not really";
    EXPECT_FALSE(scene::LoadMeshFile((folder / "junk.glb").string(), &mesh, &error));
    EXPECT_NE(error.find("not a valid glTF file"), std::string::npos) << error;
}

// ParseGltf is given no folder to look in, so data inside the text is accepted and a path to a
// file is not.
TEST(GltfFiles, FromMemoryReadsEmbeddedBuffersAndRefusesOutsideFiles) {
    MeshData mesh;
    std::string error;
    ASSERT_TRUE(scene::ParseGltf(TriangleGltf(3), false, "memory.gltf", &mesh, &error)) << error;
    EXPECT_EQ(mesh.TriangleCount(), 1u);
    std::string outside = TriangleGltf(3);
    const size_t uri = outside.find("data:application");
    // Swaps everything from the start of the data URI up to its closing quote for a path and
    // leaves the rest of the JSON as it was.
    outside.replace(uri, outside.find('"', uri) - uri, "/etc/hostname");
    EXPECT_FALSE(scene::ParseGltf(outside, false, "memory.gltf", &mesh, &error));
    EXPECT_NE(error.find("memory.gltf: not a valid glTF file"), std::string::npos) << error;
}

std::string Base64(const std::string& bytes) {
    static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to an unsigned byte keeps bytes above 127 from spreading their sign bit over
        // the higher bits.
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
        // A group with r bytes left gives r + 1 digits and then '='. With 4 bytes in all, the
        // second group starts at i = 3: k = 0 and 1 pass the test (3 and 4 are at most 4), k = 2
        // and 3 give '='.
        for (size_t k = 0; k < 4; ++k) text += i + k <= bytes.size() ? kDigits[(n >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// One primitive of `mode` over the positions (and normals when given), drawn in vertex order;
// `extra` goes into the top-level object and `asset` is the asset's version.
struct GltfRecipe {
    // Flat x, y, z triples; the vertex count is this size divided by three.
    std::vector<float> positions;
    // glTF's primitive mode: 4 is a triangle list, 5 a strip, 6 a fan, and 0 gives points.
    int mode = 4;
    // When not empty it needs as many values as the positions, because both accessors are written
    // with the same count.
    std::vector<float> normals;
    // Pasted in behind the scene number, so it must begin with a comma.
    std::string extra;
    std::string version = "2.0";
    // The only node of the scene, as a whole JSON object; a test replaces it to add a transform.
    std::string node = R"({"mesh": 0})";
};
std::string MakeGltf(const GltfRecipe& g) {
    // The buffer holds the positions and then the normals, four bytes to a float in the host's
    // byte order, which has to be little-endian for glTF.
    std::string buffer(reinterpret_cast<const char*>(g.positions.data()), g.positions.size() * 4);
    buffer.append(reinterpret_cast<const char*>(g.normals.data()), g.normals.size() * 4);
    const std::string count = std::to_string(g.positions.size() / 3);
    std::string text = R"({"asset": {"version": ")" + g.version + R"("},
      "buffers": [{"byteLength": )" +
                       std::to_string(buffer.size()) + R"(, "uri": "data:application/octet-stream;base64,)" +
                       Base64(buffer) + R"("}],
      "bufferViews": [{"buffer": 0, "byteLength": )" +
                       std::to_string(g.positions.size() * 4) + "}";
    // The normals' view starts where the positions end. With three vertices both are 9 * 4 = 36
    // bytes, so its offset is 36 and its length 36.
    if (!g.normals.empty())
        text += R"(, {"buffer": 0, "byteOffset": )" + std::to_string(g.positions.size() * 4) + R"(, "byteLength": )" +
                std::to_string(g.normals.size() * 4) + "}";
    text += R"(], "accessors": [{"bufferView": 0, "componentType": 5126, "count": )" + count + R"(, "type": "VEC3"})";
    // The normals' accessor has to come second, since the primitive refers to it as number 1.
    if (!g.normals.empty())
        text += R"(, {"bufferView": 1, "componentType": 5126, "count": )" + count + R"(, "type": "VEC3"})";
    // No indices are written, so the mode applies to the vertices in the order they are stored.
    text += R"(], "meshes": [{"name": "m", "primitives": [{"attributes": {"POSITION": 0)" +
            std::string(g.normals.empty() ? "" : R"(, "NORMAL": 1)") + R"(}, "mode": )" + std::to_string(g.mode) +
            R"(}]}], "nodes": [)" + g.node + R"(], "scenes": [{"nodes": [0]}], "scene": 0)" + g.extra + "}";
    return text;
}

// Four or five points on a zig-zag, for strips and fans.
const std::vector<float> kRow = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 2, 0, 0};

TEST(GltfFiles, StripsAndFansBecomeTrianglesInTheirOwnWinding) {
    // In a strip every second triangle is wound the other way, so glTF's triangles here are
    // (0,1,2), (1,3,2), (2,3,4). Mirroring in z turns each round by swapping its last two corners:
    // (0,2,1), (1,2,3), (2,4,3). The fan's (1,2,0), (2,3,0), (3,4,0) become (1,0,2), (2,0,3),
    // (3,0,4).
    const struct {
        const char* name;
        int mode;
        std::vector<uint32_t> triangles;
    } cases[] = {
        // glTF's triangles, each turned round by the mirror in z.
        {"list", 4, {0, 2, 1}},  // the fourth and fifth points make no whole triangle
        {"strip", 5, {0, 2, 1, 1, 2, 3, 2, 4, 3}},
        {"fan", 6, {1, 0, 2, 2, 0, 3, 3, 0, 4}},
    };
    for (const auto& c : cases) {
        GltfRecipe g;
        g.positions = kRow;
        g.mode = c.mode;
        MeshData mesh;
        std::string error;
        ASSERT_TRUE(scene::ParseGltf(MakeGltf(g), false, "row.gltf", &mesh, &error)) << c.name << ": " << error;
        // The comparison is exact, so it fixes the corner each triangle begins with as well as its
        // winding.
        EXPECT_EQ(mesh.indices, c.triangles) << c.name;
    }
}

TEST(GltfFiles, WhatCannotBeReadIsRefusedSayingWhy) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    auto recipe = [](std::vector<float> positions) {
        GltfRecipe g;
        g.positions = std::move(positions);
        return g;
    };
    // Infinity and NaN cannot be written as JSON numbers, but in the buffer they are ordinary
    // float bit patterns, so they have to be found after decoding.
    GltfRecipe infinite = recipe({0, 0, 0, inf, 0, 0, 0, 1, 0});
    GltfRecipe nanNormal = recipe({0, 0, 0, 1, 0, 0, 0, 1, 0});
    nanNormal.normals = {nan, 1, 0, 0, 1, 0, 0, 1, 0};
    // Each number is finite by itself: 3e38 fits in a float, whose largest value is about 3.4e38,
    // and the node's scale of 10 then takes it beyond.
    GltfRecipe overflowing = recipe({0, 0, 0, 3e38f, 0, 0, 0, 1, 0});
    overflowing.node = R"({"mesh": 0, "scale": [10, 10, 10]})";
    GltfRecipe points = recipe({0, 0, 0, 1, 0, 0, 0, 1, 0});
    points.mode = 0;
    GltfRecipe old = recipe({0, 0, 0, 1, 0, 0, 0, 1, 0});
    old.version = "1.0";
    GltfRecipe draco = recipe({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // The data stays uncompressed; naming the extension as required is enough for the refusal.
    draco.extra = R"(, "extensionsRequired": ["KHR_draco_mesh_compression"])";
    GltfRecipe meshopt = recipe({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // The first extension does not prevent reading, so the message must pass over it and name the
    // second.
    meshopt.extra = R"(, "extensionsRequired": ["KHR_materials_unlit", "EXT_meshopt_compression"])";
    const struct {
        const char* name;
        GltfRecipe recipe;
        const char* mentions;
    } cases[] = {
        {"infinite", infinite, "t.gltf: mesh \"m\", primitive 0: POSITION of vertex 1 is not a finite number"},
        {"nan normal", nanNormal, "t.gltf: mesh \"m\", primitive 0: NORMAL of vertex 0 is not a finite number"},
        {"overflowing", overflowing, "its node transforms take vertex 1 beyond finite numbers"},
        {"points", points, "t.gltf: holds no triangles (only points or lines, which are not read)"},
        {"version 1", old, "t.gltf: glTF 1.0 files are not read (only glTF 2.0)"},
        {"draco", draco, "t.gltf: Draco-compressed meshes (KHR_draco_mesh_compression) are not read"},
        {"meshopt", meshopt, "t.gltf: it needs the extension EXT_meshopt_compression, which is not read"},
    };
    for (const auto& c : cases) {
        MeshData mesh;
        std::string error;
        EXPECT_FALSE(scene::ParseGltf(MakeGltf(c.recipe), false, "t.gltf", &mesh, &error)) << c.name;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(mesh.positions.empty()) << c.name;
    }
    // Files as their writers make them: a Draco file's accessors, its indices' too, name no buffer
    // view (their data is in the extension), and a glTF 1.0 file may give its version as a number. The loader would
    // refuse either for another reason first.
    std::string dracoAsWritten = MakeGltf(draco);
    // The search finds the first match, which is the position accessor's view, and these texts
    // have no other accessor.
    const std::string noView = "\"bufferView\": 0, ", stringVersion = "\"version\": \"2.0\"";
    dracoAsWritten.replace(dracoAsWritten.find(noView), noView.size(), "");
    // A length of 0 makes replace insert. The primitive now has indices that point at accessor 0,
    // which has just lost its view.
    dracoAsWritten.replace(dracoAsWritten.find("\"mode\": "), 0, "\"indices\": 0, ");
    std::string numericVersion = MakeGltf(recipe({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    numericVersion.replace(numericVersion.find(stringVersion), stringVersion.size(), "\"version\": 1");
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } written[] = {
        {"draco", dracoAsWritten, "t.gltf: Draco-compressed meshes (KHR_draco_mesh_compression) are not read"},
        {"numeric version", numericVersion, "t.gltf: glTF 1.0 files are not read (only glTF 2.0)"},
    };
    for (const auto& c : written) {
        MeshData mesh;
        std::string error;
        EXPECT_FALSE(scene::ParseGltf(c.text, false, "t.gltf", &mesh, &error)) << c.name;
        // The whole message is compared here, so another reason reported first, or added behind,
        // fails the test.
        EXPECT_EQ(error, c.message) << c.name;
    }
    MeshData none;
    std::string why;
    // The length is given because the literal contains zero bytes, at which construction from a
    // plain literal would stop: 20 header bytes and 8 bytes of padded JSON make 28.
    const std::string version1("glTF\x01\0\0\0\x20\0\0\0\x08\0\0\0\0\0\0\0{}      ", 28);
    EXPECT_FALSE(scene::ParseGltf(version1, true, "t.glb", &none, &why));
    EXPECT_EQ(why, "t.glb: binary glTF version 1 files are not read (only glTF 2.0)");

    GltfRecipe unlit = recipe({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // The counterpart to the meshopt case: with this extension alone, requiring it is no reason to
    // refuse the file.
    unlit.extra = R"(, "extensionsRequired": ["KHR_materials_unlit"])";
    MeshData mesh;
    std::string error;
    EXPECT_TRUE(scene::ParseGltf(MakeGltf(unlit), false, "t.gltf", &mesh, &error)) << "materials are not read anyway";
}

TEST(ObjFiles, Utf16IsRefusedAndAUtf8MarkIsSkipped) {
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    // These two bytes are the mark of little-endian UTF-16.
    std::string utf16 = "\xFF\xFE";
    // Every ASCII character becomes its byte and a zero byte, 'v' being 76 00. The braces matter:
    // they build a string of these two characters, where parentheses would mean a count and a fill
    // character.
    for (char c : triangle) utf16 += std::string{c, '\0'};
    MeshData mesh;
    std::string error;
    EXPECT_FALSE(scene::ParseObj(utf16, "m.obj", &mesh, &error));
    EXPECT_EQ(error, "m.obj: UTF-16 text is not read; save the file as UTF-8");
    // With the mark cut off, the zero bytes are all that tells the text from plain ASCII, and it
    // must still be refused.
    EXPECT_FALSE(scene::ParseObj(utf16.substr(2), "m.obj", &mesh, &error)) << "without its mark";
    ASSERT_TRUE(scene::ParseObj("\xEF\xBB\xBF" + triangle, "m.obj", &mesh, &error)) << error;
    EXPECT_EQ(mesh.TriangleCount(), 1u);
}

// The triangle's buffer as bytes: three float positions, then three 16-bit indices.
std::string TriangleBuffer() {
    // The sizes add up to 36 + 6 = 42, the length that TriangleWithBufferFile declares unless told
    // otherwise.
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[3] = {0, 1, 2};
    std::string bytes(reinterpret_cast<const char*>(positions), sizeof positions);
    bytes.append(reinterpret_cast<const char*>(indices), sizeof indices);
    return bytes;
}

// The triangle with its buffer in an outside file named by `uri`, declared `byteLength` long.
std::string TriangleWithBufferFile(const std::string& uri, const std::string& byteLength = "42") {
    std::string text = TriangleGltf(3);
    const size_t begin = text.find("data:application");
    text.replace(begin, text.find('"', begin) - begin, uri);
    // The first match is the buffer's own length, as the buffers come before the views in the
    // text. The 16 is the length of the text searched for.
    const size_t length = text.find("\"byteLength\": 42");
    text.replace(length, 16, "\"byteLength\": " + byteLength);
    return text;
}

std::string Nested(int depth) {
    // Nested(3) gives [[[]]], which is valid JSON at any depth.
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// A file reads its buffers from its own folder or below only, regular files of their declared
// length, and never blocks on one; every refusal is one line naming the file and the URI.
TEST(GltfFiles, BuffersComeOnlyFromTheFilesOwnFolder) {
    apptest::TempFolder root("mesh-files-buffers");
    const std::filesystem::path models = root / "models";
    std::filesystem::create_directories(models / "sub");
    std::ofstream(models / "tri.bin", std::ios::binary) << TriangleBuffer();
    std::ofstream(models / "sub" / "tri.bin", std::ios::binary) << TriangleBuffer();
    std::ofstream(root / "secret.bin", std::ios::binary) << TriangleBuffer();  // the right size, outside
    std::ofstream(models / "short.bin", std::ios::binary) << "0123456789";
    // The link lies inside the folder but its target does not, so looking at the name alone would
    // not reveal it.
    std::filesystem::create_symlink(root / "secret.bin", models / "link.bin");
    // Opening a FIFO for reading waits until somebody writes to it. A loader that opened it before
    // checking its kind would hang here rather than fail.
    ASSERT_EQ(::mkfifo((models / "fifo.bin").c_str(), 0600), 0);
    // This path leads to an existing file of the right size, so what gets it refused is that it is
    // absolute.
    const std::string secret = (root / "secret.bin").string();
    // Percent-encoded names have to be decoded before the folder check: %2F is a slash and %2e%2e
    // is two dots. The messages still quote the URI as written. 5000000000 is more than 32 bits
    // can hold, and the deep extras go in right after the opening brace.
    const struct {
        const char* name;
        std::string text;
        const char* mentions;  // empty: the file loads
    } cases[] = {
        {"beside", TriangleWithBufferFile("tri.bin"), ""},
        {"below, percent-encoded", TriangleWithBufferFile("sub%2Ftri.bin"), ""},
        {"above", TriangleWithBufferFile("../secret.bin"), "buffer 0 ('../secret.bin'): lies outside"},
        {"above, percent-encoded", TriangleWithBufferFile("%2e%2e/secret.bin"),
         "buffer 0 ('%2e%2e/secret.bin'): lies outside"},
        {"below then above", TriangleWithBufferFile("sub/../../secret.bin"), "lies outside"},
        {"absolute", TriangleWithBufferFile(secret), "is an absolute path"},
        {"link leading out", TriangleWithBufferFile("link.bin"), "buffer 0 ('link.bin'): lies outside"},
        {"fifo", TriangleWithBufferFile("fifo.bin"), "buffer 0 ('fifo.bin'): is not a regular file"},
        {"the folder itself", TriangleWithBufferFile("."), "buffer 0 ('.'): is a folder, not a file"},
        {"a folder below", TriangleWithBufferFile("sub"), "buffer 0 ('sub'): is a folder, not a file"},
        {"missing", TriangleWithBufferFile("none.bin"), "buffer 0 ('none.bin'): no such file"},
        {"shorter than declared", TriangleWithBufferFile("short.bin"), "holds 10 bytes, the buffer declares 42"},
        {"oversized declared length", TriangleWithBufferFile("tri.bin", "5000000000"),
         "buffer 0 declares 5000000000 bytes, more than"},
        {"deep extras", TriangleWithBufferFile("tri.bin").insert(1, "\"extras\": " + Nested(20000) + ", "),
         "m.gltf: nested deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        const std::string path = (models / "m.gltf").string();
        // All cases reuse this one path. The temporary stream closes at the end of the statement,
        // so the loader sees the complete text.
        std::ofstream(path, std::ios::trunc) << c.text;
        MeshData mesh;
        std::string error;
        const bool loaded = scene::LoadMeshFile(path, &mesh, &error);
        if (std::string(c.mentions).empty()) {
            EXPECT_TRUE(loaded) << c.name << ": " << error;
            EXPECT_EQ(mesh.TriangleCount(), 1u) << c.name;
            continue;
        }
        EXPECT_FALSE(loaded) << c.name;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.name << ": " << error;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with the path.
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(mesh.positions.empty()) << c.name;
    }
    // The files a relative path names are found beside the glTF file, not in the current folder.
    const std::filesystem::path before = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it has to be put back at the end. The
    // checks in between are EXPECT, which carry on after a failure, so the line that restores it
    // is still reached.
    std::filesystem::current_path(root.Path());
    // The file named here exists in the current folder but not beside the glTF file, so looking in
    // the wrong place would find it and load.
    std::ofstream(models / "m.gltf", std::ios::trunc) << TriangleWithBufferFile("secret.bin");
    MeshData mesh;
    std::string error;
    EXPECT_FALSE(scene::LoadMeshFile("models/m.gltf", &mesh, &error));
    EXPECT_NE(error.find("buffer 0 ('secret.bin'): no such file"), std::string::npos) << error;
    std::ofstream(models / "m.gltf", std::ios::trunc) << TriangleWithBufferFile("tri.bin");
    EXPECT_TRUE(scene::LoadMeshFile("models/m.gltf", &mesh, &error)) << error;
    std::filesystem::current_path(before);
}

TEST(GltfFiles, DeepNestingIsRefusedBeforeParsingInTextAndBinaryFiles) {
    // The outer object adds one level to the 20000, far beyond the 256 allowed.
    const std::string deep = "{\"asset\": {\"version\": \"2.0\"}, \"extras\": " + Nested(20000) + "}";
    std::string glb = "glTF";
    auto u32 = [&glb](uint32_t v) { glb.append(reinterpret_cast<const char*>(&v), 4); };
    u32(2);
    // A binary file starts with 12 bytes of header (letters, version, total length) and 8 bytes of
    // chunk header (length, type), so the total is 20 plus the JSON.
    u32(static_cast<uint32_t>(20 + deep.size()));
    u32(static_cast<uint32_t>(deep.size()));
    glb += "JSON" + deep;
    MeshData mesh;
    std::string error;
    EXPECT_FALSE(scene::ParseGltf(deep, false, "deep.gltf", &mesh, &error));
    EXPECT_EQ(error, "deep.gltf: nested deeper than 256 levels");
    EXPECT_FALSE(scene::ParseGltf(glb, true, "deep.glb", &mesh, &error));
    EXPECT_EQ(error, "deep.glb: nested deeper than 256 levels");
    // Brackets in strings and comments do not count; the limit itself is allowed.
    EXPECT_EQ(scene::JsonNestingProblem("[\"" + std::string(300, '[') + "\\\"\"] // [[[[\n"), "");
    EXPECT_EQ(scene::JsonNestingProblem(Nested(scene::kMaxJsonNesting)), "");
    // One level more than the limit is the first depth refused.
    EXPECT_NE(scene::JsonNestingProblem(Nested(scene::kMaxJsonNesting + 1)), "");
}

// Positions (0,0,0), (1,0,0), (0,1,0); then one sparse index (16-bit, padded to 4 bytes) and one
// sparse value (5,0,0). `base` is the position accessor's own buffer view ("" for none).
std::string SparseGltf(const std::string& base, int sparseIndex) {
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // The second element is padding: the index fills bytes 36 and 37, and the float values after
    // it have to start at a multiple of four, byte 40. The whole is 36 + 4 + 12 = 52 bytes.
    const uint16_t index[2] = {static_cast<uint16_t>(sparseIndex), 0};
    const float value[3] = {5, 0, 0};
    std::string bytes(reinterpret_cast<const char*>(positions), sizeof positions);
    bytes.append(reinterpret_cast<const char*>(index), sizeof index);
    bytes.append(reinterpret_cast<const char*>(value), sizeof value);
    // The text for the base view goes directly before componentType, so it needs its own trailing
    // comma and space when it is not empty.
    return R"({"asset": {"version": "2.0"},
      "buffers": [{"byteLength": 52, "uri": "data:application/octet-stream;base64,)" +
           Base64(bytes) + R"("}],
      "bufferViews": [{"buffer": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 2},
                      {"buffer": 0, "byteOffset": 40, "byteLength": 12}],
      "accessors": [{)" +
           base + R"("componentType": 5126, "count": 3, "type": "VEC3",
                     "sparse": {"count": 1, "indices": {"bufferView": 1, "componentType": 5123},
                                "values": {"bufferView": 2}}}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
      "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0})";
}

TEST(GltfFiles, SparseAccessorsReplaceTheirElements) {
    MeshData mesh;
    std::string error;
    ASSERT_TRUE(scene::ParseGltf(SparseGltf(R"("bufferView": 0, )", 1), false, "s.gltf", &mesh, &error)) << error;
    ASSERT_EQ(mesh.positions.size(), 3u);
    EXPECT_EQ(mesh.positions[1].x, 5.0f) << "the sparse value replaces vertex 1";
    EXPECT_EQ(mesh.positions[2].y, 1.0f) << "the others stay";
    // Without a base the stored positions are not used: vertex 1 would have x = 1 from the buffer
    // and has 0 instead, while vertex 2 takes the sparse value.
    ASSERT_TRUE(scene::ParseGltf(SparseGltf("", 2), false, "s.gltf", &mesh, &error)) << error;
    ASSERT_EQ(mesh.positions.size(), 3u);
    EXPECT_EQ(mesh.positions[1].x, 0.0f) << "without a buffer view, zeros under the sparse values";
    EXPECT_EQ(mesh.positions[2].x, 5.0f);
    // Three elements allow the indices 0 to 2, so 3 is the first one outside.
    EXPECT_FALSE(scene::ParseGltf(SparseGltf(R"("bufferView": 0, )", 3), false, "s.gltf", &mesh, &error));
    EXPECT_NE(error.find("s.gltf: sparse index 3 is out of order or outside the accessor's 3 elements"),
              std::string::npos)
        << error;
}

TEST(GltfFiles, NodeMetTwiceIsRefusedRatherThanRepeated) {
    std::string cycle = TriangleGltf(3);
    const size_t node = cycle.find("\"translation\"");
    // Makes node 0 its own child. A walk that followed children without noting the nodes it had
    // met would never end.
    cycle.insert(node, "\"children\": [0], ");
    MeshData mesh;
    std::string error;
    EXPECT_FALSE(scene::ParseGltf(cycle, false, "cycle.gltf", &mesh, &error));
    EXPECT_NE(error.find("cycle.gltf: node 0 appears twice in the hierarchy"), std::string::npos) << error;
}

}  // namespace
