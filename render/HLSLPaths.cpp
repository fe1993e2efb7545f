// HLSL draw items: the arrays collected for instanced batches.

#include "generator/NatureGenerator.h"

void Obn_DX8_NatureGenerator::AddHLSLDrawItem(D3DXMATRIX matrix, float alpha) {
    (void)matrix;
    (void)alpha;
}
