// Levels of detail made by simplifying a mesh, and meshes reordered for drawing: the triangle
// counts asked for, every vertex's attributes kept whole, the same result every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <tuple>

#include "scene/MeshLevels.h"
#include "scene/SceneContent.h"

namespace {

// A UV sphere with normals and texture coordinates; its seam column holds vertices that share a
// position but not a texture coordinate.
MeshData Sphere(int rings, int segments) {
    // The grid has (rings + 1) * (segments + 1) vertices and 2 * rings * segments triangles, so
    // Sphere(40, 60) gives 4800. Both loops run to their bound inclusive: the last column closes
    // the seam with its own u of 1, and the pole rows repeat one position, which leaves one
    // triangle of each quad there without area.
    MeshData mesh;
    constexpr float kPi = 3.14159265358979f;
    for (int r = 0; r <= rings; ++r) {
        for (int s = 0; s <= segments; ++s) {
            const float theta = kPi * r / rings, phi = 2 * kPi * s / segments;
            const D3DXVECTOR3 n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            mesh.positions.push_back(n * 2.0f);
            mesh.normals.push_back(n);
            mesh.uvs.push_back(D3DXVECTOR2(static_cast<float>(s) / segments, static_cast<float>(r) / rings));
        }
    }
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            // A row holds segments + 1 vertices, hence that stride. With 16 segments, r = 1 and s
            // = 2 give a = 19, b = 20, c = 36, d = 37; the two triangles share the edge from b to
            // c.
            const uint32_t a = static_cast<uint32_t>(r * (segments + 1) + s), b = a + 1,
                           c = a + static_cast<uint32_t>(segments + 1), d = c + 1;
            mesh.indices.insert(mesh.indices.end(), {a, c, b, b, c, d});
        }
    }
    return mesh;
}

using Corner = std::array<float, 8>;  // position, normal, uv

Corner CornerOf(const MeshData& mesh, uint32_t index) {
    // The index is not range-checked. Attributes the mesh lacks count as zeros, so meshes with and
    // without them go through the same comparisons.
    const D3DXVECTOR3& p = mesh.positions[index];
    const D3DXVECTOR3 n = mesh.normals.empty() ? D3DXVECTOR3(0, 0, 0) : mesh.normals[index];
    const D3DXVECTOR2 uv = mesh.uvs.empty() ? D3DXVECTOR2(0, 0) : mesh.uvs[index];
    return {p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y};
}

// Sorted by the array's lexicographic order, which std::binary_search needs and which makes the
// list independent of vertex numbering.
std::vector<Corner> Corners(const MeshData& mesh) {
    std::vector<Corner> corners;
    for (uint32_t i = 0; i < mesh.positions.size(); ++i) corners.push_back(CornerOf(mesh, i));
    std::sort(corners.begin(), corners.end());
    return corners;
}

// Each triangle as its three corners, turned so that the smallest comes first (winding kept).
std::vector<std::array<Corner, 3>> Triangles(const MeshData& mesh) {
    std::vector<std::array<Corner, 3>> triangles;
    for (size_t t = 0; t < mesh.TriangleCount(); ++t) {
        // Turning (B, C, A) gives (C, A, B) and then (A, B, C), so one triangle compares equal
        // whichever corner its indices start from. Swapping two corners would hide a reversed
        // winding, so the corners are only rotated.
        std::array<Corner, 3> tri = {CornerOf(mesh, mesh.indices[3 * t]), CornerOf(mesh, mesh.indices[3 * t + 1]),
                                     CornerOf(mesh, mesh.indices[3 * t + 2])};
        while (!(tri[0] <= tri[1] && tri[0] <= tri[2])) std::rotate(tri.begin(), tri.begin() + 1, tri.end());
        triangles.push_back(tri);
    }
    // Sorting removes the drawing order, which the reordering is free to change; duplicates stay,
    // so a triangle lost or doubled still shows.
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

bool SameBits(const MeshData& a, const MeshData& b) {
    // Bytes are compared instead of values, so 0.0 and -0.0 count as different. The size test
    // comes first to keep memcmp inside both arrays. Only vertex data and indices take part, not
    // parts or materials.
    auto same = [](const auto& x, const auto& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0;
    };
    return same(a.positions, b.positions) && same(a.normals, b.normals) && same(a.uvs, b.uvs) &&
           same(a.indices, b.indices);
}

TEST(MeshLevels, EachRatioKeepsAboutThatShareOfTheTriangles) {
    const MeshData sphere = Sphere(40, 60);
    for (float ratio : {0.5f, 0.25f, 0.06f}) {
        SCOPED_TRACE(ratio);
        // The error limit of 0 has to act as no limit here: the level must reach its ratio and
        // report an error above zero.
        const scene::MadeLevel level = scene::MakeLevel(sphere, {ratio, 0.0f});
        // For 4800 triangles the targets are 2400, 1200 and about 288, which with the margins
        // below accepts 1920 to 2402, 960 to 1202 and about 231 to 290.
        const double wanted = static_cast<double>(ratio) * static_cast<double>(sphere.TriangleCount());
        // The simplifier stops at or just below the target, a collapse taking two triangles.
        EXPECT_LE(static_cast<double>(level.mesh.TriangleCount()), wanted + 2);
        EXPECT_GE(static_cast<double>(level.mesh.TriangleCount()), wanted * 0.8);
        EXPECT_GT(level.error, 0.0f);
        EXPECT_TRUE(level.mesh.IsConsistent());
    }
}

TEST(MeshLevels, AnErrorLimitStopsBeforeTheRatioAndBoundsTheDeviation) {
    const MeshData sphere = Sphere(40, 60);
    // A ratio of 0 asks for as few triangles as possible, so the error limit is what ends this
    // one.
    const scene::MadeLevel loose = scene::MakeLevel(sphere, {0.0f, 0.05f});
    const scene::MadeLevel tight = scene::MakeLevel(sphere, {0.01f, 0.002f});
    EXPECT_LE(loose.error, 0.05f);
    EXPECT_LE(tight.error, 0.002f);
    EXPECT_LT(loose.mesh.TriangleCount(), sphere.TriangleCount() / 4);
    EXPECT_GT(tight.mesh.TriangleCount(), loose.mesh.TriangleCount());
    // The ratio of 0.01 alone would go down to about 4800 / 100 = 48 triangles. Staying above 50
    // shows that the error limit stopped the work first.
    EXPECT_GT(tight.mesh.TriangleCount(), sphere.TriangleCount() / 100 + 2);
}

TEST(MeshLevels, EveryVertexOfALevelIsOneOfTheMeshsWithAllItsAttributes) {
    const MeshData sphere = Sphere(30, 40);
    // The lookup below is exact, without tolerance: a level may drop vertices but not move or
    // blend them, and a position paired with another vertex's normal or texture coordinate is not
    // found either.
    const std::vector<Corner> source = Corners(sphere);
    for (const MeshData& made : {scene::MakeLevel(sphere, {0.2f, 0.0f}).mesh, scene::OptimizeForDrawing(sphere)}) {
        // Corners reads normals and texture coordinates by position index, so the lengths must
        // match before it runs.
        ASSERT_EQ(made.normals.size(), made.positions.size());
        ASSERT_EQ(made.uvs.size(), made.positions.size());
        for (const Corner& corner : Corners(made))
            EXPECT_TRUE(std::binary_search(source.begin(), source.end(), corner));
    }
    // A mesh without normals and texture coordinates stays without.
    MeshData bare = sphere;
    // The indices stay valid, as only the optional arrays are emptied and the positions are
    // untouched.
    bare.normals.clear();
    bare.uvs.clear();
    const MeshData level = scene::MakeLevel(bare, {0.2f, 0.0f}).mesh;
    EXPECT_TRUE(level.normals.empty() && level.uvs.empty());
    EXPECT_TRUE(level.IsConsistent());
}

TEST(MeshLevels, DrawingOrderKeepsEveryTriangleAndDropsUnusedVertices) {
    for (const MeshData& mesh : {Sphere(12, 16), scene::MakeTree(0), scene::MakeRock()}) {
        MeshData withUnused = mesh;
        // No index refers to this vertex. The optional arrays grow with the positions where they
        // exist, so that the mesh stays consistent.
        withUnused.positions.push_back(D3DXVECTOR3(9, 9, 9));
        if (!withUnused.normals.empty()) withUnused.normals.push_back(D3DXVECTOR3(0, 1, 0));
        if (!withUnused.uvs.empty()) withUnused.uvs.push_back(D3DXVECTOR2(0, 0));
        const MeshData ordered = scene::OptimizeForDrawing(withUnused);
        // Compared with the mesh before the extra vertex was added. The equal vertex count below
        // then means that just this one went: Sphere(12, 16) has 13 * 17 = 221 vertices, 222 with
        // the extra one, and must come back with 221, its seam vertices unmerged.
        EXPECT_TRUE(Triangles(ordered) == Triangles(mesh));
        EXPECT_EQ(ordered.positions.size(), mesh.positions.size());
    }
}

TEST(MeshLevels, TheSameMeshAndRequestGiveTheSameLevelBitForBit) {
    const MeshData tree = scene::MakeTree(0);
    const MeshData sphere = Sphere(30, 40);
    for (const MeshData* mesh : {&tree, &sphere}) {
        // One request is led by the ratio alone, the other also sets an error limit, so both ways
        // of stopping are repeated.
        for (const scene::LevelRequest request : {scene::LevelRequest{0.25f, 0.0f}, scene::LevelRequest{0.5f, 0.01f}}) {
            EXPECT_TRUE(SameBits(scene::MakeLevel(*mesh, request).mesh, scene::MakeLevel(*mesh, request).mesh));
        }
    }
}

// A mesh of two materials: the upper half of the sphere takes one, the lower half the other.
MeshData TwoMaterialSphere() {
    MeshData mesh = Sphere(30, 40);
    MeshMaterial red, green;
    red.colour[0] = 1, red.colour[1] = 0, red.colour[2] = 0;
    green.colour[0] = 0, green.colour[1] = 1, green.colour[2] = 0;
    mesh.materials = {red, green};
    // Dividing by 6 before multiplying by 3 ends the first part on a whole triangle. Here 7200
    // indices give 3600, which is 15 of the 30 rows of quads, so the split falls exactly on the
    // equator; an odd ring count would put it inside a row.
    const auto half = static_cast<uint32_t>(mesh.indices.size() / 6 * 3);
    mesh.parts = {{0, half, 0}, {half, static_cast<uint32_t>(mesh.indices.size()) - half, 1}};
    return mesh;
}

// The material a triangle's corners lie on: above or below the sphere's middle.
bool UpperHalf(const MeshData& mesh, size_t triangle) {
    // The sign of the sum is the sign of the average height, so a triangle with an edge on the
    // equator is still placed by its remaining corner.
    float y = 0;
    for (int k = 0; k < 3; ++k) y += mesh.positions[mesh.indices[3 * triangle + k]].y;
    return y > 0;
}

TEST(MeshLevels, EachMaterialKeepsItsOwnTrianglesThroughLevelsAndDrawingOrder) {
    const MeshData mesh = TwoMaterialSphere();
    for (const MeshData& made : {scene::MakeLevel(mesh, {0.2f, 0.0f}).mesh, scene::OptimizeForDrawing(mesh)}) {
        // UpperHalf follows indices unchecked, so a broken mesh has to end the test here.
        ASSERT_TRUE(made.IsConsistent());
        ASSERT_EQ(made.materials.size(), 2u);
        ASSERT_EQ(made.parts.size(), 2u);
        for (const MeshPart& part : made.parts) {
            // An empty part would pass the loop below without checking anything.
            ASSERT_GT(part.indexCount, 0u);
            // Parts count in indices and UpperHalf in triangles, hence the divisions by 3. In the
            // source mesh the second part starts at index 3600, which is triangle 1200.
            for (uint32_t t = part.firstIndex / 3; t < (part.firstIndex + part.indexCount) / 3; ++t)
                EXPECT_EQ(UpperHalf(made, t), part.material == 0) << "triangle " << t;
        }
    }
}

TEST(MeshLevels, ALevelOfASmallClosedMeshKeepsSomeTriangles) {
    // Twelve triangles at 6 % would be less than one; the level keeps what the simplifier can.
    const MeshData box = scene::MakeRock();
    for (float ratio : {0.06f, 0.01f}) {
        // At a ratio of 0.01 the target is 0.12 triangles, so rounding it down must not produce an
        // empty level.
        const MeshData level = scene::MakeLevel(box, {ratio, 0.0f}).mesh;
        EXPECT_GT(level.TriangleCount(), 0u) << ratio;
        EXPECT_TRUE(level.IsConsistent());
    }
}

}  // namespace
