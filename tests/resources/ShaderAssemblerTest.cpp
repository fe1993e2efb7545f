// The vs_1_1 assembler, decoder, listing and interpreter on small programs of their own.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ShaderAssembler.h"
#include "ShaderDisassembler.h"
#include "ShaderInterpreter.h"
#include "ShaderProgram.h"
#include "ShaderTokens.h"

namespace {
using namespace vel::shader;

// Assembles source that is expected to be valid. The check is an EXPECT because ASSERT needs a
// function returning void, so after a failure the caller still goes on with whatever tokens there
// are. T.TXT is the file name that later shows up in decoded programs.
std::vector<uint32_t> Assemble(const std::string& source) {
    std::vector<uint32_t> tokens;
    std::string error;
    EXPECT_TRUE(AssembleVertexShader(source, "T.TXT", &tokens, &error)) << error;
    return tokens;
}

// The instruction tokens alone: comments, version and end token dropped.
std::vector<uint32_t> InstructionTokens(const std::vector<uint32_t>& tokens) {
    // The decoded instructions hold offsets into the token stream they came from, so the copying
    // below must index that same stream.
    Program program;
    EXPECT_TRUE(DecodeProgram(tokens, &program, nullptr));
    std::vector<uint32_t> out;
    for (const Instruction& in : program.instructions) {
        // The length counts the opcode token along with its operands: 3 for mov, 4 for dp4.
        for (size_t t = 0; t < InstructionLength(tokens[in.tokenOffset]); ++t)
            out.push_back(tokens[in.tokenOffset + t]);
    }
    return out;
}

TEST(ShaderAssembler, EncodesInstructionsAsThePublishedTokens) {
    const auto tokens = Assemble("vs_1_1\ndp4 oPos.x, v0, c0\nmul r1.xyz, -r0.w, c6\nmov oT0, v2\nmov oD0.w, c9.x\n");
    // In a destination the four bits from bit 16 are the write mask: 7 is xyz and 8 is w. In a
    // source the byte at bit 16 is the swizzle, E4 for xyzw and FF for wwww, and bit 24 negates,
    // which turns 80 into 81 for -r0.w. The low bits hold the register number.
    const std::vector<uint32_t> expected = {
        0x00000009, 0xC0010000, 0x90E40000, 0xA0E40000,  // dp4 oPos.x, v0, c0
        0x00000005, 0x80070001, 0x81FF0000, 0xA0E40006,  // mul r1.xyz, -r0.wwww, c6
        0x00000001, 0xE00F0000, 0x90E40002,              // mov oT0, v2
        0x00000001, 0xD0080000, 0xA0000009,              // mov oD0.w, c9.xxxx
    };
    EXPECT_EQ(expected, InstructionTokens(tokens));
    EXPECT_EQ(kVersionVs11, tokens.front());
    EXPECT_EQ(kEndToken, tokens.back());
}

TEST(ShaderAssembler, ShortSwizzleRepeatsItsLastComponent) {
    const auto tokens = InstructionTokens(Assemble("vs_1_1\nmov r0, v1.xy\nmov r1, v1.zx\nmov r2, v1.rgba\n"));
    // Three mov instructions of three tokens each, which puts their source operands at 2, 5 and 8.
    ASSERT_EQ(9u, tokens.size());
    // The swizzle takes two bits per component, lowest first, with x = 0 to w = 3. So x y y y is 0
    // + 4 + 16 + 64 = 0x54, and an unchanged xyzw is 0 + 4 + 32 + 192 = 0xE4.
    EXPECT_EQ(0x54u, (tokens[2] >> 16) & 0xFF);  // x y y y
    EXPECT_EQ(0x02u, (tokens[5] >> 16) & 0xFF);  // z x x x
    EXPECT_EQ(0xE4u, (tokens[8] >> 16) & 0xFF);
}

TEST(ShaderAssembler, CommentsCarryTheFileNameAndTheSourceLines) {
    Program program;
    ASSERT_TRUE(
        DecodeProgram(Assemble("; heading\nvs_1_1\n\nmov oPos, v0 // tail\n  add r0, v0, c1\n"), &program, nullptr));
    EXPECT_EQ("T.TXT", program.fileName);
    ASSERT_EQ(2u, program.instructions.size());
    EXPECT_EQ(4u, program.instructions[0].line);
    EXPECT_EQ(5u, program.instructions[1].line);
}

TEST(ShaderAssembler, MistakesAreReportedAtTheirLine) {
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        {"mov r0, v0\n", "T.TXT:1: the program must begin with vs_1_1"},
        {"", "no vs_1_1"},
        {"vs_1_1\nlit r0, v0\n", "T.TXT:2: unknown or unsupported instruction 'lit'"},
        {"vs_1_1\nmov r0\n", "T.TXT:2: mov takes 2 operands, not 1"},
        {"vs_1_1\nadd r0, c1, c2\n", "T.TXT:2: reads two constant registers"},
        {"vs_1_1\nadd r0, v1, v2\n", "reads two input registers"},
        {"vs_1_1\n\nmov r12, v0\n", "T.TXT:3: temporary register r12 does not exist"},
        {"vs_1_1\nmov r0, c96\n", "register c96 does not exist"},
        {"vs_1_1\nmov r0.yx, v0\n", "order xyzw"},
        {"vs_1_1\nmov r0, v0.xyzwx\n", "one to four components"},
        {"vs_1_1\nrsq r0.x, v0\n", "rsq needs a single source component"},
        {"vs_1_1\nmov oFog.y, v0\n", "oFog takes the x component only"},
        {"vs_1_1\nmov v0, r0\n", "cannot be written"},
        {"vs_1_1\nmov r0, oPos\n", "cannot be read"},
        {"vs_1_1\nmov r0, q3\n", "'q3' is not a register"},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> tokens;
        std::string error;
        EXPECT_FALSE(AssembleVertexShader(c.source, "T.TXT", &tokens, &error)) << c.source;
        EXPECT_NE(std::string::npos, error.find(c.message)) << c.source << " gave: " << error;
    }
}

TEST(ShaderAssembler, ListingAssemblesBackToTheSameInstructions) {
    const std::string source =
        "vs_1_1\ndp4 oPos.x, v0, c0\ndp3 r0.w, r0.xyz, -c3.zyx\nrsq r0.w, r0.w\nmax r1.xyz, r1, c9.x\n"
        "mov oFog, r2.z\nmov oD1.xw, v3.wzyx\n";
    // r0 is read before it is written here; the listing does not run the program.
    const auto tokens = Assemble(source);
    Program program;
    ASSERT_TRUE(DecodeProgram(tokens, &program, nullptr));
    const std::string listing = DisassembleVertexShader(program);
    // Only instruction tokens are compared, because the listing has its own line layout and the
    // comment tokens that record source lines may therefore differ.
    EXPECT_EQ(InstructionTokens(tokens), InstructionTokens(Assemble(listing))) << listing;
}

TEST(ShaderAssembler, ListingOfAFileNameWithControlBytesStillAssemblesBack) {
    // A program's file name comes from its own comment tokens: a line break there once split the
    // listing and left an instruction line that does not assemble.
    Program program;
    ASSERT_TRUE(DecodeProgram(Assemble("vs_1_1\nmov oPos, v0\n"), &program, nullptr));
    // Holds a line feed, a delete character and a byte outside ASCII. The N ends the \x7f escape,
    // as it is not a hex digit.
    program.fileName = "A\n\x7fN\xd1";
    const std::string listing = DisassembleVertexShader(program);
    EXPECT_EQ(std::string::npos, listing.find("A\n")) << listing;
    EXPECT_EQ(InstructionTokens(Assemble("vs_1_1\nmov oPos, v0\n")), InstructionTokens(Assemble(listing))) << listing;
}

TEST(ShaderDecoder, RefusesStreamsItCannotVouchFor) {
    const auto good = Assemble("vs_1_1\nmov oPos, v0\n");
    // Most cases bend one token of a valid mov r0, v0: opcode 1, destination 0x800F0000 and source
    // 0x90E40000. Setting bit 30 of the opcode, clearing bit 31 of the destination or emptying its
    // mask must each give its own message.
    const struct {
        std::vector<uint32_t> tokens;
        const char* message;
    } cases[] = {
        {{}, "no version token"},
        {{0xFFFE0200u, kEndToken}, "not a vs_1_1 program"},
        {{0xFFFF0101u, kEndToken}, "not a vs_1_1 program"},
        {{kVersionVs11}, "without an end token"},
        {{kVersionVs11, kEndToken, 0}, "1 tokens follow the end token"},
        {{kVersionVs11, CommentToken(5), 0, kEndToken}, "runs past the end"},
        {{kVersionVs11, 1, 0x800F0000u}, "cut short"},
        {{kVersionVs11, 31, 0x800F0000u, kEndToken}, "unsupported instruction opcode 31"},  // dcl
        {{kVersionVs11, 0x40000001u, 0x800F0000u, 0x90E40000u, kEndToken}, "reserves"},
        {{kVersionVs11, 0x800F0000u, kEndToken}, "where an instruction was expected"},
        {{kVersionVs11, 1, 0x000F0000u, 0x90E40000u, kEndToken}, "lacks bit 31"},
        {{kVersionVs11, 1, 0x80000000u, 0x90E40000u, kEndToken}, "writes no component"},
        {{kVersionVs11, 1, 0x801F0000u, 0x90E40000u, kEndToken}, "sets bits that vs_1_1 reserves"},  // _sat
        {{kVersionVs11, 1, 0x800F0000u, 0x90E42000u, kEndToken}, "relative addressing"},
        {{kVersionVs11, 1, 0x800F0000u, 0x92E40000u, kEndToken}, "source modifier 2"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string error;
        // With a null program the stream is only checked and nothing is stored.
        EXPECT_FALSE(DecodeProgram(cases[i].tokens, nullptr, &error)) << "case " << i;
        EXPECT_NE(std::string::npos, error.find(cases[i].message)) << "case " << i << " gave: " << error;
    }
    // Every truncation of a good program is refused, as is a byte count that is not whole tokens.
    for (size_t n = 0; n < good.size(); ++n) {
        // The end token is the last one, so every shorter prefix lacks it, including the one that
        // holds the whole mov.
        EXPECT_FALSE(DecodeProgram(std::span(good).first(n), nullptr, nullptr)) << n;
    }
    const auto bytes = TokensToBytes(good);
    // A token is four bytes, so dropping one byte leaves a count that is no multiple of four.
    EXPECT_FALSE(DecodeProgramBytes(std::span(bytes).first(bytes.size() - 1), nullptr, nullptr));
}

// Assembles, decodes and runs a source in one step. With error given, it receives the refusal or
// is reset to "" after a successful run, so one string can serve several calls. Without it, a
// refused run shows only in the outputs.
ShaderOutputs RunSource(const std::string& source, const ShaderInputs& in, std::string* error = nullptr) {
    Program program;
    EXPECT_TRUE(DecodeProgram(Assemble(source), &program, nullptr));
    ShaderOutputs out;
    std::string why;
    const bool ran = RunVertexShader(program, in, &out, &why);
    if (error) *error = ran ? "" : why;
    return out;
}

TEST(ShaderInterpreter, RefusesToReadATemporaryComponentNeverWritten) {
    ShaderInputs in;
    std::string error;
    // The first mov leaves r0.w unwritten and the second reads all four components, so the run
    // must stop at w.
    RunSource("vs_1_1\nmov r0.xyz, v0\nmov oPos, r0\n", in, &error);
    EXPECT_NE(std::string::npos, error.find("reads r0.w before it is written")) << error;
    // Reading only written components is fine, whatever the swizzle.
    RunSource("vs_1_1\nmov r0.xz, v0\nmov oPos, r0.xzxz\ndp3 r1.x, r0.xzx, c0\nmov oT0.y, r1.x\n", in, &error);
    EXPECT_EQ("", error);
}

TEST(ShaderInterpreter, ArithmeticFollowsTheInstructionDefinitions) {
    ShaderInputs in;
    // The inputs are chosen so that the results are exact in binary floating point, which permits
    // comparing with == below. For dp4 that is 1 * 0.5 - 2 * 0.25 + 3 * 2 + 4 * 1 = 10.
    in.v[0] = {1, -2, 3, -4};
    in.c[0] = {0.5f, 0.25f, 2, -1};
    in.c[1] = {4, 0, -0.25f, 1};
    const ShaderOutputs out = RunSource(
        "vs_1_1\n"
        "dp4 oPos.x, v0, c0\n"       // 0.5 - 0.5 + 6 + 4
        "dp3 oPos.y, v0, c0\n"       // 6
        "mul oPos.z, v0.y, c0.y\n"   // -0.5
        "add oPos.w, -v0.w, c0.w\n"  // 3
        "max oT0, v0, c0\n"
        "rsq oT1, c1.x\n"  // 1/2
        "rsq oT2, c1.z\n"  // |-0.25| -> 2
        "rsq oT3, c1.y\n"  // 0 -> +inf
        "rsq oT4, c1.w\n"  // exactly 1
        "mov oD0.yw, -c1\n",
        in);
    EXPECT_EQ((Vec4{10, 6, -0.5f, 3}), out.position);
    EXPECT_EQ((Vec4{1, 0.25f, 3, -1}), out.texCoord[0]);
    // rsq gives one number, 1 / sqrt(4) = 0.5, and a full write mask copies it to all four
    // components.
    EXPECT_EQ((Vec4{0.5f, 0.5f, 0.5f, 0.5f}), out.texCoord[1]);
    EXPECT_EQ(2.0f, out.texCoord[2][0]);
    EXPECT_TRUE(std::isinf(out.texCoord[3][0]) && out.texCoord[3][0] > 0);
    EXPECT_EQ(1.0f, out.texCoord[4][0]);
    // Only y and w are written; x and z keep the zero they started with. Negating c1.y gives -0.0,
    // which compares equal to 0, so this line does not check the sign of that zero.
    EXPECT_EQ((Vec4{0, -0.0f, 0, -1}), out.diffuse[0]);
    // The mask tells a component that was written as zero from one that was never written, which
    // the values alone cannot show.
    EXPECT_EQ(kMaskY | kMaskW, out.diffuseMask[0]);
    EXPECT_FALSE(out.fogWritten);
}
}  // namespace
