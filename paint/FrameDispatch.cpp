// The tool's part of the frame: dispatch, and the preview records for the draw pass.

#include "paint/NaturePaintTool.h"

void NaturePaintTool::CallPaint() {}
void NaturePaintTool::AddPaintPreviewItems(Vel_List* list) { (void)list; }
