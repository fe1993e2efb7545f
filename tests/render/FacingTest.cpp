// Facing: with use facing on, copies keep their position and scales and turn to the camera,
// rolling with it or (limit axis) staying upright.
#include <gtest/gtest.h>

#include <cmath>

#include "DrawPassScene.h"

namespace {

// About 0.524 radians. The cosine is about 0.866 and the sine 0.5.
constexpr float kRoll = 30.0f * 3.14159265f / 180.0f;

// Takes x, y and z and drops the fourth column. With row vectors, rows 0 to 2 are the copy's axes
// and row 3 is its position.
D3DXVECTOR3 RowOf(const D3DMATRIX& m, int row) { return D3DXVECTOR3(m.m[row][0], m.m[row][1], m.m[row][2]); }

// For the axis rows 0 to 2 only: the fourth column has to be exactly 0, and in row 3 it is 1. The
// other columns get a tolerance because they come from sines, cosines and square roots.
void ExpectRowNear(const D3DMATRIX& m, int row, const D3DXVECTOR3& expected, const char* what) {
    EXPECT_NEAR(m.m[row][0], expected.x, 1e-5f) << what << " row " << row;
    EXPECT_NEAR(m.m[row][1], expected.y, 1e-5f) << what << " row " << row;
    EXPECT_NEAR(m.m[row][2], expected.z, 1e-5f) << what << " row " << row;
    EXPECT_EQ(m.m[row][3], 0.0f) << what << " row " << row;
}

// A scene whose camera at the origin looks along z, rolled by 30 degrees: screen right is
// (cos, sin, 0) and screen up (-sin, cos, 0).
struct RolledScene : DrawPassScene {
    RolledScene() {
        LookFrom(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(-std::sin(kRoll), std::cos(kRoll), 0));
        generator.SetUseFacing(true);
    }
    const D3DXVECTOR3 right{std::cos(kRoll), std::sin(kRoll), 0};
    const D3DXVECTOR3 up{-std::sin(kRoll), std::cos(kRoll), 0};
};

// The expected rows follow the view direction, not the line from the copy to the camera: the item
// stands off to the side at x = 3, yet row 2 is plain (0, 0, -1).
TEST(Facing, WithoutLimitAxisCopiesRollWithTheCamera) {
    RolledScene scene;
    scene.generator.SetUseLimitAxis(false);
    scene.AddItemAt(3, 0, 10);
    scene.RunPass();
    ASSERT_EQ(scene.source.drawnMatrices.size(), 1u);
    const D3DXMATRIX& f = scene.source.drawnMatrices[0];
    // Row 2 points back towards the viewer, so row 0 has to be minus the screen's right: up x (0,
    // 0, -1) gives -right. With +right the three rows would form a mirror.
    ExpectRowNear(f, 0, -scene.right, "limit off");
    ExpectRowNear(f, 1, scene.up, "limit off");
    ExpectRowNear(f, 2, D3DXVECTOR3(0, 0, -1), "limit off");
    EXPECT_EQ(RowOf(f, 3), D3DXVECTOR3(3, 0, 10));
    EXPECT_EQ(f._44, 1.0f);
}

// Row 1 is the world's vertical in each case. Where the view has a horizontal part, row 2 is that
// part reversed and brought to length 1: (1, -1, 1) becomes (1, 0, 1), then (-0.707, 0, -0.707).
// Row 0 is row 1 x row 2, here (-0.707, 0, 0.707).
TEST(Facing, LimitAxisKeepsCopiesUprightAndTurnsThemAboutTheVertical) {
    const struct {
        const char* name;
        D3DXVECTOR3 at, up;
        D3DXVECTOR3 row0, row2;
    } cases[] = {
        {"rolled 30 degrees", {0, 0, 1}, {-std::sin(kRoll), std::cos(kRoll), 0}, {-1, 0, 0}, {0, 0, -1}},
        {"looking down and to the side",
         {1, -1, 1},
         {0, 1, 0},
         {-1 / std::sqrt(2.0f), 0, 1 / std::sqrt(2.0f)},
         {-1 / std::sqrt(2.0f), 0, -1 / std::sqrt(2.0f)}},
        // Straight down the view has no horizontal part; the screen's up (+z here) stands in.
        {"straight down", {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}},
    };
    for (const auto& c : cases) {
        DrawPassScene scene;
        scene.generator.SetUseFacing(true);  // limit axis is on by default
        scene.LookFrom(D3DXVECTOR3(0, 0, 0), c.at, c.up);
        // In front of all three cameras, at 45 degrees or less from each view direction, so one
        // position serves every case.
        scene.AddItemAt(0, -5, 5);
        scene.RunPass();
        ASSERT_EQ(scene.source.drawnMatrices.size(), 1u) << c.name;
        const D3DXMATRIX& f = scene.source.drawnMatrices[0];
        ExpectRowNear(f, 0, c.row0, c.name);
        ExpectRowNear(f, 1, D3DXVECTOR3(0, 1, 0), c.name);
        ExpectRowNear(f, 2, c.row2, c.name);
    }
}

// Expands along the first row. With unit scales a rotation gives +1 and a mirror -1; the position
// row plays no part.
float Determinant3(const D3DMATRIX& m) {
    return m._11 * (m._22 * m._33 - m._23 * m._32) - m._12 * (m._21 * m._33 - m._23 * m._31) +
           m._13 * (m._21 * m._32 - m._22 * m._31);
}

// The facing turn is a rotation in both modes (a mirror would flip the winding, showing a solid
// copy's inside with back faces culled), and for a level camera the two modes agree.
TEST(Facing, BothModesTurnWithoutMirroringAndAgreeForALevelCamera) {
    const struct {
        const char* name;
        D3DXVECTOR3 at, up;
        bool level;
    } cameras[] = {
        {"level along z", {0, 0, 1}, {0, 1, 0}, true},
        {"level to the side", {1, 0, -1}, {0, 1, 0}, true},
        {"looking down", {1, -1, 1}, {0, 1, 0}, false},
        {"rolled", {0, 0, 1}, {-std::sin(kRoll), std::cos(kRoll), 0}, false},
    };
    for (const auto& c : cameras) {
        D3DXMATRIX drawn[2];
        for (const bool limitAxis : {false, true}) {
            DrawPassScene scene;
            scene.generator.SetUseFacing(true);
            scene.generator.SetUseLimitAxis(limitAxis);
            scene.LookFrom(D3DXVECTOR3(0, 0, 0), c.at, c.up);
            scene.AddItemAt(c.at.x * 5, c.at.y * 5, c.at.z * 5);
            scene.RunPass();
            ASSERT_EQ(scene.source.drawnMatrices.size(), 1u) << c.name;
            drawn[limitAxis] = scene.source.drawnMatrices[0];
            EXPECT_NEAR(Determinant3(drawn[limitAxis]), 1.0f, 1e-5f) << c.name << " limit axis " << limitAxis;
        }
        if (!c.level) continue;
        for (int row = 0; row < 3; ++row) ExpectRowNear(drawn[0], row, RowOf(drawn[1], row), c.name);
    }
}

TEST(Facing, RecordScalesStretchAlongTheScreensHorizontalAxis) {
    RolledScene scene;
    scene.generator.SetUseLimitAxis(false);
    D3DXMATRIX scale, turn, place, m;
    D3DXMatrixScaling(&scale, 2, 1, 1);
    D3DXMatrixRotationY(&turn, 0.7f);  // the record's own turn is not applied
    D3DXMatrixTranslation(&place, 0, 0, 10);
    D3DXMatrixMultiply(&m, &scale, &turn);
    D3DXMatrixMultiply(&m, &m, &place);
    scene.AddItem(m);
    scene.RunPass();
    ASSERT_EQ(scene.source.drawnMatrices.size(), 1u);
    const D3DXMATRIX& f = scene.source.drawnMatrices[0];
    // The record's first row is 2 long whatever its turn, and that length is what remains: row 0
    // is (-1.732, -1, 0), twice minus the screen's right.
    ExpectRowNear(f, 0, -scene.right * 2.0f, "stretched");
    ExpectRowNear(f, 1, scene.up, "stretched");
    EXPECT_NEAR(RowOf(f, 3).z, 10.0f, 1e-5f);
}

// If the world matrix reached the axis rows they would be 3 long and turned by 0.5 radians; only
// the position may pass through it.
TEST(Facing, WorldMatrixMovesCopiesButNeitherTurnsNorScalesThem) {
    DrawPassScene scene;
    scene.generator.SetUseFacing(true);
    scene.generator.SetUseWorldMatrix(true);
    D3DXMATRIX scale, turn, place, world;
    D3DXMatrixScaling(&scale, 3, 3, 3);
    D3DXMatrixRotationY(&turn, 0.5f);
    D3DXMatrixTranslation(&place, 2, 0, 1);
    D3DXMatrixMultiply(&world, &scale, &turn);
    D3DXMatrixMultiply(&world, &world, &place);
    scene.generator.SetWorldMatrix(world);
    scene.AddItemAt(1, 0, 3);
    scene.RunPass();
    ASSERT_EQ(scene.source.drawnMatrices.size(), 1u);
    const D3DXMATRIX& f = scene.source.drawnMatrices[0];
    // Camera along z, limit axis on: the facing rows alone.
    ExpectRowNear(f, 0, D3DXVECTOR3(-1, 0, 0), "world");
    ExpectRowNear(f, 1, D3DXVECTOR3(0, 1, 0), "world");
    ExpectRowNear(f, 2, D3DXVECTOR3(0, 0, -1), "world");
    D3DXVECTOR3 moved;
    const D3DXVECTOR3 position(1, 0, 3);
    // Scaling gives (3, 0, 9), the turn about (6.95, 0, 6.46) and the move (8.95, 0, 7.46), which
    // is where the copy has to stand.
    D3DXVec3TransformCoord(&moved, &position, &world);
    EXPECT_NEAR(f._41, moved.x, 1e-4f);
    EXPECT_NEAR(f._42, moved.y, 1e-4f);
    EXPECT_NEAR(f._43, moved.z, 1e-4f);
}

TEST(Facing, PreviewRecordsFaceTheCameraToo) {
    RolledScene scene;
    NatureItemInfo preview{};
    D3DXMatrixTranslation(&preview.Matrix, 0, 0, 4);
    preview.ScaleX = preview.ScaleY = preview.ScaleZ = 1;
    scene.GivePaintTool().records = {&preview};
    scene.RunPass();
    ASSERT_EQ(scene.source.drawnMatrices.size(), 1u);
    // Limit axis is left on here, so the preview copy stands upright under the rolled camera; the
    // screen's up would give (-0.5, 0.866, 0).
    ExpectRowNear(scene.source.drawnMatrices[0], 1, D3DXVECTOR3(0, 1, 0), "preview");
}

}  // namespace
