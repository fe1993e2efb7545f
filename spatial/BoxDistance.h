// Squared distance from a point to a node's box, shared by the sphere query and the visibility
// traversal so both prune subtrees with the same arithmetic.
#pragma once

#include "d3dx9math.h"

// How far c lies outside [low, high] on one axis, signed as c - bound; 0 inside (faces included).
// Written as selections rather than branches, so that the walk's hottest test runs without
// mispredicted jumps; the values are those of the branches.
inline float OutsideOnAxis(float c, float low, float high) {
    const float beyond = c > high ? c - high : 0.0f;
    return low > c ? c - low : beyond;
}

// Summed over x, y and z in that order, in 32-bit floats; 0 for a point inside the box (faces
// included). An axis on which the point lies inside adds nothing (adding 0 changes no sum).
inline float SquaredDistanceToBox(float x, float y, float z, const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax) {
    const float ex = OutsideOnAxis(x, boxMin.x, boxMax.x);
    const float ey = OutsideOnAxis(y, boxMin.y, boxMax.y);
    const float ez = OutsideOnAxis(z, boxMin.z, boxMax.z);
    float d = 0.0f;
    d += ex * ex;
    d += ey * ey;
    d += ez * ez;
    return d;
}
