// The draw pass: gather the visible items and the paint preview, then draw both lists.

#include "generator/NatureGenerator.h"

void Obn_DX8_NatureGenerator::DrawObjectData() {}
