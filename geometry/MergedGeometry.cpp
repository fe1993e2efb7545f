// The merged geometry view: every item as one copy of the source mesh.

#include "generator/NatureGenerator.h"

int Obn_DX8_NatureGenerator::GetVertexCount() { return 0; }
int Obn_DX8_NatureGenerator::GetIndexCount() { return 0; }
uint32_t Obn_DX8_NatureGenerator::GetIndexes(uint32_t) { return 0; }
D3DXVECTOR3 Obn_DX8_NatureGenerator::GetVertexPosition(uint32_t) { return D3DXVECTOR3(0, 0, 0); }
D3DXVECTOR3 Obn_DX8_NatureGenerator::GetVertexNormals(uint32_t) { return D3DXVECTOR3(0, 0, 0); }
D3DXVECTOR2 Obn_DX8_NatureGenerator::GetVertexTUV(int, uint32_t) { return D3DXVECTOR2(0, 0); }
bool Obn_DX8_NatureGenerator::GetVertexPositionUse() { return true; }
bool Obn_DX8_NatureGenerator::GetVertexNormalUse() { return true; }
bool Obn_DX8_NatureGenerator::GetVertexTUUse(int set) { return set == 0; }
