// Test access to the paint tool's fields, without widening its API.
#pragma once

#include "paint/NaturePaintTool.h"

struct NaturePaintToolTestAccess {
    // Frees the record buffer and leaves none, as when its allocation failed.
    static void DropRecordBuffer(NaturePaintTool& tool) {
        delete[] tool.m_pRecords;
        tool.m_pRecords = nullptr;
        tool.m_RecordCapacity = 0;
        tool.m_PlacedRecordCount = 0;
    }
    static NatureItemInfo* Records(NaturePaintTool& tool) { return tool.m_pRecords; }
    static Obn_DX8_NatureGenerator* Generator(const NaturePaintTool& tool) { return tool.m_pGenerator; }
    static RenderDevice* Device(const NaturePaintTool& tool) { return tool.m_pRenderDevice; }
    static ChannelHost* Host(const NaturePaintTool& tool) { return tool.m_pChannelHost; }
};
