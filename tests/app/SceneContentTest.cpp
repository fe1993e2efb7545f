// The made meshes: a tree takes as much sunlight at each of its levels of detail, so that a
// forest keeps its tone where the near levels give way to the far ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "scene/SceneContent.h"

namespace {

// The sunlight the mesh's foliage takes, by area: the mean of max(n . toSun, 0) over its leaf
// triangles, with each corner's normal. The caps under the cones, seen only from below, are left
// out.
float MeanFoliageLight(const MeshData& mesh, const D3DXVECTOR3& toSun) {
    const float leafU = scene::PaletteU(scene::Paint::Leaf), darkU = scene::PaletteU(scene::Paint::DarkLeaf);
    double light = 0.0, area = 0.0;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t i[3] = {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]};
        const float u = mesh.uvs[i[0]].x;
        if ((u != leafU && u != darkU) || mesh.normals[i[0]].y < -0.9f) continue;
        const D3DXVECTOR3 e1 = mesh.positions[i[1]] - mesh.positions[i[0]];
        const D3DXVECTOR3 e2 = mesh.positions[i[2]] - mesh.positions[i[0]];
        D3DXVECTOR3 cross;
        D3DXVec3Cross(&cross, &e1, &e2);
        const double a = 0.5 * static_cast<double>(D3DXVec3Length(&cross));
        double lit = 0.0;
        for (uint32_t k : i) lit += static_cast<double>(std::max(D3DXVec3Dot(&mesh.normals[k], &toSun), 0.0f)) / 3.0;
        light += lit * a;
        area += a;
    }
    return area > 0.0 ? static_cast<float>(light / area) : 0.0f;
}

TEST(MadeTree, TakesTheSameLightAtEveryLevelOfDetail) {
    // Suns from high to low and from several sides: the tree is turned at random in a forest.
    for (const D3DXVECTOR3 sun : {D3DXVECTOR3(0.4f, 0.8f, -0.45f), D3DXVECTOR3(-0.7f, 0.5f, 0.2f),
                                  D3DXVECTOR3(0.1f, 0.95f, 0.3f), D3DXVECTOR3(0.9f, 0.3f, 0.1f)}) {
        D3DXVECTOR3 toSun;
        D3DXVec3Normalize(&toSun, &sun);
        const float full = MeanFoliageLight(scene::MakeTree(0), toSun);
        SCOPED_TRACE(testing::Message() << "sun " << sun.x << ", " << sun.y << ", " << sun.z << ": level 0 " << full);
        ASSERT_GT(full, 0.1f);
        for (int level : {1, 2}) {
            EXPECT_NEAR(MeanFoliageLight(scene::MakeTree(level), toSun), full, 0.1f * full + 0.03f)
                << "level " << level;
        }
    }
}

}  // namespace
