// libFuzzer target: the reference host's mesh file readers (Wavefront OBJ text, glTF JSON and
// the binary glTF container) over arbitrary bytes. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scene/MeshFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    MeshData mesh;
    std::string error;
    bool ok = false;
    switch (data[0] % 3) {
        case 0:
            ok = scene::ParseObj(bytes, "fuzz.obj", &mesh, &error);
            break;
        case 1:
            ok = scene::ParseGltf(bytes, false, "fuzz.gltf", &mesh, &error);
            break;
        default:
            ok = scene::ParseGltf(bytes, true, "fuzz.glb", &mesh, &error);
            break;
    }
    // What a reader accepts is a mesh the channels take as it is.
    if (ok && !mesh.IsConsistent()) __builtin_trap();
    return 0;
}
