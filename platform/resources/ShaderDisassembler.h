// A listing of a decoded vs_1_1 program in the assembler's syntax (ShaderAssembler.h), so that a
// listing assembles back to the same instructions.
#pragma once

#include <string>

#include "ShaderProgram.h"
#include "VelExport.h"

namespace vel::shader {

// "vs_1_1", then one instruction a line; the source file and line, when the program carries them,
// follow as "//" comments.
VEL_EXPORT std::string DisassembleVertexShader(const Program& program);

}  // namespace vel::shader
