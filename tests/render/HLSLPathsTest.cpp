// The HLSL shader paths: the shader channel's view of a pass, non-instanced and instanced, the
// batches of 40 and the draw item arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DrawPassScene.h"
#include "HLSLShaderChannel.h"
#include "MeshChannel.h"
#include "generator/NatureLinks.h"
#include "support/FakeHLSLShaderChannel.h"

namespace {

using Names = std::vector<std::string>;

// A scene whose source is an HLSL shader channel (instead of the ordinary mesh).
struct ShaderScene : DrawPassScene {
    // The generator draws the first mesh at the source link, so the ordinary mesh has to go before
    // the shader channel is attached; otherwise the shader would only be a level-of-detail entry.
    // shader and inner write to the base's log, which is built before them.
    ShaderScene(bool instanced, bool withAlphas) : shader(instanced, withAlphas, &log), inner("inner", &log) {
        generator.DetachChild(kSourceLink, &source);
        generator.AttachChild(kSourceLink, &shader);
        shader.SetInnerMesh(&inner);
    }
    // Wraps the base's version and empties the recorded calls first, so that indexes such as
    // effect.calls.at(0) count from the start of this pass.
    void RunPass() {
        shader.calls.clear();
        shader.effect.calls.clear();
        DrawPassScene::RunPass();
    }
    Names ShaderView() const { return log.Only({"shader", "inner", "effect"}); }

    FakeHLSLShaderChannel shader;
    FakeMeshChannel inner;
};

Names Repeat(const Names& block, int times) {
    Names out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

Names Concat(std::initializer_list<Names> parts) {
    Names out;
    for (const Names& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The preview record comes first, then the two visible ones, each with the full run of calls. The
// preview's matrix goes to the shader twice: once as it is given to the source, once in its own
// run.
TEST(HLSLPaths, NonInstancedPassAsTheShaderChannelSeesIt) {
    ShaderScene scene(/*instanced=*/false, /*withAlphas=*/true);
    scene.AddItemAt(0, 0, 10);
    scene.AddItemAt(0, 0, 20);
    NatureItemInfo preview{};
    D3DXMatrixTranslation(&preview.Matrix, 0, 0, 5);
    scene.GivePaintTool().records = {&preview};

    scene.RunPass();

    // The order matters: the matrix and the transforms are set before the commit, and the commit
    // comes before the inner mesh is drawn with them.
    const Names perRecord = {"shader:SetWorldMatrix", "shader:UpdateShaderTransforms", "shader:CommitShader",
                             "inner:SetWorldMatrix", "inner:CallChannel"};
    EXPECT_EQ(scene.ShaderView(),
              Concat({{"shader:PrepareShaderDraw", "shader:GetShaderParameter(30)", "shader:GetShaderParameter(29)",
                       "shader:BeginShader"},
                      {"shader:SetWorldMatrix"},  // the preview record's matrix given to the source first
                      perRecord,
                      Repeat(perRecord, 2),
                      {"shader:EndShader", "shader:FinishShaderDraw"}}));
    ASSERT_EQ(scene.inner.drawnMatrices.size(), 3u);
    EXPECT_EQ(scene.inner.drawnMatrices[2]._43, 20.0f);
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 2);
}

// Only the inner mesh's two calls fall away from the run; the shader still gets its matrix, its
// transforms and a commit.
TEST(HLSLPaths, NonInstancedWithoutAnInnerMeshStillMakesThePerRecordCalls) {
    ShaderScene scene(false, false);
    scene.shader.DetachChild(0, &scene.inner);
    scene.AddItemAt(0, 0, 10);
    scene.RunPass();
    EXPECT_EQ(scene.ShaderView(),
              (Names{"shader:PrepareShaderDraw", "shader:GetShaderParameter(30)", "shader:GetShaderParameter(29)",
                     "shader:BeginShader", "shader:SetWorldMatrix", "shader:UpdateShaderTransforms",
                     "shader:CommitShader", "shader:EndShader", "shader:FinishShaderDraw"}));
}

// Level 3 is past the end of three linked meshes, so an ordinary source would draw nothing. The
// inner mesh still being drawn once shows that the envelope had no say.
TEST(HLSLPaths, LevelOfDetailDoesNotApplyToAShaderSource) {
    ShaderScene scene(false, false);
    FakeMeshChannel lod1("lod1", &scene.log), lod2("lod2", &scene.log);
    scene.generator.AttachChild(kSourceLink, &lod1);
    scene.generator.AttachChild(kSourceLink, &lod2);
    FakeEnvelopeChannel slod([](float) { return 3.0f; });  // outside the LOD list
    scene.generator.AttachChild(kSlodLink, &slod);
    scene.AddItemAt(0, 0, 10);
    scene.RunPass();
    EXPECT_EQ(scene.inner.drawnMatrices.size(), 1u);
    EXPECT_TRUE(scene.log.Only({"lod1", "lod2"}).empty());
}

// Records are gathered first and drawn together: the preview and two visible records make three
// draw items, sent as one batch with one commit and one DrawInstances(3). The inner mesh gets no
// call of its own.
TEST(HLSLPaths, InstancedPassAsTheShaderChannelSeesIt) {
    ShaderScene scene(/*instanced=*/true, /*withAlphas=*/true);
    scene.AddItemAt(0, 0, 10);
    scene.AddItemAt(0, 0, 40);
    NatureItemInfo preview{};
    D3DXMatrixTranslation(&preview.Matrix, 0, 0, 5);
    scene.GivePaintTool().records = {&preview};
    // Puts the device's calls in the same log, so the order of SetTransform against the shader's
    // calls can be checked below.
    scene.log.Attach(scene.device);

    scene.RunPass();

    EXPECT_EQ(scene.ShaderView(),
              (Names{"shader:PrepareShaderDraw", "shader:GetShaderParameter(30)", "shader:GetShaderParameter(29)",
                     "shader:SetWorldMatrix",  // the preview record
                     "shader:GetEffect", "shader:SetInstanceBatchSize(40)", "shader:BeginShader", "shader:GetEffect",
                     "effect:SetMatrixArray", "shader:GetEffect", "effect:SetFloatArray", "shader:CommitShader",
                     "shader:DrawInstances(3)", "shader:EndShader", "shader:FinishShaderDraw"}));
    // The batch is drawn with the last handled record's matrix as the world transform.
    const Names tail = scene.log.Only({"device", "shader"});
    const auto commit = std::find(tail.begin(), tail.end(), "shader:CommitShader");
    ASSERT_NE(commit, tail.begin());
    EXPECT_EQ(*(commit - 1), "device:SetTransform");
    EXPECT_EQ(scene.device.Transform(D3DTS_WORLD)._43, 40.0f);
    // Preview first with alpha 1, then the visible records with their fade.
    const auto& alphas = scene.shader.effect.calls.at(1).floats;
    // At 40, between the default distances of 30 and 50, the fade is 1 - 10 / 20 = 0.5; the record
    // at 10 is not faded.
    EXPECT_EQ(alphas, (std::vector<float>{1.0f, 1.0f, 0.5f}));
    const auto& matrices = scene.shader.effect.calls.at(0).matrices;
    ASSERT_EQ(matrices.size(), 3u);
    EXPECT_EQ(matrices[0]._43, 5.0f);
    EXPECT_EQ(matrices[2]._43, 40.0f);
    EXPECT_EQ(scene.shader.effect.calls.at(0).parameter, FakeHLSLShaderChannel::kInstanceMatrices);
    EXPECT_EQ(scene.shader.effect.calls.at(1).parameter, FakeHLSLShaderChannel::kInstanceAlphas);
}

// The batches take the draw items in order, so entry 45 is at index 5 of the second batch. The
// distances run from 10 to 44.65; item 58, at 30.3, is the first to fade.
TEST(HLSLPaths, HundredDrawItemsGoInBatchesOf40_40And20) {
    ShaderScene scene(true, true);
    std::vector<float> expectedAlphas;
    for (int i = 0; i < 100; ++i) {
        const float z = 10.0f + 0.35f * static_cast<float>(i);  // some beyond the fading distance
        scene.AddItemAt(0, 0, z);
        // The alphas are compared exactly below, so this has to round as the generator's own float
        // arithmetic does: the excess over 30 first, then its division by 50 - 30 = 20.
        const float e = z - 30.0f;
        expectedAlphas.push_back(e > 0.0f ? 1.0f - e / 20.0f : 1.0f);
    }

    scene.RunPass();

    EXPECT_EQ(scene.shader.drawCounts, (std::vector<int>{40, 40, 20}));
    const auto& calls = scene.shader.effect.calls;
    // Two calls for each of the three batches: matrices at 2 * batch, alphas right after.
    ASSERT_EQ(calls.size(), 6u);
    const int firsts[] = {0, 40, 80};
    for (int batch = 0; batch < 3; ++batch) {
        const auto& matrices = calls[2 * batch].matrices;
        const auto& alphas = calls[2 * batch + 1].floats;
        ASSERT_EQ(matrices.size(), static_cast<size_t>(scene.shader.drawCounts[batch]));
        ASSERT_EQ(alphas.size(), matrices.size());
        for (size_t k = 0; k < matrices.size(); ++k) {
            const int entry = firsts[batch] + static_cast<int>(k);
            EXPECT_TRUE(SameMatrix(matrices[k], scene.generator.GetNatureItem(entry)->Matrix)) << entry;
            EXPECT_EQ(alphas[k], expectedAlphas[static_cast<size_t>(entry)]) << entry;
        }
    }
}

// The opening and closing calls are made in each case. With nothing to draw there is no commit and
// no batch; without an alpha parameter only the matrices are sent; without an effect nothing
// between opening and closing goes past asking for it.
TEST(HLSLPaths, BatchCallsFollowWhatTheChannelOffers) {
    struct Case {
        const char* name;
        bool withAlphas;
        bool hasEffect;
        int items;
        Names expected;
    };
    const Names opening = {"shader:PrepareShaderDraw", "shader:GetShaderParameter(30)",
                           "shader:GetShaderParameter(29)"};
    const Names closing = {"shader:EndShader", "shader:FinishShaderDraw"};
    const Case cases[] = {
        {"no draw items", true, true, 0,
         Concat({opening, {"shader:GetEffect", "shader:SetInstanceBatchSize(40)", "shader:BeginShader"}, closing})},
        {"no alpha parameter", false, true, 2,
         Concat({opening,
                 {"shader:GetEffect", "shader:SetInstanceBatchSize(40)", "shader:BeginShader", "shader:GetEffect",
                  "effect:SetMatrixArray", "shader:CommitShader", "shader:DrawInstances(2)"},
                 closing})},
        {"no effect", true, false, 2, Concat({opening, {"shader:GetEffect"}, closing})},
    };
    for (const Case& c : cases) {
        ShaderScene scene(true, c.withAlphas);
        scene.shader.hasEffect = c.hasEffect;
        for (int i = 0; i < c.items; ++i) scene.AddItemAt(0, 0, 10.0f + static_cast<float>(i));
        scene.RunPass();
        EXPECT_EQ(scene.ShaderView(), c.expected) << c.name;
        // Draw items are gathered even when there is no effect to draw them with, and the count
        // can still be read after the pass.
        EXPECT_EQ(NatureGeneratorTestAccess::HLSLCount(scene.generator), c.items) << c.name;
    }
}

// Room is made for the item count plus 1000. With 0 items that is 1000, so one of the 1001
// previews finds no place and is dropped; with 20 items it is 1020.
TEST(HLSLPaths, DrawItemArraysFollowTheItemCountWithAReserveOf1000) {
    ShaderScene scene(true, true);
    // No items: the first draw item makes room for 1000, and a preview of 1001 draws 1000.
    std::vector<NatureItemInfo> previews(1001);
    for (NatureItemInfo& p : previews) D3DXMatrixIdentity(&p.Matrix);
    PreviewPaintTool& tool = scene.GivePaintTool();
    // The tool keeps pointers into the vector, which was given its full size at the start: growing
    // it after this could move the records and leave the pointers dangling.
    for (NatureItemInfo& p : previews) tool.records.push_back(&p);
    scene.RunPass();
    EXPECT_EQ(NatureGeneratorTestAccess::HLSLCapacity(scene.generator), 1000);
    int drawn = 0;
    for (int n : scene.shader.drawCounts) drawn += n;
    EXPECT_EQ(drawn, 1000);

    // Grown from 0 to 20 items: made anew with room for 1020 at the next pass.
    tool.records.clear();
    for (int i = 0; i < 20; ++i) scene.AddItemAt(0, 0, 10);
    scene.RunPass();
    EXPECT_EQ(NatureGeneratorTestAccess::HLSLCapacity(scene.generator), 1020);
    EXPECT_EQ(NatureGeneratorTestAccess::HLSLCount(scene.generator), 20);
}

// Matrix and alpha of one entry share an index. Ten items give room for 1010; with twenty the room
// needed is 1020, so the next add replaces both arrays and its own entry becomes number 0.
TEST(HLSLPaths, AddHLSLDrawItemOutsideAPassKeepsEntriesTogether) {
    DrawPassScene scene;
    for (int i = 0; i < 10; ++i) scene.AddItemAt(0, 0, 1);
    D3DXMATRIX m = Translation(1, 2, 3);
    scene.generator.AddHLSLDrawItem(m, 0.25f);
    EXPECT_EQ(NatureGeneratorTestAccess::HLSLCapacity(scene.generator), 1010);
    ASSERT_EQ(NatureGeneratorTestAccess::HLSLCount(scene.generator), 1);
    EXPECT_TRUE(SameMatrix(NatureGeneratorTestAccess::HLSLMatrices(scene.generator)[0], m));
    EXPECT_EQ(NatureGeneratorTestAccess::HLSLAlphas(scene.generator)[0], 0.25f);

    // More items: the arrays are made anew and what they held is lost.
    for (int i = 0; i < 10; ++i) scene.AddItemAt(0, 0, 1);
    scene.generator.AddHLSLDrawItem(Translation(4, 5, 6), 0.75f);
    EXPECT_EQ(NatureGeneratorTestAccess::HLSLCapacity(scene.generator), 1020);
    ASSERT_EQ(NatureGeneratorTestAccess::HLSLCount(scene.generator), 1);
    EXPECT_EQ(NatureGeneratorTestAccess::HLSLMatrices(scene.generator)[0]._41, 4.0f);
}

TEST(HLSLPaths, AnOrdinarySourceCallsNoShaderOperation) {
    DrawPassScene scene;
    FakeHLSLShaderChannel unused(true, true, &scene.log);
    scene.generator.AttachChild(kSourceLink, &unused);  // second mesh at link 0: a LOD entry, not the source
    scene.AddItemAt(0, 0, 10);
    scene.RunPass();
    EXPECT_TRUE(unused.calls.empty());
    EXPECT_EQ(scene.source.drawnMatrices.size(), 1u);
}

}  // namespace

// ---- with the reference host's shader channel -----------------------------------------------

namespace {

// Item i stands at 10 + 0.5i, so the last, item 44, is at 32 and its fade is 1 - 2 / 20 = 0.9. The
// 45 items split into batches of 40 and 5.
TEST(HLSLPathsOnTheHostChannel, InstancedBatchesDrawEveryItemWithItsMatrixAndAlpha) {
    DrawPassScene scene;
    HLSLShaderChannel shader;
    MeshChannel inner;
    MeshData triangle;
    triangle.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.indices = {0, 1, 2};
    inner.SetMesh(triangle);
    ASSERT_TRUE(shader.AttachChild(0, &inner));
    shader.SetRenderDevice(&scene.renderDevice);
    scene.generator.DetachChild(kSourceLink, &scene.source);
    ASSERT_TRUE(scene.generator.AttachChild(kSourceLink, &shader));
    for (int i = 0; i < 45; ++i) scene.AddItemAt(0, 0, 10.0f + 0.5f * static_cast<float>(i));

    scene.RunPass();

    EXPECT_EQ(shader.InstancedDrawCalls(), 2u);  // 40 and 5
    EXPECT_EQ(shader.InstancesDrawn(), 45u);
    // Copy by copy on the recording device: one draw per item, the last at the last item.
    const auto draws = scene.device.CallsNamed("DrawIndexedPrimitiveUP");
    EXPECT_EQ(draws.size(), 45u);
    const auto transforms = scene.device.CallsNamed("SetTransform");
    ASSERT_FALSE(transforms.empty());
    EXPECT_EQ(transforms.back().matrix._43, 32.0f);
    // The last batch left items 40 to 44 in the effect; item 44 at 32 has faded to 0.9.
    auto* effect = dynamic_cast<InstanceEffect*>(shader.GetEffect());
    // The cast gives null if the channel has no effect or one of another type, so the test stops
    // here before the pointer is used.
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->AlphaCount(), 5);
    EXPECT_FLOAT_EQ(effect->Alphas()[4], 0.9f);
    EXPECT_EQ(effect->Matrices()[4]._43, 32.0f);
}

}  // namespace
