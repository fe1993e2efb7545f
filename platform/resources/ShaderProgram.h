// A vertex shader 1.1 program decoded from its token stream, checked against the rules of the
// version and limited to the instructions the plug-in's programs use (mov, add, mul, rsq, dp3, dp4,
// max). The decoder is safe for untrusted input: any stream it cannot vouch for is refused with a
// message, never read past its end.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ShaderTokens.h"
#include "VelExport.h"

namespace vel::shader {

struct Destination {
    RegisterType type = RegisterType::Temp;
    uint32_t number = 0;
    uint32_t writeMask = kMaskAll;  // kMaskX | kMaskY | ...
};

struct Source {
    RegisterType type = RegisterType::Temp;
    uint32_t number = 0;
    std::array<uint8_t, 4> swizzle{0, 1, 2, 3};  // component read by channel x, y, z, w
    bool negate = false;
};

struct Instruction {
    Opcode opcode = Opcode::Mov;
    Destination destination;
    std::array<Source, 2> sources;
    int sourceCount = 0;
    uint32_t line = 0;       // source line from the assembler's comments; 0 when none was given
    size_t tokenOffset = 0;  // index of the instruction token in the stream
};

struct Program {
    std::string fileName;  // from the assembler's FILE comment; empty when none was given
    std::vector<Instruction> instructions;
};

// Number of source operands of an opcode, or -1 for an opcode outside the supported set.
VEL_EXPORT int SourceCountOf(uint32_t opcode);
// The assembler's name of an opcode ("dp4"), or null for an unsupported one.
VEL_EXPORT const char* MnemonicOf(Opcode opcode);

// Tokens taken by the instruction that begins with token (the instruction token and its operands),
// or 0 when token does not begin a supported instruction.
VEL_EXPORT size_t InstructionLength(uint32_t token);
// Decodes exactly one instruction: tokens holds its instruction token and operands and nothing
// else. False with why naming the problem (without a position).
VEL_EXPORT bool DecodeInstruction(std::span<const uint32_t> tokens, Instruction* instruction, std::string* why);

// Decodes tokens (version token first, end token last). On success fills program and returns true;
// otherwise returns false and sets error to one line naming the problem and where it is.
VEL_EXPORT bool DecodeProgram(std::span<const uint32_t> tokens, Program* program, std::string* error);
// The same over raw little-endian bytes, whose length must be a whole number of tokens.
VEL_EXPORT bool DecodeProgramBytes(std::span<const uint8_t> bytes, Program* program, std::string* error);

// Little-endian bytes of a token stream, and back (false when the length is not a multiple of 4).
VEL_EXPORT std::vector<uint8_t> TokensToBytes(std::span<const uint32_t> tokens);
VEL_EXPORT bool BytesToTokens(std::span<const uint8_t> bytes, std::vector<uint32_t>* tokens);

// Register names as written in assembly: "r0", "v2", "c11", "oPos", "oFog", "oD0", "oT0".
VEL_EXPORT std::string RegisterName(RegisterType type, uint32_t number);

}  // namespace vel::shader
