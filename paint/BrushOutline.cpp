// The brush outline: a circle draped over the target, drawn as depth-off and depth-on lines.

#include "paint/NaturePaintTool.h"

void NaturePaintTool::DrawBrushOutline(const D3DXVECTOR3* centre, float radius, int targetIndex) {
    (void)centre;
    (void)radius;
    (void)targetIndex;
}
