// The vs_1_1 listing.

#include "ShaderDisassembler.h"

#include <algorithm>

namespace vel::shader {
namespace {

constexpr char kComponents[] = "xyzw";

std::string MaskText(uint32_t mask) {
    if (mask == kMaskAll) return "";
    std::string text = ".";
    for (int c = 0; c < 4; ++c) {
        if (mask & (1u << c)) text.push_back(kComponents[c]);
    }
    return text;
}

// The shortest swizzle that reads the same: trailing repeats of the last component are dropped.
std::string SwizzleText(const std::array<uint8_t, 4>& swizzle) {
    if (swizzle == std::array<uint8_t, 4>{0, 1, 2, 3}) return "";
    size_t length = 4;
    while (length > 1 && swizzle[length - 1] == swizzle[length - 2]) --length;
    std::string text = ".";
    for (size_t c = 0; c < length; ++c) text.push_back(kComponents[swizzle[c]]);
    return text;
}

// The file name comes from the program's own comment tokens, which may hold any bytes: anything
// but printable ASCII is shown as '?' so the listing stays one line per statement.
std::string PrintableText(const std::string& raw) {
    std::string text = raw;
    for (char& c : text) {
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    return text;
}

}  // namespace

std::string DisassembleVertexShader(const Program& program) {
    std::string text = "vs_1_1";
    if (!program.fileName.empty()) text += "  // " + PrintableText(program.fileName);
    text += "\n";
    for (const Instruction& in : program.instructions) {
        std::string line = MnemonicOf(in.opcode);
        line += ' ';
        line += RegisterName(in.destination.type, in.destination.number) + MaskText(in.destination.writeMask);
        for (int s = 0; s < in.sourceCount; ++s) {
            const Source& src = in.sources[s];
            line += std::string(", ") + (src.negate ? "-" : "") + RegisterName(src.type, src.number) +
                    SwizzleText(src.swizzle);
        }
        if (in.line != 0) {
            line.resize(std::max<size_t>(line.size() + 1, 32), ' ');
            line += "// line " + std::to_string(in.line);
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace vel::shader
