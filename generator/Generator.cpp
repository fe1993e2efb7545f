// Construction, copying and destruction of the nature generator.

#include <atomic>
#include <cstring>
#include <new>

#include "ChannelTypeGuids.h"
#include "generator/NatureChunks.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "spatial/NatureTreeNode.h"
#include "spatial/TreeMemory.h"

namespace {
// One row per child link. The constructor copies each row into a ChildCreation and registers it
// under the row's link number.
struct LinkDefinition {
    NatureLink link;
    const char* typeName;
    GUID typeGuid;
    const char* linkName;
    int32_t linkInteger;
    uint8_t secondLinkFlag;
};

const GUID kAnyType = GuidOfRepeatedByte(0x11);

// Each link is declared at its number.
const LinkDefinition kLinks[kNatureLinkCount] = {
    {kSourceLink, "Mesh", GUID_ObjectDataChannel, "Source Objectdata", -1, 0},
    {kTargetLink, "CollisionObject", GUID_CollisionObject, "Target Object(s)", -1, 0},
    {kFadeDistanceLink, "Value", GUID_ValueChannel, "Fade distance", 2, 0},
    {kCullDistanceLink, "Value", GUID_ValueChannel, "Cull distance", 3, 0},
    {kSlodLink, "Envelope", kAnyType, "SLOD levels", 4, 1},
    {kFadingControlLink, "Envelope", kAnyType, "Fading control", 5, 1},
    {kCullAngleLink, "Value", GUID_ValueChannel, "Cull angle", 6, 0},
    {kNoCullDistanceLink, "Value", GUID_ValueChannel, "No Cull distance", 7, 0},
};

// Clearing the whole field first and copying at most size - 1 characters keeps the last byte zero,
// so longer text is cut but still terminated: "Envelope" in an 8-byte field becomes "Envelop". The
// size must be at least 1, since 0 - 1 would wrap to a huge count.
void CopyText(char* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}
}  // namespace

namespace {
// Generators alive in the process: when the last goes, so does the memory their builds kept.
std::atomic<long> g_liveGenerators{0};

// Relaxed order is enough, as the increment only has to be atomic and publishes no other data.
void CountGeneratorMade() { g_liveGenerators.fetch_add(1, std::memory_order_relaxed); }
void CountGeneratorGone() {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last generator.
    // With two alive, the first to go sees 2 and leaves the memory, the second sees 1 and releases
    // it.
    if (g_liveGenerators.fetch_sub(1, std::memory_order_acq_rel) == 1) nature_tree::ReleaseKeptMemory();
}
}  // namespace

Obn_DX8_NatureGenerator::Obn_DX8_NatureGenerator() : Obn_DX8_ObjectDataChannel() {
    CountGeneratorMade();
    SetChannelName("Verdurescaper");

    // One record serves for all links. The loop below overwrites the type GUID, both names, the
    // link integer and the second flag; the base type, first flag and reserved fields keep these
    // values for each link.
    ChildCreation creation;
    creation.LinkInteger = -1;
    creation.FirstLinkFlag = 0;
    creation.Type.TypeGuid = kAnyType;
    creation.Type.BaseTypeGuid = kAnyType;
    creation.SecondLinkFlag = 0;
    creation.LinkName[0] = '\0';
    std::memset(creation.Reserved16, 0, sizeof creation.Reserved16);
    creation.Reserved64 = 0;
    creation.Reserved32 = 1;

    SetChildCreationCount(1);
    for (const LinkDefinition& def : kLinks) {
        creation.Type.TypeGuid = def.typeGuid;
        CopyText(creation.Type.TypeName, sizeof creation.Type.TypeName, def.typeName);
        creation.LinkInteger = def.linkInteger;
        creation.SecondLinkFlag = def.secondLinkFlag;
        CopyText(creation.LinkName, sizeof creation.LinkName, def.linkName);
        SetChildCreateType(creation, def.link);
    }

    m_SourceTimeStamp = 0;
    m_bItemDataValid = false;
    m_ObjectType = 0;
    m_SizingValue = 1.0f;
    m_pKDTreeRoot = nullptr;
    m_CullingDistance = nature_chunks::kDefaultCullingDistance;
    m_FadingDistance = nature_chunks::kDefaultFadingDistance;
    m_bPaintMode = false;
    m_pPaintTool = nullptr;
    m_bUseFacing = false;
    m_TreeRenderCount = 0;
    m_bUseLimitAxis = true;
    m_bShowAll = false;
    m_bUseWorldMatrix = false;
    m_bDisableViewportCulling = false;
    m_HLSLDrawItemCapacity = 0;
    m_HLSLDrawItemCount = 0;  // read only after a pass or AddHLSLDrawItem has set it
    m_pHLSLDrawItemMatrices = nullptr;
    m_pHLSLDrawItemAlphas = nullptr;
    m_NoCullDistance = nature_chunks::kDefaultNoCullDistance;
}

// The copy counts itself because the destructor lowers the count for every generator, however it
// was constructed.
Obn_DX8_NatureGenerator::Obn_DX8_NatureGenerator(const Obn_DX8_NatureGenerator& other)
    : Obn_DX8_ObjectDataChannel(other),
      m_bItemDataValid(false),
      m_pKDTreeRoot(nullptr),
      m_pPaintTool(nullptr),
      m_HLSLDrawItemCapacity(0),
      m_HLSLDrawItemCount(0),
      m_pHLSLDrawItemMatrices(nullptr),
      m_pHLSLDrawItemAlphas(nullptr) {
    CountGeneratorMade();
    CopyFieldsFrom(other);
}

Obn_DX8_NatureGenerator& Obn_DX8_NatureGenerator::operator=(const Obn_DX8_NatureGenerator& other) {
    // Self-assignment has to leave here, because DeleteOwnedObjects would delete the paint tool
    // whose settings are then to be copied.
    if (this == &other) return *this;
    Obn_DX8_ObjectDataChannel::operator=(other);
    // Must come before CopyFieldsFrom, which overwrites the tree, array and paint tool pointers
    // without freeing what they point to. The live count stays as it is, since no generator is
    // made.
    DeleteOwnedObjects();
    CopyFieldsFrom(other);
    return *this;
}

// Copies the settings and deep-copies the items; everything derived from them (tree, arrays,
// lists) starts empty so that nothing has two owners and the first frame rebuilds.
void Obn_DX8_NatureGenerator::CopyFieldsFrom(const Obn_DX8_NatureGenerator& other) {
    m_SourceTimeStamp = other.m_SourceTimeStamp;
    m_bItemDataValid = false;
    m_ObjectType = other.m_ObjectType;
    m_SizingValue = other.m_SizingValue;
    m_pKDTreeRoot = nullptr;
    m_CullingDistance = other.m_CullingDistance;
    m_FadingDistance = other.m_FadingDistance;
    m_bPaintMode = other.m_bPaintMode;
    m_bUseFacing = other.m_bUseFacing;
    m_TreeRenderCount = other.m_TreeRenderCount;
    m_bUseLimitAxis = other.m_bUseLimitAxis;
    m_bShowAll = other.m_bShowAll;
    m_bUseWorldMatrix = other.m_bUseWorldMatrix;
    m_bDisableViewportCulling = other.m_bDisableViewportCulling;
    m_HLSLDrawItemCapacity = 0;
    m_HLSLDrawItemCount = 0;
    m_pHLSLDrawItemMatrices = nullptr;
    m_pHLSLDrawItemAlphas = nullptr;
    m_NoCullDistance = other.m_NoCullDistance;
    m_bBoundingBoxValid = false;

    m_ItemList.ReleaseItems();
    m_VisibleItems.ReleaseItems();
    m_PaintPreviewItems.ReleaseItems();
    const int count = other.m_ItemList.GetItemCount();
    for (int i = 0; i < count; ++i) {
        const auto* source = static_cast<const NatureItemInfo*>(other.m_ItemList.GetItem(i));
        // Null entries and records that cannot be allocated are skipped, so the copy can hold
        // fewer items and later ones move up: with entry 1 of 3 null, source item 2 becomes item 1
        // here.
        if (!source) continue;
        NatureItemInfo* copy = AllocateItemRecord();
        if (!copy) continue;
        *copy = *source;
        copy->FrameStamp = 0;
        // A negative result means the list did not take the record; nothing else refers to it, so
        // it goes straight back to the store.
        if (m_ItemList.AddItem(copy) < 0) FreeItemRecord(copy);
    }

    // Cleared first because MakePaintTool returns an existing tool unchanged. The new tool is
    // bound to this generator and its device, and takes only settings from the other's.
    m_pPaintTool = nullptr;
    if (other.m_pPaintTool) {
        if (NaturePaintTool* tool = MakePaintTool()) tool->CopySettingsFrom(*other.m_pPaintTool);
    }
}

// Shared by assignment and destruction. Pointers are nulled and counts zeroed as their objects go,
// so the generator can be filled again afterwards.
void Obn_DX8_NatureGenerator::DeleteOwnedObjects() {
    Release();
    delete m_pPaintTool;
    m_pPaintTool = nullptr;
    delete[] m_pHLSLDrawItemMatrices;
    m_pHLSLDrawItemMatrices = nullptr;
    delete[] m_pHLSLDrawItemAlphas;
    m_pHLSLDrawItemAlphas = nullptr;
    m_HLSLDrawItemCapacity = 0;
    m_HLSLDrawItemCount = 0;
}

Obn_DX8_NatureGenerator::~Obn_DX8_NatureGenerator() {
    InvalidateDeviceObjects();
    DeleteOwnedObjects();
    // Counted out last, so that when this is the final generator the kept memory is released only
    // after its own objects are gone.
    CountGeneratorGone();
}
