// The draw pass as a whole: its calls in order on an ordinary source, what it reads and keeps,
// and how it gathers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "DrawPassScene.h"
#include "generator/NatureLinks.h"

namespace {

using Names = std::vector<std::string>;

// A host that counts how often the frame number is read.
struct CountingFrameHost : FakeChannelHost {
    // Counts the read, then answers as the base host does, so a pass sees the same frame number it
    // would get from the plain fake.
    uint32_t GetFrameNumber() override {
        ++frameReads;
        return FakeChannelHost::GetFrameNumber();
    }
    int frameReads = 0;
};

// Device and source write to one shared log, which is what lets the order between the two be
// checked. Comparing the full list also makes an extra call fail the test, including one after the
// last draw.
TEST(DrawPass, WholePassOnAnOrdinarySourceMakesItsCallsInOrder) {
    DrawPassScene scene;
    scene.log.Attach(scene.device);
    // With a texture on stage 0 the pass fades through the texture factor. Without one it uses the
    // material's diffuse alpha, and the SetRenderState entries below would be absent.
    scene.device.PutTextureOnStage(0);
    NatureItemInfo* near = scene.AddItemAt(0, 0, 10);
    // Fading starts at the default 30 and ends at the culling distance 50, so at 40 the opacity is
    // (50 - 40) / 20 = 0.5. Times 255 that is 127.5, cut down to 127, the 0x7F checked below.
    NatureItemInfo* halfFaded = scene.AddItemAt(0, 0, 40);
    scene.AddItemAt(0, 0, 60);  // beyond the culling distance of 50
    NatureItemInfo preview{};
    D3DXMatrixTranslation(&preview.Matrix, 1, 0, 5);
    scene.GivePaintTool().records = {&preview};

    scene.RunPass();

    // The preview record comes before the gathered items and has no SetRenderState of its own: the
    // opaque factor set once ahead of it serves. Each gathered item sets its own factor between
    // its transform and its draw.
    EXPECT_EQ(scene.log.entries, (Names{
                                     "device:GetMaterial", "device:GetTexture", "device:GetTransform",
                                     "device:SetRenderState",  // opaque before the preview
                                     "source:SetWorldMatrix", "device:SetTransform", "source:SetWorldMatrix",
                                     "source:CallChannel",  // the preview record
                                     "device:SetTransform", "device:SetRenderState", "source:SetWorldMatrix",
                                     "source:CallChannel",  // the near item
                                     "device:SetTransform", "device:SetRenderState", "source:SetWorldMatrix",
                                     "source:CallChannel",  // the half-faded item
                                 }));
    const auto states = scene.device.CallsNamed("SetRenderState");
    // An ASSERT, since the lines below index the three calls and must not run on a shorter list.
    ASSERT_EQ(states.size(), 3u);
    for (const auto& call : states) EXPECT_EQ(call.args[0], D3DRS_TEXTUREFACTOR);
    EXPECT_EQ(states[0].args[1], 0xFF000000u);
    EXPECT_EQ(states[1].args[1], 0xFF000000u);
    EXPECT_EQ(states[2].args[1], 0x7F000000u);
    const auto transforms = scene.device.CallsNamed("SetTransform");
    ASSERT_EQ(transforms.size(), 3u);
    EXPECT_TRUE(SameMatrix(transforms[0].matrix, preview.Matrix));
    EXPECT_TRUE(SameMatrix(transforms[1].matrix, near->Matrix));
    EXPECT_TRUE(SameMatrix(transforms[2].matrix, halfFaded->Matrix));
    EXPECT_TRUE(SameMatrix(scene.source.drawnMatrices.back(), halfFaded->Matrix));
    EXPECT_EQ(scene.device.OutstandingTextureReferences(), 0);  // the stage texture was released
    // Three records were drawn, but the count covers gathered items only, not the preview.
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 2);
    EXPECT_EQ(preview.FrameStamp, scene.host.frameNumber);
    EXPECT_EQ(near->FrameStamp, scene.host.frameNumber);
}

// Every link that the pass could read is attached with a counting fake, so a read made before the
// validity check shows up as a nonzero count.
TEST(DrawPass, InvalidItemDataMakesNoHostCallAtAll) {
    DrawPassScene scene;
    CountingFrameHost host;
    scene.generator.SetChannelHost(&host);
    FakeValueChannel fade(10), cull(20), angle(0.5f), noCull(5);
    FakeEnvelopeChannel slod([](float) { return 0.0f; }), fading([](float) { return 1.0f; });
    scene.generator.AttachChild(kFadeDistanceLink, &fade);
    scene.generator.AttachChild(kCullDistanceLink, &cull);
    scene.generator.AttachChild(kSlodLink, &slod);
    scene.generator.AttachChild(kFadingControlLink, &fading);
    scene.generator.AttachChild(kCullAngleLink, &angle);
    scene.generator.AttachChild(kNoCullDistanceLink, &noCull);
    scene.AddItemAt(0, 0, 10);
    // Must come after AddItemAt, because the scene's helper marks the item data valid again each
    // time it adds an item.
    NatureGeneratorTestAccess::SetItemDataValid(scene.generator, false);
    scene.device.ClearCalls();

    // Called directly rather than through RunPass, which would advance the frame number of the
    // scene's own host, not of the counting one in use here.
    scene.generator.DrawObjectData();

    EXPECT_TRUE(scene.device.Calls().empty());
    EXPECT_EQ(host.frameReads, 0);
    EXPECT_EQ(fade.getCalls + cull.getCalls + angle.getCalls + noCull.getCalls, 0);
    EXPECT_EQ(slod.calls + fading.calls, 0);
    EXPECT_TRUE(scene.source.calls.empty());
    EXPECT_EQ(scene.generator.sphereQueries, 0);
    // 30 is the unlinked default. The attached fade channel holds 10, so an unchanged field shows
    // that the linked value was not copied either.
    EXPECT_EQ(NatureGeneratorTestAccess::FadingDistanceField(scene.generator), 30.0f);
    // The local host is declared after the scene and so is destroyed before it. Putting the
    // scene's host back keeps the generator from holding a dangling pointer while it is torn down.
    scene.generator.SetChannelHost(&scene.host);
}

// A first full pass leaves one visible item and a render count of 1. The second pass has no source
// and must leave both as they were, which shows that it stops before the lists are emptied.
TEST(DrawPass, WithoutASourceCopiesTheLinkedDistancesAndKeepsTheLists) {
    DrawPassScene scene;
    scene.AddItemAt(0, 0, 10);
    scene.RunPass();
    ASSERT_EQ(NatureGeneratorTestAccess::VisibleItems(scene.generator).GetItemCount(), 1);
    ASSERT_EQ(scene.generator.GetTreeRenderCount(), 1);

    FakeValueChannel fade(12), cull(34);
    scene.generator.AttachChild(kFadeDistanceLink, &fade);
    scene.generator.AttachChild(kCullDistanceLink, &cull);
    scene.generator.DetachChild(kSourceLink, &scene.source);
    scene.RunPass();

    EXPECT_EQ(NatureGeneratorTestAccess::FadingDistanceField(scene.generator), 12.0f);
    EXPECT_EQ(NatureGeneratorTestAccess::CullingDistanceField(scene.generator), 34.0f);
    EXPECT_EQ(NatureGeneratorTestAccess::VisibleItems(scene.generator).GetItemCount(), 1);
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 1);
    // The material is read before the missing source ends the pass, so this one device call
    // remains; no texture, transform or state call follows.
    EXPECT_EQ(scene.DeviceCallNames(), (Names{"GetMaterial"}));
    EXPECT_EQ(scene.generator.sphereQueries, 1);  // only the first pass gathered
}

// Show all widens the reach for gathering and fading but does not write it to the field: the item
// at 100 is drawn although the linked distance is 12.5, and the field still reads 12.5.
TEST(DrawPass, LinkedCullDistanceWinsAndStaysEvenWithShowAll) {
    DrawPassScene scene;
    FakeValueChannel cull(12.5f);
    scene.generator.AttachChild(kCullDistanceLink, &cull);
    scene.generator.SetShowAll(true);
    scene.AddItemAt(0, 0, 100);
    scene.RunPass();
    EXPECT_EQ(NatureGeneratorTestAccess::CullingDistanceField(scene.generator), 12.5f);
    // Show all reaches 20000 and fades nothing within it.
    EXPECT_EQ(scene.generator.lastSquaredRadius, 20000.0f * 20000.0f);
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 1);
    EXPECT_EQ(scene.device.RenderState(D3DRS_TEXTUREFACTOR), 0u);  // material mode: no texture
    EXPECT_EQ(scene.device.Material().Diffuse.a, 1.0f);
}

TEST(DrawPass, WithoutCullAngleTheSphereQueryGathersAndTheNoCullLinkIsNotRead) {
    DrawPassScene scene;
    FakeValueChannel noCull(100);
    scene.generator.AttachChild(kNoCullDistanceLink, &noCull);
    scene.AddItemAt(0, 0, -10);  // behind the camera, still gathered
    scene.AddItemAt(0, 0, 49);
    scene.RunPass();
    EXPECT_EQ(scene.generator.sphereQueries, 1);
    // The query takes a squared radius: the default culling distance gives 50 * 50 = 2500.
    EXPECT_EQ(scene.generator.lastSquaredRadius, 2500.0f);
    EXPECT_EQ(noCull.getCalls, 0);
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 2);
}

// AddItemAt only adds to the item list, and RunPass goes straight to drawing. The tree is built by
// CallChannel, so the root is still null here.
TEST(DrawPass, CullAngleWithoutATreeGathersNothingButStillDrawsThePreview) {
    DrawPassScene scene;
    FakeValueChannel angle(2.0f), noCull(7.0f);
    scene.generator.AttachChild(kCullAngleLink, &angle);
    scene.generator.AttachChild(kNoCullDistanceLink, &noCull);
    scene.AddItemAt(0, 0, 10);
    ASSERT_EQ(NatureGeneratorTestAccess::Root(scene.generator), nullptr);
    NatureItemInfo preview{};
    D3DXMatrixIdentity(&preview.Matrix);
    scene.GivePaintTool().records = {&preview};

    scene.RunPass();

    EXPECT_EQ(scene.generator.sphereQueries, 0);
    EXPECT_EQ(NatureGeneratorTestAccess::NoCullDistanceField(scene.generator), 7.0f);  // still copied
    // The two links are read at different points: the no-cull distance is copied whether or not
    // there is a tree, while the angle is not read without one.
    EXPECT_EQ(angle.getCalls, 0);
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 0);
    EXPECT_EQ(scene.source.drawnMatrices.size(), 1u);
}

TEST(DrawPass, WorldMatrixMovesTheGatheringIntoTheGeneratorsOwnUnits) {
    DrawPassScene scene;
    scene.generator.SetUseWorldMatrix(true);
    D3DXMATRIX world;
    D3DXMatrixScaling(&world, 2, 2, 2);
    scene.generator.SetWorldMatrix(world);
    // Both distances are set by hand so that the item falls between the two measures: 15 in own
    // units is within 20, yet 30 in world units is past the end of fading.
    scene.generator.SetCullingDistance(20);
    scene.generator.SetFadingDistance(10);
    scene.device.PutTextureOnStage(0);
    NatureItemInfo* item = scene.AddItemAt(0, 0, 15);  // 30 world units from the camera
    scene.LookFrom(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1));

    scene.RunPass();

    // Gathered at 15 of the generator's own units (within 20) ...
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 1);
    // ... but faded at 30 world units: beyond fading 10 + range 10.
    EXPECT_EQ(scene.device.RenderState(D3DRS_TEXTUREFACTOR), 0x00000000u);
    D3DXMATRIX expected;
    // Item matrix first, then world: D3DX multiplies row vectors from the left, so the item's own
    // placement is applied before the scaling and z 15 becomes 30.
    D3DXMatrixMultiply(&expected, &item->Matrix, &world);
    EXPECT_TRUE(SameMatrix(scene.source.drawnMatrices.back(), expected));
}

TEST(DrawPass, PreviewListIsRefilledAfterBeingEmptied) {
    DrawPassScene scene;
    NatureItemInfo a{}, b{};
    D3DXMatrixIdentity(&a.Matrix);
    D3DXMatrixIdentity(&b.Matrix);
    PreviewPaintTool& tool = scene.GivePaintTool();
    tool.records = {&a, &b};
    scene.RunPass();
    tool.records = {&b};
    scene.RunPass();
    // A reference to the generator's own list, not a copy, so the last check sees what the final
    // pass did to it.
    Vel_List& preview = NatureGeneratorTestAccess::PaintPreviewItems(scene.generator);
    ASSERT_EQ(preview.GetItemCount(), 1);
    EXPECT_EQ(preview.GetItem(0), &b);

    // The tool still holds a record. With paint mode off it is not asked for it, but the list is
    // emptied all the same, so no old preview stays behind.
    scene.generator.SetPaintMode(false);
    scene.RunPass();
    EXPECT_EQ(preview.GetItemCount(), 0);
}

// The scene attached its source first, so the link's children are source, lod1, lod2, and the
// level picks by that position: 0, 1 or 2.
TEST(DrawPass, LevelOfDetailListFollowsTheHostsOrder) {
    DrawPassScene scene;
    FakeMeshChannel lod1("lod1", &scene.log), lod2("lod2", &scene.log);
    scene.generator.AttachChild(kSourceLink, &lod1);
    scene.generator.AttachChild(kSourceLink, &lod2);
    float level = 0;
    // Captures the level by reference, so each round of the loop changes what the attached channel
    // answers without linking a new one.
    FakeEnvelopeChannel slod([&](float) { return level; });
    scene.generator.AttachChild(kSlodLink, &slod);
    scene.AddItemAt(0, 0, 10);
    const struct {
        float level;
        const char* drawn;
    } cases[] = {{0.0f, "source"}, {1.0f, "lod1"}, {2.0f, "lod2"}};
    for (const auto& c : cases) {
        level = c.level;
        scene.RunPass();
        // The log is not attached to the device in this test, so it holds channel calls alone; a
        // call to either of the other two meshes would appear here.
        EXPECT_EQ(scene.log.entries,
                  (Names{std::string(c.drawn) + ":SetWorldMatrix", std::string(c.drawn) + ":CallChannel"}))
            << "level " << c.level;
    }
}

TEST(DrawPass, ListsAreEmptiedBeforeTheWorldMatrixIsRead) {
    DrawPassScene scene;
    scene.generator.SetUseWorldMatrix(true);
    scene.AddItemAt(0, 0, 10);
    NatureItemInfo preview{};
    D3DXMatrixIdentity(&preview.Matrix);
    scene.GivePaintTool().records = {&preview};
    scene.RunPass();
    ASSERT_EQ(NatureGeneratorTestAccess::VisibleItems(scene.generator).GetItemCount(), 1);

    // RunPass does not clear this record. Without the clearing, front() would be a read from the
    // first pass, when the lists were empty anyway.
    scene.generator.listSizesAtWorldMatrixReads.clear();
    scene.RunPass();

    ASSERT_FALSE(scene.generator.listSizesAtWorldMatrixReads.empty());
    EXPECT_EQ(scene.generator.listSizesAtWorldMatrixReads.front(), (std::pair<int, int>{0, 0}));
}

// With the world matrix in use it is read for the camera and then again for every record drawn,
// preview and visible alike.
TEST(DrawPass, TheWorldMatrixIsReadForEveryRecordDrawn) {
    DrawPassScene scene;
    scene.generator.SetUseWorldMatrix(true);
    for (int i = 0; i < 3; ++i) scene.AddItemAt(0, 0, 10.0f + static_cast<float>(i));
    NatureItemInfo preview{};
    D3DXMatrixIdentity(&preview.Matrix);
    scene.GivePaintTool().records = {&preview};
    scene.generator.listSizesAtWorldMatrixReads.clear();
    scene.RunPass();
    ASSERT_EQ(NatureGeneratorTestAccess::VisibleItems(scene.generator).GetItemCount(), 3);
    EXPECT_EQ(scene.generator.listSizesAtWorldMatrixReads.size(), 1u + 1u + 3u);
}

TEST(DrawPass, NullEntriesInEitherListAreSkipped) {
    DrawPassScene scene;
    scene.generator.appendNull = true;
    scene.AddItemAt(0, 0, 10);
    NatureItemInfo preview{};
    D3DXMatrixTranslation(&preview.Matrix, 0, 0, 5);
    scene.GivePaintTool().records = {nullptr, &preview};

    scene.RunPass();

    // Two draws from four entries: each list holds one null and one record. The preview at z 5
    // comes first, then the item at z 10.
    ASSERT_EQ(scene.source.drawnMatrices.size(), 2u);
    EXPECT_EQ(scene.source.drawnMatrices[0]._43, 5.0f);
    EXPECT_EQ(scene.source.drawnMatrices[1]._43, 10.0f);
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 1);
}

// Without a host there is no frame number and without a device nothing to draw with: the pass
// still copies the linked distances, then stops as it does without a source.
TEST(DrawPass, WithoutAHostOrADeviceThePassCopiesTheDistancesAndDrawsNothing) {
    enum class Missing { Host, RenderDevice, Device };
    for (Missing missing : {Missing::Host, Missing::RenderDevice, Missing::Device}) {
        DrawPassScene scene;
        // A render device that exists but wraps no Direct3D device, a separate case from having no
        // render device at all.
        DeviceRenderDevice noDevice(nullptr, nullptr);
        FakeValueChannel fade(12), cull(34);
        scene.generator.AttachChild(kFadeDistanceLink, &fade);
        scene.generator.AttachChild(kCullDistanceLink, &cull);
        scene.AddItemAt(0, 0, 10);
        if (missing == Missing::Host) scene.generator.SetChannelHost(nullptr);
        if (missing == Missing::RenderDevice) scene.generator.SetRenderDevice(nullptr);
        if (missing == Missing::Device) scene.generator.SetRenderDevice(&noDevice);

        scene.RunPass();

        const int which = static_cast<int>(missing);
        EXPECT_EQ(NatureGeneratorTestAccess::FadingDistanceField(scene.generator), 12.0f) << which;
        EXPECT_EQ(NatureGeneratorTestAccess::CullingDistanceField(scene.generator), 34.0f) << which;
        EXPECT_TRUE(scene.source.calls.empty()) << which;
        // Not even GetMaterial is called, unlike in a pass that only lacks its source.
        EXPECT_TRUE(scene.device.Calls().empty()) << which;
        EXPECT_EQ(scene.generator.sphereQueries, 0) << which;
        EXPECT_EQ(scene.generator.GetTreeRenderCount(), 0) << which;
        // noDevice goes out of scope before the scene does, so the generator is given back objects
        // that outlive it before each round ends.
        scene.generator.SetChannelHost(&scene.host);
        scene.generator.SetRenderDevice(&scene.renderDevice);
    }
}

// A matrix without an inverse stands for no transformation: the camera of a singular view sits
// at the origin looking along z, and a singular world matrix leaves the camera in world units.
TEST(DrawPass, SingularViewOrWorldMatrixLeavesTheCameraUntransformed) {
    DrawPassScene flatView;
    D3DXMATRIX zero;
    memset(&zero, 0, sizeof zero);
    flatView.device.SetInitialTransform(D3DTS_VIEW, zero);
    flatView.AddItemAt(0, 0, 10);
    // Within reach of neither the origin nor the culling distance of 50, so a single draw shows
    // that culling still works from the fallback camera.
    flatView.AddItemAt(0, 0, 60);
    flatView.RunPass();
    EXPECT_EQ(flatView.generator.lastCentre, D3DXVECTOR3(0, 0, 0));
    ASSERT_EQ(flatView.source.drawnMatrices.size(), 1u);
    EXPECT_EQ(flatView.source.drawnMatrices[0]._43, 10.0f);

    DrawPassScene flatWorld;
    flatWorld.LookFrom(D3DXVECTOR3(0, 0, 2), D3DXVECTOR3(0, 0, 3));
    D3DXMATRIX world;
    D3DXMatrixScaling(&world, 0, 0, 0);
    // Scaling by 0 removes the item's own position and leaves the translation, so the item at z 10
    // is drawn at 10 * 0 + 20 = 20.
    world._43 = 20;
    flatWorld.generator.SetWorldMatrix(world);
    flatWorld.generator.SetUseWorldMatrix(true);
    flatWorld.AddItemAt(0, 0, 10);
    flatWorld.RunPass();
    EXPECT_EQ(flatWorld.generator.lastCentre, D3DXVECTOR3(0, 0, 2));
    ASSERT_EQ(flatWorld.source.drawnMatrices.size(), 1u);
    EXPECT_EQ(flatWorld.source.drawnMatrices[0]._43, 20.0f);
}

}  // namespace

namespace {

// The pass over the generator's own KD-tree, built by its frame cycle.
TEST(DrawPassWithCullAngle, GathersThroughTheTreeInsideTheViewingCone) {
    DrawPassScene scene;
    FakeValueChannel angle(0.0f);  // in front of the camera only
    scene.generator.AttachChild(kCullAngleLink, &angle);
    scene.AddItemAt(0, 0, 10);   // ahead
    scene.AddItemAt(3, 0, -2);   // behind, near
    scene.AddItemAt(0, 0, -20);  // behind, far
    scene.AddItemAt(0, 0, 60);   // ahead, beyond the culling distance
    // AddItemAt marked the data valid; it has to be invalid for CallChannel to build the tree.
    NatureGeneratorTestAccess::SetItemDataValid(scene.generator, false);
    scene.LookFrom(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1));

    ++scene.host.frameNumber;
    scene.generator.CallChannel();  // builds the tree, then draws
    ASSERT_NE(NatureGeneratorTestAccess::Root(scene.generator), nullptr);
    EXPECT_EQ(scene.generator.sphereQueries, 0);
    // Read once for the whole pass, not once per item.
    EXPECT_EQ(angle.getCalls, 1);
    ASSERT_EQ(scene.source.drawnMatrices.size(), 1u);
    EXPECT_EQ(scene.source.drawnMatrices[0]._43, 10.0f);

    // A linked no-cull distance takes the near item behind, and stays in the field.
    FakeValueChannel noCull(5.0f);
    // The item at (3, 0, -2) is about 3.6 away, within 5, and is now taken although it lies
    // behind. The one at z -20 stays out.
    scene.generator.AttachChild(kNoCullDistanceLink, &noCull);
    scene.RunPass();
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 2);
    EXPECT_EQ(NatureGeneratorTestAccess::NoCullDistanceField(scene.generator), 5.0f);
}

// In own space the camera sits at the origin looking along +x, so the first item is straight ahead
// and the second 90 degrees to the side. Left at (100, 0, 0), the camera would be 90 units from
// the first item, beyond the culling distance of 50.
TEST(DrawPassWithCullAngle, CameraIsBroughtIntoTheGeneratorsSpace) {
    DrawPassScene scene;
    FakeValueChannel angle(-0.9f);  // a narrow cone
    scene.generator.AttachChild(kCullAngleLink, &angle);
    scene.generator.SetUseWorldMatrix(true);
    D3DXMATRIX world, turn, place;
    D3DXMatrixRotationY(&turn, 3.14159265f / 2);  // own +x points to world -z
    D3DXMatrixTranslation(&place, 100, 0, 0);
    D3DXMatrixMultiply(&world, &turn, &place);
    scene.generator.SetWorldMatrix(world);
    scene.AddItemAt(10, 0, 0);  // world (100, 0, -10)
    scene.AddItemAt(0, 0, 10);  // world (110, 0, 0)
    NatureGeneratorTestAccess::SetItemDataValid(scene.generator, false);
    scene.LookFrom(D3DXVECTOR3(100, 0, 0), D3DXVECTOR3(100, 0, -1));  // looking along world -z

    ++scene.host.frameNumber;
    scene.generator.CallChannel();
    ASSERT_EQ(scene.source.drawnMatrices.size(), 1u);
    // Compared with a tolerance because the quarter turn uses a rounded pi, so its sine and cosine
    // are not exact.
    EXPECT_NEAR(scene.source.drawnMatrices[0]._43, -10.0f, 1e-4f);
}

}  // namespace

namespace {

TEST(DrawPassWithSphereQuery, GathersEveryDirectionWithinTheCullingDistanceThroughTheTree) {
    DrawPassScene scene;
    // Hands the query to the generator's own search over its KD-tree instead of the brute-force
    // scan.
    scene.generator.scan = false;
    scene.AddItemAt(0, 0, 10);
    scene.AddItemAt(0, 0, -49);  // behind, within reach
    // 30 * 30 + 40 * 40 = 2500 equals the squared radius, and the comparison is strict.
    scene.AddItemAt(30, 0, 40);  // exactly 50 away: not taken
    scene.AddItemAt(-60, 0, 0);
    NatureGeneratorTestAccess::SetItemDataValid(scene.generator, false);
    ++scene.host.frameNumber;
    scene.generator.CallChannel();
    ASSERT_NE(NatureGeneratorTestAccess::Root(scene.generator), nullptr);
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 2);
    EXPECT_EQ(scene.source.drawnMatrices.size(), 2u);

    // Nothing in reach: nothing drawn, the count back to 0.
    scene.LookFrom(D3DXVECTOR3(500, 0, 500), D3DXVECTOR3(500, 0, 501));
    scene.RunPass();
    EXPECT_EQ(scene.generator.GetTreeRenderCount(), 0);
    EXPECT_TRUE(scene.source.drawnMatrices.empty());
}

}  // namespace
