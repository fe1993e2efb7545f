// D3DX math with D3DX semantics: row vectors, A x B applies A first, translation in row four.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "d3dx9math.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// EXPECT_NEAR lets the loop go on, so a wrong matrix reports each element that is off. A tolerance
// of 0 asks for exact equality, which suits small whole numbers because floats hold them exactly.
void ExpectMatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, float tolerance) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << "at " << r << "," << c;
}

void ExpectVectorNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

TEST(D3DXMatrixMultiply, MatchesAHandComputedProduct) {
    // The first element of the product is 1*2 + 2*0 + 3*1 + 4*0 = 5.
    const D3DXMATRIX a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const D3DXMATRIX b(2, 0, 1, 0, 0, 1, 0, 3, 1, 0, 0, 1, 0, 2, 1, 0);
    // Row i of a times column j of b, worked out by hand.
    const D3DXMATRIX expected(5, 10, 5, 9, 17, 22, 13, 25, 29, 34, 21, 41, 41, 46, 29, 57);
    D3DXMATRIX product;
    EXPECT_EQ(D3DXMatrixMultiply(&product, &a, &b), &product);
    ExpectMatrixNear(product, expected, 0.0f);
}

TEST(D3DXMatrixMultiply, AppliesTheFirstOperandFirst) {
    D3DXMATRIX translate, scale, product;
    D3DXMatrixTranslation(&translate, 1, 2, 3);
    D3DXMatrixScaling(&scale, 2, 2, 2);
    D3DXMatrixMultiply(&product, &translate, &scale);  // move, then scale the moved point
    const D3DXVECTOR3 origin(0, 0, 0);
    D3DXVECTOR3 moved;
    // The origin moves to (1, 2, 3) and is then doubled to (2, 4, 6). With the operands applied
    // the other way round it would end at (1, 2, 3).
    D3DXVec3TransformCoord(&moved, &origin, &product);
    ExpectVectorNear(moved, D3DXVECTOR3(2, 4, 6), 0.0f);
}

TEST(D3DXMatrixMultiply, OutputMayAliasEitherOperand) {
    const D3DXMATRIX a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const D3DXMATRIX b(2, 0, 1, 0, 0, 1, 0, 3, 1, 0, 0, 1, 0, 2, 1, 0);
    D3DXMATRIX expected, left = a, right = b;
    D3DXMatrixMultiply(&expected, &a, &b);
    // A product written straight into the output would overwrite elements of the operand that
    // later sums still read. The random inverse test below also multiplies in place and depends on
    // this.
    D3DXMatrixMultiply(&left, &left, &b);
    D3DXMatrixMultiply(&right, &a, &right);
    ExpectMatrixNear(left, expected, 0.0f);
    ExpectMatrixNear(right, expected, 0.0f);
}

TEST(D3DXMatrixInverse, InvertsHandComputedCasesAndGivesTheDeterminant) {
    D3DXMATRIX m, inverse, expected;
    float det = 0;

    D3DXMatrixTranslation(&m, 1, 2, 3);
    D3DXMatrixTranslation(&expected, -1, -2, -3);
    ASSERT_EQ(D3DXMatrixInverse(&inverse, &det, &m), &inverse);
    ExpectMatrixNear(inverse, expected, 1e-6f);
    EXPECT_FLOAT_EQ(det, 1.0f);

    D3DXMatrixScaling(&m, 2, 4, 8);
    D3DXMatrixScaling(&expected, 0.5f, 0.25f, 0.125f);
    ASSERT_NE(D3DXMatrixInverse(&inverse, &det, &m), nullptr);
    ExpectMatrixNear(inverse, expected, 1e-7f);
    // The determinant of a scaling is the product of its factors: 2 * 4 * 8 = 64.
    EXPECT_FLOAT_EQ(det, 64.0f);

    // A turn of 90 degrees about z inverts to its transpose; no determinant asked.
    D3DXMatrixRotationZ(&m, kPi / 2);
    ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, &m), nullptr);
    ExpectMatrixNear(inverse, D3DXMATRIX(0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), 1e-6f);
}

TEST(D3DXMatrixInverse, ReturnsNullForASingularMatrixAndLeavesTheOutputAlone) {
    D3DXMATRIX singular;
    D3DXMatrixScaling(&singular, 1, 0, 1);
    D3DXMATRIX out(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7);
    // The start value 5 shows that the determinant is written as 0 even when the inverse fails,
    // while the sevens show that the output matrix is not touched.
    float det = 5;
    EXPECT_EQ(D3DXMatrixInverse(&out, &det, &singular), nullptr);
    EXPECT_EQ(det, 0.0f);
    ExpectMatrixNear(out, D3DXMATRIX(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7), 0.0f);

    // Two equal rows.
    const D3DXMATRIX repeated(1, 2, 3, 0, 1, 2, 3, 0, 0, 0, 1, 0, 4, 5, 6, 1);
    // The failing path must also accept a null determinant pointer.
    EXPECT_EQ(D3DXMatrixInverse(&out, nullptr, &repeated), nullptr);
}

TEST(D3DXMatrixInverse, InverseTimesMatrixIsTheIdentityOnRandomWellConditionedMatrices) {
    // A fixed seed makes the engine deliver the same numbers in each run, so a failing trial can
    // be repeated.
    std::mt19937 rng(20261222);
    std::uniform_real_distribution<float> angle(-kPi, kPi), scale(0.5f, 2.0f), offset(-10.0f, 10.0f),
        jitter(-0.2f, 0.2f);
    for (int trial = 0; trial < 2000; ++trial) {
        D3DXMATRIX rx, ry, rz, s, t, m;
        D3DXMatrixRotationX(&rx, angle(rng));
        D3DXMatrixRotationY(&ry, angle(rng));
        D3DXMatrixRotationZ(&rz, angle(rng));
        D3DXMatrixScaling(&s, scale(rng), scale(rng), scale(rng));
        D3DXMatrixTranslation(&t, offset(rng), offset(rng), offset(rng));
        // Scale and turns come first and the translation last, so the jitter between them disturbs
        // the upper three rows before the offset is added. Row four is still 0, 0, 0, 1 at that
        // point.
        D3DXMatrixMultiply(&m, &s, &rx);
        D3DXMatrixMultiply(&m, &m, &ry);
        D3DXMatrixMultiply(&m, &m, &rz);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) m(r, c) += c < 3 ? jitter(rng) : jitter(rng) * 0.1f;  // some projection too
        D3DXMatrixMultiply(&m, &m, &t);

        D3DXMATRIX inverse, product;
        ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, &m), nullptr) << "trial " << trial;
        // The inverse is checked from both sides, as a product in one order alone could hide an
        // error in the other.
        D3DXMatrixMultiply(&product, &inverse, &m);
        ExpectMatrixNear(product, Identity(), 1e-4f);
        D3DXMatrixMultiply(&product, &m, &inverse);
        ExpectMatrixNear(product, Identity(), 1e-4f);
        // The element checks do not stop the test, so this ends it at the first bad trial and
        // names it.
        if (HasFailure()) FAIL() << "trial " << trial;
    }
}

TEST(D3DXVec3Normalize, GivesAUnitVectorAndKeepsZeroZero) {
    D3DXVECTOR3 out;
    const D3DXVECTOR3 v(3, 0, -4);
    EXPECT_EQ(D3DXVec3Normalize(&out, &v), &out);
    // The length of (3, 0, -4) is 5, hence 3/5 and -4/5.
    ExpectVectorNear(out, D3DXVECTOR3(0.6f, 0, -0.8f), 1e-7f);

    const D3DXVECTOR3 zero(0, 0, 0);
    // Filled with nines so that an output left unwritten would be noticed. Dividing by the zero
    // length would give NaN instead of the zero vector expected here.
    out = D3DXVECTOR3(9, 9, 9);
    D3DXVec3Normalize(&out, &zero);
    EXPECT_EQ(out, zero);

    D3DXVECTOR3 inPlace(0, 2, 0);
    D3DXVec3Normalize(&inPlace, &inPlace);
    EXPECT_EQ(inPlace, D3DXVECTOR3(0, 1, 0));
}

TEST(D3DXVec3TransformCoord, TransformsAsARowVectorAndDividesByW) {
    const D3DXMATRIX m(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1);
    const D3DXVECTOR3 p(1, 1, 1);
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &p, &m);
    // As a row vector, (1, 1, 1) gives x = 1 + 10, y = 2 + 20 and z = 1 + 30, with w = 1.
    ExpectVectorNear(out, D3DXVECTOR3(11, 22, 31), 0.0f);

    // w = x + 1 = 2 here: the result is halved.
    const D3DXMATRIX projective(1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    const D3DXVECTOR3 q(1, 4, 6);
    D3DXVec3TransformCoord(&out, &q, &projective);
    ExpectVectorNear(out, D3DXVECTOR3(0.5f, 2, 3), 0.0f);
}

TEST(D3DXVec3TransformNormal, IgnoresTheTranslation) {
    D3DXMATRIX m;
    D3DXMatrixRotationY(&m, kPi / 2);  // left-handed: x turns to -z
    // These offsets would show up in the result if the vector were treated as a point with w = 1.
    m._41 = 100;
    m._42 = 200;
    const D3DXVECTOR3 x(1, 0, 0);
    D3DXVECTOR3 out;
    D3DXVec3TransformNormal(&out, &x, &m);
    ExpectVectorNear(out, D3DXVECTOR3(0, 0, -1), 1e-6f);
}

// A quarter turn about x takes y to z, about y takes z to x, and about z takes x to y. The small
// tolerance is needed because the cosine of a rounded pi / 2 is not exactly 0.
TEST(D3DXRotations, TurnAxesTheLeftHandedWay) {
    struct Case {
        D3DXMATRIX* (*rotate)(D3DXMATRIX*, float);
        D3DXVECTOR3 in, out;
    };
    const Case cases[] = {
        {D3DXMatrixRotationX, {0, 1, 0}, {0, 0, 1}},
        {D3DXMatrixRotationY, {0, 0, 1}, {1, 0, 0}},
        {D3DXMatrixRotationZ, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        D3DXMATRIX m;
        c.rotate(&m, kPi / 2);
        D3DXVECTOR3 out;
        D3DXVec3TransformNormal(&out, &c.in, &m);
        ExpectVectorNear(out, c.out, 1e-6f);
    }
}

TEST(D3DXPlaneIntersectLine, FindsThePointOnTheWholeLineAndNullWhenParallel) {
    const D3DXPLANE y2{0, 1, 0, -2};  // the plane y = 2
    const D3DXVECTOR3 a(1, 0, 1), b(1, 1, 1);
    D3DXVECTOR3 out;
    // The line, not only the segment from a to b, meets the plane.
    ASSERT_EQ(D3DXPlaneIntersectLine(&out, &y2, &a, &b), &out);
    // From a, y grows by 1 for each step towards b, so y = 2 is reached at two steps, beyond b.
    ExpectVectorNear(out, D3DXVECTOR3(1, 2, 1), 1e-6f);

    const D3DXPLANE slanted{1, 1, 0, -2};  // x + y = 2
    const D3DXVECTOR3 c(0, 0, 5), d(2, 2, 5);
    ASSERT_NE(D3DXPlaneIntersectLine(&out, &slanted, &c, &d), nullptr);
    // At c the sum x + y is 0 and at d it is 4, so the plane is met halfway, at (1, 1, 5).
    ExpectVectorNear(out, D3DXVECTOR3(1, 1, 5), 1e-6f);

    const D3DXVECTOR3 e(0, 0, 0), f(5, 0, 3);  // runs within y = 0
    // The line's direction (5, 0, 3) has no part along the plane's normal, so no point exists and
    // the nines must survive.
    out = D3DXVECTOR3(9, 9, 9);
    EXPECT_EQ(D3DXPlaneIntersectLine(&out, &y2, &e, &f), nullptr);
    EXPECT_EQ(out, D3DXVECTOR3(9, 9, 9));
}

TEST(D3DXMatrixLookAtLH, PutsTheEyeAtTheOriginLookingAlongZ) {
    const D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &at, &view);
    // The target is five units in front of the eye, so in view space it lies at z = 5.
    ExpectVectorNear(out, D3DXVECTOR3(0, 0, 5), 1e-6f);
    // A point level with the eye and one unit to its right must land on positive x, which rules
    // out a mirrored axis.
    const D3DXVECTOR3 right(1, 0, -5);
    D3DXVec3TransformCoord(&out, &right, &view);
    ExpectVectorNear(out, D3DXVECTOR3(1, 0, 0), 1e-6f);
}

}  // namespace
