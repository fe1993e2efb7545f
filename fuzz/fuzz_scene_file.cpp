// libFuzzer target: the scene file reader (JSON with comments, the schema check, the names and
// references) over arbitrary bytes. Nothing is built and no mesh file is read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scene/SceneFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    scene::SceneDescription description;
    std::string error;
    const bool ok = scene::ReadSceneText(text, "fuzz.json", "/nonexistent", &description, &error);
    // A refusal is one line; an accepted scene names only what it holds.
    if (!ok && (error.empty() || error.find('\n') != std::string::npos)) __builtin_trap();
    if (ok) {
        for (const scene::GeneratorEntry& g : description.generators) {
            bool found = false;
            for (const scene::MeshEntry& m : description.meshes) found |= m.name == g.source.name;
            for (const scene::ShaderEntry& s : description.shaders) found |= s.name == g.source.name;
            if (!found) __builtin_trap();
        }
    }
    return 0;
}
