// The eraser: removes the items within a radius of the cursor.

#include "paint/NaturePaintTool.h"

void NaturePaintTool::EraseItems(float radius) { (void)radius; }
