// Fading and level of detail in the visible-item loop, the stamp test, and what reaches the
// device: the texture factor or the material's alpha.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "DrawPassScene.h"
#include "generator/NatureLinks.h"

namespace {

// One record in front of the camera and what a pass makes of it. The linear fade is 1 up to fading
// and falls to 0 at culling, as 1 - (distance - fading) / (culling - fading); a linked envelope
// takes its place.
struct FadeCase {
    const char* name;
    float itemZ;  // in the generator's own units, camera at the origin looking along z
    float fading, culling;
    float worldScale;               // the generator's world matrix scales by this (1: no world matrix)
    std::optional<float> envelope;  // the fading envelope's value, when one is linked
    bool drawn;
    DWORD textureFactor;  // after the pass
};

TEST(Fading, AlphaReachesTheTextureFactorByDistanceAndEnvelope) {
    const FadeCase cases[] = {
        {"within the fading distance", 20, 30, 50, 1, {}, true, 0xFF000000},
        {"at the fading distance", 30, 30, 50, 1, {}, true, 0xFF000000},
        {"halfway between fading 30 and culling 50", 40, 30, 50, 1, {}, true, 0x7F000000},
        {"near the culling distance", 49.9f, 30, 50, 1, {}, true, 0x01000000},
        // Gathered in own units (20 < 30), faded in world units (40 > 30): no partial fade.
        {"fade range 0", 20, 30, 30, 2, {}, true, 0x00000000},
        {"fade range below 0", 20, 35, 30, 2, {}, true, 0x00000000},
        {"envelope below 0 skips the record", 40, 30, 50, 1, -0.1f, false, 0xFF000000},
        {"envelope 0 draws it invisible", 40, 30, 50, 1, 0.0f, true, 0x00000000},
        {"envelope 1.5 keeps the low byte of 382", 40, 30, 50, 1, 1.5f, true, 0x7E000000},
        {"envelope wins over the linear fade", 10, 30, 50, 1, 0.5f, true, 0x7F000000},
    };
    for (const FadeCase& c : cases) {
        DrawPassScene scene;
        // With a texture on stage 0 the alpha goes to the texture factor; without one it would go
        // to the material and the factor would not be touched.
        scene.device.PutTextureOnStage(0);
        scene.generator.SetFadingDistance(c.fading);
        scene.generator.SetCullingDistance(c.culling);
        if (c.worldScale != 1.0f) {
            D3DXMATRIX world;
            D3DXMatrixScaling(&world, c.worldScale, c.worldScale, c.worldScale);
            scene.generator.SetWorldMatrix(world);
            scene.generator.SetUseWorldMatrix(true);
        }
        const float value = c.envelope.value_or(0.0f);
        FakeEnvelopeChannel envelope([value](float) { return value; });
        if (c.envelope) scene.generator.AttachChild(kFadingControlLink, &envelope);
        scene.AddItemAt(0, 0, c.itemZ);

        scene.RunPass();

        EXPECT_EQ(scene.source.drawnMatrices.size(), c.drawn ? 1u : 0u) << c.name;
        EXPECT_EQ(scene.generator.GetTreeRenderCount(), c.drawn ? 1 : 0) << c.name;
        EXPECT_EQ(scene.device.RenderState(D3DRS_TEXTUREFACTOR), c.textureFactor) << c.name;
        if (c.envelope) {
            EXPECT_EQ(envelope.lastPosition, c.itemZ * c.worldScale) << c.name;
        }
    }
}

// No texture is put on stage 0, which selects the material path. The saved material's own alpha of
// 0.8 is replaced, first by 1 and then by each record's alpha, while the other values are carried
// along.
TEST(Fading, WithoutATextureTheMaterialCarriesTheAlpha) {
    DrawPassScene scene;
    D3DMATERIAL9 material{};
    material.Diffuse = {0.2f, 0.4f, 0.6f, 0.8f};
    material.Power = 7;
    scene.device.SetInitialMaterial(material);
    scene.AddItemAt(0, 0, 10);
    scene.AddItemAt(0, 0, 40);
    FakeEnvelopeChannel unclamped([](float d) { return d < 20 ? 2.5f : 0.5f; });
    scene.generator.AttachChild(kFadingControlLink, &unclamped);

    scene.RunPass();

    const auto sets = scene.device.CallsNamed("SetMaterial");
    ASSERT_EQ(sets.size(), 3u);  // opaque, then one per record
    EXPECT_EQ(sets[0].material.Diffuse.a, 1.0f);
    EXPECT_EQ(sets[1].material.Diffuse.a, 2.5f);  // not clamped
    EXPECT_EQ(sets[2].material.Diffuse.a, 0.5f);
    EXPECT_EQ(sets[2].material.Diffuse.g, 0.4f);  // the rest of the saved material stays
    EXPECT_EQ(sets[2].material.Power, 7.0f);
    // The texture factor is a render state, so none may be set on this path.
    EXPECT_TRUE(scene.device.CallsNamed("SetRenderState").empty());
}

// Alphas above 1 wrap: 2.0 gives 510, which is 0x1FE, and the low byte FE stays. Converting NaN or
// infinity straight to an integer is undefined in C++, so the table pins both to 0.
TEST(Fading, TextureFactorKeepsTheLowByteOfAlphaTimes255) {
    const struct {
        float alpha;
        DWORD factor;
    } cases[] = {{1.0f, 0xFF000000},
                 {0.5f, 0x7F000000},
                 {0.0f, 0},
                 {1.5f, 0x7E000000},
                 {2.0f, 0xFE000000},
                 {1.0f / 255.0f, 0x01000000},
                 {std::numeric_limits<float>::quiet_NaN(), 0},
                 {std::numeric_limits<float>::infinity(), 0}};
    for (const auto& c : cases) {
        DrawPassScene scene;
        scene.device.PutTextureOnStage(0);
        FakeEnvelopeChannel envelope([&](float) { return c.alpha; });
        scene.generator.AttachChild(kFadingControlLink, &envelope);
        scene.AddItemAt(0, 0, 10);
        scene.RunPass();
        EXPECT_EQ(scene.device.RenderState(D3DRS_TEXTUREFACTOR), c.factor) << c.alpha;
    }
}

// The level is cut towards zero and used as an index into the meshes in the order they were
// linked: source 0, lod1 1, lod2 2. So 1.7 picks lod1 and -0.5 still picks the source, while -1, 3
// and 1e30 fall outside and draw nothing.
TEST(LevelOfDetail, EnvelopeLevelPicksTheMeshOrNone) {
    const struct {
        float level;
        const char* drawn;  // null: nothing drawn
    } cases[] = {{1.7f, "lod1"},  {-0.5f, "source"}, {0.0f, "source"}, {2.0f, "lod2"},
                 {3.0f, nullptr}, {-1.0f, nullptr},  {1e30f, nullptr}};
    for (const auto& c : cases) {
        DrawPassScene scene;
        FakeMeshChannel lod1("lod1", &scene.log), lod2("lod2", &scene.log);
        scene.generator.AttachChild(kSourceLink, &lod1);
        scene.generator.AttachChild(kSourceLink, &lod2);
        FakeEnvelopeChannel slod([&](float) { return c.level; });
        scene.generator.AttachChild(kSlodLink, &slod);
        scene.AddItemAt(0, 0, 12);

        scene.RunPass();

        const std::vector<std::string> expected =
            c.drawn ? std::vector<std::string>{std::string(c.drawn) + ":SetWorldMatrix",
                                               std::string(c.drawn) + ":CallChannel"}
                    : std::vector<std::string>{};
        EXPECT_EQ(scene.log.entries, expected) << c.level;
        EXPECT_EQ(scene.generator.GetTreeRenderCount(), 1) << c.level;  // counted either way
        EXPECT_EQ(slod.lastPosition, 12.0f);
    }
}

// The envelope values are chosen to show if they were used: level 5 would draw nothing, level 1
// would draw lod1, and a fading value of -1 would skip the record.
TEST(LevelOfDetail, OneMeshOrAnotherKindOfChannelLeavesTheSource) {
    DrawPassScene scene;
    FakeEnvelopeChannel slod([](float) { return 5.0f; });
    scene.generator.AttachChild(kSlodLink, &slod);
    scene.AddItemAt(0, 0, 12);
    scene.RunPass();  // one mesh: the envelope is not asked
    EXPECT_EQ(slod.calls, 0);
    EXPECT_EQ(scene.source.drawnMatrices.size(), 1u);

    DrawPassScene other;
    FakeMeshChannel lod1("lod1", &other.log);
    other.generator.AttachChild(kSourceLink, &lod1);
    // A channel at either link counts only if its type is that of an envelope; a value channel is
    // ignored, and the source is drawn as if nothing were linked.
    FakeEnvelopeChannel notAnEnvelope([](float) { return 1.0f; }, GUID_ValueChannel);
    FakeEnvelopeChannel notFading([](float) { return -1.0f; }, GUID_ValueChannel);
    other.generator.AttachChild(kSlodLink, &notAnEnvelope);
    other.generator.AttachChild(kFadingControlLink, &notFading);
    other.AddItemAt(0, 0, 12);
    other.RunPass();
    EXPECT_EQ(notAnEnvelope.calls + notFading.calls, 0);
    EXPECT_EQ(other.source.drawnMatrices.size(), 1u);
    EXPECT_TRUE(lod1.drawnMatrices.empty());
}

TEST(LevelOfDetail, WithoutAnObjectDataChildVisibleRecordsAreCountedButOnlyThePreviewIsDrawn) {
    DrawPassScene scene;
    // The source stops counting as an object-data child: the mesh count is 0.
    scene.source.SetChannelTypeRecord(MakeChannelType("Other", GUID_ValueChannel));
    scene.AddItemAt(0, 0, 10);
    NatureItemInfo preview{};
    D3DXMatrixTranslation(&preview.Matrix, 0, 0, 5);
    scene.GivePaintTool().records = {&preview};

    scene.RunPass();

    ASSERT_EQ(scene.source.drawnMatrices.size(), 1u);
    EXPECT_EQ(scene.source.drawnMatrices[0]._43, 5.0f);
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 1);
    // One transform for the preview and one for the visible record, which gets its transform
    // though no mesh is drawn for it.
    EXPECT_EQ(scene.device.CallsNamed("SetTransform").size(), 2u);
}

// Handling a record stamps it with the pass's frame number, and a record that already carries that
// number is skipped. Two items held twice make four list entries but two draws.
TEST(StampTest, ARecordHeldTwiceIsDrawnAndCountedOnce) {
    DrawPassScene scene;
    scene.generator.copies = 2;
    scene.AddItemAt(0, 0, 10);
    scene.AddItemAt(0, 0, 20);
    scene.RunPass();
    EXPECT_EQ(NatureGeneratorTestAccess::VisibleItems(scene.generator).GetItemCount(), 4);
    EXPECT_EQ(scene.source.drawnMatrices.size(), 2u);
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 2);
    // The next pass has a new frame number and draws them again.
    scene.RunPass();
    // Two, not four: the list holds the last pass's draws alone.
    EXPECT_EQ(scene.source.drawnMatrices.size(), 2u);
}

// A record starts with stamp 0, which equals this pass's frame number, so it looks already
// handled; the one stamped 7 is drawn. Afterwards both stamps are 0, one untouched and one
// written.
TEST(StampTest, FrameNumberZeroSkipsRecordsNoPassHasHandled) {
    DrawPassScene scene;
    NatureItemInfo* fresh = scene.AddItemAt(0, 0, 10);
    NatureItemInfo* handled = scene.AddItemAt(0, 0, 20);
    handled->FrameStamp = 7;
    scene.host.frameNumber = UINT32_MAX;  // RunPass steps it to 0
    scene.RunPass();
    ASSERT_EQ(scene.host.frameNumber, 0u);
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 1);
    EXPECT_EQ(scene.source.drawnMatrices.size(), 1u);
    EXPECT_EQ(scene.source.drawnMatrices[0]._43, 20.0f);
    EXPECT_EQ(fresh->FrameStamp, 0u);
    EXPECT_EQ(handled->FrameStamp, 0u);
}

// The negative envelope value stops the draw alone. The stamp is written all the same, so another
// entry for the same record in this pass would be skipped by its stamp.
TEST(StampTest, EnvelopeSkippedRecordsStillGetTheirTransformAndStamp) {
    DrawPassScene scene;
    FakeEnvelopeChannel hide([](float) { return -1.0f; });
    scene.generator.AttachChild(kFadingControlLink, &hide);
    NatureItemInfo* item = scene.AddItemAt(0, 0, 10);
    scene.RunPass();
    EXPECT_EQ(item->FrameStamp, scene.host.frameNumber);
    EXPECT_EQ(scene.device.CallsNamed("SetTransform").size(), 1u);
    EXPECT_TRUE(scene.source.drawnMatrices.empty());
}

}  // namespace
