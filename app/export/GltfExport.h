// The glTF exporter writes the scatter as glTF 2.0: the scene's meshes, one node per target, and
// one node per generator whose items are instances of its source mesh through
// EXT_mesh_gpu_instancing (TRANSLATION, ROTATION and SCALE accessors, one element per item, in
// the item order). The lower levels of detail are meshes of their own, named "<source> LOD
// <level>", kept in the file but placed by no node. Everything is converted to glTF's
// right-handed frame (see scene/GltfFrame.h); the meshes carry the host's palette as their
// texture.
#pragma once

#include <string>

#include "ExportKit.h"
#include "ExportScene.h"

namespace exporter {

struct GltfOptions {
    bool binary = true;   // one .glb file; otherwise .gltf with its buffer in a .bin beside it
    bool strict = false;  // refuse items that are not exactly a translation, rotation and scale
};

// Writes the scene to `path` (through velfiles::FileReplacement, so that a failure leaves the old
// file whole and no partial one; a .gltf's buffer goes beside it, named as BufferFile.h says).
// Returns false and a one-line reason on failure; with options.strict, an item that is not exactly TRS fails the export
// and nothing is left behind. *faults (may be null) receives the counts. The items are converted in batches on up to 8
// threads (so scene.generators' item readers must allow concurrent calls for different items) and written straight into
// the file: besides the scene's meshes the export holds a few hundred kilobytes, whatever the number of items.
bool WriteGltf(const ExportScene& scene, const std::string& path, const GltfOptions& options,
               const ExportProgress& progress, FaultCounts* faults, std::string* error);

}  // namespace exporter
