// A small vs_1_1 assembler for the instructions the plug-in's programs use: mov, add, mul, rsq,
// dp3, dp4 and max.
//
// Source text: the first statement is "vs_1_1" (or "vs.1.1"); then one instruction a line,
// "op dst, src[, src]". Comments run from ';' or "//" to the end of the line. Registers: r#, v#,
// c#, oPos, oFog, oD#, oT#. A destination may carry a write mask (".xyz", components in order);
// a source may carry a swizzle of one to four components (the last repeats: ".xy" is ".xyyy") and
// a leading '-'. "rgba" may stand for "xyzw". No dcl: inputs are bound by the vertex declaration.
//
// Output: the version token; a comment holding the FILE tag and the file name (NUL-padded to whole
// tokens); before each instruction a comment holding the LINE tag and its source line; the end
// token. The result is decoded once more with DecodeProgram, so everything it emits obeys the same
// rules as the programs it reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VelExport.h"

namespace vel::shader {

// Assembles source; fileName goes into the FILE comment and into messages. On success sets tokens
// and returns true; otherwise returns false with error as "FILE:LINE: what is wrong".
VEL_EXPORT bool AssembleVertexShader(std::string_view source, std::string_view fileName, std::vector<uint32_t>* tokens,
                                     std::string* error);

}  // namespace vel::shader
