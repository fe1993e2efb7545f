// This module moves matrices between glTF's frame and the host's, and takes them apart into, and
// composes them from, translation, rotation and scale. The exporters and the glTF reader both go
// through it.
//
// The host's frame is left-handed (row vectors, translation in the fourth row); glTF's is
// right-handed (column vectors). Meshes come in by mirroring z, so a host matrix M goes out as
// S M S with S = diag(1, 1, -1, 1): the same mirror on both sides keeps every item where the
// mesh readers would put it back.
#pragma once

#include "d3dx9math.h"

namespace gltf {

// A TransformFault says what keeps a matrix from being exactly a translation, rotation and scale.
enum class TransformFault {
    None,
    NonFinite,   // an entry is NaN or infinite (replaced by the identity's entry)
    Projective,  // the fourth column is not (0, 0, 0, 1) (ignored)
    Mirror,      // the 3x3 part turns handedness (written as a negative x scale)
    Shear,       // the rows of the 3x3 part are not perpendicular (nearest rotation)
};

// A Trs holds a translation, a rotation quaternion (x, y, z, w; unit length) and a scale, which
// compose as T * R * S on column vectors.
struct Trs {
    float translation[3];
    float rotation[4];
    float scale[3];
};

// Returns the host matrix in glTF's frame: S M S.
D3DXMATRIX ToGltfFrame(const D3DXMATRIX& host);
// Returns a glTF matrix in the host's frame (the mirror is its own inverse).
inline D3DXMATRIX FromGltfFrame(const D3DXMATRIX& gltf) { return ToGltfFrame(gltf); }

// Decomposes a matrix (in whatever frame it is given) into TRS. Exact, up to float rounding,
// when the result is TransformFault::None; otherwise the first fault found, and *out holds the
// nearest TRS: a mirror becomes a negative x scale, a shear the closest rotation with the rows'
// lengths as scales. Always writes finite numbers and a unit quaternion.
TransformFault DecomposeTrs(const D3DXMATRIX& m, Trs* out);

// Returns the row-vector matrix that the TRS stands for, as a reader composes it.
D3DXMATRIX ComposeTrs(const Trs& trs);

// Names the fault as the export's messages do ("sheared", "mirrored").
const char* FaultName(TransformFault fault);

}  // namespace gltf
