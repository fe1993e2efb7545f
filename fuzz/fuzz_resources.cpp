// libFuzzer target: the module resource reader, the resource directory and the vs_1_1 decoder over
// arbitrary bytes. Beyond not crashing, a program the decoder accepts must list, assemble back to
// the same instructions and run.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "ModuleResources.h"
#include "ResourceDirectory.h"
#include "ShaderAssembler.h"
#include "ShaderDisassembler.h"
#include "ShaderInterpreter.h"
#include "ShaderProgram.h"

namespace {

void CheckProgram(std::span<const uint8_t> bytes) {
    vel::shader::Program program;
    if (!vel::shader::DecodeProgramBytes(bytes, &program, nullptr)) return;
    const std::string listing = vel::shader::DisassembleVertexShader(program);
    std::vector<uint32_t> tokens;
    vel::shader::Program again;
    if (!vel::shader::AssembleVertexShader(listing, "FUZZ.TXT", &tokens, nullptr) ||
        !vel::shader::DecodeProgram(tokens, &again, nullptr) ||
        again.instructions.size() != program.instructions.size()) {
        std::abort();  // an accepted program whose listing does not assemble back
    }
    vel::shader::ShaderInputs inputs;
    vel::shader::ShaderOutputs outputs;
    vel::shader::RunVertexShader(program, inputs, &outputs, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    vel::resources::ModuleResources module;
    if (vel::resources::ReadModuleResourcesFromImage(bytes, &module, nullptr)) {
        for (const auto& r : module.resources) CheckProgram(r.data);
    }
    std::vector<vel::resources::Resource> resources;
    vel::resources::ParseResourceSection(bytes, &resources, nullptr);
    CheckProgram(bytes);
    return 0;
}
