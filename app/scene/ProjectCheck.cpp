/*
 * Loads a project into a host while checking its generator records, and can leave the generators'
 * items in the file for later. The layout check refuses chunks of unexpected size or with a
 * disagreeing item count, and notes the distances and item counts in LoadedProject. With items
 * held back, a filtering loader hides the items chunk during the load and the open file is kept in
 * LoadedProject. Items can then be loaded into a generator or read as plain matrices. Those later
 * reads rely on the layout and counts noted by the first load, so it has to come first.
 */
#include "ProjectCheck.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "ChannelTypeGuids.h"
#include "ProjectFile.h"
#include "Status.h"
#include "generator/NatureChunks.h"
#include "generator/NatureGenerator.h"

namespace scene {

// Owns the descriptor: it is closed once, when the last holder of the shared pointer lets go.
// Copying is deleted because a second copy would close the same descriptor again. The source reads
// through that descriptor too, so it is usable only as long as this object lives.
struct HeldBackItemsFile {
    HeldBackItemsFile(int fd, uint64_t size) : descriptor(fd), source(fd, size) {}
    ~HeldBackItemsFile() { ::close(descriptor); }
    HeldBackItemsFile(const HeldBackItemsFile&) = delete;
    HeldBackItemsFile& operator=(const HeldBackItemsFile&) = delete;

    int descriptor;
    FileSource source;
};

namespace {

namespace chunks = nature_chunks;

// A channel's loader with some of its chunks out of sight: either every chunk but the items, or
// the items' chunks alone. Everything else is the loader's own.
class ItemChunksFilter final : public SizedFileLoader {
public:
    // The item count stays visible in both modes: ItemsOnly shows it beside the items, and
    // AllButItems hides nothing but the items chunk.
    enum class Shows { AllButItems, ItemsOnly };
    ItemChunksFilter(SizedFileLoader& inner, Shows shows) : m_inner(inner), m_shows(shows) {}

    // A hidden tag is answered with false without asking the inner loader, which therefore doesn't
    // move to that chunk. m_current records the answer, so the data calls below give nothing after
    // a refused tag instead of passing on whatever chunk the inner loader was last at.
    bool GetInfoIfTag(const char* tag) override {
        const bool isItems = std::strcmp(tag, chunks::kItems) == 0;
        const bool isCount = std::strcmp(tag, chunks::kItemCount) == 0;
        const bool shown = m_shows == Shows::AllButItems ? !isItems : isItems || isCount;
        m_current = shown && m_inner.GetInfoIfTag(tag);
        return m_current;
    }
    bool CopyTagDataToPointer(void* destination) override {
        return m_current && m_inner.CopyTagDataToPointer(destination);
    }
    uint64_t GetCurrentTagSize() override { return m_current ? m_inner.GetCurrentTagSize() : 0; }
    bool CopyTagDataPiece(uint64_t offset, void* destination, uint64_t size) override {
        return m_current && m_inner.CopyTagDataPiece(offset, destination, size);
    }

private:
    SizedFileLoader& m_inner;
    Shows m_shows;
    bool m_current = false;
};

// The distances' chunks, in the order of LoadedProject::storedDistances.
const char* const kDistanceTags[3] = {chunks::kCullingDistance, chunks::kFadingDistance, chunks::kNoCullDistance};

// A channel refuses a name chunk longer than this: such a refusal says nothing about memory.
constexpr uint64_t kLongestChannelName = 64 * 1024;

// Reads a chunk of exactly sizeof(T) bytes; false when it is missing, of another size or unreadable.
template <class T>
bool ReadValue(ByteSource& source, const ProjectChannelRecord& channel, const char* tag, T* value) {
    // The size is compared before the read, so a chunk of another size can't write past the value.
    // In that case, or when the chunk is missing, the value keeps what the caller put there.
    const ChunkEntry* entry = FindChunk(channel, tag);
    return entry && entry->size == sizeof(T) && source.Read(channel.chunksOffset + entry->offset, value, sizeof(T));
}

// The name the channel's name chunk holds, when it is short and printable; empty otherwise.
std::string PrintableName(ByteSource& source, const ProjectChannelRecord& channel) {
    const ChunkEntry* entry = FindChunk(channel, kChannelNameTag);
    // The limit comes before the allocation, so a huge size in the file costs no memory here.
    if (!entry || entry->size == 0 || entry->size > 256) return {};
    std::string text(static_cast<size_t>(entry->size), '\0');
    if (!source.Read(channel.chunksOffset + entry->offset, text.data(), text.size())) return {};
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char c : text) {
        // The cast matters where char is signed: the bytes of UTF-8 letters beyond ASCII would be
        // negative there and count as control characters. One control character discards the whole
        // name.
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') return {};
    }
    return text;
}

// "channel 2" or, when the channel's name chunk holds a printable name, "channel 2 ("Trees")".
std::string ChannelLabel(ByteSource& source, uint32_t index, const ProjectChannelRecord& channel) {
    const std::string name = PrintableName(source, channel);
    const std::string label = "channel " + std::to_string(index);
    return name.empty() ? label : label + " (\"" + name + "\")";
}

// The items the generator's record counts: its "FSIC", 0 when it has none.
int32_t RecordedItemCount(ByteSource& source, const ProjectChannelRecord& channel) {
    int32_t n = 0;
    // A count chunk of the wrong size or one that can't be read also gives 0, while a negative
    // count is returned as it stands.
    return ReadValue(source, channel, chunks::kItemCount, &n) ? n : 0;
}

// Empty when the generator's chunks are what the generator writes; otherwise what is wrong.
std::string CheckGeneratorChunks(ByteSource& source, uint32_t index, const ProjectChannelRecord& channel) {
    const std::string where = ChannelLabel(source, index, channel) + ": chunk \"";
    for (const chunks::ChunkSize& rule : chunks::kChunkSizes) {
        const ChunkEntry* entry = FindChunk(channel, rule.tag);
        // A missing chunk passes, as does one of the exact size. With atMost a smaller one passes
        // too: for a rule of 16 bytes, 12 is accepted and 20 is reported.
        if (!entry || entry->size == rule.bytes || (rule.atMost && entry->size < rule.bytes)) continue;
        return where + rule.tag + "\" has size " + std::to_string(entry->size) + " where " +
               (rule.atMost ? "at most " : "") + std::to_string(rule.bytes) + " is expected";
    }
    const std::string items = chunks::kItems, count = chunks::kItemCount;
    const ChunkEntry* itemsEntry = FindChunk(channel, chunks::kItems);
    const ChunkEntry* countEntry = FindChunk(channel, chunks::kItemCount);
    const int32_t n = RecordedItemCount(source, channel);
    if (!itemsEntry) {
        // The generator writes its items whenever it counts some.
        if (n > 0)
            return where + count + "\" counts " + std::to_string(n) + " items, but there is no \"" + items + "\"";
        return {};
    }
    if (!countEntry) return where + items + "\" has no \"" + count + "\" to give its item count";
    // An items chunk needs a positive count, so even an empty one beside a count of 0 is refused.
    if (n <= 0) return where + items + "\" comes with an item count of " + std::to_string(n);
    // Widened before multiplying: 40,000,000 items of 64 bytes make 2,560,000,000, more than a
    // signed 32-bit integer holds.
    const uint64_t expected = static_cast<uint64_t>(n) * chunks::kItemBytes;
    if (itemsEntry->size != expected) {
        return where + items + "\" has size " + std::to_string(itemsEntry->size) + " where " + std::to_string(n) +
               " \xC3\x97 " + std::to_string(chunks::kItemBytes) + " = " + std::to_string(expected);
    }
    return {};
}

bool IsGenerator(const ProjectChannelRecord& channel) { return channel.type == GUID_NatureGenerator; }

// A checked generator record with items, all of whose chunks it takes, refuses them or holds
// fewer items only when it could not have the memory for them.
std::string NotEnoughMemory(ByteSource& source, uint32_t index, const ProjectChannelRecord& channel) {
    const std::string name = PrintableName(source, channel);
    return "not enough memory for channel " + std::to_string(index) + (name.empty() ? "" : " \"" + name + "\"") + ": " +
           GroupedCount(static_cast<uint64_t>(RecordedItemCount(source, channel))) + " items";
}

bool CheckLayout(ByteSource& source, const ProjectLayout& layout, LoadedProject* loaded, std::string* error) {
    loaded->layout = layout;
    loaded->fileBytes = source.Size();
    // Both lists get one entry per channel, generator or not, so a channel's index in the layout
    // serves for them as well.
    loaded->storedDistances.assign(layout.channels.size(), {});
    loaded->recordedItems.assign(layout.channels.size(), 0);
    for (uint32_t i = 0; i < layout.channels.size(); ++i) {
        const ProjectChannelRecord& channel = layout.channels[i];
        if (!IsGenerator(channel)) continue;
        std::string problem = CheckGeneratorChunks(source, i, channel);
        if (!problem.empty()) return vel::Fail(error, std::move(problem));
        // A negative count without an items chunk passes the check above; it is noted as 0 so that
        // later conversions to an unsigned size stay in range.
        loaded->recordedItems[i] = std::max(RecordedItemCount(source, channel), 0);
        for (int k = 0; k < 3; ++k) {
            float value = 0.0f;
            // A distance the file doesn't hold leaves its entry at the initial value and is no
            // error.
            if (ReadValue(source, channel, kDistanceTags[k], &value)) loaded->storedDistances[i][k] = value;
        }
    }
    return true;
}

std::string DescribeRefusal(ByteSource& source, const ProjectLayout& layout, uint32_t index) {
    const ProjectChannelRecord& channel = layout.channels[index];
    const ChunkEntry* name = FindChunk(channel, kChannelNameTag);
    // Memory is blamed only for a generator that records items and whose name chunk isn't itself a
    // ground for refusal. Otherwise the empty text says that there is no such explanation.
    if (!IsGenerator(channel) || RecordedItemCount(source, channel) <= 0 || (name && name->size > kLongestChannelName))
        return {};
    return NotEnoughMemory(source, index, channel);
}

bool CheckLoaded(ByteSource& source, const ProjectLayout& layout, SceneHost& host, std::string* error) {
    for (uint32_t i = 0; i < layout.channels.size(); ++i) {
        const ProjectChannelRecord& channel = layout.channels[i];
        if (!IsGenerator(channel)) continue;
        // The plug-in's class is known by its type GUID; its type information lives in the plug-in.
        auto& generator = static_cast<Obn_DX8_NatureGenerator&>(*host.Channels()[i]);
        // The host's channels must stand in the order of the layout: index i picks both the record
        // and the object that is cast to a generator.
        if (generator.GetNatureItemCount() != RecordedItemCount(source, channel))
            return vel::Fail(error, NotEnoughMemory(source, i, channel));
    }
    return true;
}

}  // namespace

const ChunkEntry* FindChunk(const ProjectChannelRecord& channel, const char* tag) {
    for (const ChunkEntry& entry : channel.chunks) {
        // Compares exactly four bytes, with no terminator needed in the entry. The first match
        // wins, and the pointer returned leads into the channel's own list, so it lasts only while
        // that list is unchanged.
        if (std::memcmp(entry.tag, tag, 4) == 0) return &entry;
    }
    return nullptr;
}

std::string GroupedCount(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes wherever a multiple of three digits remains: for 1234567 that is at i = 1
        // (six left) and i = 4 (three left), giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

bool LoadCheckedProject(const std::string& path, SceneHost& host, LoadedProject* loaded, std::string* error,
                        ItemLoading items) {
    ProjectLoadHooks hooks;
    hooks.checkLayout = [loaded](ByteSource& source, const ProjectLayout& layout, std::string* why) {
        return CheckLayout(source, layout, loaded, why);
    };
    hooks.describeRefusal = &DescribeRefusal;
    // Lets go of the file of an earlier load first, so a load that fails, or one that takes the
    // items along, leaves no stale file behind.
    loaded->heldBack.reset();
    if (items == ItemLoading::WithGenerators) {
        // Set only in this mode: with the items held back the generators are still empty after the
        // load, and comparing counts would refuse every project with items.
        hooks.checkLoaded = &CheckLoaded;
    } else {
        hooks.loadChannel = [](uint32_t, Vel_Channel& channel, SizedFileLoader& loader) {
            if (channel.GetChannelType().TypeGuid != GUID_NatureGenerator) return channel.LoadChannel(loader, nullptr);
            // The filter is needed only during this call; channels of other types read through the
            // unfiltered loader.
            ItemChunksFilter withoutItems(loader, ItemChunksFilter::Shows::AllButItems);
            return channel.LoadChannel(withoutItems, nullptr);
        };
    }
    std::string reason;
    int fd = -1;
    // On success the open descriptor belongs to this function, and each path below either closes
    // it or hands it to a HeldBackItemsFile.
    if (LoadProjectFileKeepingIt(path, host, hooks, &fd, &reason)) {
        if (items == ItemLoading::WithGenerators) {
            ::close(fd);
            return true;
        }
        try {
            // If this throws, no HeldBackItemsFile exists to close the descriptor, so the handler
            // closes it, and it empties the host because the load is reported as failed.
            loaded->heldBack = std::make_shared<HeldBackItemsFile>(fd, loaded->fileBytes);
            return true;
        } catch (const std::bad_alloc&) {
            ::close(fd);
            host.DeleteChannels();
            return vel::Fail(error, "not enough memory to load the project");
        }
    }
    // The loader names the path where it could not open or read the file; the commands name it
    // before the reason themselves.
    for (const std::string& said : {"cannot open " + path + ": ", "cannot read " + path + ": ", path + " "}) {
        // For the path "forest", "cannot open forest: Permission denied" becomes "Permission
        // denied". At most one prefix is removed.
        if (reason.compare(0, said.size(), said) == 0) {
            reason.erase(0, said.size());
            break;
        }
    }
    return vel::Fail(error, std::move(reason));
}

bool LoadHeldBackItems(const LoadedProject& loaded, SceneHost& host, uint32_t index, std::string* error) {
    // Nothing held back, an index past the end or a channel without recorded items counts as
    // success. The index is tested before it is used on the list.
    if (!loaded.heldBack || index >= loaded.layout.channels.size() || loaded.recordedItems[index] <= 0) return true;
    FileSource& source = loaded.heldBack->source;
    const ProjectChannelRecord& record = loaded.layout.channels[index];
    // The plug-in's class is known by its type GUID; its type information lives in the plug-in.
    auto& generator = static_cast<Obn_DX8_NatureGenerator&>(*host.Channels()[index]);
    bool read = false;
    RecordCheck check = RecordCheck::Unreadable;
    try {
        ChunkLoader loader(source, record);
        ItemChunksFilter itemsOnly(loader, ItemChunksFilter::Shows::ItemsOnly);
        read = generator.LoadChannel(itemsOnly, nullptr);
        check = loader.FinishRecordCheck();
    } catch (const std::bad_alloc&) {
        // An allocation failure says nothing about the file, so the record counts as intact and
        // the failure is reported below as missing memory, unless the source itself failed.
        read = false;
        check = RecordCheck::Intact;
    }
    // Tested before the item count, since a changed file can also yield too few items and would
    // then be blamed on memory. Either failure takes out the items already loaded.
    if (check != RecordCheck::Intact || source.Failed()) {
        ReleaseItems(generator);
        return vel::Fail(error, "the file changed after it was loaded, in channel " + std::to_string(index));
    }
    if (read && generator.GetNatureItemCount() == loaded.recordedItems[index]) return true;
    ReleaseItems(generator);
    return vel::Fail(error, NotEnoughMemory(source, index, record));
}

// Copies items first to first + count - 1 into `out`, which needs room for count matrices, without
// touching a generator. On false, `out` may be partly filled.
bool ReadHeldBackItems(const LoadedProject& loaded, uint32_t index, size_t first, size_t count, D3DXMATRIX* out) {
    if (!loaded.heldBack || index >= loaded.layout.channels.size()) return false;
    const auto recorded = static_cast<size_t>(loaded.recordedItems[index]);
    // Written as a subtraction because first + count could wrap around. With 10 recorded, first 8
    // and count 3, 3 exceeds the remaining 2 and is refused.
    if (first > recorded || count > recorded - first) return false;
    const ProjectChannelRecord& record = loaded.layout.channels[index];
    const ChunkEntry* items = FindChunk(record, chunks::kItems);
    if (!items) return count == 0;
    auto* bytes = reinterpret_cast<char*>(out);
    static_assert(chunks::kItemBytes == sizeof(D3DXMATRIX), "items are read straight into matrices");
    size_t left = count * chunks::kItemBytes;
    auto at = static_cast<off_t>(record.chunksOffset + items->offset + first * chunks::kItemBytes);
    while (left > 0) {
        // pread takes its own position and leaves the descriptor's alone, so it doesn't disturb
        // the FileSource sharing it. It may return fewer bytes than asked, hence the loop.
        const ssize_t n = ::pread(loaded.heldBack->descriptor, bytes, left, at);
        if (n <= 0) {
            // An interrupted call is repeated at the same position. A result of 0 means the file
            // ends before the items do, which is a failure.
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        bytes += n;
        left -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// Empties the generator of all its items, not just those of the last load; the generator itself
// stays in the host.
void ReleaseItems(Obn_DX8_NatureGenerator& generator) {
    // From the end: each removal then moves no other item.
    for (int i = generator.GetNatureItemCount() - 1; i >= 0; --i) generator.RemoveNatureItem(i);
}

}  // namespace scene
