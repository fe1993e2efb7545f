// Item placement: single items and brushes with seeded random scales and turns.

#include "paint/NaturePaintTool.h"

void NaturePaintTool::PaintSingleItem() {}
void NaturePaintTool::PaintBrushItems() {}
