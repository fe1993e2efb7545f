// Meshes from OBJ and glTF files: triangulation, the mirror into the left-handed frame, normals
// made where the file has none, and damaged files refused with the file (and line) named.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "AppTestSupport.h"
#include "scene/MeshFiles.h"

namespace {

TEST(ObjFiles, PolygonsBecomeFansWithZMirroredAndNormalsMade) {
    MeshData mesh;
    std::string error;
    const char* quad =
        "# a unit quad facing +z\n"
        "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
        "o quad\nusemtl none\n"
        "f 1/1 2/2 3/3 -1/4\n";
    ASSERT_TRUE(scene::ParseObj(quad, "quad.obj", &mesh, &error)) << error;
    EXPECT_EQ(mesh.TriangleCount(), 2u);
    ASSERT_EQ(mesh.positions.size(), 4u);
    EXPECT_EQ(mesh.positions[0].z, -1.0f);
    ASSERT_EQ(mesh.uvs.size(), 4u);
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
        EXPECT_TRUE(mesh.positions.empty());
    }
}

// A glTF file with one triangle; its buffer (three float positions, three 16-bit indices) as
// base64 text.
std::string TriangleGltf(int positionCount) {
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
    EXPECT_EQ(mesh.positions[0].z, -5.0f) << "translated by the node, then mirrored";
    EXPECT_EQ(mesh.normals.size(), 3u);
}

TEST(GltfFiles, AccessorReachingPastItsBufferIsRefused) {
    apptest::TempFolder folder("mesh-files-test");
    const std::string path = (folder / "bad.gltf").string();
    std::ofstream(path) << TriangleGltf(4);
    MeshData mesh;
    std::string error;
    EXPECT_FALSE(scene::LoadMeshFile(path, &mesh, &error));
    EXPECT_NE(error.find("bad.gltf"), std::string::npos) << error;
    EXPECT_TRUE(mesh.positions.empty());
    std::ofstream(folder / "junk.glb") << "glTF but not really";
    EXPECT_FALSE(scene::LoadMeshFile((folder / "junk.glb").string(), &mesh, &error));
    EXPECT_NE(error.find("not a valid glTF file"), std::string::npos) << error;
}

TEST(GltfFiles, FromMemoryReadsEmbeddedBuffersAndRefusesOutsideFiles) {
    MeshData mesh;
    std::string error;
    ASSERT_TRUE(scene::ParseGltf(TriangleGltf(3), false, "memory.gltf", &mesh, &error)) << error;
    EXPECT_EQ(mesh.TriangleCount(), 1u);
    std::string outside = TriangleGltf(3);
    const size_t uri = outside.find("data:application");
    outside.replace(uri, outside.find('"', uri) - uri, "/etc/hostname");
    EXPECT_FALSE(scene::ParseGltf(outside, false, "memory.gltf", &mesh, &error));
    EXPECT_NE(error.find("memory.gltf: not a valid glTF file"), std::string::npos) << error;
}

TEST(GltfFiles, NodeMetTwiceIsRefusedRatherThanRepeated) {
    std::string cycle = TriangleGltf(3);
    const size_t node = cycle.find("\"translation\"");
    cycle.insert(node, "\"children\": [0], ");
    MeshData mesh;
    std::string error;
    EXPECT_FALSE(scene::ParseGltf(cycle, false, "cycle.gltf", &mesh, &error));
    EXPECT_NE(error.find("cycle.gltf: node 0 appears twice in the hierarchy"), std::string::npos) << error;
}

}  // namespace
