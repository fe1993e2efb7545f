// The tool's part of the frame: the dispatch, the preview records, and what happens when the
// host did not deliver what painting needs.

#include <gtest/gtest.h>

#include <string>

#include "PaintFixture.h"
#include "support/NaturePaintToolTestAccess.h"

namespace {

// Logs which placing or erasing operation the dispatch chose.
class DispatchSpy : public NaturePaintTool {
public:
    // The overrides replace the real work, so CallPaint can run on a spy that was never set up.
    // Each entry ends in a space, so a frame that wrongly ran two operations would show as a
    // longer log.
    void PaintSingleItem() override { log += "single "; }
    void PaintBrushItems() override { log += "brush "; }
    // std::to_string writes a float with six decimals, so a radius of 0.5 is logged as "erase
    // 0.500000 ".
    void EraseItems(float radius) override { log += "erase " + std::to_string(radius) + " "; }
    std::string log;
};

TEST(FrameDispatch, EraseModeAndBrushTypeChooseTheOperation) {
    struct Case {
        bool erase;
        int brushType;
        const char* expected;
    };
    // With erase mode on, type 0 passes a fixed radius of 0.5 although the brush radius is 7, and
    // type 1 passes the brush radius itself. Type 2 is tried in both modes and must log nothing;
    // -1 checks that values below zero are not taken for type 0.
    const Case cases[] = {
        {false, 0, "single "},
        {false, 1, "brush "},
        {true, 0, "erase 0.500000 "},
        {true, 1, "erase 7.000000 "},
        {false, 2, ""},
        {true, 2, ""},
        {false, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.erase << " " << c.brushType);
        // A new spy for each row starts with an empty log and default settings, so no row depends
        // on the one before.
        DispatchSpy spy;
        spy.SetBrushRadius(7.0f);
        spy.SetEraseMode(c.erase);
        spy.SetBrushType(c.brushType);
        spy.CallPaint();
        EXPECT_EQ(spy.log, c.expected);
    }
}

class Preview : public PaintFixture {
protected:
    // The list holds untyped pointers, so the tests compare addresses: an entry matches only if it
    // points into the tool's own record buffer, not at a copy with equal contents.
    std::vector<const void*> PreviewOf() {
        Vel_List list;
        tool.AddPaintPreviewItems(&list);
        std::vector<const void*> out;
        for (int i = 0; i < list.GetItemCount(); ++i) out.push_back(list.GetItem(i));
        return out;
    }
};

TEST_F(Preview, SingleItemShowsRecordZeroEvenBeforeAnyPlacement) {
    // GetRecords points at record zero. The placed count is still 0 here, so the single-item
    // preview cannot depend on it.
    EXPECT_EQ(PreviewOf(), std::vector<const void*>{tool.GetRecords()});
}

TEST_F(Preview, BrushShowsTheRecordsOfItsLastFrameInOrder) {
    tool.SetBrushType(1);
    tool.SetBrushItemCount(10);
    // The pick makes 2 casts and the circle 51, so, counted from zero, the attempts' casts begin
    // at 53. A brush item count of 10 gives nine attempts; two misses leave 7 records.
    ground.missCalls = {53, 55};  // two of the nine attempts miss
    tool.CallPaint();
    ASSERT_EQ(tool.GetPlacedRecordCount(), 7);
    std::vector<const void*> expected;
    // The seven records are expected at indices 0 to 6: a missed attempt leaves no gap in the
    // buffer.
    for (int i = 0; i < 7; ++i) expected.push_back(&tool.GetRecords()[i]);
    EXPECT_EQ(PreviewOf(), expected);
}

TEST_F(Preview, EraseModeAndOtherBrushTypesShowNothing) {
    tool.SetBrushType(1);
    tool.CallPaint();
    // Without placed records the empty previews below would prove nothing, so the test first makes
    // sure that the brush frame left some.
    ASSERT_GT(tool.GetPlacedRecordCount(), 0);
    tool.SetEraseMode(true);
    EXPECT_TRUE(PreviewOf().empty());
    tool.SetEraseMode(false);
    tool.SetBrushType(2);
    // The first brush frame has already used the device. Clearing its calls makes the last check
    // speak for the frame with brush type 2 alone.
    device.ClearCalls();
    tool.CallPaint();
    EXPECT_TRUE(PreviewOf().empty());
    EXPECT_TRUE(device.Calls().empty()) << "brush type 2 does nothing";
}

TEST_F(Preview, PreviewAppendsToWhatTheListAlreadyHolds) {
    Vel_List list;
    int other = 0;
    // Only the address of the integer matters; the list never needs to know what it points to.
    list.AddItem(&other);
    tool.AddPaintPreviewItems(&list);
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetItem(0), &other);
    tool.AddPaintPreviewItems(nullptr);  // nothing to fill
}

// Every painting operation in every mode, with the button down.
void PaintInEveryMode(NaturePaintTool& tool) {
    // Runs the four pairs of mode and brush type, and leaves the tool in erase mode with brush
    // type 1.
    for (const bool erase : {false, true}) {
        for (const int brushType : {0, 1}) {
            tool.SetEraseMode(erase);
            tool.SetBrushType(brushType);
            tool.CallPaint();
        }
    }
    const D3DXVECTOR3 centre(0, 0, 0);
    // The outline is also called directly, because it can be reached without CallPaint and so
    // cannot rely on a check made there.
    tool.DrawBrushOutline(&centre, 5.0f, 0);
}

class WithoutMouseChannel : public PaintFixture {
protected:
    // The flag has to be cleared in the constructor: the test framework runs SetUp after it, and
    // InitPaint asks the host for the channel during SetUp.
    WithoutMouseChannel() { deliverMouse = false; }
};

TEST_F(WithoutMouseChannel, PaintingDoesNothing) {
    generator.PutItemAt(D3DXVECTOR3(0, 0, 0));
    // There is no Press here, since the fixture's mouse pointer is still null and Press would
    // dereference it.
    PaintInEveryMode(tool);
    tool.DeactivateMouseInput();
    EXPECT_EQ(tool.GetMouseWorldPosition(), D3DXVECTOR3(0, 0, 0));
    EXPECT_TRUE(device.Calls().empty());
    // Not even the pick's ray may be cast, so the tool has to stop before it looks for a target.
    EXPECT_EQ(ground.calls, 0);
    EXPECT_EQ(generator.GetNatureItemCount(), 1);
    EXPECT_TRUE(generator.added.empty());
}

class WithoutPaintGate : public PaintFixture {
protected:
    // SetUp registers the gate only if this flag is still set, so it too is cleared before SetUp.
    // The mouse channel is delivered as usual.
    WithoutPaintGate() { deliverGate = false; }
};

TEST_F(WithoutPaintGate, PaintingDoesNothing) {
    generator.PutItemAt(D3DXVECTOR3(0, 0, 0));
    // With the button down, the absent gate is the one condition left that can hold back a
    // placement or removal.
    Press();
    PaintInEveryMode(tool);
    EXPECT_TRUE(device.Calls().empty());
    EXPECT_EQ(ground.calls, 0);
    EXPECT_EQ(generator.GetNatureItemCount(), 1);
    EXPECT_TRUE(generator.added.empty());
}

class WithoutRecordBuffer : public PaintFixture {};

TEST_F(WithoutRecordBuffer, PaintingDoesNothingAndThePreviewIsEmpty) {
    // SetUp has already run, so the generator, the device and both channels are in place and only
    // the record buffer is gone.
    NaturePaintToolTestAccess::DropRecordBuffer(tool);
    generator.PutItemAt(D3DXVECTOR3(0, 0, 0));
    Press();
    PaintInEveryMode(tool);
    EXPECT_TRUE(device.Calls().empty());
    EXPECT_EQ(generator.GetNatureItemCount(), 1);
    EXPECT_TRUE(generator.added.empty());
    for (const int brushType : {0, 1}) {
        tool.SetBrushType(brushType);
        Vel_List list;
        tool.AddPaintPreviewItems(&list);
        EXPECT_EQ(list.GetItemCount(), 0);
    }
}

TEST(FrameDispatch, AToolThatWasNeverSetUpDoesNothing) {
    NaturePaintTool tool;
    // No InitPaint means no generator, render device or channels. Much of the test is that these
    // calls return at all without following a null pointer.
    PaintInEveryMode(tool);
    EXPECT_EQ(tool.GetMouseWorldPosition(), D3DXVECTOR3(0, 0, 0));
    tool.DeactivateMouseInput();
    EXPECT_EQ(tool.GetPlacedRecordCount(), 0);
}

}  // namespace
