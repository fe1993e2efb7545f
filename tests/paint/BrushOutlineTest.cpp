// The brush outline: the draped circle, its line segments, and the device states around it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "PaintFixture.h"
#include "generator/NatureLinks.h"

namespace {

// Adds distinctive device states to the paint fixture, a check that they came back, and a direct
// call of the outline that bypasses the cursor pick.
class BrushOutline : public PaintFixture {
protected:
    void SetUp() override {
        PaintFixture::SetUp();
        // States unlike the ones the outline sets, so that a missed restore shows.
        device.SetInitialRenderState(D3DRS_ZENABLE, D3DZB_USEW);
        device.SetInitialRenderState(D3DRS_SRCBLEND, 5);
        device.SetInitialRenderState(D3DRS_DESTBLEND, 6);
        device.SetInitialRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        D3DMATERIAL9 material{};
        material.Diffuse = D3DCOLORVALUE{0.1f, 0.2f, 0.3f, 0.4f};
        material.Power = 8.0f;
        device.SetInitialMaterial(material);
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, 1.0f, 2.0f, 3.0f);
        device.SetInitialTransform(D3DTS_WORLD, world);
        device.SetTextureStageState(0, D3DTSS_COLOROP, 4);
        // The tests below compare the call log from its first entry, so whatever the setup logged
        // is removed here.
        device.ClearCalls();
    }

    // Compares the device with the values from SetUp. Emissive was left at 0 there while the
    // outline uses 0.6, and a world _42 of 2 cannot be mistaken for the identity matrix used while
    // drawing.
    void ExpectStatesAsBefore() {
        EXPECT_EQ(device.RenderState(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_USEW));
        EXPECT_EQ(device.RenderState(D3DRS_SRCBLEND), 5u);
        EXPECT_EQ(device.RenderState(D3DRS_DESTBLEND), 6u);
        EXPECT_EQ(device.RenderState(D3DRS_ALPHATESTENABLE), static_cast<DWORD>(TRUE));
        EXPECT_EQ(device.TextureStageState(0, D3DTSS_COLOROP), 4u);
        EXPECT_EQ(device.Material().Diffuse.g, 0.2f);
        EXPECT_EQ(device.Material().Power, 8.0f);
        EXPECT_EQ(device.Material().Emissive.r, 0.0f);
        EXPECT_EQ(device.Transform(D3DTS_WORLD)._42, 2.0f);
    }

    // The centre is the origin, so the length of a vertex's x and z is directly its distance from
    // the centre. Tests pass a target index with no target behind it to get the state changes
    // without any lines.
    void Outline(float radius = 5.0f, int targetIndex = 0) {
        const D3DXVECTOR3 centre(0, 0, 0);
        tool.DrawBrushOutline(&centre, radius, targetIndex);
    }
};

TEST_F(BrushOutline, AFlatTargetGivesAClosedCircleOf50SegmentsEachDrawnTwice) {
    Outline(5.0f);
    // Points 0 to 50 are cast, with point 50 a full turn after point 0. Those 51 hits give 50
    // segments, and two draws for each make 100.
    EXPECT_EQ(ground.calls, kCircleCasts);
    const auto draws = device.CallsNamed("DrawIndexedPrimitiveUP");
    ASSERT_EQ(draws.size(), 100u);
    for (size_t i = 0; i < draws.size(); ++i) {
        const auto& d = draws[i];
        // The arguments are one line from two vertices, with 16-bit indices and a stride of 12
        // bytes, which is three floats for a position.
        ASSERT_EQ(d.args, (std::vector<double>{D3DPT_LINELIST, 0, 2, 1, D3DFMT_INDEX16, 12}));
        EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1}));
        ASSERT_EQ(d.vertices.size(), 6u);
        // Floats 0 to 2 are the new hit and 3 to 5 the previous one. The circle lies in the xz
        // plane, so y is left out of the radius.
        EXPECT_NEAR(std::hypot(d.vertices[0], d.vertices[2]), 5.0f, 1e-4);
        EXPECT_EQ(d.vertices[1], 0.0f);
        if (i % 2 == 1) {
            EXPECT_EQ(d.vertices, draws[i - 1].vertices);
        }
    }
    // Each segment runs from the new hit back to the one before; the last returns to the first.
    EXPECT_NEAR(draws[0].vertices[3], 5.0f, 1e-5);
    EXPECT_NEAR(draws[0].vertices[5], 0.0f, 1e-5);
    // The last angle is a full turn computed in floats, so the point comes back close to the first
    // one but not exactly onto it.
    EXPECT_NEAR(draws.back().vertices[0], 5.0f, 1e-4);
    EXPECT_NEAR(draws.back().vertices[2], 0.0f, 1e-4);
    ExpectStatesAsBefore();
}

TEST_F(BrushOutline, CircleRaysDropFrom1000AboveTheCentre) {
    const D3DXVECTOR3 centre(10, 20, 30);
    tool.DrawBrushOutline(&centre, 2.0f, 0);
    ASSERT_EQ(ground.calls, kCircleCasts);
    for (int i = 0; i < kCircleCasts; ++i) {
        // The angle repeats the float arithmetic and the shortened pi of the expected circle,
        // because the comparisons below allow just a few units of rounding. For i = 25 the angle
        // is half a turn and x is 10 - 2 = 8.
        const float a = static_cast<float>(i) / 50.0f * 3.1415925f * 2.0f;
        EXPECT_FLOAT_EQ(ground.starts[i].x, 10.0f + cosf(a) * 2.0f);
        EXPECT_FLOAT_EQ(ground.starts[i].y, 1020.0f);
        EXPECT_FLOAT_EQ(ground.starts[i].z, 30.0f + sinf(a) * 2.0f);
        // From y = 1020 the ray ends at -980, so it covers 1000 above and 1000 below a centre at
        // height 20.
        EXPECT_EQ(ground.rays[i], D3DXVECTOR3(0, -2000, 0));
    }
}

TEST_F(BrushOutline, AMissedPointIsBridgedByTheNextSegment) {
    // Calls count from 0, so this is the ray of point 10. With 50 hits left out of 51 there are 49
    // segments, each drawn twice.
    ground.missCalls = {10};
    Outline(5.0f);
    const auto draws = device.CallsNamed("DrawIndexedPrimitiveUP");
    ASSERT_EQ(draws.size(), 98u);  // 49 segments
    // Segment 9 (draws 18, 19) joins point 11 back to point 9.
    const auto& bridge = draws[18].vertices;
    // On flat ground a vertical ray hits at the x and z it started from, so the recorded ray
    // starts stand in for the hit points.
    EXPECT_FLOAT_EQ(bridge[0], ground.starts[11].x);
    EXPECT_FLOAT_EQ(bridge[2], ground.starts[11].z);
    EXPECT_FLOAT_EQ(bridge[3], ground.starts[9].x);
    EXPECT_FLOAT_EQ(bridge[5], ground.starts[9].z);
}

TEST_F(BrushOutline, EachSegmentIsDrawnFirstOverEverythingThenDepthTested) {
    ground.missCalls = {};
    Outline(5.0f);
    const auto& calls = device.Calls();
    // The first segment's five calls.
    size_t i = 0;
    while (i < calls.size() && calls[i].name != "SetFVF") ++i;
    // Guards the reads of entries i to i + 4, and fails if no SetFVF was logged at all.
    ASSERT_LT(i + 4, calls.size());
    EXPECT_EQ(calls[i].args, std::vector<double>{D3DFVF_XYZ});
    EXPECT_EQ(calls[i + 1].name, "SetRenderState");
    // Without the depth test the line also shows through whatever hides it. The blending is
    // additive, so the second, depth-tested draw makes the unhidden parts brighter than the hidden
    // ones.
    EXPECT_EQ(calls[i + 1].args, (std::vector<double>{D3DRS_ZENABLE, D3DZB_FALSE}));
    EXPECT_EQ(calls[i + 2].name, "DrawIndexedPrimitiveUP");
    EXPECT_EQ(calls[i + 3].args, (std::vector<double>{D3DRS_ZENABLE, D3DZB_TRUE}));
    EXPECT_EQ(calls[i + 4].name, "DrawIndexedPrimitiveUP");
}

TEST_F(BrushOutline, StatesAreSetForTheLinesAndRestoredInOrder) {
    // Target index -1 draws no lines, which leaves just the saving, setting and restoring of
    // states in the log.
    Outline(5.0f, -1);
    const std::vector<std::string> expected = {
        "GetRenderState",       "GetMaterial",    "SetMaterial",    "GetTextureStageState", "SetTextureStageState",
        "GetRenderState",       "GetRenderState", "GetRenderState", "SetRenderState",       "SetRenderState",
        "SetRenderState",       "GetTransform",   "SetTransform",   "SetRenderState",       "SetMaterial",
        "SetTextureStageState", "SetTransform",   "SetRenderState", "SetRenderState",       "SetRenderState"};
    // Entries 0 to 12 save the old states and set the new ones; 13 to 19 put the old ones back.
    // The checks below use positions in this list, so a change of order affects both.
    EXPECT_EQ(device.CallNames(), expected);
    const auto& calls = device.Calls();
    EXPECT_EQ(calls[2].material.Emissive.r, 0.6f);
    EXPECT_EQ(calls[2].material.Emissive.g, 0.5f);
    EXPECT_EQ(calls[2].material.Emissive.b, 0.2f);
    EXPECT_EQ(calls[2].material.Emissive.a, 0.0f);
    EXPECT_EQ(calls[4].args, (std::vector<double>{0, D3DTSS_COLOROP, D3DTOP_DISABLE}));
    EXPECT_EQ(calls[8].args, (std::vector<double>{D3DRS_SRCBLEND, D3DBLEND_ONE}));
    EXPECT_EQ(calls[9].args, (std::vector<double>{D3DRS_DESTBLEND, D3DBLEND_ONE}));
    EXPECT_EQ(calls[10].args, (std::vector<double>{D3DRS_ALPHATESTENABLE, FALSE}));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // The vertices are hit points already in world space, so the world transform must be identity
    // while they are drawn.
    EXPECT_EQ(std::memcmp(&calls[12].matrix, &identity, sizeof identity), 0);
    EXPECT_EQ(calls[13].args, (std::vector<double>{D3DRS_ZENABLE, D3DZB_USEW}));
    ExpectStatesAsBefore();
}

TEST_F(BrushOutline, EveryStateIsRestoredWhateverWasDrawn) {
    struct Case {
        float gate;
        int targetIndex;
        int draws;
    };
    // In turn: a normal outline, a gate value that stops the drawing, and two target indices with
    // no linked target behind them.
    for (const Case c : {Case{1.0f, 0, 100}, Case{0.5f, 0, 0}, Case{1.0f, -1, 0}, Case{1.0f, 5, 0}}) {
        SCOPED_TRACE(testing::Message() << c.gate << " " << c.targetIndex);
        device.ClearCalls();
        gate.value = c.gate;
        Outline(5.0f, c.targetIndex);
        EXPECT_EQ(DrawCalls(), c.draws);
        // Shows that the states were really changed even when nothing was drawn; otherwise the
        // restore check would pass for an outline that did nothing.
        EXPECT_FALSE(device.CallsNamed("SetTransform").empty());
        ExpectStatesAsBefore();
    }
}

TEST_F(BrushOutline, WithoutATargetLinkedNoStateIsTouched) {
    generator.DetachChild(kTargetLink, &ground);
    Outline(5.0f);
    EXPECT_TRUE(device.Calls().empty());
}

TEST_F(BrushOutline, SingleItemOutlineHasRadius02) {
    tool.SetBrushType(0);
    tool.CallPaint();
    const auto draws = device.CallsNamed("DrawIndexedPrimitiveUP");
    ASSERT_EQ(draws.size(), 100u);
    // The centred cursor looks straight down on the origin, so the distance from the origin is
    // again the radius. The tolerance is wider because the centre now comes from a pick.
    EXPECT_NEAR(std::hypot(draws[0].vertices[0], draws[0].vertices[2]), 0.2f, 1e-3);
}

}  // namespace
