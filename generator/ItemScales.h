// The three scales of an item record: the lengths of its matrix's first three rows.
#pragma once

#include <cmath>
#include <cstddef>

#include "generator/NatureItemInfo.h"
#include "portable/Portability.h"

// Each sum is formed in this order, in 32-bit floats, so that scales computed when an item is
// added and when it is loaded from a file match bit for bit.
inline void ComputeItemScales(NatureItemInfo& r) {
    const D3DXMATRIX& m = r.Matrix;
    r.ScaleX = sqrtf((m._12 * m._12 + m._11 * m._11) + m._13 * m._13);
    r.ScaleY = sqrtf((m._22 * m._22 + m._21 * m._21) + m._23 * m._23);
    r.ScaleZ = sqrtf((m._32 * m._32 + m._31 * m._31) + m._33 * m._33);
}

// The same for count records side by side, four at a time where SSE2 is to be had. Each lane forms
// the same sums in the same order and sqrtps rounds as sqrtf does, so the scales are the ones the
// function above gives, bit for bit; a record with a NaN scale is worked out again by it, since
// which of two NaNs a sum gives depends on the order the compiler chose for its operands.
inline void ComputeItemScales(NatureItemInfo* records, size_t count) {
    size_t i = 0;
#if defined(VERDURE_HAS_SSE2)
    for (; i + 4 <= count; i += 4) {
        NatureItemInfo* r = records + i;
        const auto length = [r](int row) {
            const auto column = [r, row](int c) {
                return _mm_setr_ps(r[0].Matrix.m[row][c], r[1].Matrix.m[row][c], r[2].Matrix.m[row][c],
                                   r[3].Matrix.m[row][c]);
            };
            const __m128 a = column(0), b = column(1), c = column(2);
            return _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(b, b), _mm_mul_ps(a, a)), _mm_mul_ps(c, c)));
        };
        const __m128 x = length(0), y = length(1), z = length(2);
        alignas(16) float sx[4], sy[4], sz[4];
        _mm_store_ps(sx, x);
        _mm_store_ps(sy, y);
        _mm_store_ps(sz, z);
        const int nan =
            _mm_movemask_ps(_mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(x, x), _mm_cmpunord_ps(y, y)), _mm_cmpunord_ps(z, z)));
        for (int k = 0; k < 4; ++k) {
            if (nan & (1 << k)) {
                ComputeItemScales(r[k]);
                continue;
            }
            r[k].ScaleX = sx[k];
            r[k].ScaleY = sy[k];
            r[k].ScaleZ = sz[k];
        }
    }
#endif
    for (; i < count; ++i) ComputeItemScales(records[i]);
}
