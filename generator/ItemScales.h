// The three scales of an item record: the lengths of its matrix's first three rows.
#pragma once

#include <cmath>

#include "generator/NatureItemInfo.h"

// Each sum is formed in this order, in 32-bit floats, so that scales computed when an item is
// added and when it is loaded from a file match bit for bit.
inline void ComputeItemScales(NatureItemInfo& r) {
    const D3DXMATRIX& m = r.Matrix;
    r.ScaleX = sqrtf((m._12 * m._12 + m._11 * m._11) + m._13 * m._13);
    r.ScaleY = sqrtf((m._22 * m._22 + m._21 * m._21) + m._23 * m._23);
    r.ScaleZ = sqrtf((m._32 * m._32 + m._31 * m._31) + m._33 * m._33);
}
