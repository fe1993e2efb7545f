// The Direct3D 9 shader token format, as far as the vertex shader 1.1 programs of the plug-in use
// it. A program is a stream of little-endian 32-bit tokens:
//
//   version token      0xFFFE0101 for vs_1_1 (0xFFFE in the high half marks a vertex shader)
//   instructions       an instruction token, then one destination and the source parameter tokens
//   comments           a comment token (opcode 0xFFFE, bits 16..30: length in tokens), then that
//                      many tokens of free data; allowed anywhere between instructions
//   end token          0x0000FFFF
//
// Instruction token: bits 0..15 opcode; before shader model 2 every other bit is 0.
// Parameter tokens: bit 31 set; bits 0..10 register number; register type split over bits
// 28..30 (low three bits) and 11..12 (high two bits). Destination: bits 16..19 write mask (x, y, z,
// w), bits 20..23 result modifier, bits 24..27 shift. Source: bit 13 relative addressing,
// bits 16..23 swizzle (two bits per channel, x first), bits 24..27 source modifier.
#pragma once

#include <cstdint>

namespace vel::shader {

constexpr uint32_t kVersionVs11 = 0xFFFE0101u;
constexpr uint32_t kEndToken = 0x0000FFFFu;
constexpr uint32_t kCommentOpcode = 0xFFFEu;
constexpr uint32_t kCommentLengthShift = 16;
constexpr uint32_t kCommentLengthMask = 0x7FFF0000u;
constexpr uint32_t kMaxCommentLength = 0x7FFFu;

// Instruction opcodes (low 16 bits of an instruction token).
enum class Opcode : uint32_t {
    Mov = 1,
    Add = 2,
    Mul = 5,
    Rsq = 7,
    Dp3 = 8,
    Dp4 = 9,
    Max = 11,
};

// Register types (the 5-bit value split over a parameter token).
enum class RegisterType : uint32_t {
    Temp = 0,       // r#
    Input = 1,      // v#
    Const = 2,      // c#
    Address = 3,    // a0
    RastOut = 4,    // oPos, oFog, oPts by number
    AttrOut = 5,    // oD0, oD1
    TexCrdOut = 6,  // oT0 .. oT7
};

// Register numbers of the RastOut type.
constexpr uint32_t kRastOutPosition = 0;
constexpr uint32_t kRastOutFog = 1;
constexpr uint32_t kRastOutPointSize = 2;

// Register file sizes of vs_1_1.
constexpr uint32_t kTempCount = 12;
constexpr uint32_t kInputCount = 16;
constexpr uint32_t kConstCount = 96;
constexpr uint32_t kColorOutCount = 2;
constexpr uint32_t kTexCrdOutCount = 8;

constexpr uint32_t kParameterBit = 0x80000000u;
constexpr uint32_t kRegisterNumberMask = 0x000007FFu;
constexpr uint32_t kRegisterTypeLowShift = 28;
constexpr uint32_t kRegisterTypeLowMask = 0x70000000u;
constexpr uint32_t kRegisterTypeHighShift = 8;  // bits 11..12 hold type bits 3..4
constexpr uint32_t kRegisterTypeHighMask = 0x00001800u;
constexpr uint32_t kRelativeAddressBit = 0x00002000u;
constexpr uint32_t kWriteMaskShift = 16;
constexpr uint32_t kWriteMaskMask = 0x000F0000u;
constexpr uint32_t kResultModifierMask = 0x00F00000u;
constexpr uint32_t kResultShiftMask = 0x0F000000u;
constexpr uint32_t kSwizzleShift = 16;
constexpr uint32_t kSwizzleMask = 0x00FF0000u;
constexpr uint32_t kSourceModifierShift = 24;
constexpr uint32_t kSourceModifierMask = 0x0F000000u;
constexpr uint32_t kSourceModifierNone = 0;
constexpr uint32_t kSourceModifierNegate = 1;
constexpr uint32_t kIdentitySwizzle = 0xE4u;  // .xyzw: channel c reads component c

// Write mask bits, by component.
constexpr uint32_t kMaskX = 1, kMaskY = 2, kMaskZ = 4, kMaskW = 8, kMaskAll = 15;

constexpr uint32_t RegisterTypeBits(RegisterType type) {
    const auto t = static_cast<uint32_t>(type);
    return ((t << kRegisterTypeLowShift) & kRegisterTypeLowMask) |
           ((t << kRegisterTypeHighShift) & kRegisterTypeHighMask);
}

constexpr uint32_t RegisterTypeOf(uint32_t parameter) {
    return ((parameter & kRegisterTypeLowMask) >> kRegisterTypeLowShift) |
           ((parameter & kRegisterTypeHighMask) >> kRegisterTypeHighShift);
}

constexpr uint32_t DestinationToken(RegisterType type, uint32_t number, uint32_t writeMask) {
    return kParameterBit | RegisterTypeBits(type) | (number & kRegisterNumberMask) |
           ((writeMask << kWriteMaskShift) & kWriteMaskMask);
}

constexpr uint32_t SourceToken(RegisterType type, uint32_t number, uint32_t swizzle, bool negate = false) {
    return kParameterBit | RegisterTypeBits(type) | (number & kRegisterNumberMask) |
           ((swizzle << kSwizzleShift) & kSwizzleMask) | (negate ? (kSourceModifierNegate << kSourceModifierShift) : 0);
}

constexpr uint32_t CommentToken(uint32_t length) {
    return kCommentOpcode | ((length << kCommentLengthShift) & kCommentLengthMask);
}

// The 4-character tags that open the assembler's comments, stored as their bytes in order.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr uint32_t kFileTag = FourCC('F', 'I', 'L', 'E');  // then the source file name, NUL-padded
constexpr uint32_t kLineTag = FourCC('L', 'I', 'N', 'E');  // then the source line of the next instruction

}  // namespace vel::shader
