// The paint tool object: construction, set-up against the host's input channels, settings and
// the record buffer.

#include "paint/NaturePaintTool.h"

#include <algorithm>
#include <new>

#include "ChannelHost.h"
#include "ChannelTypeGuids.h"
#include "Vel_MouseInputChannel.h"
#include "Vel_PaintGateChannel.h"
#include "generator/NatureGenerator.h"

namespace {
// Keeps the state that the placement, erasing and dispatch code reads in every frame: plain
// settings, a record buffer and two input channels. Construction only allocates the buffer;
// painting stays off until InitPaint has supplied the generator, the device and both channels,
// which CanPaint tests before a placement or an erase. Most setters just store a value, but
// SetBrushItemCount can also replace the buffer, and CopySettingsFrom goes through it.
constexpr int kMouseInputMode = 4;

// Zeroed records, as a record's own construction makes them; null when no memory could be had.
NatureItemInfo* NewRecordBuffer(int count) { return new (std::nothrow) NatureItemInfo[static_cast<size_t>(count)](); }
}  // namespace

// Members initialise in declaration order, so m_RecordCapacity, declared last, can read
// m_pRecords. A failed allocation gives capacity 0 and no exception.
NaturePaintTool::NaturePaintTool()
    : m_pGenerator(nullptr),
      m_pRenderDevice(nullptr),
      m_pChannelHost(nullptr),
      m_pMouseInput(nullptr),
      m_pRecords(NewRecordBuffer(kInitialRecordCount)),
      m_pPaintGate(nullptr),
      m_RotationMode(0),
      m_bEraseMode(false),
      m_RotationY(0.0f),
      m_RotationX(0.0f),
      m_RotationZ(0.0f),
      m_BaseScale{1.0f, 1.0f, 1.0f},
      m_RandomScale{0.0f, 0.0f, 0.0f},
      m_BrushType(0),
      m_RandomSeed(100),
      m_PlacedRecordCount(0),
      // Within the initial buffer, so brush frames are safe before the editor sets a count.
      m_BrushItemCount(kInitialRecordCount),
      m_BrushRadius(5.0f),
      m_YOffset(0.0f),
      m_UniformRandomScale(0.0f),
      m_RecordCapacity(m_pRecords ? kInitialRecordCount : 0) {
    D3DXMatrixIdentity(&m_WorldMatrix);
}

NaturePaintTool::~NaturePaintTool() {
    delete[] m_pRecords;
    m_pRecords = nullptr;
    delete m_pMouseInput;
    m_pMouseInput = nullptr;
}

void NaturePaintTool::InitPaint(Obn_DX8_NatureGenerator* generator, RenderDevice* device) {
    m_pGenerator = generator;
    m_pRenderDevice = device;
    m_pChannelHost = generator ? generator->GetChannelHost() : nullptr;
    // Both channel pointers stay as they were here: null on a first set-up, so CanPaint stays
    // false.
    if (!m_pChannelHost) return;
    // A repeated set-up replaces the channel rather than losing the one it made before.
    delete m_pMouseInput;
    // The host builds channels of this type as mouse input channels.
    m_pMouseInput =
        static_cast<Vel_MouseInputChannel*>(m_pChannelHost->CreateChannelOfType(GUID_MouseInputChannel, nullptr, 0));
    if (m_pMouseInput) {
        m_pMouseInput->SetInputMode(kMouseInputMode);
        m_pMouseInput->SetActive(true);
    }
    // Looked up only here, so a gate that the host gains later goes unnoticed until InitPaint runs
    // again.
    m_pPaintGate = static_cast<Vel_PaintGateChannel*>(m_pChannelHost->FindChannelOfType(GUID_PaintGateChannel, 0));
}

// Unchecked: with a mode other than 0, 1 or 2, BuildRecord only moves the item, without turn or
// scale.
void NaturePaintTool::SetRotationMode(int mode) { m_RotationMode = mode; }
void NaturePaintTool::SetRotationY(float radians) { m_RotationY = radians; }
void NaturePaintTool::SetRotationX(float radians) { m_RotationX = radians; }
void NaturePaintTool::SetRotationZ(float radians) { m_RotationZ = radians; }
// An axis outside 0 to 2 is ignored, and reads 0, rather than reaching past the three values.
void NaturePaintTool::SetBaseScale(int axis, float value) {
    if (axis >= 0 && axis < 3) m_BaseScale[axis] = value;
}
float NaturePaintTool::GetBaseScale(int axis) { return (axis >= 0 && axis < 3) ? m_BaseScale[axis] : 0.0f; }
void NaturePaintTool::SetBrushRadius(float radius) { m_BrushRadius = radius; }
void NaturePaintTool::SetBrushType(int type) { m_BrushType = type; }
void NaturePaintTool::SetEraseMode(bool erase) { m_bEraseMode = erase; }
void NaturePaintTool::SetRandomSeed(int seed) { m_RandomSeed = seed; }
void NaturePaintTool::SetRandomScale(int axis, float value) {
    if (axis >= 0 && axis < 3) m_RandomScale[axis] = value;
}
float NaturePaintTool::GetRandomScale(int axis) { return (axis >= 0 && axis < 3) ? m_RandomScale[axis] : 0.0f; }
void NaturePaintTool::SetYOffset(float offset) { m_YOffset = offset; }
float NaturePaintTool::GetYOffset() { return m_YOffset; }
// One draw shared by all three axes. It is made even at 0, so changing this value does not shift
// the later draws.
void NaturePaintTool::SetUniformRandomScale(float value) { m_UniformRandomScale = value; }
float NaturePaintTool::GetUniformRandomScale() { return m_UniformRandomScale; }
// Placement needs the inverse and places nothing if there is none; erasing uses the matrix itself
// to bring items into the world.
void NaturePaintTool::SetWorldMatrix(D3DXMATRIX matrix) { m_WorldMatrix = matrix; }

// PaintSingleItem writes record 0 with no check of its own, so it relies on the buffer test here.
bool NaturePaintTool::CanPaint() const {
    return m_pGenerator && m_pRenderDevice && m_pRenderDevice->GetDevice() && m_pMouseInput && m_pPaintGate &&
           m_pRecords && m_RecordCapacity > 0;
}

void NaturePaintTool::DeactivateMouseInput() {
    if (m_pMouseInput) m_pMouseInput->SetActive(false);
}

void NaturePaintTool::SetBrushItemCount(int count) {
    const int m = std::min(count, kMaxBrushItemCount);
    m_BrushItemCount = m;
    // Smaller counts keep the present buffer, which is already long enough: 40 after 500 leaves
    // capacity 500. Zero and negative counts are stored too, and PaintBrushItems then places
    // nothing.
    if (m < kInitialRecordCount) return;
    delete[] m_pRecords;
    m_pRecords = NewRecordBuffer(m);
    m_RecordCapacity = m_pRecords ? m : 0;
    // The new records are blank, so the old count would put empty records in the preview.
    m_PlacedRecordCount = 0;
}

void NaturePaintTool::CopySettingsFrom(const NaturePaintTool& other) {
    m_RotationMode = other.m_RotationMode;
    m_bEraseMode = other.m_bEraseMode;
    m_RotationY = other.m_RotationY;
    m_RotationX = other.m_RotationX;
    m_RotationZ = other.m_RotationZ;
    std::copy(other.m_BaseScale, other.m_BaseScale + 3, m_BaseScale);
    std::copy(other.m_RandomScale, other.m_RandomScale + 3, m_RandomScale);
    m_BrushType = other.m_BrushType;
    m_RandomSeed = other.m_RandomSeed;
    // Uses the setter so that this tool's own buffer grows to match the copied count.
    SetBrushItemCount(other.m_BrushItemCount);
    m_BrushRadius = other.m_BrushRadius;
    m_YOffset = other.m_YOffset;
    m_UniformRandomScale = other.m_UniformRandomScale;
    m_WorldMatrix = other.m_WorldMatrix;
}
