// The merged geometry view: every item as one copy of the source mesh (child 0). Nothing merged is
// stored; each answer is worked out from the source mesh and the item list when asked.
//
// Merged vertex i is source vertex i mod V placed by item i div V; merged index j is source index
// j mod I shifted by V x (j div I). All division is of 32-bit unsigned integers.

#include <cstdint>
#include <limits>

#include "generator/NatureGenerator.h"

namespace {
// A source count as an unsigned number; a negative count is taken as none.
uint32_t CountOf(int count) { return count > 0 ? static_cast<uint32_t>(count) : 0u; }

// How many items the merged mesh can present: all of them, unless N x V or N x I would not fit the
// 32-bit signed counts. Then only the leading items whose copies fit are counted, so that both
// counts stay consistent and every merged index names a counted vertex.
uint32_t PresentableItemCount(uint32_t items, uint32_t vertices, uint32_t indices) {
    const uint32_t limit = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if (vertices != 0 && items > limit / vertices) items = limit / vertices;
    if (indices != 0 && items > limit / indices) items = limit / indices;
    return items;
}

// The source mesh while the view answers: null before the item data are rebuilt, after they are
// invalidated, or with no source linked.
Obn_DX8_ObjectDataChannel* SourceWhileValid(Obn_DX8_NatureGenerator& generator, bool valid) {
    if (!valid) return nullptr;
    return static_cast<Obn_DX8_ObjectDataChannel*>(generator.GetChild(0));
}

// The record of item k, or null past the end of the item list.
NatureItemInfo* ItemAt(Obn_DX8_NatureGenerator& generator, uint32_t k) {
    if (k >= CountOf(generator.GetNatureItemCount())) return nullptr;
    return generator.GetNatureItem(static_cast<int>(k));
}
}  // namespace

int Obn_DX8_NatureGenerator::GetVertexCount() {
    Obn_DX8_ObjectDataChannel* source = SourceWhileValid(*this, m_bItemDataValid);
    if (!source) return 0;
    const uint32_t v = CountOf(source->GetVertexCount());
    const uint32_t i = CountOf(source->GetIndexCount());
    const uint32_t n = PresentableItemCount(CountOf(GetNatureItemCount()), v, i);
    return static_cast<int>(n * v);
}

int Obn_DX8_NatureGenerator::GetIndexCount() {
    Obn_DX8_ObjectDataChannel* source = SourceWhileValid(*this, m_bItemDataValid);
    if (!source) return 0;
    const uint32_t v = CountOf(source->GetVertexCount());
    const uint32_t i = CountOf(source->GetIndexCount());
    const uint32_t n = PresentableItemCount(CountOf(GetNatureItemCount()), v, i);
    return static_cast<int>(n * i);
}

uint32_t Obn_DX8_NatureGenerator::GetIndexes(uint32_t j) {
    Obn_DX8_ObjectDataChannel* source = SourceWhileValid(*this, m_bItemDataValid);
    if (!source) return 0;
    const uint32_t indexCount = CountOf(source->GetIndexCount());
    if (indexCount == 0) return 0;
    const uint32_t vertexCount = CountOf(source->GetVertexCount());
    // No test of the item: an index past the merged count still names the copy it would fall in.
    return source->GetIndexes(j % indexCount) + vertexCount * (j / indexCount);
}

D3DXVECTOR3 Obn_DX8_NatureGenerator::GetVertexPosition(uint32_t i) {
    const D3DXVECTOR3 zero(0, 0, 0);
    Obn_DX8_ObjectDataChannel* source = SourceWhileValid(*this, m_bItemDataValid);
    if (!source) return zero;
    const uint32_t vertexCount = CountOf(source->GetVertexCount());
    if (vertexCount == 0) return zero;
    const D3DXVECTOR3 p = source->GetVertexPosition(i % vertexCount);
    const NatureItemInfo* item = ItemAt(*this, i / vertexCount);
    if (!item) return zero;
    D3DXVECTOR3 placed;
    D3DXVec3TransformCoord(&placed, &p, &item->Matrix);
    return placed;
}

D3DXVECTOR3 Obn_DX8_NatureGenerator::GetVertexNormals(uint32_t i) {
    const D3DXVECTOR3 zero(0, 0, 0);
    Obn_DX8_ObjectDataChannel* source = SourceWhileValid(*this, m_bItemDataValid);
    if (!source) return zero;
    const uint32_t vertexCount = CountOf(source->GetVertexCount());
    if (vertexCount == 0) return zero;
    const D3DXVECTOR3 normal = source->GetVertexNormals(i % vertexCount);
    if (!ItemAt(*this, i / vertexCount)) return zero;
    // The normal is the source's as it stands: the item's matrix does not turn it.
    return normal;
}

D3DXVECTOR2 Obn_DX8_NatureGenerator::GetVertexTUV(int set, uint32_t i) {
    const D3DXVECTOR2 zero(0, 0);
    if (set != 0) return zero;  // the merged mesh has texture coordinate set 0 only
    Obn_DX8_ObjectDataChannel* source = SourceWhileValid(*this, m_bItemDataValid);
    if (!source) return zero;
    const uint32_t vertexCount = CountOf(source->GetVertexCount());
    if (vertexCount == 0) return zero;
    const D3DXVECTOR2 uv = source->GetVertexTUV(0, i % vertexCount);
    if (!ItemAt(*this, i / vertexCount)) return zero;
    return uv;
}

bool Obn_DX8_NatureGenerator::GetVertexPositionUse() { return true; }
bool Obn_DX8_NatureGenerator::GetVertexNormalUse() { return true; }
bool Obn_DX8_NatureGenerator::GetVertexTUUse(int set) { return set == 0; }
