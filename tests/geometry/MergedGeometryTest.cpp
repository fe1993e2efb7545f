// The generator read as one merged mesh: counts, index shifts, placed positions, untouched normals
// and texture coordinates, and zeros whenever the item data are not valid.

#include <gtest/gtest.h>

#include <cstdint>
#include <numbers>

#include "Obn_DX8_ObjectDataChannel.h"
#include "d3dx9math.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "support/GeneratorTestAccess.h"

namespace {
constexpr float kTolerance = 1e-5f;

D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

D3DXMATRIX TurnAboutY(float angle) {
    D3DXMATRIX m;
    D3DXMatrixRotationY(&m, angle);
    return m;
}

void ExpectNear(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual) {
    EXPECT_NEAR(expected.x, actual.x, kTolerance);
    EXPECT_NEAR(expected.y, actual.y, kTolerance);
    EXPECT_NEAR(expected.z, actual.z, kTolerance);
}

void ExpectZero(const D3DXVECTOR3& v) { ExpectNear(D3DXVECTOR3(0, 0, 0), v); }

// A quad of 4 vertices and 6 indices with distinct positions, normals and texture coordinates.
void FillQuad(Obn_DX8_ObjectDataChannel& mesh) {
    mesh.SetVertexCount(4);
    const D3DXVECTOR3 positions[4] = {{1, 0, 0}, {2, 0, 1}, {3, 1, 0}, {4, 0, -1}};
    const D3DXVECTOR3 normals[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6f, 0.8f, 0}};
    for (uint32_t v = 0; v < 4; ++v) {
        mesh.SetVertexPosition(v, positions[v]);
        mesh.SetVertexNormal(v, normals[v]);
        mesh.SetVertexTUCoord(0, v, D3DXVECTOR2(0.25f * v, 1.0f - 0.25f * v));
    }
    const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
    mesh.SetIndexCount(6);
    for (uint32_t j = 0; j < 6; ++j) mesh.SetIndex(j, indices[j]);
}

class MergedGeometry : public ::testing::Test {
protected:
    void SetUp() override { FillQuad(source); }

    void AddItem(const D3DXMATRIX& matrix) {
        NatureItemInfo info{};
        info.Matrix = matrix;
        gen.AddNatureItem(&info, false);
    }

    // Links the source mesh and rebuilds the item data, as the first frame would.
    void LinkAndRebuild() {
        ASSERT_TRUE(gen.AttachChild(kSourceLink, &source));
        gen.CreateObjectData();
        ASSERT_TRUE(NatureGeneratorTestAccess::ItemDataValid(gen));
    }

    Obn_DX8_ObjectDataChannel source;
    Obn_DX8_NatureGenerator gen;
};

TEST_F(MergedGeometry, ThreeItemsOfAQuadGiveTwelveVerticesAndEighteenShiftedIndices) {
    AddItem(Translation(0, 0, 0));
    AddItem(Translation(10, 0, 0));
    AddItem(Translation(0, 5, 0));
    LinkAndRebuild();

    EXPECT_EQ(12, gen.GetVertexCount());
    EXPECT_EQ(18, gen.GetIndexCount());
    // Merged index 7 is source index 7 mod 6 = 1, in the copy of item 1: 1 + 4.
    EXPECT_EQ(source.GetIndexes(1) + 4u, gen.GetIndexes(7));
    for (uint32_t j = 0; j < 18; ++j) {
        EXPECT_EQ(source.GetIndexes(j % 6) + 4 * (j / 6), gen.GetIndexes(j)) << "merged index " << j;
    }
    // An index past the merged count is not tested against the items: it still shifts.
    EXPECT_EQ(source.GetIndexes(1) + 4u * 5, gen.GetIndexes(31));
    // Merged vertex 9 is source vertex 1 placed by item 2.
    ExpectNear(source.GetVertexPosition(1) + D3DXVECTOR3(0, 5, 0), gen.GetVertexPosition(9));
}

TEST_F(MergedGeometry, TranslationMovesPositionsAndLeavesNormalsAndTextureCoordinates) {
    AddItem(Translation(10, 0, 0));
    LinkAndRebuild();

    for (uint32_t v = 0; v < 4; ++v) {
        ExpectNear(source.GetVertexPosition(v) + D3DXVECTOR3(10, 0, 0), gen.GetVertexPosition(v));
        ExpectNear(source.GetVertexNormals(v), gen.GetVertexNormals(v));
        const D3DXVECTOR2 uv = gen.GetVertexTUV(0, v);
        EXPECT_EQ(source.GetVertexTUV(0, v).x, uv.x);
        EXPECT_EQ(source.GetVertexTUV(0, v).y, uv.y);
    }
}

TEST_F(MergedGeometry, QuarterTurnAboutYTurnsPositionsButNotNormals) {
    AddItem(TurnAboutY(std::numbers::pi_v<float> / 2));
    LinkAndRebuild();

    for (uint32_t v = 0; v < 4; ++v) {
        const D3DXVECTOR3 p = source.GetVertexPosition(v);
        // A quarter turn about y carries (x, y, z) to (z, y, -x) with row vectors.
        ExpectNear(D3DXVECTOR3(p.z, p.y, -p.x), gen.GetVertexPosition(v));
        ExpectNear(source.GetVertexNormals(v), gen.GetVertexNormals(v));
    }
}

TEST_F(MergedGeometry, PositionsAreDividedByTheTransformedW) {
    D3DXMATRIX halving = Translation(2, 4, 6);
    halving._44 = 2.0f;  // w of every placed point is 2
    AddItem(halving);
    LinkAndRebuild();

    const D3DXVECTOR3 p = source.GetVertexPosition(3);
    ExpectNear(D3DXVECTOR3((p.x + 2) / 2, (p.y + 4) / 2, (p.z + 6) / 2), gen.GetVertexPosition(3));
}

TEST_F(MergedGeometry, OnlyTextureCoordinateSetZeroExists) {
    AddItem(Translation(0, 0, 0));
    LinkAndRebuild();

    EXPECT_TRUE(gen.GetVertexTUUse(0));
    EXPECT_FALSE(gen.GetVertexTUUse(1));
    EXPECT_TRUE(gen.GetVertexPositionUse());
    EXPECT_TRUE(gen.GetVertexNormalUse());
    const D3DXVECTOR2 set1 = gen.GetVertexTUV(1, 1);
    EXPECT_EQ(0.0f, set1.x);
    EXPECT_EQ(0.0f, set1.y);
    EXPECT_NE(0.0f, gen.GetVertexTUV(0, 1).x);
}

TEST_F(MergedGeometry, VerticesPastTheLastItemAreZero) {
    AddItem(Translation(1, 1, 1));
    AddItem(Translation(2, 2, 2));
    LinkAndRebuild();

    for (uint32_t i : {8u, 9u, 11u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(i);
        ExpectZero(gen.GetVertexPosition(i));
        ExpectZero(gen.GetVertexNormals(i));
        EXPECT_EQ(0.0f, gen.GetVertexTUV(0, i).x);
        EXPECT_EQ(0.0f, gen.GetVertexTUV(0, i).y);
    }
}

// Every getter answers zero: counts, indices and all three vertex attributes.
void ExpectEverythingZero(Obn_DX8_NatureGenerator& gen) {
    EXPECT_EQ(0, gen.GetVertexCount());
    EXPECT_EQ(0, gen.GetIndexCount());
    for (uint32_t k : {0u, 1u, 5u, 7u}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(0u, gen.GetIndexes(k));
        ExpectZero(gen.GetVertexPosition(k));
        ExpectZero(gen.GetVertexNormals(k));
        EXPECT_EQ(0.0f, gen.GetVertexTUV(0, k).x);
        EXPECT_EQ(0.0f, gen.GetVertexTUV(0, k).y);
    }
    // The flags do not depend on the item data.
    EXPECT_TRUE(gen.GetVertexPositionUse());
    EXPECT_TRUE(gen.GetVertexTUUse(0));
}

TEST_F(MergedGeometry, EverythingIsZeroBeforeTheFirstRebuild) {
    AddItem(Translation(10, 0, 0));
    ASSERT_TRUE(gen.AttachChild(kSourceLink, &source));
    ExpectEverythingZero(gen);
}

TEST_F(MergedGeometry, EverythingIsZeroOnceTheItemDataAreInvalidated) {
    AddItem(Translation(10, 0, 0));
    LinkAndRebuild();
    ASSERT_EQ(4, gen.GetVertexCount());

    AddItem(Translation(20, 0, 0));  // an addition without insertion invalidates the item data
    ExpectEverythingZero(gen);
}

TEST_F(MergedGeometry, EverythingIsZeroWithoutASourceMesh) {
    AddItem(Translation(10, 0, 0));
    NatureGeneratorTestAccess::SetItemDataValid(gen, true);
    ExpectEverythingZero(gen);
}

TEST_F(MergedGeometry, SourceWithoutIndicesGivesZeroIndices) {
    source.SetIndexCount(0);
    AddItem(Translation(10, 0, 0));
    LinkAndRebuild();
    EXPECT_EQ(0, gen.GetIndexCount());
    EXPECT_EQ(0u, gen.GetIndexes(3));
    EXPECT_EQ(4, gen.GetVertexCount());
}

// A source that claims more vertices and indices than it stores, to reach counts whose merged
// products do not fit in 32 bits.
class HugeSourceMesh : public Obn_DX8_ObjectDataChannel {
public:
    int GetVertexCount() override { return 1 << 30; }
    int GetIndexCount() override { return 3 << 28; }
};

TEST_F(MergedGeometry, CountsThatWouldOverflowPresentOnlyTheItemsThatFit) {
    HugeSourceMesh huge;
    for (int k = 0; k < 3; ++k) AddItem(Translation(static_cast<float>(k), 0, 0));
    ASSERT_TRUE(gen.AttachChild(kSourceLink, &huge));
    gen.CreateObjectData();

    // 3 x 2^30 vertices do not fit a signed 32-bit count: one whole item does (two would not,
    // 2^31 is one past the largest count), and both counts cover the same item.
    EXPECT_EQ(1 << 30, gen.GetVertexCount());
    EXPECT_EQ(3 << 28, gen.GetIndexCount());
}
}  // namespace
