// The four vertex shader programs, read back from the built module file through the resource
// reader and run through the reference interpreter on a table of vertices and constants.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

#include "ModuleFile.h"
#include "ModuleResources.h"
#include "ShaderInterpreter.h"
#include "ShaderProgram.h"

namespace {
using vel::shader::Program;
using vel::shader::ShaderInputs;
using vel::shader::ShaderOutputs;
using vel::shader::Vec4;

// One row describes a program and steers the expectations of each parameterised test.
// `texCoordInput` is the index of the vertex input that must arrive in texture coordinate 0: the
// lit programs take it from v2 because v1 is their normal, the unlit ones from v1.
struct ProgramKind {
    const char* name;
    bool lit;
    bool fog;
    int texCoordInput;
};

// Each combination of `lit` and `fog` appears once, which the twin search in the fog comparison
// relies on. The first three letters of the names must stay distinct because they become the test
// name suffixes.
const ProgramKind kPrograms[] = {
    {"OPL.TXT", true, false, 2},
    {"NOP.TXT", false, false, 1},
    {"OLF.TXT", true, true, 2},
    {"NOF.TXT", false, true, 1},
};

class ShaderResources : public ::testing::TestWithParam<ProgramKind> {
protected:
    // Runs once before the suite's tests, so they share one parsed module through the static
    // member instead of reading the file for each program.
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(vel::resources::ReadModuleResources(BuiltModulePath(), &module, &error)) << error;
    }

    // A function that returns a value cannot use ASSERT macros, so failures are recorded with
    // EXPECT and an empty program is returned. The `if (r)` guard is needed because EXPECT_NE does
    // not stop on a null resource.
    Program Load() {
        const vel::resources::Resource* r = module.Find("EFFECT", GetParam().name, 1033);
        EXPECT_NE(nullptr, r) << GetParam().name;
        Program program;
        std::string error;
        if (r) {
            EXPECT_TRUE(vel::shader::DecodeProgramBytes(r->data, &program, &error)) << error;
        }
        return program;
    }

    static ShaderOutputs Run(const Program& program, const ShaderInputs& in) {
        ShaderOutputs out;
        std::string error;
        EXPECT_TRUE(vel::shader::RunVertexShader(program, in, &out, &error)) << error;
        return out;
    }

    static vel::resources::ModuleResources module;
};
vel::resources::ModuleResources ShaderResources::module;

// Sums in single precision from x to w. Float addition depends on order, and where large terms
// cancel, another order could differ by more than the 4 units in the last place that
// EXPECT_FLOAT_EQ allows.
float Dot4(const Vec4& a, const Vec4& b) {
    float sum = a[0] * b[0];
    sum += a[1] * b[1];
    sum += a[2] * b[2];
    sum += a[3] * b[3];
    return sum;
}

// Widening before multiplying keeps each product exact, since two 24-bit significands fit in a
// double's 53 bits. The w components are ignored.
double Dot3(const Vec4& a, const Vec4& b) {
    return double{a[0]} * double{b[0]} + double{a[1]} * double{b[1]} + double{a[2]} * double{b[2]};
}

// Vertices and constants from a fixed seed: positions with w away from 1, unit-free normals, a
// light, colours and a normal transform.
std::vector<ShaderInputs> InputTable() {
    // Reseeded on each call, so every test walks the same table. The braced lists below draw from
    // left to right, so inserting or reordering a draw changes all later values.
    std::mt19937 random(20261222);
    std::uniform_real_distribution<float> any(-3.0f, 3.0f);
    std::uniform_real_distribution<float> positive(0.1f, 1.0f);
    std::vector<ShaderInputs> table;
    for (int k = 0; k < 24; ++k) {
        ShaderInputs in;
        in.v[0] = {any(random), any(random), any(random), 0.5f + positive(random)};
        in.v[1] = {any(random), any(random), any(random), any(random)};
        in.v[2] = {any(random), any(random), any(random), any(random)};
        // Transform rows, light and normal rows may be negative, so the light term takes both
        // signs. The colours c5 and c6 below stay positive.
        for (int c : {0, 1, 2, 3, 8, 11, 12, 13}) in.c[c] = {any(random), any(random), any(random), any(random)};
        in.c[5] = {positive(random), positive(random), positive(random), positive(random)};
        in.c[6] = {positive(random), positive(random), positive(random), positive(random)};
        // Only x is used as the floor of the light term and as the unlit alpha. It is zero in
        // every third row and 0.02 to 0.2 otherwise; the random y, z and w expose a program that
        // reads the wrong component.
        in.c[9] = {k % 3 == 0 ? 0.0f : 0.2f * positive(random), any(random), any(random), any(random)};
        table.push_back(in);
    }
    return table;
}

TEST(ShaderResourceSet, ModuleCarriesTheFourProgramsAsEffectResourcesInUsEnglish) {
    vel::resources::ModuleResources module;
    std::string error;
    ASSERT_TRUE(vel::resources::ReadModuleResources(BuiltModulePath(), &module, &error)) << error;
    // Counts all resources in the module, so adding one of any type means changing this number.
    ASSERT_EQ(4u, module.resources.size());
    for (const ProgramKind& kind : kPrograms) {
        // Looked up without a language, so that the check below tests the language instead of
        // repeating the search condition.
        const vel::resources::Resource* r = module.Find("EFFECT", kind.name);
        ASSERT_NE(nullptr, r) << kind.name;
        EXPECT_EQ(1033u, r->language);
    }
}

TEST_P(ShaderResources, TokenStreamIsVersionOneOneEndedAndDeclaresNothing) {
    const vel::resources::Resource* r = module.Find("EFFECT", GetParam().name, 1033);
    ASSERT_NE(nullptr, r);
    std::vector<uint32_t> tokens;
    ASSERT_TRUE(vel::shader::BytesToTokens(r->data, &tokens));
    // With at least two tokens, the version token in front and the end token at the back are
    // different entries.
    ASSERT_GE(tokens.size(), 2u);
    EXPECT_EQ(0xFFFE0101u, tokens.front());
    EXPECT_EQ(0x0000FFFFu, tokens.back());
    const Program program = Load();
    EXPECT_EQ(GetParam().name, program.fileName);  // the assembler's FILE comment
    for (const auto& in : program.instructions) {
        // The low 16 bits of an instruction token hold the opcode, and 31 is dcl. `tokenOffset`
        // indexes `tokens` because both were decoded from the same resource bytes.
        EXPECT_NE(31u, tokens[in.tokenOffset] & 0xFFFFu) << "dcl at token " << in.tokenOffset;
        EXPECT_NE(0u, in.line) << "instruction without its source line";
    }
}

TEST_P(ShaderResources, ClipPositionIsTheFourDotProductsWithC0ToC3) {
    const Program program = Load();
    for (const ShaderInputs& in : InputTable()) {
        const ShaderOutputs out = Run(program, in);
        EXPECT_EQ(0xFu, out.positionMask);
        // Each constant register yields one output component, so c0 to c3 hold the transform by
        // rows in the order x, y, z, w.
        for (int row = 0; row < 4; ++row) EXPECT_FLOAT_EQ(Dot4(in.v[0], in.c[row]), out.position[row]) << "row " << row;
    }
}

TEST_P(ShaderResources, TextureCoordinateIsCopiedWholeFromItsInput) {
    const Program program = Load();
    for (const ShaderInputs& in : InputTable()) {
        const ShaderOutputs out = Run(program, in);
        EXPECT_EQ(0xFu, out.texCoordMask[0]);
        // Exact comparison, since a plain copy involves no rounding.
        EXPECT_EQ(in.v[GetParam().texCoordInput], out.texCoord[0]);
        for (int t = 1; t < 8; ++t) EXPECT_EQ(0u, out.texCoordMask[t]);
    }
}

TEST_P(ShaderResources, FogValueIsClipZBeforeTheDivisionByW) {
    const Program program = Load();
    for (const ShaderInputs& in : InputTable()) {
        const ShaderOutputs out = Run(program, in);
        EXPECT_EQ(GetParam().fog, out.fogWritten);
        // For programs without fog, the value itself means nothing; only the absence of a write is
        // checked.
        if (!GetParam().fog) continue;
        EXPECT_EQ(out.position[2], out.fog);
        EXPECT_FLOAT_EQ(Dot4(in.v[0], in.c[2]), out.fog);
        ASSERT_NE(1.0f, out.position[3]);  // a w away from 1 tells the division apart
    }
}

// The lit colour worked out in double precision from the formula.
std::array<double, 3> ExpectedLitColour(const ShaderInputs& in) {
    // The normal is turned first and normalised afterwards, so scale in c11 to c13 cancels out.
    // The turned normal must not be zero, or the division below has no meaningful result.
    double n[3] = {Dot3(in.v[1], in.c[11]), Dot3(in.v[1], in.c[12]), Dot3(in.v[1], in.c[13])};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& component : n) component /= length;
    // c8 is used at its given length, so k can go beyond -1 to 1.
    const double k = double{in.c[8][0]} * n[0] + double{in.c[8][1]} * n[1] + double{in.c[8][2]} * n[2];
    std::array<double, 3> colour{};
    // The floor applies per channel after the multiplication by c6, and c5 is added last without
    // an upper clamp. With k = -2, c6 = 0.5, c9.x = 0.1 and c5 = 0.3, the result is max(-1, 0.1) +
    // 0.3 = 0.4.
    for (int c = 0; c < 3; ++c) colour[c] = std::max(k * double{in.c[6][c]}, double{in.c[9][0]}) + double{in.c[5][c]};
    return colour;
}

TEST_P(ShaderResources, ColourFollowsTheLightingOfItsKind) {
    const Program program = Load();
    for (const ShaderInputs& in : InputTable()) {
        const ShaderOutputs out = Run(program, in);
        if (!GetParam().lit) {
            EXPECT_EQ(0xFu, out.diffuseMask[0]);
            // The extra parentheses keep the preprocessor from splitting the braced list at its
            // commas.
            EXPECT_EQ((Vec4{in.c[5][0], in.c[5][1], in.c[5][2], in.c[9][0]}), out.diffuse[0]);
            continue;
        }
        EXPECT_EQ(0x7u, out.diffuseMask[0]) << "the lit programs leave the alpha alone";
        const auto expected = ExpectedLitColour(in);
        // An absolute tolerance, because the program normalises in single precision while the
        // expected value is worked out in double.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(expected[c], out.diffuse[0][c], 1e-4) << "component " << c;
    }
}

TEST_P(ShaderResources, NormalFacingAwayFromTheLightGivesTheBaseColourAlone) {
    // The unlit programs take no normal: their colour is c5 whatever v1 holds.
    const Program program = Load();
    ShaderInputs in;
    in.v[0] = {1, 2, 3, 1};
    in.v[1] = {0, 0, -2, 0};  // turned by the identity normal transform, it faces away from +z
    in.c[11] = {1, 0, 0, 0};
    in.c[12] = {0, 1, 0, 0};
    in.c[13] = {0, 0, 1, 0};
    in.c[8] = {0, 0, 1, 0};
    in.c[6] = {0.9f, 0.7f, 0.5f, 1};
    in.c[5] = {0.125f, 0.25f, 0.375f, 0.5f};
    // A zero floor adds nothing: k is -1, so red is max(-0.9, 0) + 0.125 = 0.125. The sevens would
    // show up in the colour if another component were used.
    in.c[9] = {0, 7, 7, 7};
    const ShaderOutputs out = Run(program, in);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(in.c[5][c], out.diffuse[0][c]) << "component " << c;

    if (!GetParam().lit) return;
    // Facing the light, the diffuse part adds on: k = 1 after normalisation.
    in.v[1] = {0, 0, 4, 0};
    // The length of 4 must be normalised away. Red then comes to 0.125 + 0.9 = 1.025, so this also
    // checks that nothing clamps the colour at 1.
    const ShaderOutputs lit = Run(program, in);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(in.c[5][c] + in.c[6][c], lit.diffuse[0][c]) << "component " << c;
}

TEST_P(ShaderResources, FogAndPlainProgramsOfAKindAgreeOnEverythingButFog) {
    const char* twin = nullptr;
    for (const ProgramKind& kind : kPrograms) {
        // Same lighting, opposite fog: OPL pairs with OLF and NOP with NOF, so each pair is
        // compared from both sides.
        if (kind.lit == GetParam().lit && kind.fog != GetParam().fog) twin = kind.name;
    }
    ASSERT_NE(nullptr, twin);
    const vel::resources::Resource* r = module.Find("EFFECT", twin, 1033);
    ASSERT_NE(nullptr, r);
    Program other;
    ASSERT_TRUE(vel::shader::DecodeProgramBytes(r->data, &other, nullptr));
    const Program program = Load();
    for (const ShaderInputs& in : InputTable()) {
        const ShaderOutputs a = Run(program, in);
        const ShaderOutputs b = Run(other, in);
        // Compared exactly: both programs are expected to compute these outputs in the same way,
        // down to the rounding.
        EXPECT_EQ(a.position, b.position);
        EXPECT_EQ(a.diffuse[0], b.diffuse[0]);
        EXPECT_EQ(a.texCoord[0], b.texCoord[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(EachProgram, ShaderResources, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramKind>& test) {
                             // Test names may not contain a dot, so the extension is cut off.
                             return std::string(test.param.name).substr(0, 3);
                         });
}  // namespace
