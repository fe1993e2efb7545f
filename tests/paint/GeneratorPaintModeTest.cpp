// The paint tool driven by its generator's frame: made on first need in paint mode, given the
// world matrix, and painting into the generator's items.

#include <gtest/gtest.h>

#include "PaintFixture.h"
#include "generator/NatureLinks.h"

namespace {

// The generator makes its own tool here; the fixture's tool stays unused.
class GeneratorPaintMode : public PaintFixture {
protected:
    // The cast holds because the fixture's factory makes no other kind of mouse channel. The
    // result is null until a first paint frame has made the generator's tool.
    FakeMouseInputChannel* GeneratorsMouse() {
        NaturePaintTool* own = generator.GetNaturePaint();
        return own ? static_cast<FakeMouseInputChannel*>(own->GetMouseInputChannel()) : nullptr;
    }
};

TEST_F(GeneratorPaintMode, FirstPaintFrameMakesTheToolAndAClickAddsAnItem) {
    ASSERT_EQ(generator.GetNaturePaint(), nullptr);
    generator.SetPaintMode(true);
    generator.CallChannel();
    NaturePaintTool* own = generator.GetNaturePaint();
    ASSERT_NE(own, nullptr);
    FakeMouseInputChannel* ownMouse = GeneratorsMouse();
    ASSERT_NE(ownMouse, nullptr);
    // The host hands out one existing gate object, so this tool shares the gate with the fixture's
    // tool, whereas each tool has a mouse channel of its own.
    EXPECT_EQ(own->GetPaintGateChannel(), &gate);
    EXPECT_TRUE(generator.added.empty()) << "the button is up";

    // SetUp placed the cursor of the fixture tool's channel, not of this new one. The cursor is in
    // screen coordinates, so the window's corner is added: 100 + 400 = 500 across and 50 + 300 =
    // 350 down.
    ownMouse->cursor[0] = kWindowLeft + kViewportWidth / 2;
    ownMouse->cursor[1] = kWindowTop + kViewportHeight / 2;
    ownMouse->value = 1.0f;
    generator.CallChannel();
    ASSERT_EQ(generator.added.size(), 1u);
    EXPECT_TRUE(generator.added[0].insert);
    EXPECT_EQ(generator.GetNatureItemCount(), 1);
}

TEST_F(GeneratorPaintMode, ItemsAreStoredRelativeToTheGeneratorsWorldMatrixWhenItUsesOne) {
    generator.DetachChild(kTargetLink, &ground);
    // A fixed hit at x = 12 gives both placements the same world point, so a difference in the
    // stored positions can only come from the world matrix.
    FakeCollisionObject target{FakeCollisionObject::Fixed(D3DXVECTOR3(12, 0, 0))};
    generator.AttachChild(kTargetLink, &target);
    D3DXMATRIX moved;
    D3DXMatrixTranslation(&moved, 10.0f, 0.0f, 0.0f);
    generator.SetWorldMatrix(moved);
    generator.SetPaintMode(true);
    // This frame only makes the tool and its channel; nothing is placed. GeneratorsMouse would
    // return null before it.
    generator.CallChannel();
    GeneratorsMouse()->value = 1.0f;
    generator.GetNaturePaint()->SetRotationMode(3);

    // The button stays down, so each of the two frames places one item. The first stores x = 12 as
    // hit; the second takes off the matrix's shift and stores 12 - 10 = 2.
    generator.CallChannel();
    generator.SetUseWorldMatrix(true);
    generator.CallChannel();
    ASSERT_EQ(generator.GetNatureItemCount(), 2);
    EXPECT_FLOAT_EQ(generator.ItemPosition(0).x, 12.0f) << "without the world matrix";
    EXPECT_FLOAT_EQ(generator.ItemPosition(1).x, 2.0f);
}

TEST_F(GeneratorPaintMode, OutOfPaintModeTheToolIsNotCalled) {
    generator.SetPaintMode(true);
    generator.CallChannel();
    // The button goes down while the tool exists, so an item would appear if the next frame still
    // reached the tool.
    GeneratorsMouse()->value = 1.0f;
    generator.SetPaintMode(false);
    generator.CallChannel();
    EXPECT_TRUE(generator.added.empty());
    // The single true dates from the tool's set-up. Leaving paint mode adds no false, so the
    // channel is not switched off.
    EXPECT_EQ(GeneratorsMouse()->activeCalls, std::vector<bool>{true}) << "the input stays on";
}

}  // namespace
