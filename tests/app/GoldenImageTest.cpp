// A tiny fixed scene (a patch of ground, five trees drawn mesh by mesh, three grass tufts drawn
// instanced through the HLSL shader channel, a fixed camera) against a checked-in picture.
// Set VERDURE_UPDATE_GOLDEN=1 to write the picture anew after an intended change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "ChannelTypeGuids.h"
#include "HLSLShaderChannel.h"
#include "MeshChannel.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "scene/HostSession.h"
#include "scene/ImageCompare.h"
#include "scene/SceneContent.h"

namespace {

// Renders one small scene through a host session and holds the result against a stored PNG and
// against a second render. RenderTinyScene opens its own session, wires meshes and a shader into
// two generators, places items built by Item, and returns the pixels of a single frame. The first
// test either stores that picture or compares it within a channel tolerance and a share of
// differing pixels; the second asks for no differing pixels between two separate sessions.
constexpr int kChannelTolerance = scene::kGoldenChannelTolerance;
constexpr double kPixelShare = scene::kGoldenPixelShare;

// D3DX matrices multiply row vectors, so scale * rotation * translation scales first, turns about
// y (radians) and moves last; another order would swing or scale the position too. The height
// comes from the terrain function, which puts the item's origin on the ground at (x, z).
NatureItemInfo Item(float x, float z, float turn, float scale) {
    NatureItemInfo item{};
    D3DXMATRIX s, r, t, sr;
    D3DXMatrixScaling(&s, scale, scale, scale);
    D3DXMatrixRotationY(&r, turn);
    D3DXMatrixTranslation(&t, x, scene::TerrainHeight(x, z), z);
    D3DXMatrixMultiply(&sr, &s, &r);
    D3DXMatrixMultiply(&item.Matrix, &sr, &t);
    item.ScaleX = item.ScaleY = item.ScaleZ = scale;
    return item;
}

// Yields null when the new channel is not a T, and the callers below use the result unchecked, so
// type and T must match.
template <class T>
T* Add(SceneHost& host, const GUID& type, const char* name) {
    return dynamic_cast<T*>(host.AddChannel(type, name));
}

RgbaImage RenderTinyScene() {
    std::string error;
    auto session = scene::HostSession::Open(160, 120, &error);
    // gtest's ASSERT macros return void and cannot be used in a function that returns an image,
    // hence EXPECT followed by an explicit early return.
    EXPECT_TRUE(session) << error;
    if (!session) return {};
    SceneHost& host = session->Host();
    scene::TerrainShape ground;
    ground.size = 40.0f;
    ground.resolution = 17;
    Add<MeshChannel>(host, GUID_ObjectDataChannel, "Ground")->SetMesh(scene::MakeTerrain(ground));
    auto* tree = Add<MeshChannel>(host, GUID_ObjectDataChannel, "Tree");
    tree->SetMesh(scene::MakeTree(0));
    auto* tuft = Add<MeshChannel>(host, GUID_ObjectDataChannel, "Tuft");
    tuft->SetMesh(scene::MakeGrassTuft());
    auto* shader = Add<HLSLShaderChannel>(host, GUID_HLSLShaderChannel, "Shader");
    shader->AttachChild(0, tuft);
    auto* trees = static_cast<Obn_DX8_NatureGenerator*>(host.AddChannel(GUID_NatureGenerator, "Trees", &error));
    auto* grass = static_cast<Obn_DX8_NatureGenerator*>(host.AddChannel(GUID_NatureGenerator, "Grass", &error));
    EXPECT_TRUE(trees && grass) << error;
    if (!trees || !grass) return {};
    trees->AttachChild(kSourceLink, tree);
    grass->AttachChild(kSourceLink, shader);
    const NatureItemInfo treeItems[] = {Item(-6, 2, 0.3f, 1.0f), Item(-1, 6, 1.1f, 1.3f), Item(4, 3, 2.0f, 0.9f),
                                        Item(8, 9, 0.7f, 1.2f), Item(-9, 10, 2.6f, 1.1f)};
    // The array is const and AddNatureItem takes a pointer to a non-const item, so each call gets
    // a loop copy.
    for (NatureItemInfo item : treeItems) trees->AddNatureItem(&item, false);
    const NatureItemInfo tufts[] = {Item(-2, -4, 0.0f, 2.0f), Item(0, -5, 1.0f, 2.5f), Item(2, -4, 2.0f, 2.0f)};
    for (NatureItemInfo item : tufts) grass->AddNatureItem(&item, false);
    scene::CameraPose pose;
    pose.eye = D3DXVECTOR3(0, 9, -22);
    pose.target = D3DXVECTOR3(0, 2, 3);
    session->RenderFrame(pose);
    return session->Pixels();
}

TEST(GoldenImage, TinySceneMatchesTheCheckedInPicture) {
    const RgbaImage image = RenderTinyScene();
    // Stops a failed render before it can reach the update branch and replace the stored picture.
    ASSERT_EQ(image.width, 160);
    const std::string golden = std::string(VERDURE_SOURCE_DIR) + "/tests/app/golden/tiny-scene.png";
    std::string error;
    if (std::getenv("VERDURE_UPDATE_GOLDEN")) {
        ASSERT_TRUE(WritePngFile(golden, image, &error)) << error;
        // Skipping also leaves the test, so an update run compares nothing.
        GTEST_SKIP() << "wrote " << golden;
    }
    RgbaImage expected;
    ASSERT_TRUE(ReadPngFile(golden, &expected, &error)) << error;
    const scene::ImageDifference d = scene::CompareImages(image, expected, kChannelTolerance);
    ASSERT_TRUE(d.sameSize);
    // The share applies to 160 * 120 = 19200 pixels, and the cast drops any fraction.
    EXPECT_LE(d.differingPixels, static_cast<long>(kPixelShare * 160 * 120))
        << "largest channel difference " << d.maxChannelDifference;
    // The picture holds more than ground and sky: the trees' trunks and leaves are in it.
    const scene::Coverage c = scene::MeasureCoverage(image);
    EXPECT_GT(c.sky, 0.05);
    EXPECT_GT(c.green, 0.3);
}

TEST(GoldenImage, TinySceneRendersTheSameTwice) {
    const RgbaImage a = RenderTinyScene(), b = RenderTinyScene();
    EXPECT_EQ(scene::CompareImages(a, b).differingPixels, 0);
}

}  // namespace
