// NatureItemInfo: one nature item, a placed copy of the source mesh.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d3dx9math.h"

struct NatureItemInfo {
    D3DXMATRIX Matrix;    // relative to the generator; the fourth row is the position
    uint32_t FrameStamp;  // frame number of the last draw pass that handled the record
    float ScaleX;         // lengths of the matrix's first three rows, fixed when the record is made
    float ScaleY;
    float ScaleZ;
};
static_assert(offsetof(NatureItemInfo, Matrix) == 0, "the matrix comes first: files store these 64 bytes");
static_assert(offsetof(NatureItemInfo, FrameStamp) == 64, "NatureItemInfo layout");
static_assert(sizeof(NatureItemInfo) == 80, "NatureItemInfo layout");
