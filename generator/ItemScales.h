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

// Records made from count matrices side by side: each gets its matrix, frame stamp zero and the
// scales the function above gives, bit for bit. Where SSE2 is to be had, four at a time: the
// matrices' first three rows turned into columns, each lane forming the same sums in the same
// order, and sqrtps rounding as sqrtf does. A record with a NaN scale is worked out again one
// record at a time, since which of two NaNs a sum keeps depends on the order the compiler chose
// for its operands.
inline void FillItemRecords(NatureItemInfo* records, const D3DXMATRIX* matrices, size_t count) {
    size_t i = 0;
#if defined(VERDURE_HAS_SSE2)
    static_assert(offsetof(NatureItemInfo, ScaleX) == offsetof(NatureItemInfo, FrameStamp) + 4 &&
                      offsetof(NatureItemInfo, ScaleZ) == offsetof(NatureItemInfo, FrameStamp) + 12,
                  "the stamp and the scales are written as one vector");
    for (; i + 4 <= count; i += 4) {
        const D3DXMATRIX* m = matrices + i;
        NatureItemInfo* r = records + i;
        const auto lengths = [m](int row) {
            __m128 a = _mm_loadu_ps(m[0].m[row]), b = _mm_loadu_ps(m[1].m[row]);
            __m128 c = _mm_loadu_ps(m[2].m[row]), d = _mm_loadu_ps(m[3].m[row]);
            _MM_TRANSPOSE4_PS(a, b, c, d);  // a: the four rows' first components, b their second ...
            return _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(b, b), _mm_mul_ps(a, a)), _mm_mul_ps(c, c)));
        };
        __m128 t0 = _mm_setzero_ps(), t1 = lengths(0), t2 = lengths(1), t3 = lengths(2);
        const int nan = _mm_movemask_ps(
            _mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(t1, t1), _mm_cmpunord_ps(t2, t2)), _mm_cmpunord_ps(t3, t3)));
        _MM_TRANSPOSE4_PS(t0, t1, t2, t3);  // per record: stamp 0 (the bits of +0.0f), scales x, y, z
        const __m128 tails[4] = {t0, t1, t2, t3};
        for (int k = 0; k < 4; ++k) {
            for (int row = 0; row < 4; ++row) _mm_storeu_ps(r[k].Matrix.m[row], _mm_loadu_ps(m[k].m[row]));
            _mm_storeu_ps(reinterpret_cast<float*>(&r[k].FrameStamp), tails[k]);
            if (nan & (1 << k)) ComputeItemScales(r[k]);
        }
    }
#endif
    for (; i < count; ++i) {
        records[i].Matrix = matrices[i];
        records[i].FrameStamp = 0;
        ComputeItemScales(records[i]);
    }
}
