// The cursor ray and the pick of the nearest target.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "PaintFixture.h"
#include "generator/NatureLinks.h"

namespace {

// The depth along the view axis at which GetMouseWorldPosition places its point, not the distance
// along the ray.
constexpr float kDepth = 2000.0f;

class CursorPick : public PaintFixture {
protected:
    // The point in the view space of the device's current view.
    D3DXVECTOR3 InView(const D3DXVECTOR3& world) {
        D3DXMATRIX view;
        // The device hands back the plain base struct, so it is assigned to the base part of the
        // D3DXMATRIX.
        static_cast<D3DMATRIX&>(view) = device.Transform(D3DTS_VIEW);
        D3DXVECTOR3 out;
        D3DXVec3TransformCoord(&out, &world, &view);
        return out;
    }
    // Single items placed without turn or scale, so record 0's translation is the hit.
    void PlaceBareSingleItems() {
        tool.SetRotationMode(3);
        tool.SetBrushType(0);
    }
    // Removes the ground so that its hits cannot compete. The targets are linked in the order
    // given, which is the order that decides ties; they stay the caller's objects.
    void UseOnlyTargets(std::initializer_list<FakeCollisionObject*> targets) {
        generator.DetachChild(kTargetLink, &ground);
        for (FakeCollisionObject* t : targets) generator.AttachChild(kTargetLink, t);
    }
};

TEST_F(CursorPick, CentreCursorGivesThePointOnTheForwardAxisAtDepth2000) {
    const D3DXVECTOR3 p = tool.GetMouseWorldPosition();
    // The camera is at height 100 looking down, so depth 2000 lies at y = 100 - 2000 = -1900.
    EXPECT_VEC3_NEAR(D3DXVECTOR3(0.0f, 100.0f - kDepth, 0.0f), p, 1e-2);
}

TEST_F(CursorPick, ScreenCursorIsTakenRelativeToTheWindowsClientOrigin) {
    window.clientLeft = 300;
    window.clientTop = 200;
    // With an 800 by 600 viewport the screen cursor is (700, 500). Taking off the client origin
    // (300, 200) gives (400, 300), the centre, so the result must equal that of the test above.
    mouse->cursor[0] = 300 + kViewportWidth / 2;
    mouse->cursor[1] = 200 + kViewportHeight / 2;
    EXPECT_VEC3_NEAR(D3DXVECTOR3(0.0f, 100.0f - kDepth, 0.0f), tool.GetMouseWorldPosition(), 1e-2);
}

TEST_F(CursorPick, ClientOriginPointsThroughTheTopLeftCornerOfThePerspectiveView) {
    PutCursorAtClient(0, 0);
    const D3DMATRIX projection = device.Transform(D3DTS_PROJECTION);
    const D3DXVECTOR3 v = InView(tool.GetMouseWorldPosition());
    // The top left corner is (-1, 1) in normalized coordinates: client y grows downwards and view
    // y upwards, hence the opposite signs. Dividing by the projection's scale and multiplying by
    // the depth gives the view position.
    EXPECT_NEAR(v.x, -kDepth / projection._11, 1e-2);
    EXPECT_NEAR(v.y, kDepth / projection._22, 1e-2);
    EXPECT_NEAR(v.z, kDepth, 1e-2);
}

TEST_F(CursorPick, OrthographicRayRunsFromTheCameraTo8000BeyondTheCursorOnTheNearPlane) {
    D3DXMATRIX ortho;
    D3DXMatrixOrthoLH(&ortho, 80.0f, 60.0f, 1.0f, 5000.0f);
    device.SetInitialTransform(D3DTS_PROJECTION, ortho);
    PutCursorAtClient(600, 150);  // nx = 0.5, ny = 0.5: (20, 15) on the near plane z = 1
    const D3DXVECTOR3 far(20.0f, 15.0f, 8001.0f);
    const D3DXVECTOR3 v = InView(tool.GetMouseWorldPosition());
    // The point is where the line from the camera to the far point crosses depth 2000: x = 20 *
    // 2000 / 8001, about 4.999, and y = 15 * 2000 / 8001, about 3.750.
    EXPECT_NEAR(v.x, far.x * kDepth / far.z, 1e-3);
    EXPECT_NEAR(v.y, far.y * kDepth / far.z, 1e-3);
    EXPECT_NEAR(v.z, kDepth, 1e-2);
}

// 100 above flat ground, looking down, an orthographic view 400 wide: the cursor a quarter of
// the way across points at x = -100, and the item lands there.
TEST_F(CursorPick, OrthographicRayStartsOnTheNearPlaneUnderTheCursorAndRunsAlongTheView) {
    D3DXMATRIX ortho;
    D3DXMatrixOrthoLH(&ortho, 400.0f, 300.0f, 1.0f, 5000.0f);
    device.SetInitialTransform(D3DTS_PROJECTION, ortho);
    PutCursorAtClient(kViewportWidth / 4, kViewportHeight / 2);
    PlaceBareSingleItems();
    Press();
    tool.CallPaint();
    ASSERT_EQ(generator.added.size(), 1u);
    EXPECT_VEC3_NEAR(D3DXVECTOR3(-100.0f, 0.0f, 0.0f), Row(generator.added[0].matrix, 3), 1e-3);
    ASSERT_GE(ground.calls, kPickCasts);
    // The pick's ray starts on the near plane, 1 below the camera at height 100. This differs from
    // GetMouseWorldPosition, whose orthographic point in the test above lies on a line through the
    // camera.
    EXPECT_VEC3_NEAR(D3DXVECTOR3(-100.0f, 99.0f, 0.0f), ground.starts[0], 1e-3);
    EXPECT_VEC3_NEAR(D3DXVECTOR3(0.0f, -10000.0f, 0.0f), ground.rays[0], 1e-2);
}

// A perspective projection that cannot be inverted gives a cursor point of NaN: no ray goes to
// the targets, even to one that reports every ray as a hit, and nothing is added.
TEST_F(CursorPick, SingularPerspectiveProjectionFailsThePick) {
    // This target reports the same hit for whatever ray it gets, so its call count staying 0 is
    // what proves that no ray was sent.
    FakeCollisionObject everywhere{FakeCollisionObject::Fixed(D3DXVECTOR3(1, 0, 1))};
    UseOnlyTargets({&everywhere});
    PlaceBareSingleItems();
    Press();
    // Either axis scale being zero is enough to make the projection singular, so each is zeroed
    // alone in a fresh matrix.
    for (const int element : {11, 22}) {
        SCOPED_TRACE(element);
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, 0.785398f, 800.0f / 600.0f, 1.0f, 5000.0f);
        (element == 11 ? projection._11 : projection._22) = 0.0f;
        device.SetInitialTransform(D3DTS_PROJECTION, projection);
        for (const bool erase : {false, true}) {
            tool.SetEraseMode(erase);
            tool.CallPaint();
        }
        EXPECT_EQ(everywhere.calls, 0);
        EXPECT_TRUE(generator.added.empty());
    }
}

TEST_F(CursorPick, AnEmptyViewportGivesTheOriginAndPicksNothing) {
    for (const D3DVIEWPORT9 viewport :
         {D3DVIEWPORT9{0, 0, 0, kViewportHeight, 0.0f, 1.0f}, D3DVIEWPORT9{0, 0, kViewportWidth, 0, 0.0f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << viewport.Width << "x" << viewport.Height);
        device.SetInitialViewport(viewport);
        // Width or height 0 leaves nothing to scale the cursor by, so the position falls back to
        // the origin.
        EXPECT_EQ(tool.GetMouseWorldPosition(), D3DXVECTOR3(0, 0, 0));
        Press();
        tool.CallPaint();
        // The origin returned above is not taken for a cursor point: the pick fails before any ray
        // is cast, although the mouse button is down.
        EXPECT_EQ(ground.calls, 0);
        EXPECT_TRUE(generator.added.empty());
    }
}

TEST_F(CursorPick, RayStartsAtTheCameraAndHasTheReachOfTheOperation) {
    struct Case {
        bool erase;
        int brushType;
        float reach;
    };
    // Placing a single item reaches 10000; brush painting and both kinds of erasing reach 2000.
    for (const Case c :
         {Case{false, 0, 10000.0f}, Case{false, 1, 2000.0f}, Case{true, 0, 2000.0f}, Case{true, 1, 2000.0f}}) {
        SCOPED_TRACE(c.reach);
        FakeCollisionObject target{FakeCollisionObject::Fixed(D3DXVECTOR3(1, 0, 1))};
        UseOnlyTargets({&target});
        tool.SetEraseMode(c.erase);
        tool.SetBrushType(c.brushType);
        tool.CallPaint();
        ASSERT_GE(target.calls, kPickCasts);
        // The first two casts belong to the pick, one to compare targets and one for the result.
        // Later casts may come from the outline and have other rays, so they are not checked.
        for (int i = 0; i < kPickCasts; ++i) {
            EXPECT_VEC3_NEAR(D3DXVECTOR3(0.0f, 100.0f, 0.0f), target.starts[i], 1e-3);
            EXPECT_VEC3_NEAR(D3DXVECTOR3(0.0f, -c.reach, 0.0f), target.rays[i], 1e-2);
            EXPECT_TRUE(target.nearestFlags[i]);
        }
        // The target lives for one pass of the loop, so it is unlinked before it goes out of
        // scope.
        generator.DetachChild(kTargetLink, &target);
    }
}

TEST_F(CursorPick, NearestTargetWinsAndTheLowerLinkPositionWinsATie) {
    struct Case {
        float nearness0;
        float nearness1;
        int chosen;  // -1: the pick fails
    };
    // A negative nearness counts as a miss, so 7 beats -1. At 5 and 5 the first linked target is
    // kept, because a later one must be strictly nearer to replace it.
    const Case cases[] = {{5.0f, 5.0f, 0},  {5.0f, 3.0f, 1},  {3.0f, 5.0f, 0},
                          {-1.0f, 7.0f, 1}, {3.0f, -1.0f, 0}, {-1.0f, -1.0f, -1}};
    PlaceBareSingleItems();
    generator.DetachChild(kTargetLink, &ground);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nearness0 << " " << c.nearness1);
        // The two targets report hits at x = 1 and x = 2, so the translation in record 0 tells
        // which one was chosen.
        FakeCollisionObject first{FakeCollisionObject::Fixed(D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0), c.nearness0)};
        FakeCollisionObject second{FakeCollisionObject::Fixed(D3DXVECTOR3(2, 0, 0), D3DXVECTOR3(0, 1, 0), c.nearness1)};
        generator.AttachChild(kTargetLink, &first);
        generator.AttachChild(kTargetLink, &second);
        // Record 0 keeps its value from the previous case when the pick fails, so the last case is
        // compared with this and not with zero.
        const float before = tool.GetRecords()[0].Matrix._41;
        tool.PaintSingleItem();
        generator.DetachChild(kTargetLink, &first);
        generator.DetachChild(kTargetLink, &second);

        // The chosen target is cast again for the result, then draped with the outline.
        const float x = tool.GetRecords()[0].Matrix._41;
        switch (c.chosen) {
            case 0:
                EXPECT_EQ(x, 1.0f);
                EXPECT_EQ(first.calls, kPickCasts + kCircleCasts);
                // The losing target is asked once, for the comparison, and takes no part in the
                // outline.
                EXPECT_EQ(second.calls, 1);
                break;
            case 1:
                EXPECT_EQ(x, 2.0f);
                EXPECT_EQ(first.calls, 1);
                EXPECT_EQ(second.calls, kPickCasts + kCircleCasts);
                break;
            default:
                EXPECT_EQ(x, before);
                EXPECT_EQ(first.calls + second.calls, 2);
        }
    }
}

TEST_F(CursorPick, WhenEveryTargetMissesNothingIsDrawnWrittenOrAdded) {
    // Call 0 misses. The counter is reset before each operation below, so that each one meets the
    // miss on its first cast.
    ground.missCalls = {0};
    tool.SetRotationMode(3);
    Press();
    for (const bool erase : {false, true}) {
        for (const int brushType : {0, 1}) {
            tool.SetEraseMode(erase);
            tool.SetBrushType(brushType);
            ground.calls = 0;
            crt_srand(1);
            tool.CallPaint();
            EXPECT_EQ(ground.calls, 1);
            // Only the single item seeds, before the targets are tried.
            const int next = crt_rand();
            // The random sequence shows who seeded it. If the operation left the generator alone,
            // the next number is the first one after seed 1; placing a single item seeds with 100
            // before the pick, so there it is the first one after 100.
            crt_srand(!erase && brushType == 0 ? 100 : 1);
            EXPECT_EQ(next, crt_rand());
        }
    }
    EXPECT_TRUE(device.CallsNamed("SetRenderState").empty());
    EXPECT_EQ(DrawCalls(), 0);
    EXPECT_TRUE(generator.added.empty());
    EXPECT_EQ(tool.GetPlacedRecordCount(), 0);
    const NatureItemInfo zero{};
    // Record 0 is still all zero bytes, so a failed pick writes no part of it.
    EXPECT_EQ(std::memcmp(&tool.GetRecords()[0], &zero, sizeof zero), 0);
}

TEST_F(CursorPick, AMissOnTheSecondCastOfTheChosenTargetFailsThePick) {
    // Call 0 hits and selects the ground, then call 1 misses. The hit from the first cast must not
    // be used in its place, so there is neither an outline nor an item.
    ground.missCalls = {1};
    Press();
    tool.PaintSingleItem();
    EXPECT_EQ(ground.calls, kPickCasts);
    EXPECT_TRUE(device.CallsNamed("SetRenderState").empty()) << "no outline";
    EXPECT_TRUE(generator.added.empty());
}

TEST_F(CursorPick, WithoutALinkedTargetEveryOperationReturnsBeforeReadingTheCursor) {
    generator.DetachChild(kTargetLink, &ground);
    Press();
    for (const bool erase : {false, true}) {
        for (const int brushType : {0, 1}) {
            tool.SetEraseMode(erase);
            tool.SetBrushType(brushType);
            // The same seed is set before and after the operation. Equal numbers mean that it
            // neither seeded nor drew a random number, even for a single item, which seeds when a
            // target is linked.
            crt_srand(3);
            tool.CallPaint();
            const int next = crt_rand();
            crt_srand(3);
            EXPECT_EQ(next, crt_rand()) << "nothing is seeded";
        }
    }
    // The check for a target comes before the mouse and the device are used, so even reading calls
    // would show up here as a failure.
    EXPECT_EQ(mouse->cursorReads, 0);
    EXPECT_EQ(mouse->valueReads, 0);
    EXPECT_TRUE(device.Calls().empty());
    EXPECT_TRUE(generator.added.empty());
}

}  // namespace
