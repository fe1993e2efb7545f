// The vs_1_1 assembler: text in, tokens out.

#include "ShaderAssembler.h"

#include <cctype>
#include <optional>

#include "ShaderProgram.h"
#include "ShaderTokens.h"

namespace vel::shader {
namespace {

// Turns shader text into a token stream, one line at a time. AssembleVertexShader strips each
// line, demands the version statement first and passes every later statement to
// AssembleInstruction, which splits it into mnemonic and operands and encodes each operand as a
// token. The parsing helpers report a mistake by filling why and returning nothing; the outermost
// function adds the file name and line. Each instruction is decoded before it joins the stream,
// and the finished stream is decoded as a whole, so the caller's tokens are replaced only after
// both checks.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns a view into the same characters, so the result lives only as long as the source text.
// Carriage returns count as space, which lets lines ending in CR LF through.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::string_view StripComment(std::string_view line) {
    const size_t semicolon = line.find(';');
    const size_t slashes = line.find("//");
    // A marker that is not found gives npos, the largest size_t, so the minimum picks the earlier
    // marker, or keeps the whole line when there is none.
    return line.substr(0, std::min(semicolon, slashes));
}

// The index returned serves both as a bit number in write masks and as a two-bit field in
// swizzles.
std::optional<uint32_t> ComponentOf(char c) {
    switch (std::tolower(static_cast<unsigned char>(c))) {
        case 'x':
        case 'r':
            return 0;
        case 'y':
        case 'g':
            return 1;
        case 'z':
        case 'b':
            return 2;
        case 'w':
        case 'a':
            return 3;
        default:
            return std::nullopt;
    }
}

struct Register {
    RegisterType type;
    uint32_t number;
};

// "r0", "c11", "oPos", "oD0", ...: the register a name stands for.
// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
std::string NotARegister(std::string_view name) {
    std::string text = "'";
    text.append(name);
    text += "' is not a register";
    return text;
}

std::optional<Register> ParseRegister(std::string_view name, std::string* why) {
    const std::string lower = Lower(name);
    // These two names carry no number, so they are matched before the split into prefix and
    // digits, which would refuse them.
    if (lower == "opos") return Register{RegisterType::RastOut, kRastOutPosition};
    if (lower == "ofog") return Register{RegisterType::RastOut, kRastOutFog};
    // Walks back over the trailing digits: "c11" stops at 1, giving the prefix "c" and the number
    // "11". The size of each register file is not checked here; that is left to the decoding in
    // AssembleInstruction.
    size_t digits = lower.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(lower[digits - 1]))) --digits;
    const std::string prefix = lower.substr(0, digits);
    const std::string number = lower.substr(digits);
    // Keeps std::stoul from throwing, since it would do so on an empty string or on a number too
    // large for its type.
    if (number.empty() || number.size() > 3) return (*why = NotARegister(name), std::nullopt);
    const auto n = static_cast<uint32_t>(std::stoul(number));
    if (prefix == "r") return Register{RegisterType::Temp, n};
    if (prefix == "v") return Register{RegisterType::Input, n};
    if (prefix == "c") return Register{RegisterType::Const, n};
    if (prefix == "od") return Register{RegisterType::AttrOut, n};
    if (prefix == "ot") return Register{RegisterType::TexCrdOut, n};
    *why = NotARegister(name);
    return std::nullopt;
}

std::optional<uint32_t> ParseDestination(std::string_view operand, std::string* why) {
    const size_t dot = operand.find('.');
    const auto reg = ParseRegister(operand.substr(0, dot), why);
    if (!reg) return std::nullopt;
    // oFog holds one value: written bare, it means its x component.
    const bool fog = reg->type == RegisterType::RastOut && reg->number == kRastOutFog;
    // Without a suffix this default stands. With one, the mask is rebuilt from zero, so that a
    // bare trailing dot as in "r0." ends up empty and is refused.
    uint32_t mask = fog ? kMaskX : kMaskAll;
    if (dot != std::string_view::npos) {
        const std::string_view letters = operand.substr(dot + 1);
        mask = 0;
        int last = -1;
        for (char c : letters) {
            const auto component = ComponentOf(c);
            // Components must rise strictly, which rules out repeats as well as wrong order. ".xz"
            // gives 0 then 2 and a mask of 1 | 4 = 5; ".zx" fails because 0 is not above 2.
            // Starting last at -1 lets x come first.
            if (!component || static_cast<int>(*component) <= last) {
                *why = "write mask '." + std::string(letters) + "' must name components in the order xyzw";
                return std::nullopt;
            }
            last = static_cast<int>(*component);
            mask |= 1u << *component;
        }
        if (mask == 0) return (*why = "empty write mask", std::nullopt);
    }
    return DestinationToken(reg->type, reg->number, mask);
}

std::optional<uint32_t> ParseSource(std::string_view operand, std::string* why) {
    // The sign must touch the register: in "- r0" the space left behind becomes part of the name,
    // and ParseRegister refuses it.
    const bool negate = !operand.empty() && operand.front() == '-';
    if (negate) operand.remove_prefix(1);
    const size_t dot = operand.find('.');
    const auto reg = ParseRegister(operand.substr(0, dot), why);
    if (!reg) return std::nullopt;
    uint32_t swizzle = kIdentitySwizzle;
    if (dot != std::string_view::npos) {
        const std::string_view letters = operand.substr(dot + 1);
        if (letters.empty() || letters.size() > 4) {
            return (*why = "swizzle '." + std::string(letters) + "' needs one to four components", std::nullopt);
        }
        swizzle = 0;
        uint32_t component = 0;
        // Each of the four channels takes two bits, the first one lowest. ".xy" yields 0, 1, 1, 1,
        // that is 0 | 4 | 16 | 64 = 0x54.
        for (size_t c = 0; c < 4; ++c) {
            if (c < letters.size()) {
                const auto named = ComponentOf(letters[c]);
                if (!named) return (*why = "swizzle '." + std::string(letters) + "' names no component", std::nullopt);
                component = *named;
            }
            swizzle |= component << (2 * c);  // a short swizzle repeats its last component
        }
    }
    return SourceToken(reg->type, reg->number, swizzle, negate);
}

// Yields at least one operand, even for empty text, and an empty one after a trailing comma. "mov"
// alone therefore counts as one operand, and "mov r0, c1," as three; both fail the count check in
// AssembleInstruction.
std::vector<std::string_view> SplitOperands(std::string_view text) {
    std::vector<std::string_view> operands;
    while (true) {
        const size_t comma = text.find(',');
        operands.push_back(Trim(text.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return operands;
}

// The list here decides which instructions can be assembled. A new one must be added to it, and
// Compute in the interpreter needs a matching case. The mnemonic must already be in lower case.
std::optional<Opcode> OpcodeNamed(const std::string& mnemonic) {
    for (Opcode op : {Opcode::Mov, Opcode::Add, Opcode::Mul, Opcode::Rsq, Opcode::Dp3, Opcode::Dp4, Opcode::Max}) {
        if (mnemonic == MnemonicOf(op)) return op;
    }
    return std::nullopt;
}

void AppendFileComment(std::string_view fileName, std::vector<uint32_t>* out) {
    std::vector<uint32_t> body{kFileTag};
    std::string padded(fileName);
    // One NUL is added before padding, so a name whose length is a multiple of four is still
    // terminated. "a.vsh" grows from 5 to 6 and then 8 bytes, two tokens, and with the tag the
    // comment's length is 3.
    padded.push_back('\0');
    while (padded.size() % 4 != 0) padded.push_back('\0');
    for (size_t i = 0; i < padded.size(); i += 4) {
        body.push_back(FourCC(padded[i], padded[i + 1], padded[i + 2], padded[i + 3]));
    }
    out->push_back(CommentToken(static_cast<uint32_t>(body.size())));
    out->insert(out->end(), body.begin(), body.end());
}

// Assembles one instruction line into out; false with why on a mistake.
bool AssembleInstruction(std::string_view statement, uint32_t line, std::vector<uint32_t>* out, std::string* why) {
    const size_t space = statement.find_first_of(" \t");
    const std::string mnemonic = Lower(statement.substr(0, space));
    const auto opcode = OpcodeNamed(mnemonic);
    if (!opcode) return (*why = "unknown or unsupported instruction '" + mnemonic + "'", false);
    const std::string_view rest = space == std::string_view::npos ? std::string_view{} : statement.substr(space);
    const auto operands = SplitOperands(rest);
    const int sources = SourceCountOf(static_cast<uint32_t>(*opcode));
    // Besides giving a clear message, this guarantees that operands[0] and operands[1 + s] exist
    // below.
    if (static_cast<int>(operands.size()) != 1 + sources) {
        *why = mnemonic + " takes " + std::to_string(1 + sources) + " operands, not " + std::to_string(operands.size());
        return false;
    }
    // Tokens are collected apart from out, so a statement that fails leaves nothing half written
    // in the stream.
    std::vector<uint32_t> tokens{static_cast<uint32_t>(*opcode)};
    const auto destination = ParseDestination(operands[0], why);
    if (!destination) return false;
    tokens.push_back(*destination);
    for (int s = 0; s < sources; ++s) {
        const auto source = ParseSource(operands[1 + s], why);
        if (!source) return false;
        tokens.push_back(*source);
    }
    Instruction decoded;  // the decoder holds the rules of the version: read ports, ranges, rsq
    if (!DecodeInstruction(tokens, &decoded, why)) return false;
    // The length 2 covers the tag and the line number that follow.
    out->push_back(CommentToken(2));
    out->push_back(kLineTag);
    out->push_back(line);
    out->insert(out->end(), tokens.begin(), tokens.end());
    return true;
}

}  // namespace

bool AssembleVertexShader(std::string_view source, std::string_view fileName, std::vector<uint32_t>* tokens,
                          std::string* error) {
    const std::string file(fileName);
    auto fail = [&](uint32_t line, const std::string& what) {
        if (error) *error = file + ":" + std::to_string(line) + ": " + what;
        return false;
    };
    std::vector<uint32_t> out;
    bool versionSeen = false;
    uint32_t line = 0;
    while (!source.empty() || line == 0) {
        ++line;
        const size_t newline = source.find('\n');
        const std::string_view text = Trim(StripComment(source.substr(0, newline)));
        // Moves past the line before any continue below, so blank and comment lines still advance
        // the text and keep the line count right.
        source = newline == std::string_view::npos ? std::string_view{} : source.substr(newline + 1);
        if (text.empty()) continue;
        if (!versionSeen) {
            const std::string version = Lower(text);
            if (version != "vs_1_1" && version != "vs.1.1") return fail(line, "the program must begin with vs_1_1");
            out.push_back(kVersionVs11);
            AppendFileComment(fileName, &out);
            versionSeen = true;
            continue;
        }
        std::string why;
        if (!AssembleInstruction(text, line, &out, &why)) return fail(line, why);
    }
    if (!versionSeen) return fail(line, "empty program: no vs_1_1 line");
    out.push_back(kEndToken);

    std::string why;
    if (!DecodeProgram(out, nullptr, &why)) return fail(0, why);
    *tokens = std::move(out);
    return true;
}

}  // namespace vel::shader
