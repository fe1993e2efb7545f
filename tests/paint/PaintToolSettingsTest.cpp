// The tool object: defaults, set-up against the host's channels, the record buffer, copying.

#include <gtest/gtest.h>

#include <cstring>

#include "PaintFixture.h"
#include "support/NaturePaintToolTestAccess.h"

namespace {

// Compares whole records as bytes, so a value left in any field is found. It runs to the current
// capacity and therefore also covers a buffer that has grown.
bool AllRecordsZero(const NaturePaintTool& tool) {
    const NatureItemInfo zero{};
    for (int i = 0; i < tool.GetRecordCapacity(); ++i) {
        if (std::memcmp(&tool.GetRecords()[i], &zero, sizeof zero) != 0) return false;
    }
    return true;
}

TEST(PaintToolSettings, NewToolHasTheDefaultSettingsAndAZeroedBufferOf100Records) {
    NaturePaintTool tool;
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(tool.GetBaseScale(axis), 1.0f);
        EXPECT_EQ(tool.GetRandomScale(axis), 0.0f);
    }
    EXPECT_EQ(tool.GetYOffset(), 0.0f);
    EXPECT_EQ(tool.GetUniformRandomScale(), 0.0f);
    EXPECT_EQ(tool.GetBrushRadius(), 5.0f);
    EXPECT_EQ(tool.GetRandomSeed(), 100);
    EXPECT_EQ(tool.GetRotationMode(), 0);
    EXPECT_EQ(tool.GetBrushType(), 0);
    EXPECT_FALSE(tool.GetEraseMode());
    EXPECT_EQ(tool.GetPlacedRecordCount(), 0);
    // The default count is not pinned to one value; it only has to be at least 1 and fit the 100
    // records that a new tool holds.
    EXPECT_GE(tool.GetBrushItemCount(), 1);
    EXPECT_LE(tool.GetBrushItemCount(), 100);
    EXPECT_EQ(tool.GetRecordCapacity(), 100);
    EXPECT_TRUE(AllRecordsZero(tool));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_EQ(std::memcmp(&tool.GetToolWorldMatrix(), &identity, sizeof identity), 0);
    EXPECT_EQ(tool.GetMouseInputChannel(), nullptr);
    EXPECT_EQ(tool.GetPaintGateChannel(), nullptr);
}

TEST(PaintToolSettings, SetBrushItemCountCapsAt10000AndRemakesTheBufferFrom100Up) {
    struct Case {
        int requested;
        int expectedCount;
        int expectedCapacity;
        bool remade;
    };
    // A count of 99 keeps the first buffer, while 100 remakes it although the capacity stays 100.
    // 20000 is cut to 10000 in both count and capacity. Zero and negative counts are stored as
    // given and leave the buffer alone.
    const Case cases[] = {
        {99, 99, 100, false}, {100, 100, 100, true}, {20000, 10000, 10000, true},
        {-5, -5, 100, false}, {0, 0, 100, false},    {10000, 10000, 10000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        NaturePaintTool tool;
        // A remade buffer starts zeroed, so this mark reads 0 after a remake and 7 otherwise. For
        // a count of 100 it is the only sign, as the capacity does not change.
        NaturePaintToolTestAccess::Records(tool)[0].ScaleX = 7.0f;  // a mark the old buffer carries
        tool.SetBrushItemCount(c.requested);
        EXPECT_EQ(tool.GetBrushItemCount(), c.expectedCount);
        EXPECT_EQ(tool.GetRecordCapacity(), c.expectedCapacity);
        EXPECT_EQ(tool.GetRecords()[0].ScaleX, c.remade ? 0.0f : 7.0f);
    }
}

TEST(PaintToolSettings, ASmallerCountNeverShrinksTheBuffer) {
    NaturePaintTool tool;
    tool.SetBrushItemCount(500);
    // 50 is below the 100 from which the buffer is remade, so the count drops while the 500
    // records stay.
    tool.SetBrushItemCount(50);
    EXPECT_EQ(tool.GetBrushItemCount(), 50);
    EXPECT_EQ(tool.GetRecordCapacity(), 500);
    EXPECT_TRUE(AllRecordsZero(tool));
}

TEST(PaintToolSettings, SettersStoreTheirValuesUnchecked) {
    NaturePaintTool tool;
    tool.SetRotationMode(7);
    tool.SetRotationY(-1.5f);
    tool.SetRotationX(2.5f);
    tool.SetRotationZ(9.0f);
    tool.SetBaseScale(1, -2.0f);
    tool.SetRandomScale(2, 0.3f);
    tool.SetBrushRadius(-1.0f);
    // The dispatch has no operation for type 5, yet the setter keeps it: a setting is not checked
    // when it is stored.
    tool.SetBrushType(5);
    tool.SetEraseMode(true);
    tool.SetRandomSeed(-42);
    tool.SetYOffset(-0.25f);
    tool.SetUniformRandomScale(0.4f);
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 1.0f, 2.0f, 3.0f);
    tool.SetWorldMatrix(world);

    EXPECT_EQ(tool.GetRotationMode(), 7);
    EXPECT_EQ(tool.GetRotationY(), -1.5f);
    EXPECT_EQ(tool.GetRotationX(), 2.5f);
    EXPECT_EQ(tool.GetRotationZ(), 9.0f);
    EXPECT_EQ(tool.GetBaseScale(1), -2.0f);
    // Axis 1 was set, so axis 0 must still hold its default of 1; each axis has a value of its
    // own.
    EXPECT_EQ(tool.GetBaseScale(0), 1.0f);
    EXPECT_EQ(tool.GetRandomScale(2), 0.3f);
    EXPECT_EQ(tool.GetBrushRadius(), -1.0f);
    EXPECT_EQ(tool.GetBrushType(), 5);
    EXPECT_TRUE(tool.GetEraseMode());
    EXPECT_EQ(tool.GetRandomSeed(), -42);
    EXPECT_EQ(tool.GetYOffset(), -0.25f);
    EXPECT_EQ(tool.GetUniformRandomScale(), 0.4f);
    EXPECT_EQ(std::memcmp(&tool.GetToolWorldMatrix(), &world, sizeof world), 0);
}

TEST(PaintToolSettings, AnAxisOutsideZeroToTwoIsIgnoredAndReadsZero) {
    NaturePaintTool tool;
    // -1 and 3 lie just outside the three-element range, where an unchecked write would land in a
    // neighbouring field. A read there gives 0 even for the base scale, whose default is 1.
    for (const int axis : {-1, 3}) {
        tool.SetBaseScale(axis, 9.0f);
        tool.SetRandomScale(axis, 9.0f);
        EXPECT_EQ(tool.GetBaseScale(axis), 0.0f);
        EXPECT_EQ(tool.GetRandomScale(axis), 0.0f);
    }
    // The valid axes must keep their defaults after the ignored writes.
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(tool.GetBaseScale(axis), 1.0f);
        EXPECT_EQ(tool.GetRandomScale(axis), 0.0f);
    }
    EXPECT_EQ(tool.GetBrushRadius(), 5.0f) << "the fields around the arrays are untouched";
    EXPECT_EQ(tool.GetRotationZ(), 0.0f);
    EXPECT_EQ(tool.GetBrushType(), 0);
}

TEST(PaintToolSettings, CopySettingsFromTakesEverySettingButNoChannelOrRecord) {
    NaturePaintTool source;
    source.SetRotationMode(2);
    source.SetRotationY(0.5f);
    source.SetBaseScale(0, 1.5f);
    source.SetRandomScale(1, 0.2f);
    source.SetBrushType(1);
    source.SetRandomSeed(7);
    // 300 is above the 100 records a new tool holds, so the copy has to grow its own buffer as
    // well as take over the count.
    source.SetBrushItemCount(300);
    source.SetBrushRadius(3.0f);
    source.SetYOffset(0.75f);
    source.SetUniformRandomScale(0.1f);
    source.SetEraseMode(true);

    NaturePaintTool copy;
    copy.CopySettingsFrom(source);
    EXPECT_EQ(copy.GetRotationMode(), 2);
    EXPECT_EQ(copy.GetRotationY(), 0.5f);
    EXPECT_EQ(copy.GetBaseScale(0), 1.5f);
    EXPECT_EQ(copy.GetRandomScale(1), 0.2f);
    EXPECT_EQ(copy.GetBrushType(), 1);
    EXPECT_EQ(copy.GetRandomSeed(), 7);
    EXPECT_EQ(copy.GetBrushItemCount(), 300);
    EXPECT_EQ(copy.GetRecordCapacity(), 300);
    EXPECT_EQ(copy.GetBrushRadius(), 3.0f);
    EXPECT_EQ(copy.GetYOffset(), 0.75f);
    EXPECT_EQ(copy.GetUniformRandomScale(), 0.1f);
    EXPECT_TRUE(copy.GetEraseMode());
    // Two different buffers mean that painting with one tool cannot overwrite the records of the
    // other.
    EXPECT_NE(copy.GetRecords(), source.GetRecords());
    EXPECT_EQ(copy.GetMouseInputChannel(), nullptr);
}

// Adds nothing to the fixture; it gives the set-up tests their own suite name.
class PaintToolSetUp : public PaintFixture {};

TEST_F(PaintToolSetUp, InitPaintCreatesTheMouseChannelSwitchesItOnAndFindsTheGate) {
    EXPECT_EQ(NaturePaintToolTestAccess::Generator(tool), &generator);
    EXPECT_EQ(NaturePaintToolTestAccess::Device(tool), &renderDevice);
    EXPECT_EQ(NaturePaintToolTestAccess::Host(tool), &host);
    // Only the mouse channel is created. The gate already exists in the host and is looked up, so
    // it must not appear in this list.
    ASSERT_EQ(host.created.size(), 1u);
    EXPECT_EQ(host.created[0], GUID_MouseInputChannel);
    ASSERT_NE(mouse, nullptr);
    EXPECT_EQ(tool.GetMouseInputChannel(), mouse);
    EXPECT_EQ(mouse->inputModes, std::vector<int>{4});
    EXPECT_EQ(mouse->activeCalls, std::vector<bool>{true});
    EXPECT_EQ(tool.GetPaintGateChannel(), &gate);
}

TEST_F(PaintToolSetUp, ARepeatedSetUpReplacesTheMouseChannelWithoutLosingTheFirst) {
    bool firstDeleted = false;
    // The fake calls this when it is destroyed, which lets the test see the deletion without
    // touching the freed channel.
    mouse->onDestroy = [&firstDeleted](const FakeMouseInputChannel&) { firstDeleted = true; };
    // The factory stores the new channel in mouse, so from here on mouse means the second one and
    // the first can no longer be reached through it.
    tool.InitPaint(&generator, &renderDevice);
    EXPECT_TRUE(firstDeleted);
    EXPECT_EQ(host.created.size(), 2u);
    EXPECT_EQ(tool.GetMouseInputChannel(), mouse);
    // The replacement has its own call log, so one true shows that the second set-up switched it
    // on as well.
    EXPECT_EQ(mouse->activeCalls, std::vector<bool>{true});
}

TEST_F(PaintToolSetUp, DeactivateMouseInputSwitchesTheChannelOff) {
    tool.DeactivateMouseInput();
    // The true comes from InitPaint in SetUp, the false from the call above.
    EXPECT_EQ(mouse->activeCalls, (std::vector<bool>{true, false}));
}

TEST_F(PaintToolSetUp, DestructorDeletesTheMouseChannelWithoutSwitchingItOff) {
    // The other tool's set-up runs the same factory and overwrites mouse, so the pointer to the
    // fixture's own channel is kept here.
    FakeMouseInputChannel* own = mouse;
    bool deleted = false;
    // The flag and this copy are declared outside the block because the callback writes them while
    // the other tool is being destroyed at its end.
    std::vector<bool> activeAtDeletion;
    {
        NaturePaintTool other;
        other.InitPaint(&generator, &renderDevice);  // makes a second mouse channel, now `mouse`
        mouse->onDestroy = [&](const FakeMouseInputChannel& channel) {
            deleted = true;
            // The log is copied while the channel is still alive; after the block it is gone and
            // could not be read.
            activeAtDeletion = channel.activeCalls;
        };
    }
    // mouse would otherwise still point at the deleted channel.
    mouse = own;
    EXPECT_TRUE(deleted);
    // A lone true means that no switch-off came before the deletion.
    EXPECT_EQ(activeAtDeletion, std::vector<bool>{true});
    // No frame was painted, and neither set-up nor destruction may read the gate's value.
    EXPECT_EQ(gate.valueReads, 0);
}

}  // namespace
