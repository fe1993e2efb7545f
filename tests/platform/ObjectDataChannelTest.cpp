/*
 * Checks the mesh channel from the outside, by its getters and by the calls that reach the device
 * below it. The fixture fills a mesh with a two-triangle quad and connects it to a
 * DeviceRenderDevice over a RecordingDevice, so a draw shows up as a logged DrawIndexedPrimitiveUP
 * call and a refused draw as a missing one. Tests of the bounding box need no device; they use a
 * subclass that counts calculations, which makes the caching of the box visible.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ChannelTypeGuids.h"
#include "DeviceRenderDevice.h"
#include "Obn_DX8_ObjectDataChannel.h"
#include "RecordingDevice.h"

namespace {
// A quad of two triangles with normals and texture coordinates.
void FillQuad(Obn_DX8_ObjectDataChannel& mesh) {
    // The corners lie in the plane y = 0 and span 2 in x and 3 in z, so the expected bounding box
    // runs from (0, 0, 0) to (2, 0, 3). Dividing x by 2 and z by 3 then gives texture coordinates
    // from 0 to 1.
    const D3DXVECTOR3 corners[4] = {{0, 0, 0}, {2, 0, 0}, {2, 0, 3}, {0, 0, 3}};
    mesh.SetVertexCount(4);
    for (uint32_t i = 0; i < 4; ++i) {
        mesh.SetVertexPosition(i, corners[i]);
        mesh.SetVertexNormal(i, D3DXVECTOR3(0, 1, 0));
        mesh.SetVertexTUCoord(0, i, D3DXVECTOR2(corners[i].x / 2, corners[i].z / 3));
    }
    // Both triangles share the diagonal from corner 0 to corner 2, so six indices are enough for
    // four vertices and the highest valid index is 3.
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    mesh.SetIndexCount(6);
    for (uint32_t i = 0; i < 6; ++i) mesh.SetIndex(i, indices[i]);
}

class ObjectDataChannelTest : public ::testing::Test {
protected:
    ObjectDataChannelTest() : renderDevice(&device, nullptr) {
        FillQuad(mesh);
        mesh.SetRenderDevice(&renderDevice);
    }
    // This is a running total for the test, so a refused draw shows as an unchanged number and not
    // as zero.
    int DrawCount() const { return static_cast<int>(device.CallsNamed("DrawIndexedPrimitiveUP").size()); }

    // Declaration order matters: renderDevice takes the address of device in the constructor, and
    // members are destroyed in reverse, so the recording device outlives both users of it.
    RecordingDevice device;
    DeviceRenderDevice renderDevice;
    Obn_DX8_ObjectDataChannel mesh;
};

// A mesh that counts how often its bounding box is computed.
struct CountingMesh : Obn_DX8_ObjectDataChannel {
    // Counts and then delegates, so the box is still really computed and its values can be checked
    // together with the count.
    void CalculateBoundingBox() override {
        ++calculations;
        Obn_DX8_ObjectDataChannel::CalculateBoundingBox();
    }
    int calculations = 0;
};
}  // namespace

TEST_F(ObjectDataChannelTest, IsAMeshByTypeAndOffersItsGeometry) {
    EXPECT_EQ(mesh.GetChannelType().TypeGuid, GUID_ObjectDataChannel);
    EXPECT_STREQ(mesh.GetChannelType().TypeName, "Mesh");
    EXPECT_EQ(mesh.GetVertexCount(), 4);
    EXPECT_EQ(mesh.GetIndexCount(), 6);
    EXPECT_EQ(mesh.GetIndexes(5), 3u);
    EXPECT_EQ(mesh.GetIndexes(6), 0u);  // outside
    EXPECT_EQ(mesh.GetVertexPosition(2).z, 3.0f);
    // A vertex number outside the mesh reads as a zero vector, in the same way as an index outside
    // reads as 0.
    EXPECT_EQ(mesh.GetVertexPosition(99).x, 0.0f);
    EXPECT_EQ(mesh.GetVertexNormals(1).y, 1.0f);
    // Corner 2 has x = 2, and 2 / 2 gives the texture coordinate 1.
    EXPECT_EQ(mesh.GetVertexTUV(0, 2).x, 1.0f);
    EXPECT_EQ(mesh.GetVertexTUV(1, 2).x, 0.0f);  // only set 0 is kept
    EXPECT_TRUE(mesh.GetVertexPositionUse());
    EXPECT_TRUE(mesh.GetVertexNormalUse());
    EXPECT_TRUE(mesh.GetVertexTUUse(0));
    EXPECT_FALSE(mesh.GetVertexTUUse(1));
    mesh.RemoveVertexNormals();
    mesh.RemoveVertexTUV();
    EXPECT_FALSE(mesh.GetVertexNormalUse());
    EXPECT_FALSE(mesh.GetVertexTUUse(0));
}

TEST_F(ObjectDataChannelTest, EveryGeometryChangeGivesANewTimeStampButTheWorldMatrixDoesNot) {
    // The changes are applied one after another to the same mesh, so their order counts:
    // attributes are set before they are removed, and the release comes last because it leaves no
    // vertices for the setters to work on.
    struct Change {
        const char* what;
        void (*apply)(Obn_DX8_ObjectDataChannel&);
    } changes[] = {
        {"position", [](Obn_DX8_ObjectDataChannel& m) { m.SetVertexPosition(0, D3DXVECTOR3(5, 5, 5)); }},
        {"normal", [](Obn_DX8_ObjectDataChannel& m) { m.SetVertexNormal(0, D3DXVECTOR3(1, 0, 0)); }},
        {"uv", [](Obn_DX8_ObjectDataChannel& m) { m.SetVertexTUCoord(0, 0, D3DXVECTOR2(0.5f, 0.5f)); }},
        {"index", [](Obn_DX8_ObjectDataChannel& m) { m.SetIndex(0, 1); }},
        {"index count", [](Obn_DX8_ObjectDataChannel& m) { m.SetIndexCount(3); }},
        {"vertex count", [](Obn_DX8_ObjectDataChannel& m) { m.SetVertexCount(5); }},
        {"normals removed", [](Obn_DX8_ObjectDataChannel& m) { m.RemoveVertexNormals(); }},
        {"uvs removed", [](Obn_DX8_ObjectDataChannel& m) { m.RemoveVertexTUV(); }},
        {"released", [](Obn_DX8_ObjectDataChannel& m) { m.ReleaseVertexData(); }},
    };
    for (const Change& change : changes) {
        // The stamp is read again before each change, so each one is compared with its direct
        // predecessor. Only a difference is required, not a larger number.
        const uint32_t before = mesh.GetTimeStamp();
        change.apply(mesh);
        EXPECT_NE(mesh.GetTimeStamp(), before) << change.what;
    }
    // Drawing with a new matrix is not a change of the mesh: the generator sets one per copy.
    const uint32_t before = mesh.GetTimeStamp();
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 1, 2, 3);
    mesh.SetWorldMatrix(m);
    mesh.CallChannel();
    EXPECT_EQ(mesh.GetTimeStamp(), before);
    // The matrix itself was stored although the stamp stood still: _42 holds the y part of the
    // translation, here 2.
    EXPECT_EQ(mesh.GetWorldMatrix()._42, 2.0f);
}

TEST_F(ObjectDataChannelTest, CallChannelDrawsOneTriangleListWithTheWorldMatrix) {
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 10, 0, 0);
    mesh.SetWorldMatrix(world);
    mesh.CallChannel();
    ASSERT_EQ(DrawCount(), 1);
    // The call is copied out of the list, so it stays valid whatever the lifetime of the list
    // CallsNamed returns.
    const RecordingDevice::Call draw = device.CallsNamed("DrawIndexedPrimitiveUP")[0];
    EXPECT_EQ(draw.args[0], D3DPT_TRIANGLELIST);
    EXPECT_EQ(draw.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(device.Transform(D3DTS_WORLD)._41, 10.0f);
}

TEST_F(ObjectDataChannelTest, AnIndexPastTheVerticesIsNeverDrawn) {
    // Slot 4 belongs to the second triangle. The first one is still valid, yet the expected count
    // is 0: one bad index holds back the whole mesh, not just its own triangle.
    mesh.SetIndex(4, 4);  // one past the last vertex
    mesh.CallChannel();
    EXPECT_EQ(DrawCount(), 0);
    mesh.SetIndex(4, 2);  // repaired
    mesh.CallChannel();
    EXPECT_EQ(DrawCount(), 1);
    // The indices stay as they were while the vertices shrink to two, so the check has to hold
    // against the current vertex count, not the one at the time the indices were set. The total
    // stays at 1 because this third call draws nothing.
    mesh.SetVertexCount(2);  // now indices 2 and 3 name no vertex
    mesh.CallChannel();
    EXPECT_EQ(DrawCount(), 1);
}

TEST_F(ObjectDataChannelTest, NothingIsDrawnWithoutADeviceOrATriangle) {
    // Three separate reasons not to draw follow: a device but no geometry, geometry but no render
    // device, and a render device that wraps a null device.
    Obn_DX8_ObjectDataChannel empty;
    empty.SetRenderDevice(&renderDevice);
    empty.CallChannel();
    Obn_DX8_ObjectDataChannel deviceless;
    FillQuad(deviceless);
    deviceless.CallChannel();
    DeviceRenderDevice nullDevice(nullptr, nullptr);
    deviceless.SetRenderDevice(&nullDevice);
    deviceless.CallChannel();
    nullDevice.SetRenderState(D3DRS_ZENABLE, 1);  // dropped, not a crash
    // With no device to ask, the view matrix reads as identity, whose _11 is 1.
    EXPECT_EQ(nullDevice.GetViewMatrix()._11, 1.0f);
    EXPECT_EQ(DrawCount(), 0);
}

TEST(ObjectDataChannel, BoundingBoxIsComputedOnceWhileValidAndAgainAfterAChange) {
    CountingMesh mesh;
    FillQuad(mesh);
    // The three reads that follow share one calculation, which the count of 1 confirms.
    EXPECT_EQ(mesh.GetBoundingBoxMin().x, 0.0f);
    EXPECT_EQ(mesh.GetBoundingBoxMax().x, 2.0f);
    EXPECT_EQ(mesh.GetBoundingBoxMax().z, 3.0f);
    EXPECT_EQ(mesh.calculations, 1);
    // Moving corner 1 from x = 2 to x = -4 makes it the new minimum and invalidates the stored
    // box, so the next read computes a second time.
    mesh.SetVertexPosition(1, D3DXVECTOR3(-4, 0, 0));
    EXPECT_EQ(mesh.GetBoundingBoxMin().x, -4.0f);
    EXPECT_EQ(mesh.calculations, 2);

    D3DXMATRIX shift;
    D3DXMatrixTranslation(&shift, 0, 0, 10);
    D3DXVECTOR3 lo, hi;
    // The box in z runs from 0 to 3; shifted by 10 it runs from 10 to 13.
    mesh.GetObjectTransformedMinMaxBox(&lo, &hi, shift);
    EXPECT_EQ(lo.z, 10.0f);
    EXPECT_EQ(hi.z, 13.0f);
}

TEST(ObjectDataChannel, ReleasedVertexDataLeavesAnEmptyBoxAndNoAttributes) {
    CountingMesh mesh;
    FillQuad(mesh);
    // Reading the box first leaves a valid stored one behind. Without this read the test could not
    // tell a stale box from one computed after the release.
    ASSERT_EQ(mesh.GetBoundingBoxMax().x, 2.0f);
    mesh.ReleaseVertexData();
    EXPECT_EQ(mesh.GetVertexCount(), 0);
    EXPECT_FALSE(mesh.GetVertexPositionUse());
    EXPECT_FALSE(mesh.GetVertexNormalUse());
    EXPECT_FALSE(mesh.GetVertexTUUse(0));
    EXPECT_EQ(mesh.GetBoundingBoxMax().x, 0.0f);  // not the box of the vertices that are gone
    EXPECT_EQ(mesh.GetBoundingBoxMin().x, 0.0f);
    const int calculations = mesh.calculations;
    mesh.GetBoundingBoxMax();
    EXPECT_EQ(mesh.calculations, calculations);  // valid again: not recomputed on every read
}

TEST(ObjectDataChannel, CopiesOwnTheirGeometry) {
    Obn_DX8_ObjectDataChannel original;
    FillQuad(original);
    Obn_DX8_ObjectDataChannel copy(original);
    // The change comes after the copy was made, so a copy that shared its vertices with the
    // original would now read 9 instead of 0.
    original.SetVertexPosition(0, D3DXVECTOR3(9, 9, 9));
    EXPECT_EQ(copy.GetVertexPosition(0).x, 0.0f);
    EXPECT_EQ(copy.GetIndexCount(), 6);
    Obn_DX8_ObjectDataChannel assigned;
    assigned = original;
    EXPECT_EQ(assigned.GetVertexPosition(0).x, 9.0f);
}
