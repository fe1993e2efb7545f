// Scene files: a project described by name in JSON (meshes, collision objects, value channels,
// envelopes, HLSL shader channels, nature generators with their links and settings), checked
// against the published schema (schema/scene.schema.json) and built into a host session through
// the host's channel registry. The format is shown in README.md and examples/.
//
// Every failure is one line: "FILE:LINE: key.path: problem", for example
//   garden.json:14: generators[0].links.Cull angle: no value channel or envelope named "Angle"
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"
#include "SceneDescription.h"

namespace scene {

// What building a scene has to say besides success, one line each: notes (settings a project
// file cannot keep, sources heavy enough to slow drawing down) and warnings (meshes that will not
// look as their files mean them to).
struct SceneNotes {
    std::vector<std::string> lines;
    std::vector<std::string> warnings;
    std::vector<std::string> levels;  // each level of detail made, with its triangles
};

// Reads and checks a scene file (JSON, comments allowed). Mesh files named in it are resolved
// against the scene file's folder but not read yet. False and one line in *error when the text is
// not JSON, does not follow the schema, or names a mesh or channel that it does not hold.
bool ReadSceneFile(const std::string& path, SceneDescription* scene, std::string* error);
// The same for text in memory; `displayName` starts every message and `folder` resolves the
// mesh files' paths.
bool ReadSceneText(const std::string& text, const std::string& displayName, const std::string& folder,
                   SceneDescription* scene, std::string* error);

// Builds the scene's channels into the session's host, which must hold none yet, and gives the
// drawing channels the session's render device. On failure (a mesh file that does not load, a
// link that refuses its channel, the plug-in not found) the host is left empty and *error holds
// one line. `notes` may be null.
bool BuildScene(HostSession& session, const SceneDescription& scene, SceneNotes* notes, std::string* error);

// Reads the scene file and builds it: what the editor calls to open a scene file.
bool BuildSceneFile(HostSession& session, const std::string& path, SceneNotes* notes, std::string* error);

// The schema the reader checks against, as published in the repository.
const std::string& SceneSchemaText();

// Triangles per copy above which a source is heavy: thousands of copies of it make a frame slow.
inline constexpr size_t kHeavySourceTriangles = 20000;
// "the source "X" has N triangles per copy; ..." with what a user can do about it.
std::string HeavySourceAdvice(const std::string& name, size_t triangles);
// "the mesh "X" looks wound inside out: ..." with the key that turns it round.
std::string InsideOutAdvice(const std::string& name, const MeshData& mesh);

}  // namespace scene
