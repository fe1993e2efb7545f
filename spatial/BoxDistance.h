// Squared distance from a point to a node's box, shared by the sphere query and the visibility
// traversal so both prune subtrees with the same arithmetic.
#pragma once

#include "d3dx9math.h"

// Summed over x, y and z in that order, in 32-bit floats; 0 for a point inside the box (faces
// included).
inline float SquaredDistanceToBox(float x, float y, float z, const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax) {
    const float point[3] = {x, y, z};
    const float low[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float high[3] = {boxMax.x, boxMax.y, boxMax.z};
    float d = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        if (low[axis] > point[axis]) {
            const float e = point[axis] - low[axis];
            d += e * e;
        } else if (point[axis] > high[axis]) {
            const float e = point[axis] - high[axis];
            d += e * e;
        }
    }
    return d;
}
