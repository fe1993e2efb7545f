// Which way a mesh's triangles face. The host's meshes wind each triangle clockwise seen from
// outside (left-handed); a file written the other way round shows its inside and, lit through
// normals that point inward, draws black.
#pragma once

#include "MeshData.h"

namespace scene {

// Of the mesh's surface (each triangle weighed by its area), the share whose faces point toward
// the middle of the mesh (its area-weighted centre) rather than away from it: near 0 for a
// closed mesh wound as the host expects, near 1 for one wound inside out. 0 for a mesh without
// area.
double InwardFacingShare(const MeshData& mesh);
// Whether most of the mesh's surface faces inward: it is wound inside out.
bool LooksInsideOut(const MeshData& mesh);
// Turns every triangle round (its second and third corner swapped) and every normal with it.
void FlipWinding(MeshData& mesh);

}  // namespace scene
