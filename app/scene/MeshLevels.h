// Lower levels of detail made from a detailed mesh, and meshes put in the order the GPU reads
// fastest. Both keep every vertex's attributes: a made level uses a subset of the mesh's own
// vertices (positions, normals and texture coordinates together), never new ones.
#pragma once

#include <cstddef>

#include "MeshData.h"

namespace scene {

// How far a level may go. A level stops at whichever limit it reaches first; a limit of 0 is no
// limit. At least one of the two must be above 0.
struct LevelRequest {
    float ratio = 0.0f;  // share of the mesh's triangles to keep, 0 to 1
    float error = 0.0f;  // largest deviation from the mesh, as a share of the mesh's extent, 0 to 1
};

struct MadeLevel {
    MeshData mesh;
    float error = 0.0f;  // the deviation the level reached, as a share of the mesh's extent
};

// The mesh simplified as the request allows, with its triangles and vertices in drawing order.
// The mesh must be consistent (MeshData::IsConsistent). The same mesh and request give the same
// level, bit for bit. A mesh whose surface cannot be reduced comes back with as many triangles
// as it has.
MadeLevel MakeLevel(const MeshData& mesh, const LevelRequest& request);

// The same triangles reordered for the post-transform vertex cache, and the vertices reordered
// (and those no triangle uses dropped) for the order the triangles fetch them in.
MeshData OptimizeForDrawing(MeshData mesh);

}  // namespace scene
