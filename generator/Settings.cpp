// Settings of the generator. The three distances go through the first value channel linked at
// their link when there is one.

#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"

namespace {
// Writes the value to both places: a linked channel gets it, and the field keeps it as the
// fallback for when the link is empty.
void SetDistance(Vel_Channel& generator, NatureLink link, float& field, float value) {
    if (Vel_ValueChannel* channel = LinkedValue(generator, link)) channel->SetValue(value);
    field = value;
}

// The linked channel wins and the field is not refreshed from it. After a set of 50, a channel
// that later gives 80 makes this return 80; once unlinked, the answer is 50 again.
float GetDistance(Vel_Channel& generator, NatureLink link, float field) {
    if (Vel_ValueChannel* channel = LinkedValue(generator, link)) return channel->GetValue();
    return field;
}
}  // namespace

// Like the other two distance setters, this leaves the item data valid, so a new distance costs no
// rebuild.
void Obn_DX8_NatureGenerator::SetCullingDistance(float distance) {
    SetDistance(*this, kCullDistanceLink, m_CullingDistance, distance);
}
float Obn_DX8_NatureGenerator::GetCullingDistance() { return GetDistance(*this, kCullDistanceLink, m_CullingDistance); }

void Obn_DX8_NatureGenerator::SetFadingDistance(float distance) {
    SetDistance(*this, kFadeDistanceLink, m_FadingDistance, distance);
}
float Obn_DX8_NatureGenerator::GetFadingDistance() { return GetDistance(*this, kFadeDistanceLink, m_FadingDistance); }

void Obn_DX8_NatureGenerator::SetNoCullDistance(float distance) {
    SetDistance(*this, kNoCullDistanceLink, m_NoCullDistance, distance);
}
float Obn_DX8_NatureGenerator::GetNoCullDistance() { return GetDistance(*this, kNoCullDistanceLink, m_NoCullDistance); }

void Obn_DX8_NatureGenerator::SetSizingValue(float value) {
    // An unchanged value must not clear the flag, since that would force a needless rebuild. A NaN
    // never compares equal, so it gets past this test.
    if (value == m_SizingValue) return;
    m_SizingValue = value;
    // Until the rebuild, the merged geometry view reports zero vertices and indices.
    m_bItemDataValid = false;
}
float Obn_DX8_NatureGenerator::GetSizingValue() { return m_SizingValue; }

// Has no equality test, so setting the same type again also invalidates the item data.
void Obn_DX8_NatureGenerator::SetObjectType(uint32_t type) {
    m_ObjectType = type;
    m_bItemDataValid = false;
}
uint32_t Obn_DX8_NatureGenerator::GetObjectType() { return m_ObjectType; }

// This switch and those below only store their flag; the item data stay valid.
void Obn_DX8_NatureGenerator::SetPaintMode(bool paint) { m_bPaintMode = paint; }
bool Obn_DX8_NatureGenerator::GetPaintMode() { return m_bPaintMode; }
void Obn_DX8_NatureGenerator::SetUseFacing(bool use) { m_bUseFacing = use; }
bool Obn_DX8_NatureGenerator::GetUseFacing() { return m_bUseFacing; }
void Obn_DX8_NatureGenerator::SetUseLimitAxis(bool use) { m_bUseLimitAxis = use; }
bool Obn_DX8_NatureGenerator::GetUseLimitAxis() { return m_bUseLimitAxis; }
void Obn_DX8_NatureGenerator::SetUseWorldMatrix(bool use) { m_bUseWorldMatrix = use; }
bool Obn_DX8_NatureGenerator::GetUseWorldMatrix() { return m_bUseWorldMatrix; }
void Obn_DX8_NatureGenerator::SetShowAll(bool show) { m_bShowAll = show; }
void Obn_DX8_NatureGenerator::SetDisableViewportCulling(bool disable) { m_bDisableViewportCulling = disable; }
bool Obn_DX8_NatureGenerator::GetDisableViewportCulling() { return m_bDisableViewportCulling; }
// Hands out the generator's own tool without making one, so callers must expect null and must not
// delete it.
NaturePaintTool* Obn_DX8_NatureGenerator::GetNaturePaint() { return m_pPaintTool; }
int Obn_DX8_NatureGenerator::GetTreeRenderCount() { return m_TreeRenderCount; }
