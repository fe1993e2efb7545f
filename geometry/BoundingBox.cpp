// The generator's bounding box: the box of its item positions.

#include "generator/NatureGenerator.h"

void Obn_DX8_NatureGenerator::CalculateBoundingBox() {}
