// The eraser: the marker and removal tests, strictness, the commit conditions, world matrices,
// and the removal scan's result and cost.

#include <gtest/gtest.h>

#include <cstring>

#include "PaintFixture.h"
#include "generator/NatureLinks.h"

namespace {

class Erasing : public PaintFixture {
protected:
    void SetUp() override {
        PaintFixture::SetUp();
        tool.SetEraseMode(true);
        Press();
    }
    // A target that the cursor ray hits at centre and that every downward circle ray misses, so
    // that every line drawn is an item marker.
    void PickOnlyAt(const D3DXVECTOR3& centre) {
        generator.DetachChild(kTargetLink, &ground);
        target.script = [centre](const D3DXVECTOR3& start, const D3DXVECTOR3&, D3DXVECTOR3* hit,
                                 D3DXVECTOR3* normal) -> float {
            if (start.y > 500.0f) return -1.0f;  // the circle's rays start 1000 above the hit
            *hit = centre;
            *normal = D3DXVECTOR3(0, 1, 0);
            return 0.5f;
        };
        generator.AttachChild(kTargetLink, &target);
    }
    int Markers() const { return DrawCalls() / 2; }
    std::vector<float> ItemXs() {
        std::vector<float> xs;
        for (int i = 0; i < generator.GetNatureItemCount(); ++i) xs.push_back(generator.ItemPosition(i).x);
        return xs;
    }

    FakeCollisionObject target{FakeCollisionObject::Fixed(D3DXVECTOR3(0, 0, 0))};
};

TEST_F(Erasing, OnlyItemsStrictlyWithinTheRadiusAreMarkedAndRemoved) {
    PickOnlyAt(D3DXVECTOR3(0, 0, 0));
    generator.PutItemAt(D3DXVECTOR3(0.5f, 0, 0));     // exactly on the radius
    generator.PutItemAt(D3DXVECTOR3(0, 0, -0.5f));    // exactly on the radius
    generator.PutItemAt(D3DXVECTOR3(0.3f, 0, 0.3f));  // inside
    generator.PutItemAt(D3DXVECTOR3(0.6f, 0, 0));     // outside
    tool.SetBrushRadius(5.0f);                        // not used by the single-item eraser
    tool.SetBrushType(0);
    tool.CallPaint();
    EXPECT_EQ(Markers(), 1);
    EXPECT_EQ(ItemXs(), (std::vector<float>{0.5f, 0.0f, 0.6f}));
}

TEST_F(Erasing, BrushEraserUsesTheBrushRadius) {
    PickOnlyAt(D3DXVECTOR3(0, 0, 0));
    generator.PutItemAt(D3DXVECTOR3(1.0f, 0, 0));
    generator.PutItemAt(D3DXVECTOR3(2.9f, 0, 0));
    generator.PutItemAt(D3DXVECTOR3(3.1f, 0, 0));
    tool.SetBrushRadius(3.0f);
    tool.SetBrushType(1);
    tool.CallPaint();
    EXPECT_EQ(Markers(), 2);
    EXPECT_EQ(ItemXs(), std::vector<float>{3.1f});
}

TEST_F(Erasing, HeightDoesNotMatterAndMarkersStandOnTheItemsOwnHeight) {
    PickOnlyAt(D3DXVECTOR3(0, 0, 0));
    generator.PutItemAt(D3DXVECTOR3(0.2f, 50.0f, 0));
    generator.PutItemAt(D3DXVECTOR3(0, -50.0f, 0.2f));
    mouse->value = 0.0f;
    tool.CallPaint();
    const auto draws = device.CallsNamed("DrawIndexedPrimitiveUP");
    ASSERT_EQ(draws.size(), 4u);
    const std::vector<float> first = {0.2f, 50.0f, 0.0f, 0.2f, 52.0f, 0.0f};
    const std::vector<float> second = {0.0f, -50.0f, 0.2f, 0.0f, -48.0f, 0.2f};
    EXPECT_EQ(draws[0].vertices, first);
    EXPECT_EQ(draws[2].vertices, second);

    Press();
    tool.CallPaint();
    EXPECT_EQ(generator.GetNatureItemCount(), 0);
}

TEST_F(Erasing, OneFrameRemovesEveryItemWithinInIndexOrder) {
    PickOnlyAt(D3DXVECTOR3(0, 0, 0));
    for (int i = 0; i < 10; ++i) {
        const bool inside = i == 3 || i == 7;
        generator.PutItemAt(D3DXVECTOR3(inside ? 0.1f : 10.0f + i, 0, 0));
    }
    tool.CallPaint();
    EXPECT_EQ(generator.removed, (std::vector<int>{3, 6}));
    EXPECT_EQ(ItemXs(), (std::vector<float>{10, 11, 12, 14, 15, 16, 18, 19}));
}

TEST_F(Erasing, RemovingManyItemsVisitsTheListAboutOnce) {
    PickOnlyAt(D3DXVECTOR3(0, 0, 0));
    constexpr int kItems = 1000;
    constexpr int kInside = 100;
    // The items to erase come last, where a scan that restarts after each removal pays most.
    for (int i = 0; i < kItems; ++i) {
        generator.PutItemAt(D3DXVECTOR3(i >= kItems - kInside ? 0.1f : 10.0f + i, 0, 0));
    }
    generator.itemReads = 0;
    tool.CallPaint();
    EXPECT_EQ(generator.GetNatureItemCount(), kItems - kInside);
    EXPECT_EQ(generator.removed, std::vector<int>(kInside, kItems - kInside));
    // Markers read every item once, the removal scan once more, each removal once.
    EXPECT_LE(generator.itemReads, 2 * kItems + 2 * kInside);
}

TEST_F(Erasing, BelowTheGateNothingIsDrawnOrRemovedButTheStatesAreSetAndRestored) {
    generator.PutItemAt(D3DXVECTOR3(0.1f, 0, 0));
    device.SetInitialRenderState(D3DRS_ZENABLE, D3DZB_USEW);
    device.SetInitialRenderState(D3DRS_SRCBLEND, 5);
    gate.value = 0.5f;
    tool.CallPaint();
    EXPECT_EQ(DrawCalls(), 0);
    EXPECT_EQ(generator.GetNatureItemCount(), 1);
    EXPECT_EQ(ground.calls, kPickCasts) << "no circle";
    EXPECT_FALSE(device.CallsNamed("SetRenderState").empty());
    EXPECT_EQ(device.RenderState(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_USEW));
    EXPECT_EQ(device.RenderState(D3DRS_SRCBLEND), 5u);
}

TEST_F(Erasing, ButtonUpOrBlockedInputDrawsCircleAndMarkersButRemovesNothing) {
    generator.PutItemAt(D3DXVECTOR3(0.1f, 0, 0));
    for (const bool blocked : {false, true}) {
        device.ClearCalls();
        mouse->value = blocked ? 1.0f : 0.99f;
        mouse->blocked = blocked;
        tool.CallPaint();
        EXPECT_EQ(DrawCalls(), 100 + 2);
        EXPECT_EQ(generator.GetNatureItemCount(), 1);
    }
    EXPECT_TRUE(generator.removed.empty());
}

TEST_F(Erasing, WithoutItemsTheCircleIsStillDrawnOnTheHitWhateverTheYOffset) {
    tool.SetYOffset(3.0f);
    tool.CallPaint();
    EXPECT_EQ(DrawCalls(), 100);
    EXPECT_NEAR(ground.starts[kPickCasts].y, 1000.0f, 1e-3);
    EXPECT_TRUE(generator.removed.empty());
}

TEST_F(Erasing, MarkersUseTheirOwnMaterialAfterTheCircle) {
    generator.PutItemAt(D3DXVECTOR3(0.1f, 0, 0));
    tool.CallPaint();
    const auto sets = device.CallsNamed("SetMaterial");
    ASSERT_EQ(sets.size(), 3u);  // outline, markers, restore
    EXPECT_EQ(sets[0].material.Emissive.r, 0.6f);
    EXPECT_EQ(sets[0].material.Emissive.g, 0.5f);
    EXPECT_EQ(sets[0].material.Emissive.b, 0.2f);
    EXPECT_EQ(sets[1].material.Emissive.r, 0.2f);
    EXPECT_EQ(sets[1].material.Emissive.g, 0.5f);
    EXPECT_EQ(sets[1].material.Emissive.b, 0.6f);
    EXPECT_EQ(sets[1].material.Emissive.a, 0.0f);
    // The circle's 100 draws come before the marker material, the marker's 2 after it.
    const auto names = device.CallNames();
    int drawsBeforeMarkerMaterial = 0;
    int materialsSeen = 0;
    for (const std::string& name : names) {
        if (name == "SetMaterial") ++materialsSeen;
        if (name == "DrawIndexedPrimitiveUP" && materialsSeen == 1) ++drawsBeforeMarkerMaterial;
    }
    EXPECT_EQ(drawsBeforeMarkerMaterial, 100);
}

TEST_F(Erasing, ItemsAreTestedWhereTheWorldMatrixPutsThem) {
    PickOnlyAt(D3DXVECTOR3(12, 0, 0));
    D3DXMATRIX moved;
    D3DXMatrixTranslation(&moved, 10.0f, 0.0f, 0.0f);
    tool.SetWorldMatrix(moved);
    generator.PutItemAt(D3DXVECTOR3(2, 3, 0));
    generator.PutItemAt(D3DXVECTOR3(12, 0, 0));
    tool.CallPaint();
    ASSERT_EQ(Markers(), 1);
    EXPECT_EQ(device.CallsNamed("DrawIndexedPrimitiveUP")[0].vertices, (std::vector<float>{12, 3, 0, 12, 5, 0}));
    EXPECT_EQ(ItemXs(), std::vector<float>{12});
}

// Whatever the world matrix, the markers show exactly the items that the commit removes: raised
// by half a unit or more, no item was marked while items were still removed.
TEST_F(Erasing, MarkersShowExactlyTheItemsThatAreRemoved) {
    struct Case {
        const char* name;
        D3DXMATRIX world;
        int expected;
    };
    D3DXMATRIX raisedHalf, raisedFar, tilted;
    D3DXMatrixTranslation(&raisedHalf, 0.0f, 0.5f, 0.0f);
    D3DXMatrixTranslation(&raisedFar, 0.0f, 40.0f, 0.0f);
    D3DXMatrixRotationX(&tilted, 3.1415925f / 2);  // heights become depths
    for (const Case& c :
         {Case{"raised by 0.5", raisedHalf, 2}, Case{"raised by 40", raisedFar, 2}, Case{"tilted", tilted, 1}}) {
        SCOPED_TRACE(c.name);
        PickOnlyAt(D3DXVECTOR3(0, 0, 0));
        tool.SetWorldMatrix(c.world);
        generator.PutItemAt(D3DXVECTOR3(0.2f, 0, 0));
        generator.PutItemAt(D3DXVECTOR3(0, 5, 0.3f));  // tilted: 5 away in depth
        generator.PutItemAt(D3DXVECTOR3(3, 0, 0));
        tool.SetBrushType(1);
        tool.SetBrushRadius(1.0f);
        device.ClearCalls();
        tool.CallPaint();
        EXPECT_EQ(Markers(), c.expected);
        EXPECT_EQ(generator.GetNatureItemCount(), 3 - c.expected);
        generator.Release();
    }
}

}  // namespace
