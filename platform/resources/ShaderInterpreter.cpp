// The vs_1_1 reference interpreter.

#include "ShaderInterpreter.h"

#include <cmath>
#include <limits>

namespace vel::shader {
namespace {

// Runs a decoded program on the CPU, instruction by instruction, over registers that live for a
// single call. For each instruction Fetch reads the sources with swizzle and sign applied, Compute
// works out all four channels, and Store keeps those the write mask names. Written masks are kept
// for the temporaries, and reading a component that was not yet written ends the run with an
// error. Register numbers index the arrays directly, so the program must already have passed the
// decoder's checks. The caller's outputs are set only when the whole program has run.
struct Machine {
    const ShaderInputs& inputs;
    std::array<Vec4, kTempCount> temps{};
    std::array<uint32_t, kTempCount> tempWritten{};  // write mask of each temporary so far
    ShaderOutputs out;
};

// Components of the source that the instruction reads (after the swizzle), as a mask.
uint32_t ComponentsRead(const Instruction& in, const Source& src) {
    int channels = 0;
    uint32_t channelMask = 0;
    switch (in.opcode) {
        case Opcode::Dp3:
            channels = 3;
            break;
        case Opcode::Dp4:
            channels = 4;
            break;
        case Opcode::Rsq:
            channels = 1;
            break;
        default:
            // Channels outside the write mask are dropped by Store, so their sources need not have
            // been written.
            channelMask = in.destination.writeMask;
            break;  // per-component operations
    }
    // For dp3 this is (1 << 3) - 1 = 7, the first three channels. With the swizzle .wzyx they read
    // w, z and y, a result of 8 | 4 | 2 = 14.
    if (channels > 0) channelMask = (1u << channels) - 1;
    uint32_t read = 0;
    for (int c = 0; c < 4; ++c) {
        if (channelMask & (1u << c)) read |= 1u << src.swizzle[c];
    }
    return read;
}

bool Fetch(const Machine& m, const Instruction& in, const Source& src, Vec4* value, std::string* error) {
    Vec4 raw{};
    switch (src.type) {
        case RegisterType::Temp: {
            // If the instruction reads mask 14 and only x and y (3) were written, 14 & ~3 = 12
            // remains, and the message names "zw".
            const uint32_t missing = ComponentsRead(in, src) & ~m.tempWritten[src.number];
            if (missing) {
                static const char kNames[] = "xyzw";
                std::string components;
                for (int c = 0; c < 4; ++c) {
                    if (missing & (1u << c)) components.push_back(kNames[c]);
                }
                *error = std::string(MnemonicOf(in.opcode)) + " at token " + std::to_string(in.tokenOffset) +
                         (in.line ? " (line " + std::to_string(in.line) + ")" : "") + " reads r" +
                         std::to_string(src.number) + "." + components + " before it is written";
                return false;
            }
            raw = m.temps[src.number];
            break;
        }
        case RegisterType::Input:
            raw = m.inputs.v[src.number];
            break;
        case RegisterType::Const:
            raw = m.inputs.c[src.number];
            break;
        default:
            break;  // the decoder admits no other source type
    }
    // All four channels are filled, even those the instruction does not read. Those may carry the
    // initial zeros of a temporary, but they do not affect what is stored.
    for (int c = 0; c < 4; ++c) {
        const float component = raw[src.swizzle[c]];
        (*value)[c] = src.negate ? -component : component;
    }
    return true;
}

float ReciprocalSquareRoot(float value) {
    // The sign is dropped first, so -4 gives 0.5 rather than NaN, and either zero gives positive
    // infinity.
    const float magnitude = std::fabs(value);
    if (magnitude == 1.0f) return 1.0f;
    if (magnitude == 0.0f) return std::numeric_limits<float>::infinity();
    return 1.0f / std::sqrt(magnitude);
}

// For instructions with one source, b is all zeros and is not read.
Vec4 Compute(const Instruction& in, const Vec4& a, const Vec4& b) {
    Vec4 r{};
    switch (in.opcode) {
        case Opcode::Mov:
            r = a;
            break;
        case Opcode::Add:
            for (int c = 0; c < 4; ++c) r[c] = a[c] + b[c];
            break;
        case Opcode::Mul:
            for (int c = 0; c < 4; ++c) r[c] = a[c] * b[c];
            break;
        case Opcode::Max:
            // When either value is NaN the comparison is false and b is taken, so the order of
            // operands matters.
            for (int c = 0; c < 4; ++c) r[c] = a[c] >= b[c] ? a[c] : b[c];
            break;
        case Opcode::Dp3: {
            // The products are added in a fixed order; float addition is not associative, so
            // regrouping could change the last bits.
            float sum = a[0] * b[0];
            sum += a[1] * b[1];
            sum += a[2] * b[2];
            r.fill(sum);
            break;
        }
        case Opcode::Dp4: {
            float sum = a[0] * b[0];
            sum += a[1] * b[1];
            sum += a[2] * b[2];
            sum += a[3] * b[3];
            r.fill(sum);
            break;
        }
        case Opcode::Rsq:
            r.fill(ReciprocalSquareRoot(a[0]));
            break;
    }
    return r;
}

void WriteMasked(Vec4* target, uint32_t* written, uint32_t mask, const Vec4& value) {
    for (int c = 0; c < 4; ++c) {
        if (mask & (1u << c)) (*target)[c] = value[c];
    }
    *written |= mask;
}

void Store(Machine& m, const Destination& d, const Vec4& value) {
    switch (d.type) {
        case RegisterType::Temp:
            WriteMasked(&m.temps[d.number], &m.tempWritten[d.number], d.writeMask, value);
            break;
        case RegisterType::RastOut:
            if (d.number == kRastOutPosition) {
                WriteMasked(&m.out.position, &m.out.positionMask, d.writeMask, value);
            } else {
                // Fog is a single float, so it takes the first channel and records the write in a
                // flag instead of a mask.
                m.out.fog = value[0];
                m.out.fogWritten = true;
            }
            break;
        case RegisterType::AttrOut:
            WriteMasked(&m.out.diffuse[d.number], &m.out.diffuseMask[d.number], d.writeMask, value);
            break;
        case RegisterType::TexCrdOut:
            WriteMasked(&m.out.texCoord[d.number], &m.out.texCoordMask[d.number], d.writeMask, value);
            break;
        default:
            break;  // the decoder admits no other destination type
    }
}

}  // namespace

bool RunVertexShader(const Program& program, const ShaderInputs& inputs, ShaderOutputs* outputs, std::string* error) {
    Machine m{inputs, {}, {}, {}};
    std::string why;
    for (const Instruction& in : program.instructions) {
        Vec4 a{}, b{};
        if (!Fetch(m, in, in.sources[0], &a, &why)) {
            if (error) *error = why;
            return false;
        }
        if (in.sourceCount > 1 && !Fetch(m, in, in.sources[1], &b, &why)) {
            if (error) *error = why;
            return false;
        }
        // Both sources are copied before the store, so an instruction may overwrite a register it
        // reads: "mov r0, r0.yxzw" swaps x and y correctly.
        Store(m, in.destination, Compute(in, a, b));
    }
    *outputs = m.out;
    return true;
}

}  // namespace vel::shader
