// Decoding and checking of vs_1_1 token streams.

#include "ShaderProgram.h"

#include <cstdio>
#include <cstring>

#include "Status.h"

namespace vel::shader {
namespace {

// Pads to eight digits, so the end token prints as 0x0000FFFF; that is ten characters and a NUL,
// well within the buffer.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Where an instruction is, for messages: its token index and, when known, its source line.
std::string Where(size_t tokenOffset, uint32_t line) {
    std::string where = "token " + std::to_string(tokenOffset);
    if (line != 0) where += " (line " + std::to_string(line) + ")";
    return where;
}

// The name carried by a FILE comment: the bytes after the tag up to the first NUL.
std::string FileNameOf(std::span<const uint32_t> body) {
    std::string name;
    // Starts at 1 because body[0] holds the tag itself.
    for (size_t t = 1; t < body.size(); ++t) {
        for (int b = 0; b < 4; ++b) {
            // Takes the low byte first, the order in which FourCC packs characters: the token
            // 0x00636261 yields "abc" and then stops at its zero byte.
            const char c = static_cast<char>((body[t] >> (8 * b)) & 0xFF);
            if (c == '\0') return name;
            name.push_back(c);
        }
    }
    // A body without a NUL is taken whole, so the name ends with the comment's last token.
    return name;
}

// Each refusal uses a comma expression that stores the message and yields false, so why must not
// be null. *out is written only after every check has passed.
bool DecodeDestination(uint32_t token, Destination* out, std::string* why) {
    if (!(token & kParameterBit)) return (*why = "destination token " + Hex(token) + " lacks bit 31", false);
    // 0xC000 covers bits 14 and 15. Together with the fields decoded below, this test accounts for
    // all 32 bits, so no set bit is silently ignored.
    if (token & (kRelativeAddressBit | 0xC000u | kResultModifierMask | kResultShiftMask)) {
        return (*why = "destination token " + Hex(token) + " sets bits that vs_1_1 reserves", false);
    }
    const uint32_t type = RegisterTypeOf(token);
    const uint32_t number = token & kRegisterNumberMask;
    const uint32_t mask = (token & kWriteMaskMask) >> kWriteMaskShift;
    if (mask == 0) return (*why = "destination writes no component", false);
    // The type has five bits and can hold values that no enumerator names; those reach the default
    // case and are refused.
    switch (static_cast<RegisterType>(type)) {
        case RegisterType::Temp:
            if (number >= kTempCount)
                return (*why = "temporary register r" + std::to_string(number) + " does not exist", false);
            break;
        case RegisterType::RastOut:
            if (number == kRastOutFog && mask != kMaskX) return (*why = "oFog takes the x component only", false);
            // Of this type only the position and fog numbers pass. oPts (number 2) is refused
            // here, although RegisterName can spell it.
            if (number != kRastOutPosition && number != kRastOutFog) {
                return (*why = "output register " + std::to_string(number) + " of type RastOut is not supported",
                        false);
            }
            break;
        case RegisterType::AttrOut:
            if (number >= kColorOutCount)
                return (*why = "colour output oD" + std::to_string(number) + " does not exist", false);
            break;
        case RegisterType::TexCrdOut:
            if (number >= kTexCrdOutCount) {
                return (*why = "texture coordinate output oT" + std::to_string(number) + " does not exist", false);
            }
            break;
        default:
            return (*why = "register type " + std::to_string(type) + " cannot be written", false);
    }
    out->type = static_cast<RegisterType>(type);
    out->number = number;
    out->writeMask = mask;
    return true;
}

// Works like DecodeDestination: why must not be null, and *out stays as it was when a check fails.
bool DecodeSource(uint32_t token, Source* out, std::string* why) {
    if (!(token & kParameterBit)) return (*why = "source token " + Hex(token) + " lacks bit 31", false);
    if (token & kRelativeAddressBit) return (*why = "relative addressing is not supported", false);
    if (token & 0xC000u) return (*why = "source token " + Hex(token) + " sets reserved bits", false);
    const uint32_t modifier = (token & kSourceModifierMask) >> kSourceModifierShift;
    if (modifier != kSourceModifierNone && modifier != kSourceModifierNegate) {
        return (*why = "source modifier " + std::to_string(modifier) + " is not supported", false);
    }
    const uint32_t type = RegisterTypeOf(token);
    const uint32_t number = token & kRegisterNumberMask;
    // Each readable type sets its register file size, so one range check after the switch serves
    // all three: c95 passes and c96 is refused.
    uint32_t count = 0;
    switch (static_cast<RegisterType>(type)) {
        case RegisterType::Temp:
            count = kTempCount;
            break;
        case RegisterType::Input:
            count = kInputCount;
            break;
        case RegisterType::Const:
            count = kConstCount;
            break;
        default:
            return (*why = "register type " + std::to_string(type) + " cannot be read", false);
    }
    if (number >= count) {
        return (*why = "register " + RegisterName(static_cast<RegisterType>(type), number) + " does not exist", false);
    }
    out->type = static_cast<RegisterType>(type);
    out->number = number;
    const uint32_t swizzle = (token & kSwizzleMask) >> kSwizzleShift;
    // Two bits per channel, x lowest. 0xE4 is binary 11 10 01 00 and gives 0, 1, 2, 3 (.xyzw);
    // 0xFF gives 3, 3, 3, 3 (.w). The mask with 3 keeps each entry a valid index into a
    // four-component vector.
    for (int c = 0; c < 4; ++c) out->swizzle[c] = static_cast<uint8_t>((swizzle >> (2 * c)) & 3);
    out->negate = modifier == kSourceModifierNegate;
    return true;
}

// vs_1_1 reads at most one constant and one input register per instruction, and rsq takes one
// component, named by a replicating swizzle.
bool CheckReadPorts(const Instruction& in, std::string* why) {
    // Constants and inputs are counted apart, so one of each may appear together. Naming the same
    // register twice is accepted even with different swizzles, since only the numbers are
    // compared.
    for (RegisterType type : {RegisterType::Const, RegisterType::Input}) {
        const Source* first = nullptr;
        for (int s = 0; s < in.sourceCount; ++s) {
            const Source& src = in.sources[s];
            if (src.type != type) continue;
            if (first && first->number != src.number) {
                return (*why = "reads two " + std::string(type == RegisterType::Const ? "constant" : "input") +
                               " registers; vs_1_1 allows one",
                        false);
            }
            first = &src;
        }
    }
    // rsq has one source, so sources[0] has been decoded by now. A swizzle of 0x55 (.y in each
    // channel) passes, while the identity 0xE4 is refused.
    if (in.opcode == Opcode::Rsq) {
        const auto& sw = in.sources[0].swizzle;
        if (sw[0] != sw[1] || sw[0] != sw[2] || sw[0] != sw[3]) {
            return (*why = "rsq needs a single source component (.x, .y, .z or .w)", false);
        }
    }
    return true;
}

// The destination and sources of one instruction, then the rules across them.
bool DecodeOperands(std::span<const uint32_t> operands, Instruction* in, std::string* why) {
    // operands[0] is the destination and the sources follow. The span must hold 1 + sourceCount
    // tokens, which DecodeInstruction checks before it calls this.
    if (!DecodeDestination(operands[0], &in->destination, why)) return false;
    for (int s = 0; s < in->sourceCount; ++s) {
        if (!DecodeSource(operands[1 + s], &in->sources[s], why)) return false;
    }
    // Runs last because it compares the sources with each other and so needs them all decoded.
    return CheckReadPorts(*in, why);
}

}  // namespace

// The 2 counts the instruction token and its destination, so mov takes 3 tokens and add takes 4.
// The end token and comment tokens give 0, since their opcodes are not in SourceCountOf's set.
size_t InstructionLength(uint32_t token) {
    if (token & (kParameterBit | 0xFFFF0000u)) return 0;
    const int sources = SourceCountOf(token & 0xFFFFu);
    return sources < 0 ? 0 : 2 + static_cast<size_t>(sources);
}

bool DecodeInstruction(std::span<const uint32_t> tokens, Instruction* in, std::string* why) {
    if (tokens.empty()) return (*why = "no instruction token", false);
    const uint32_t token = tokens[0];
    if (token & kParameterBit)
        return (*why = "parameter token " + Hex(token) + " where an instruction was expected", false);
    if (token & 0xFFFF0000u)
        return (*why = "instruction token " + Hex(token) + " sets bits that vs_1_1 reserves", false);
    const uint32_t opcode = token & 0xFFFFu;
    const int sourceCount = SourceCountOf(opcode);
    if (sourceCount < 0) return (*why = "unsupported instruction opcode " + std::to_string(opcode), false);
    // Opcode and source count are stored before the operands are checked, so that after a failed
    // operand DecodeProgram can still put the mnemonic in its message.
    in->opcode = static_cast<Opcode>(opcode);
    in->sourceCount = sourceCount;
    // Must come before DecodeOperands, which indexes the span without checking its length.
    if (tokens.size() < 2 + static_cast<size_t>(sourceCount)) {
        return (*why = std::string(MnemonicOf(in->opcode)) + " is cut short by the end of the program", false);
    }
    if (tokens.size() > 2 + static_cast<size_t>(sourceCount)) return (*why = "extra operand tokens", false);
    return DecodeOperands(tokens.subspan(1), in, why);
}

// Decides which opcodes are supported; InstructionLength and DecodeInstruction both go by it.
// Instruction::sources has two slots, so a new opcode with more sources needs a larger array as
// well.
int SourceCountOf(uint32_t opcode) {
    switch (static_cast<Opcode>(opcode)) {
        case Opcode::Mov:
        case Opcode::Rsq:
            return 1;
        case Opcode::Add:
        case Opcode::Mul:
        case Opcode::Dp3:
        case Opcode::Dp4:
        case Opcode::Max:
            return 2;
    }
    // Reached by any value that matches no enumerator, the end and comment opcodes among them.
    return -1;
}

// Must cover the same opcodes as SourceCountOf: the decoder builds a std::string from the result
// once that function has accepted the opcode, and a null pointer is not allowed there.
const char* MnemonicOf(Opcode opcode) {
    switch (opcode) {
        case Opcode::Mov:
            return "mov";
        case Opcode::Add:
            return "add";
        case Opcode::Mul:
            return "mul";
        case Opcode::Rsq:
            return "rsq";
        case Opcode::Dp3:
            return "dp3";
        case Opcode::Dp4:
            return "dp4";
        case Opcode::Max:
            return "max";
    }
    return nullptr;
}

// The number is not range-checked, so error messages can name registers that do not exist, such as
// c96.
std::string RegisterName(RegisterType type, uint32_t number) {
    const std::string n = std::to_string(number);
    switch (type) {
        case RegisterType::Temp:
            return "r" + n;
        case RegisterType::Input:
            return "v" + n;
        case RegisterType::Const:
            return "c" + n;
        case RegisterType::Address:
            return "a" + n;
        case RegisterType::RastOut:
            if (number == kRastOutPosition) return "oPos";
            if (number == kRastOutFog) return "oFog";
            if (number == kRastOutPointSize) return "oPts";
            return "oRast" + n;
        case RegisterType::AttrOut:
            return "oD" + n;
        case RegisterType::TexCrdOut:
            return "oT" + n;
    }
    return "?" + n;
}

bool DecodeProgram(std::span<const uint32_t> tokens, Program* program, std::string* error) {
    // Decoded into a local, so the caller's program is left untouched when a later token is
    // refused.
    Program result;
    if (tokens.empty()) return vel::Fail(error, "empty program: no version token");
    if (tokens[0] != kVersionVs11) {
        return vel::Fail(error,
                         "not a vs_1_1 program: version token " + Hex(tokens[0]) + ", expected " + Hex(kVersionVs11));
    }
    uint32_t pendingLine = 0;
    size_t at = 1;
    for (;;) {
        if (at >= tokens.size()) return vel::Fail(error, "program ends without an end token");
        const uint32_t token = tokens[at];
        // Compares the whole token. 0x0001FFFF has the same low half but is not an end token; it
        // goes on to the instruction path and is refused there.
        if (token == kEndToken) {
            if (at + 1 != tokens.size()) {
                return vel::Fail(error, std::to_string(tokens.size() - at - 1) + " tokens follow the end token");
            }
            break;
        }
        // Only the low half identifies a comment, because the high half carries its length.
        const uint32_t opcode = token & 0xFFFFu;
        if (opcode == kCommentOpcode) {
            if (token & kParameterBit) return vel::Fail(error, "comment token at " + Where(at, 0) + " sets bit 31");
            const size_t length = (token & kCommentLengthMask) >> kCommentLengthShift;
            // Compares with the tokens that are left before the body is sliced. The subtraction
            // cannot wrap, since at is below tokens.size() here.
            if (length > tokens.size() - at - 1) {
                return vel::Fail(error, "comment of " + std::to_string(length) + " tokens at " + Where(at, 0) +
                                            " runs past the end of the program");
            }
            const auto body = tokens.subspan(at + 1, length);
            // The emptiness test guards body[0], as a comment may have length 0. If several FILE
            // comments occur, the last one gives the name.
            if (!body.empty() && body[0] == kFileTag) result.fileName = FileNameOf(body);
            if (body.size() >= 2 && body[0] == kLineTag) pendingLine = body[1];
            at += 1 + length;
            continue;
        }
        Instruction in;
        std::string why;
        const size_t length = InstructionLength(token);
        if (length == 0 || length > tokens.size() - at) {
            // Called for its message alone. Either condition above makes it fail: length 0 means a
            // parameter token, reserved bits or an unknown opcode, and too few tokens means an
            // instruction that is cut short.
            DecodeInstruction(tokens.subspan(at), &in, &why);
            return vel::Fail(error, "instruction at " + Where(at, pendingLine) + ": " + why);
        }
        if (!DecodeInstruction(tokens.subspan(at, length), &in, &why)) {
            // A nonzero length has already proved the opcode supported, so MnemonicOf does not
            // return null here.
            return vel::Fail(error, std::string(MnemonicOf(in.opcode)) + " at " + Where(at, pendingLine) + ": " + why);
        }
        in.line = pendingLine;
        in.tokenOffset = at;
        // A LINE comment applies to the next instruction only. Without this reset, a following
        // instruction that has no LINE comment would report the previous one's line.
        pendingLine = 0;
        result.instructions.push_back(in);
        at += length;
    }
    // A null program is allowed and turns the call into a pure check.
    if (program) *program = std::move(result);
    return true;
}

std::vector<uint8_t> TokensToBytes(std::span<const uint32_t> tokens) {
    std::vector<uint8_t> bytes;
    bytes.reserve(tokens.size() * 4);
    for (uint32_t t : tokens) {
        // Shifts rather than copying memory, so the order does not depend on the host: 0xFFFE0101
        // becomes 01 01 FE FF.
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(t >> (8 * b)));
    }
    return bytes;
}

bool BytesToTokens(std::span<const uint8_t> bytes, std::vector<uint32_t>* tokens) {
    // Tested before clear, so a refused length leaves the caller's tokens as they were.
    if (bytes.size() % 4 != 0) return false;
    tokens->clear();
    tokens->reserve(bytes.size() / 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        // Each byte is widened to unsigned 32 bits first; otherwise it would promote to int, and
        // shifting by 24 could reach the sign bit.
        tokens->push_back(static_cast<uint32_t>(bytes[i]) | (static_cast<uint32_t>(bytes[i + 1]) << 8) |
                          (static_cast<uint32_t>(bytes[i + 2]) << 16) | (static_cast<uint32_t>(bytes[i + 3]) << 24));
    }
    return true;
}

// The token vector is local and ends with this call; that is fine because Program owns its name
// and instructions and keeps no view of the tokens.
bool DecodeProgramBytes(std::span<const uint8_t> bytes, Program* program, std::string* error) {
    std::vector<uint32_t> tokens;
    if (!BytesToTokens(bytes, &tokens)) {
        return vel::Fail(error,
                         "program of " + std::to_string(bytes.size()) + " bytes is not a whole number of tokens");
    }
    return DecodeProgram(tokens, program, error);
}

}  // namespace vel::shader
