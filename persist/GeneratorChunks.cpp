// The generator's chunks in the host's channel files (their tags, sizes and order are in
// generator/NatureChunks.h): its settings, the matrices of its items and eight settings of its
// paint tool, written after the host channel's own chunks.
//
// Reading trusts nothing in the file: where the host tells a chunk's size (module/HostExtras.h),
// a chunk whose size is not the one its target holds is refused and the target keeps its value.
// A host that cannot tell it gets the contract's reads: each payload copied whole into a buffer of
// the size expected (values into a small buffer with room to spare). The items are replaced only
// once every new record has been read, so a damaged file never leaves the generator half-loaded.

#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "generator/NatureChunks.h"
#include "generator/NatureGenerator.h"
#include "module/HostExtras.h"
#include "paint/NaturePaintTool.h"

namespace {
namespace chunks = nature_chunks;
using chunks::kItemBytes;
static_assert(kItemBytes == sizeof(D3DXMATRIX), "an item is stored as its 16 floats");
static_assert(chunks::ChunkBytes(chunks::kObjectType) == sizeof(int32_t) &&
                  chunks::ChunkBytes(chunks::kItemCount) == sizeof(int32_t) &&
                  chunks::ChunkBytes(chunks::kCullingDistance) == sizeof(float) &&
                  chunks::ChunkBytes(chunks::kBaseScale) == sizeof(float) &&
                  chunks::ChunkBytes(chunks::kUseFacing) == sizeof(uint8_t),
              "values are written with the sizes the file format states");
// Where the chunk's size is unknown, a value's payload is copied into this much room, so that a
// payload somewhat longer than its value stays within the buffer.
constexpr size_t kUnsizedValueRoom = 256;

template <class T>
void SaveValue(VelFileSaver& saver, const char* tag, const T& value) {
    saver.SaveTag(tag);
    saver.SaveBlockSize(sizeof(T));
    saver.SaveDataToFile(&value, sizeof(T));
}

void SaveFlag(VelFileSaver& saver, const char* tag, bool value) {
    const uint8_t byte = value ? 1 : 0;
    SaveValue(saver, tag, byte);
}

// Copies the current chunk's payload of at most `room` bytes into a buffer of kUnsizedValueRoom.
bool CopySmallPayload(VelFileLoader& loader, uint64_t room, unsigned char (&buffer)[kUnsizedValueRoom]) {
    uint64_t size = 0;
    if (host_extras::CurrentChunkSize(loader, &size) && size > room) return false;
    return loader.CopyTagDataToPointer(buffer);
}

// Copies the current chunk into *value: when the host tells sizes, only a chunk exactly sizeof(T)
// bytes long.
template <class T>
bool LoadCurrentValue(VelFileLoader& loader, T* value) {
    static_assert(sizeof(T) <= kUnsizedValueRoom, "a value fits its buffer");
    uint64_t size = 0;
    if (host_extras::CurrentChunkSize(loader, &size) && size != sizeof(T)) return false;
    alignas(16) unsigned char copy[kUnsizedValueRoom] = {};
    if (!CopySmallPayload(loader, sizeof(T), copy)) return false;
    std::memcpy(value, copy, sizeof(T));
    return true;
}

// Copies the chunk into *value when it is present and exactly sizeof(T) bytes long.
template <class T>
bool LoadValue(VelFileLoader& loader, const char* tag, T* value) {
    return loader.GetInfoIfTag(tag) && LoadCurrentValue(loader, value);
}

// Booleans travel as one byte; any byte other than 0 reads as true.
void LoadFlag(VelFileLoader& loader, const char* tag, bool* flag) {
    uint8_t byte = 0;
    if (LoadValue(loader, tag, &byte)) *flag = byte != 0;
}

struct PaintToolChunk {
    const char* tag;
    float (*get)(NaturePaintTool&);
    void (*set)(NaturePaintTool&, float);
};

// The paint tool's saved settings, in file order; "FSNS" comes first and makes the tool.
const PaintToolChunk kPaintToolChunks[] = {
    {chunks::kBaseScale, [](NaturePaintTool& t) { return t.GetBaseScale(0); },
     [](NaturePaintTool& t, float v) { t.SetBaseScale(0, v); }},
    {chunks::kBaseScaleY, [](NaturePaintTool& t) { return t.GetBaseScale(1); },
     [](NaturePaintTool& t, float v) { t.SetBaseScale(1, v); }},
    {chunks::kBaseScaleZ, [](NaturePaintTool& t) { return t.GetBaseScale(2); },
     [](NaturePaintTool& t, float v) { t.SetBaseScale(2, v); }},
    {chunks::kYOffset, [](NaturePaintTool& t) { return t.GetYOffset(); },
     [](NaturePaintTool& t, float v) { t.SetYOffset(v); }},
    {chunks::kUniformRandomScale, [](NaturePaintTool& t) { return t.GetUniformRandomScale(); },
     [](NaturePaintTool& t, float v) { t.SetUniformRandomScale(v); }},
    {chunks::kRandomScale, [](NaturePaintTool& t) { return t.GetRandomScale(0); },
     [](NaturePaintTool& t, float v) { t.SetRandomScale(0, v); }},
    {chunks::kRandomScaleY, [](NaturePaintTool& t) { return t.GetRandomScale(1); },
     [](NaturePaintTool& t, float v) { t.SetRandomScale(1, v); }},
    {chunks::kRandomScaleZ, [](NaturePaintTool& t) { return t.GetRandomScale(2); },
     [](NaturePaintTool& t, float v) { t.SetRandomScale(2, v); }},
};

// Reads matrices of the current chunk, a piece of the items at a time, through the host.
bool ReadItemPieces(void* loader, D3DXMATRIX* into, size_t first, size_t count) {
    return host_extras::CopyChunkPiece(*static_cast<VelFileLoader*>(loader), first * kItemBytes, into,
                                       count * kItemBytes);
}

// Reads matrices from the whole payload, already copied.
bool ReadCopiedMatrices(void* payload, D3DXMATRIX* into, size_t first, size_t count) {
    std::memcpy(into, static_cast<const D3DXMATRIX*>(payload) + first, count * kItemBytes);
    return true;
}
}  // namespace

bool Obn_DX8_NatureGenerator::SaveChannel(VelFileSaver& saver) {
    if (!Vel_Channel::SaveChannel(saver)) return false;

    SaveValue(saver, chunks::kObjectType, GetObjectType());
    SaveValue(saver, chunks::kSizingValue, m_SizingValue);
    // The fields themselves, not a linked value channel's value.
    SaveValue(saver, chunks::kCullingDistance, m_CullingDistance);
    SaveValue(saver, chunks::kNoCullDistance, m_NoCullDistance);
    SaveValue(saver, chunks::kFadingDistance, m_FadingDistance);

    const int32_t count = m_ItemList.GetItemCount();
    SaveValue(saver, chunks::kItemCount, count);
    if (count > 0) {
        saver.SaveTag(chunks::kItems);
        saver.SaveBlockSize(static_cast<uint64_t>(count) * kItemBytes);
        for (int32_t i = 0; i < count; ++i) {
            const auto* record = static_cast<const NatureItemInfo*>(m_ItemList.GetItem(i));
            saver.SaveDataToFile(&record->Matrix, kItemBytes);
        }
    }

    if (m_pPaintTool) {
        for (const PaintToolChunk& chunk : kPaintToolChunks) SaveValue(saver, chunk.tag, chunk.get(*m_pPaintTool));
    }

    SaveFlag(saver, chunks::kUseFacing, m_bUseFacing);
    SaveFlag(saver, chunks::kUseLimitAxis, m_bUseLimitAxis);
    SaveFlag(saver, chunks::kUseWorldMatrix, m_bUseWorldMatrix);
    SaveFlag(saver, chunks::kDisableViewportCulling, m_bDisableViewportCulling);
    return true;
}

bool Obn_DX8_NatureGenerator::LoadItems(int32_t count, VelFileLoader& loader) {
    const uint64_t expected = static_cast<uint64_t>(count) * kItemBytes;
    uint64_t size = 0;
    if (host_extras::CurrentChunkSize(loader, &size)) {
        // The chunk must hold exactly count matrices; one of another size is passed over like a
        // missing one. The host has checked the size against the file, so a count the file
        // cannot hold allocates nothing. The pieces are read straight into the records' making.
        if (size != expected) return true;
        return ReplaceItems(count, &ReadItemPieces, &loader);
    }
    // The contract's read: the whole payload into a buffer of count matrices, cleared first so that
    // a payload shorter than the count leaves zero matrices, not whatever the memory held.
    std::unique_ptr<D3DXMATRIX[]> payload(new (std::nothrow) D3DXMATRIX[static_cast<size_t>(count)]);
    if (!payload) return false;
    std::memset(static_cast<void*>(payload.get()), 0, static_cast<size_t>(expected));
    if (!loader.CopyTagDataToPointer(payload.get())) return false;
    return ReplaceItems(count, &ReadCopiedMatrices, payload.get());
}

bool Obn_DX8_NatureGenerator::LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) {
    if (!Vel_Channel::LoadChannel(loader, group)) return false;

    // Fields are written directly: no linked value channel is touched and the item data keeps
    // its state.
    LoadValue(loader, chunks::kObjectType, &m_ObjectType);
    LoadValue(loader, chunks::kSizingValue, &m_SizingValue);
    LoadValue(loader, chunks::kCullingDistance, &m_CullingDistance);
    LoadValue(loader, chunks::kNoCullDistance, &m_NoCullDistance);
    LoadValue(loader, chunks::kFadingDistance, &m_FadingDistance);

    if (loader.GetInfoIfTag(chunks::kIgnored)) {
        alignas(16) unsigned char ignored[kUnsizedValueRoom];
        CopySmallPayload(loader, chunks::kIgnoredBytes, ignored);
    }

    int32_t count = 0;
    // Items that are there but cannot be had (no memory, a payload that cannot be read) fail the
    // load; the old items stay.
    if (LoadValue(loader, chunks::kItemCount, &count) && count > 0 && loader.GetInfoIfTag(chunks::kItems) &&
        !LoadItems(count, loader)) {
        return false;
    }

    if (loader.GetInfoIfTag(chunks::kBaseScale)) {
        // A file with paint tool settings makes the tool, whether or not paint mode is on. The
        // chunk's presence says the saved generator had one; a value of the wrong size is
        // refused below like any other.
        // "FSNS" is current now and is read as it is: a loader that reads forward only would
        // not find it if it were asked for again.
        if (NaturePaintTool* tool = MakePaintTool()) {
            float value = 0.0f;
            if (LoadCurrentValue(loader, &value)) kPaintToolChunks[0].set(*tool, value);
            for (size_t i = 1; i < std::size(kPaintToolChunks); ++i) {
                if (LoadValue(loader, kPaintToolChunks[i].tag, &value)) kPaintToolChunks[i].set(*tool, value);
            }
        }
    }

    LoadFlag(loader, chunks::kUseFacing, &m_bUseFacing);
    LoadFlag(loader, chunks::kUseLimitAxis, &m_bUseLimitAxis);
    LoadFlag(loader, chunks::kUseWorldMatrix, &m_bUseWorldMatrix);
    LoadFlag(loader, chunks::kDisableViewportCulling, &m_bDisableViewportCulling);
    return true;
}
