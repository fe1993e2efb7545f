// A reference interpreter for decoded vs_1_1 programs (see ShaderProgram.h): runs a program on one
// vertex's inputs and constants and returns what it wrote to the output registers.
//
// Arithmetic is single precision, one operation at a time in the order the instruction defines
// (dp3 = x*x' + y*y' + z*z', left to right). rsq takes the absolute value of its one component and
// gives +infinity for 0. Reading a component of a temporary register that the program has not
// written is refused, as the version's validation refuses it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ShaderProgram.h"
#include "ShaderTokens.h"
#include "VelExport.h"

namespace vel::shader {

using Vec4 = std::array<float, 4>;

struct ShaderInputs {
    std::array<Vec4, kInputCount> v{};  // vertex inputs v0 .. v15
    std::array<Vec4, kConstCount> c{};  // constants c0 .. c95
};

// Output registers start at zero; each mask tells which components the program wrote.
struct ShaderOutputs {
    Vec4 position{};  // oPos
    uint32_t positionMask = 0;
    std::array<Vec4, kColorOutCount> diffuse{};  // oD0, oD1
    std::array<uint32_t, kColorOutCount> diffuseMask{};
    std::array<Vec4, kTexCrdOutCount> texCoord{};  // oT0 .. oT7
    std::array<uint32_t, kTexCrdOutCount> texCoordMask{};
    float fog = 0.0f;  // oFog (x)
    bool fogWritten = false;
};

// Runs program on inputs. True with outputs filled; false with error naming the instruction when
// the program reads a temporary component it never wrote.
VEL_EXPORT bool RunVertexShader(const Program& program, const ShaderInputs& inputs, ShaderOutputs* outputs,
                                std::string* error);

}  // namespace vel::shader
