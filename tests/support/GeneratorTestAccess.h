// Test access to the generator's fields, without widening its API.
#pragma once

#include "generator/NatureGenerator.h"
#include "spatial/NatureTreeNode.h"

// Lets a test inspect or force a generator's internal state by going straight to its members. The
// struct keeps no state of its own: every call acts on the generator passed in. Readers report
// what is stored at that moment and trigger no update, while the list accessors return references,
// so a change made through them changes the generator itself.
struct NatureGeneratorTestAccess {
    static NatureTreeNode* Root(Obn_DX8_NatureGenerator& g) { return g.m_pKDTreeRoot; }
    static bool ItemDataValid(const Obn_DX8_NatureGenerator& g) { return g.m_bItemDataValid; }
    // Writes the flag alone; the item list, the tree root and the bounding box flag stay as they
    // were.
    static void SetItemDataValid(Obn_DX8_NatureGenerator& g, bool valid) { g.m_bItemDataValid = valid; }
    static Vel_List& Items(Obn_DX8_NatureGenerator& g) { return g.m_ItemList; }
    static Vel_List& VisibleItems(Obn_DX8_NatureGenerator& g) { return g.m_VisibleItems; }
    static Vel_List& PaintPreviewItems(Obn_DX8_NatureGenerator& g) { return g.m_PaintPreviewItems; }
    static uint32_t SourceTimeStamp(const Obn_DX8_NatureGenerator& g) { return g.m_SourceTimeStamp; }
    static float CullingDistanceField(const Obn_DX8_NatureGenerator& g) { return g.m_CullingDistance; }
    static float FadingDistanceField(const Obn_DX8_NatureGenerator& g) { return g.m_FadingDistance; }
    static float NoCullDistanceField(const Obn_DX8_NatureGenerator& g) { return g.m_NoCullDistance; }
    static bool ShowAll(const Obn_DX8_NatureGenerator& g) { return g.m_bShowAll; }
    static int HLSLCapacity(const Obn_DX8_NatureGenerator& g) { return g.m_HLSLDrawItemCapacity; }
    static int HLSLCount(const Obn_DX8_NatureGenerator& g) { return g.m_HLSLDrawItemCount; }
    // Hands out the generator's own pointer, not a copy, so the caller must not free it.
    static const D3DXMATRIX* HLSLMatrices(const Obn_DX8_NatureGenerator& g) { return g.m_pHLSLDrawItemMatrices; }
    static const float* HLSLAlphas(const Obn_DX8_NatureGenerator& g) { return g.m_pHLSLDrawItemAlphas; }
    // Overwrites the stored pointer without notifying either tool or freeing the previous one.
    static void SetPaintTool(Obn_DX8_NatureGenerator& g, NaturePaintTool* tool) { g.m_pPaintTool = tool; }
    static bool BoundingBoxValid(const Obn_DX8_NatureGenerator& g) { return g.m_bBoundingBoxValid; }
    static bool ReplaceItems(Obn_DX8_NatureGenerator& g, int count, Obn_DX8_NatureGenerator::ItemMatrixReader read,
                             void* context) {
        return g.ReplaceItems(count, read, context);
    }
    // Null while the generator holds no record.
    static const NatureItemPool* ItemPool(const Obn_DX8_NatureGenerator& g) { return g.m_pItemPool; }
};
