// The tool's part of the frame: dispatch, and the preview records for the draw pass.

#include "paint/NaturePaintTool.h"

namespace {
constexpr int kSingleItemBrush = 0;
constexpr int kManyItemBrush = 1;
// A single-item eraser takes what lies right under the cursor.
constexpr float kSingleItemEraseRadius = 0.5f;
}  // namespace

void NaturePaintTool::CallPaint() {
    switch (m_BrushType) {
        case kSingleItemBrush:
            if (m_bEraseMode) {
                EraseItems(kSingleItemEraseRadius);
            } else {
                PaintSingleItem();
            }
            break;
        case kManyItemBrush:
            if (m_bEraseMode) {
                EraseItems(m_BrushRadius);
            } else {
                PaintBrushItems();
            }
            break;
        default:
            break;
    }
}

void NaturePaintTool::AddPaintPreviewItems(Vel_List* list) {
    if (!list || !m_pRecords || m_bEraseMode) return;
    switch (m_BrushType) {
        case kSingleItemBrush:
            // Also before the first placement: a zeroed record places nothing visible.
            list->AddItem(&m_pRecords[0]);
            break;
        case kManyItemBrush:
            for (int i = 0; i < m_PlacedRecordCount && i < m_RecordCapacity; ++i) list->AddItem(&m_pRecords[i]);
            break;
        default:
            break;
    }
}
