// Item placement: the scale draw, the turns and surface frame, the record build, single items
// and brushes with their draws in order, and the commit conditions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "PaintFixture.h"
#include "generator/NatureLinks.h"

namespace {

// Paints single items and brush strokes through the tool against scripted ray targets, then checks
// the records, the generator's received items and the casts and draws made. Each test first sets
// scales, rotation mode, gate, button or world matrix on the shared fixture, then paints once per
// case. The settings stay in the tool between paints, while the records are overwritten. Expected
// values are rebuilt beside the tool from the same seeded random sequence, so both the order of
// the draws and the order of the matrix products are pinned down.
constexpr float kPi = 3.1415925f;
// Casts of a brush frame before its first attempt: the pick and the outline.
constexpr int kCastsBeforeAttempts = 2 + 51;

// Starts with the base fixture's ground as target; the fixed object takes part only after
// UseFixedTarget swaps it in.
class Placement : public PaintFixture {
protected:
    // Replaces the flat ground with a target whose every ray hits point with normal.
    FakeCollisionObject& UseFixedTarget(const D3DXVECTOR3& point, const D3DXVECTOR3& normal = {0, 1, 0}) {
        generator.DetachChild(kTargetLink, &ground);
        fixed.script = FakeCollisionObject::Fixed(point, normal);
        generator.AttachChild(kTargetLink, &fixed);
        return fixed;
    }
    void SingleItem() {
        tool.SetBrushType(0);
        tool.CallPaint();
    }
    // A brush makes one attempt fewer than count, so Brush(2) gives one record on a target that is
    // hit each time, and Brush(1) gives none.
    void Brush(int count) {
        tool.SetBrushType(1);
        tool.SetBrushItemCount(count);
        tool.CallPaint();
    }
    // Refers into the tool's own buffer, so the next paint changes what the reference shows. Copy
    // the record to compare across paints.
    const NatureItemInfo& Record0() const { return tool.GetRecords()[0]; }

    FakeCollisionObject fixed{FakeCollisionObject::Fixed(D3DXVECTOR3(0, 0, 0))};
};

// Compares the upper three rows only; the translation row is left to the caller. A tolerance of 0
// asks for exact values.
void ExpectRows(const D3DXMATRIX& m, const D3DXVECTOR3 (&rows)[3], float tolerance = 1e-6f) {
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_VEC3_NEAR(rows[r], Row(m, r), tolerance);
    }
}

// For row vectors, with the opposite sense to D3DXMatrixRotationY: a quarter turn takes the x axis
// (1, 0, 0) to (0, 0, 1).
D3DXMATRIX TurnY(float a) {
    return D3DXMATRIX(cosf(a), 0, sinf(a), 0, 0, 1, 0, 0, -sinf(a), 0, cosf(a), 0, 0, 0, 0, 1);
}

TEST_F(Placement, SameSeedAndCursorBuildBitIdenticalRecordsAndANewSeedChangesThem) {
    tool.SetRandomScale(0, 0.5f);
    tool.SetRandomScale(1, 0.5f);
    tool.SetUniformRandomScale(0.3f);
    for (const int brushType : {0, 1}) {
        SCOPED_TRACE(brushType);
        // The pass before leaves seed 101 behind, so the seed is set anew for each brush type.
        tool.SetRandomSeed(100);
        brushType == 0 ? SingleItem() : Brush(50);
        // The count is a brush's count; the maximum makes sure record 0 is compared for a single
        // item too.
        const int count = std::max(1, tool.GetPlacedRecordCount());
        const std::vector<NatureItemInfo> first(tool.GetRecords(), tool.GetRecords() + count);
        // Disturbs the shared random state. Equal records afterwards show that a paint seeds
        // itself and does not continue an earlier sequence.
        crt_srand(12345);  // whatever ran in between
        brushType == 0 ? SingleItem() : Brush(50);
        ASSERT_EQ(std::max(1, tool.GetPlacedRecordCount()), count);
        // A byte comparison, so a difference in the last bit of any scale or matrix entry fails.
        EXPECT_EQ(std::memcmp(first.data(), tool.GetRecords(), sizeof(NatureItemInfo) * count), 0);

        tool.SetRandomSeed(101);
        brushType == 0 ? SingleItem() : Brush(50);
        EXPECT_NE(first[0].ScaleX, Record0().ScaleX);
        EXPECT_NE(std::memcmp(&first[0].Matrix, &Record0().Matrix, sizeof(D3DXMATRIX)), 0);
    }
}

// The bases and bands differ on every axis, so a draw given to the wrong axis changes the result.
TEST_F(Placement, SingleItemDrawsTheCommonScaleThenXYZThenTheTurn) {
    const D3DXVECTOR3 hit(3.0f, 1.0f, 4.0f);
    UseFixedTarget(hit);
    const float base[3] = {1.0f, 2.0f, 3.0f};
    const float random[3] = {0.4f, 0.6f, 0.8f};
    const float uniform = 0.2f;
    for (int k = 0; k < 3; ++k) {
        tool.SetBaseScale(k, base[k]);
        tool.SetRandomScale(k, random[k]);
    }
    tool.SetUniformRandomScale(uniform);
    SingleItem();

    // Five values in drawing order: u[0] the common scale, u[1] to u[3] x, y and z, u[4] the turn.
    const std::vector<float> u = RandomUnits(100, 5);
    // A draw of 0 gives +0.1 and a draw of 1 gives -0.1: larger draws make smaller items. With
    // u[0] = 0.25 the common part is 0.1 - 0.05 = 0.05.
    const float common = uniform * 0.5f - u[0] * uniform;
    float s[3];
    // The grouping matters, because the scales are compared exactly below and float sums depend on
    // their order. With u[1] = 0.5 and a common part of 0.05, x becomes (0.2 - 0.2) + 1 + 0.05 =
    // 1.05.
    for (int k = 0; k < 3; ++k) s[k] = (random[k] * 0.5f - u[k + 1] * random[k]) + base[k] + common;
    const float a = u[4] * kPi;
    // The scale comes before the turn, so each scale multiplies a whole row of the turn matrix and
    // not a column.
    const D3DXVECTOR3 rows[3] = {D3DXVECTOR3(cosf(a), 0, sinf(a)) * s[0], D3DXVECTOR3(0, s[1], 0),
                                 D3DXVECTOR3(-sinf(a), 0, cosf(a)) * s[2]};
    ExpectRows(Record0().Matrix, rows, 1e-5f);
    EXPECT_VEC3_NEAR(hit, Row(Record0().Matrix, 3), 1e-6);
    EXPECT_EQ(Record0().ScaleX, s[0]);
    EXPECT_EQ(Record0().ScaleY, s[1]);
    EXPECT_EQ(Record0().ScaleZ, s[2]);
    EXPECT_EQ(Record0().FrameStamp, 0u);
}

TEST_F(Placement, FixedAnglesTurnAboutZThenXThenY) {
    struct Case {
        float y, x, z;
        D3DXVECTOR3 rows[3];  // for scales (2, 3, 4)
    };
    // The second case settles the order. The x axis goes to (0, -1, 0) by the z turn, then to (0,
    // 0, 1) by the x turn, and scale 2 makes it (0, 0, 2). Turning about x first would give (0,
    // -2, 0).
    const Case cases[] = {
        {kPi / 2, 0, 0, {{0, 0, 2}, {0, 3, 0}, {-4, 0, 0}}},
        {0, kPi / 2, kPi / 2, {{0, 0, 2}, {3, 0, 0}, {0, 4, 0}}},
        {0, 0, 0, {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}}},
    };
    const D3DXVECTOR3 hit(1.0f, 2.0f, 3.0f);
    UseFixedTarget(hit);
    tool.SetRotationMode(1);
    // Scales 2, 3 and 4 differ, so exchanged rows cannot pass unnoticed.
    for (int k = 0; k < 3; ++k) tool.SetBaseScale(k, 2.0f + k);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << " " << c.x << " " << c.z);
        tool.SetRotationY(c.y);
        tool.SetRotationX(c.x);
        tool.SetRotationZ(c.z);
        SingleItem();
        ExpectRows(Record0().Matrix, c.rows, 1e-5f);
        EXPECT_VEC3_NEAR(hit, Row(Record0().Matrix, 3), 1e-6);
    }
}

struct FrameCase {
    D3DXVECTOR3 normal;
    D3DXVECTOR3 rows[3];
};
// Row 1 is the normal at unit length, row 2 is (n.y, -n.x, 0) normalized, and row 0 is row 1 cross
// row 2. For (1, 1, 0) that gives (0.707, -0.707, 0) and (0, 0, -1). A normal along z leaves (n.y,
// -n.x, 0) without length; there row 0 is (1, 0, 0) and row 2 is (0, 1, 0) for both signs.
const FrameCase kFrameCases[] = {
    {{0, 1, 0}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
    {{0, 3, 0}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},  // normals need not be of unit length
    {{0, 0, 1}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
    {{0, 0, -1}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
    {{1, 1, 0}, {{0, 0, -1}, {0.70710678f, 0.70710678f, 0}, {0.70710678f, -0.70710678f, 0}}},
};

TEST_F(Placement, SurfaceModeBrushItemsStandOnTheNormalTurnedByRotationY) {
    tool.SetRotationMode(2);
    // An angle of 0 makes the turn the identity, so the record shows the bare surface frame.
    tool.SetRotationY(0.0f);
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(testing::Message() << c.normal.x << " " << c.normal.y << " " << c.normal.z);
        UseFixedTarget(D3DXVECTOR3(0, 0, 0), c.normal);
        Brush(2);
        ASSERT_EQ(tool.GetPlacedRecordCount(), 1);
        ExpectRows(Record0().Matrix, c.rows, 1e-6f);
    }
}

TEST_F(Placement, SurfaceModeSingleItemsTurnByADrawnAngleBeforeTheFrame) {
    tool.SetRotationMode(2);
    tool.SetRotationY(1.0f);  // not used by single items
    // The turn is the fifth draw even here, where no random scale is set: the four scale draws are
    // taken regardless of their bands.
    const float a = RandomUnits(100, 5)[4] * kPi;
    const D3DXMATRIX turn = TurnY(a);
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(testing::Message() << c.normal.x << " " << c.normal.y << " " << c.normal.z);
        UseFixedTarget(D3DXVECTOR3(0, 0, 0), c.normal);
        SingleItem();
        D3DXMATRIX frame(c.rows[0].x, c.rows[0].y, c.rows[0].z, 0, c.rows[1].x, c.rows[1].y, c.rows[1].z, 0,
                         c.rows[2].x, c.rows[2].y, c.rows[2].z, 0, 0, 0, 0, 1);
        D3DXMATRIX expected;
        // With row vectors the left factor acts first: the item turns about its own y axis, then
        // the frame stands it on the normal.
        D3DXMatrixMultiply(&expected, &turn, &frame);
        const D3DXVECTOR3 rows[3] = {Row(expected, 0), Row(expected, 1), Row(expected, 2)};
        ExpectRows(Record0().Matrix, rows, 1e-5f);
    }
}

// The element tables of the turns, and the record built as the products written out in order:
// S x turns x T(h), then x Wi; scales the diagonal of Wi x S.
D3DXMATRIX TurnX(float b) {
    return D3DXMATRIX(1, 0, 0, 0, 0, cosf(b), -sinf(b), 0, 0, sinf(b), cosf(b), 0, 0, 0, 0, 1);
}
D3DXMATRIX TurnZ(float c) {
    return D3DXMATRIX(cosf(c), -sinf(c), 0, 0, sinf(c), cosf(c), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}
// Expects s as the scales before the world matrix is applied, and turns in the order they act. The
// world matrix must have an inverse.
NatureItemInfo RecordFromProducts(const float (&s)[3], std::initializer_list<D3DXMATRIX> turns, const D3DXVECTOR3& h,
                                  const D3DXMATRIX& world) {
    D3DXMATRIX scale, move, worldInverse;
    D3DXMatrixScaling(&scale, s[0], s[1], s[2]);
    D3DXMatrixTranslation(&move, h.x, h.y, h.z);
    D3DXMatrixInverse(&worldInverse, nullptr, &world);
    NatureItemInfo record{};
    record.Matrix = scale;
    // Products are accumulated from the left, one factor at a time. Grouping them differently is
    // equal in algebra but rounds differently, which would break the bit comparison.
    for (const D3DXMATRIX& turn : turns) D3DXMatrixMultiply(&record.Matrix, &record.Matrix, &turn);
    D3DXMatrixMultiply(&record.Matrix, &record.Matrix, &move);
    D3DXMatrixMultiply(&record.Matrix, &record.Matrix, &worldInverse);
    D3DXMATRIX scaleInWorld;
    D3DXMatrixMultiply(&scaleInWorld, &worldInverse, &scale);
    // Each entry is the inverse world's diagonal times the scale. For the world below, y gives 1.7
    // / 0.8 = 2.125 and x gives 1.3 * cos(0.4) / 1.5, about 0.798.
    record.ScaleX = scaleInWorld._11;
    record.ScaleY = scaleInWorld._22;
    record.ScaleZ = scaleInWorld._33;
    return record;
}

// Uses uneven scales, a tilted normal and a world that turns, stretches and moves, so that hardly
// any factor is trivial and a changed order of products shows in the bits.
TEST_F(Placement, RecordsAreTheProductsTakenLeftToRightBitForBit) {
    const D3DXVECTOR3 hit(3.3f, 1.7f, -4.1f);
    const D3DXVECTOR3 normal(0.3f, 0.8f, 0.5f);
    UseFixedTarget(hit, normal);
    const float s[3] = {1.3f, 1.7f, 2.9f};
    for (int k = 0; k < 3; ++k) tool.SetBaseScale(k, s[k]);
    tool.SetRotationY(0.7f);
    tool.SetRotationX(1.1f);
    tool.SetRotationZ(0.3f);
    D3DXMATRIX world;
    D3DXMATRIX worldScale;
    D3DXMatrixRotationY(&world, 0.4f);
    D3DXMatrixScaling(&worldScale, 1.5f, 0.8f, 1.2f);
    D3DXMatrixMultiply(&world, &world, &worldScale);
    // Set after the multiplication, so the shift is neither turned nor stretched. It moves the
    // stored positions but does not enter the scale diagonal.
    world._41 = 5.0f;
    tool.SetWorldMatrix(world);
    // The surface frame as its rows come out of the normal.
    D3DXVECTOR3 n, a, b;
    // The normal's length is about 0.99, so leaving this out would change the frame.
    D3DXVec3Normalize(&n, &normal);
    // Perpendicular to n by construction, since n.x * n.y - n.y * n.x is 0.
    a = D3DXVECTOR3(n.y, -n.x, 0.0f);
    D3DXVec3Normalize(&a, &a);
    D3DXVec3Cross(&b, &n, &a);
    // Two perpendicular unit vectors already give a unit cross product up to rounding; the step is
    // repeated for that rounding, because the bits are compared.
    D3DXVec3Normalize(&b, &b);
    const D3DXMATRIX frame(b.x, b.y, b.z, 0, n.x, n.y, n.z, 0, a.x, a.y, a.z, 0, 0, 0, 0, 1);
    const float drawnTurn = RandomUnits(100, 5)[4] * kPi;

    struct Case {
        int mode;
        int brushType;
        NatureItemInfo expected;
    };
    // Single items take the drawn turn in modes 0 and 2 and the three set angles in mode 1. The
    // brush uses the set y angle, 0.7, in mode 2 where a single item draws one.
    const Case cases[] = {
        {0, 0, RecordFromProducts(s, {TurnY(drawnTurn)}, hit, world)},
        {1, 0, RecordFromProducts(s, {TurnZ(0.3f), TurnX(1.1f), TurnY(0.7f)}, hit, world)},
        {1, 1, RecordFromProducts(s, {TurnZ(0.3f), TurnX(1.1f), TurnY(0.7f)}, hit, world)},
        {2, 0, RecordFromProducts(s, {TurnY(drawnTurn), frame}, hit, world)},
        {2, 1, RecordFromProducts(s, {TurnY(0.7f), frame}, hit, world)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " brush " << c.brushType);
        tool.SetRotationMode(c.mode);
        // Every ray hits the same point, so the brush's item lands on hit too, whatever angle and
        // distance were drawn, and one expected translation serves both.
        c.brushType == 0 ? SingleItem() : Brush(2);
        // Unlike the float comparisons below, this also tells 0 from -0.
        EXPECT_EQ(std::memcmp(&c.expected.Matrix, &Record0().Matrix, sizeof(D3DXMATRIX)), 0);
        EXPECT_EQ(c.expected.ScaleX, Record0().ScaleX);
        EXPECT_EQ(c.expected.ScaleY, Record0().ScaleY);
        EXPECT_EQ(c.expected.ScaleZ, Record0().ScaleZ);
    }
}

TEST_F(Placement, UnknownRotationModeStoresTheTranslationOnlyButStillFillsTheScales) {
    const D3DXVECTOR3 hit(5.0f, 6.0f, 7.0f);
    // The normal points along z so that a surface frame, if one were applied, would change the
    // rows.
    UseFixedTarget(hit, D3DXVECTOR3(0, 0, 1));
    tool.SetRotationMode(3);
    for (int k = 0; k < 3; ++k) tool.SetBaseScale(k, 2.0f + k);
    for (const int brushType : {0, 1}) {
        brushType == 0 ? SingleItem() : Brush(2);
        const D3DXVECTOR3 rows[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        // Scales 2, 3 and 4 appear in the scale fields but not in the matrix, whose rows stay
        // exactly the identity.
        ExpectRows(Record0().Matrix, rows, 0.0f);
        EXPECT_EQ(Row(Record0().Matrix, 3), hit);
        EXPECT_EQ(Record0().ScaleX, 2.0f);
        EXPECT_EQ(Record0().ScaleY, 3.0f);
        EXPECT_EQ(Record0().ScaleZ, 4.0f);
    }
}

TEST_F(Placement, WithoutRandomnessEveryRecordHasTheBaseScaleInEveryMode) {
    for (int k = 0; k < 3; ++k) tool.SetBaseScale(k, 1.5f + k);
    for (const int mode : {0, 1, 2, 3}) {
        tool.SetRotationMode(mode);
        tool.SetRotationY(0.7f);
        for (const int brushType : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " brush " << brushType);
            brushType == 0 ? SingleItem() : Brush(20);
            // A single item fills record 0; the count is asked only of the brush.
            const int count = brushType == 0 ? 1 : tool.GetPlacedRecordCount();
            ASSERT_GE(count, 1);
            for (int i = 0; i < count; ++i) {
                const NatureItemInfo& r = tool.GetRecords()[i];
                // Exact equality holds because a band of 0 contributes exactly 0 for any draw.
                EXPECT_EQ(r.ScaleX, 1.5f);
                EXPECT_EQ(r.ScaleY, 2.5f);
                EXPECT_EQ(r.ScaleZ, 3.5f);
            }
        }
    }
}

TEST_F(Placement, ScalesStayWithinTheirBandsAndUseThem) {
    struct Case {
        float base[3];
        float random[3];
        float uniform;
    };
    // Half widths are half the axis band plus half the common band: 1 on each axis in the first
    // case; 0.25, 0.5 and 1 in the second; 0.45, 0.7 and 1.2 in the third.
    const Case cases[] = {
        {{1, 1, 1}, {0, 0, 0}, 2.0f}, {{1, 2, 3}, {0.5f, 1, 2}, 0.0f}, {{1, 2, 3}, {0.5f, 1, 2}, 0.4f}};
    tool.SetBrushRadius(20.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uniform);
        for (int k = 0; k < 3; ++k) {
            tool.SetBaseScale(k, c.base[k]);
            tool.SetRandomScale(k, c.random[k]);
        }
        tool.SetUniformRandomScale(c.uniform);
        Brush(400);
        ASSERT_EQ(tool.GetPlacedRecordCount(), 399);
        float low[3] = {1e9f, 1e9f, 1e9f}, high[3] = {-1e9f, -1e9f, -1e9f};
        for (const NatureItemInfo& r : BrushRecords()) {
            const float s[3] = {r.ScaleX, r.ScaleY, r.ScaleZ};
            // With equal bases and no band per axis, only the common draw is left, so the three
            // scales must be the same number.
            if (c.random[0] == 0.0f) {
                EXPECT_EQ(s[0], s[1]);
                EXPECT_EQ(s[1], s[2]);
            }
            for (int k = 0; k < 3; ++k) {
                const float half = c.random[k] / 2 + c.uniform / 2;
                EXPECT_GE(s[k], c.base[k] - half - 1e-6f);
                EXPECT_LE(s[k], c.base[k] + half + 1e-6f);
                low[k] = std::min(low[k], s[k]);
                high[k] = std::max(high[k], s[k]);
            }
        }
        for (int k = 0; k < 3; ++k) {
            const float half = c.random[k] / 2 + c.uniform / 2;
            // Guards against bands that are too narrow: among 399 records some must lie beyond
            // half the half width on either side. In the third case x must fall below 0.775 and
            // rise above 1.225.
            EXPECT_LT(low[k], c.base[k] - half / 2);
            EXPECT_GT(high[k], c.base[k] + half / 2);
        }
    }
}

TEST_F(Placement, BrushOfTenOnASurfaceEveryRayHitsMakesNineRecordsAndNineDeferredAdds) {
    Press();
    Brush(10);
    ASSERT_EQ(tool.GetPlacedRecordCount(), 9);
    ASSERT_EQ(generator.added.size(), 9u);
    const std::vector<NatureItemInfo> records = BrushRecords();
    for (size_t i = 0; i < 9; ++i) {
        // Brush items are added with insert false, single items with insert true.
        EXPECT_FALSE(generator.added[i].insert);
        EXPECT_EQ(std::memcmp(&generator.added[i].matrix, &records[i].Matrix, sizeof(D3DXMATRIX)), 0);
        EXPECT_EQ(records[i].Matrix._42, 0.0f);  // on the surface
    }
    EXPECT_EQ(generator.GetNatureItemCount(), 9);
    // One cast per attempt: 2 + 51 + 9 = 62.
    EXPECT_EQ(ground.calls, kCastsBeforeAttempts + 9);
}

TEST_F(Placement, BrushAttemptsLieWithinTheRadiusAroundTheHitAndDropFrom1000Above) {
    tool.SetBrushRadius(4.0f);
    Brush(100);
    // Skips the pick and outline casts. The distance is measured from the origin, where the
    // default pick hits the ground.
    for (int i = kCastsBeforeAttempts; i < ground.calls; ++i) {
        const D3DXVECTOR3& start = ground.starts[i];
        EXPECT_LE(std::hypot(start.x, start.z), 4.0f + 1e-3f);
        EXPECT_NEAR(start.y, 1000.0f, 1e-3);
        // The ray's length counts: from 1000 above the hit it reaches 1000 below.
        EXPECT_EQ(ground.rays[i], D3DXVECTOR3(0.0f, -2000.0f, 0.0f));
    }
}

TEST_F(Placement, AMissedDownwardRayDrawsOnlyTheAngleAndTheDistance) {
    tool.SetRotationMode(3);  // no turn drawn: each record draws four scale values only
    tool.SetBrushRadius(3.0f);
    // Call indices count from 0, so this misses exactly the first attempt.
    ground.missCalls = {kCastsBeforeAttempts};
    Brush(3);
    ASSERT_EQ(tool.GetPlacedRecordCount(), 1);
    // The missed attempt uses up u[0] and u[1]; the second one continues at u[2]. Had the miss
    // drawn scales as well, the second attempt would start at u[6].
    const std::vector<float> u = RandomUnits(100, 4);
    const float angle = u[2] * kPi * 2.0f;
    const float distance = u[3] * 3.0f;
    EXPECT_NEAR(Record0().Matrix._41, cosf(angle) * distance, 1e-3);
    EXPECT_NEAR(Record0().Matrix._43, sinf(angle) * distance, 1e-3);
}

TEST_F(Placement, BelowTheGateTheBrushDoesNothingAndTheSingleItemOnlyPreviews) {
    gate.value = 0.5f;
    Press();
    Brush(10);
    EXPECT_EQ(tool.GetPlacedRecordCount(), 0);
    // The pick still runs below the gate; the outline and attempt casts do not.
    EXPECT_EQ(ground.calls, kPickCasts);
    EXPECT_TRUE(device.CallsNamed("SetRenderState").empty()) << "no outline";

    UseFixedTarget(D3DXVECTOR3(5, 0, 5));
    // Empties the call log, so the states found below belong to the single item alone.
    device.ClearCalls();
    SingleItem();
    EXPECT_EQ(Row(Record0().Matrix, 3), D3DXVECTOR3(5, 0, 5));
    EXPECT_FALSE(device.CallsNamed("SetRenderState").empty()) << "outline states set and restored";
    EXPECT_EQ(DrawCalls(), 0);
    EXPECT_TRUE(generator.added.empty());
}

TEST_F(Placement, SingleItemCommitsOnlyWhenGateAndButtonAllowIt) {
    struct Case {
        float gate;
        float button;
        bool blocked;
        bool commits;
    };
    // Both thresholds are inclusive at 1: exactly 1 commits and 0.99 does not. A blocked button
    // prevents the commit even at full value.
    const Case cases[] = {{1.0f, 1.0f, false, true},
                          {2.0f, 1.5f, false, true},
                          {0.99f, 1.0f, false, false},
                          {1.0f, 0.99f, false, false},
                          {1.0f, 1.0f, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gate << " " << c.button << " " << c.blocked);
        generator.added.clear();
        gate.value = c.gate;
        mouse->value = c.button;
        mouse->blocked = c.blocked;
        SingleItem();
        ASSERT_EQ(generator.added.size(), c.commits ? 1u : 0u);
        if (c.commits) {
            EXPECT_TRUE(generator.added[0].insert);
            EXPECT_EQ(std::memcmp(&generator.added[0].matrix, &Record0().Matrix, sizeof(D3DXMATRIX)), 0);
        }
    }
}

TEST_F(Placement, BrushBuildsItsPreviewButCommitsNothingWhileTheButtonIsUpOrBlocked) {
    for (const bool blocked : {false, true}) {
        // Tests the two reasons apart: first a button at 0.5 that is not blocked, then one fully
        // down but blocked.
        mouse->value = blocked ? 1.0f : 0.5f;
        mouse->blocked = blocked;
        Brush(10);
        EXPECT_EQ(tool.GetPlacedRecordCount(), 9);
    }
    EXPECT_TRUE(generator.added.empty());
}

TEST_F(Placement, YOffsetRaisesEveryItemButOnlyTheSingleItemsOutline) {
    tool.SetYOffset(0.5f);
    UseFixedTarget(D3DXVECTOR3(3, 1, 4));
    SingleItem();
    EXPECT_EQ(Record0().Matrix._42, 1.5f);
    ASSERT_EQ(fixed.calls, kPickCasts + kCircleCasts);
    // Hit height 1 plus offset 0.5 plus the drop height 1000: the single item's outline is cast
    // around the raised point.
    EXPECT_FLOAT_EQ(fixed.starts[kPickCasts].y, 1001.5f);

    generator.DetachChild(kTargetLink, &fixed);
    generator.AttachChild(kTargetLink, &ground);
    Brush(5);
    for (const NatureItemInfo& r : BrushRecords()) EXPECT_EQ(r.Matrix._42, 0.5f);
    // The first outline cast starts 1000 above the bare hit, although the brush's items are raised
    // by 0.5.
    EXPECT_NEAR(ground.starts[kPickCasts].y, 1000.0f, 1e-3);
}

TEST_F(Placement, RecordsAreStoredRelativeToTheGeneratorsWorldMatrix) {
    struct Case {
        D3DXMATRIX world;
        float storedX;
        float scale;
    };
    D3DXMATRIX moved, scaled;
    D3DXMatrixTranslation(&moved, 10.0f, 0.0f, 0.0f);
    D3DXMatrixScaling(&scaled, 2.0f, 2.0f, 2.0f);
    UseFixedTarget(D3DXVECTOR3(12, 0, 0));
    tool.SetRotationMode(3);
    Press();
    // The stored position is the hit times the inverse world: 12 - 10 = 2 for the shift, 12 / 2 =
    // 6 for the scaling. The latter also halves the stored scale.
    for (const Case& c : {Case{moved, 2.0f, 1.0f}, Case{scaled, 6.0f, 0.5f}}) {
        SCOPED_TRACE(c.storedX);
        generator.added.clear();
        tool.SetWorldMatrix(c.world);
        SingleItem();
        EXPECT_FLOAT_EQ(Record0().Matrix._41, c.storedX);
        EXPECT_FLOAT_EQ(Record0().ScaleX, c.scale);
        ASSERT_EQ(generator.added.size(), 1u);
        EXPECT_FLOAT_EQ(generator.added[0].matrix._41, c.storedX);
    }
}

TEST_F(Placement, ASingularWorldMatrixPlacesNothing) {
    D3DXMATRIX flat;
    // A y scale of 0 leaves the matrix without an inverse, so no record relative to it can be
    // built.
    D3DXMatrixScaling(&flat, 1.0f, 0.0f, 1.0f);
    tool.SetWorldMatrix(flat);
    Press();
    SingleItem();
    Brush(10);
    EXPECT_EQ(tool.GetPlacedRecordCount(), 0);
    EXPECT_TRUE(generator.added.empty());
}

TEST_F(Placement, BrushOfOneMakesNoAttemptButDrawsTheOutline) {
    Brush(1);
    EXPECT_EQ(tool.GetPlacedRecordCount(), 0);
    EXPECT_EQ(ground.calls, kCastsBeforeAttempts);
    EXPECT_EQ(DrawCalls(), 100);
}

TEST_F(Placement, ACountBelowTheBufferStillBoundsTheAttempts) {
    tool.SetBrushItemCount(500);
    tool.SetBrushType(1);
    // Lowers the count after 500 was set, to show that the latest count limits the attempts and
    // not the largest one so far.
    tool.SetBrushItemCount(50);
    tool.CallPaint();
    EXPECT_EQ(ground.calls, kCastsBeforeAttempts + 49);
    EXPECT_EQ(tool.GetPlacedRecordCount(), 49);
}

TEST_F(Placement, BrushResetsItsRecordCountOnAFailedPickButNotWithoutATarget) {
    Brush(10);
    ASSERT_EQ(tool.GetPlacedRecordCount(), 9);
    // Without a target the paint leaves the old count of 9 standing.
    generator.DetachChild(kTargetLink, &ground);
    tool.CallPaint();
    EXPECT_EQ(tool.GetPlacedRecordCount(), 9);
    generator.AttachChild(kTargetLink, &ground);
    // Restarts the numbering, so that index 0 in missCalls means the first pick cast of the next
    // paint.
    ground.calls = 0;
    ground.missCalls = {0};
    tool.CallPaint();
    EXPECT_EQ(tool.GetPlacedRecordCount(), 0);
}

}  // namespace
