// The strict library's host side: the channel host, the wiring of channels and in-memory channel
// files with a saver that checks the chunk protocol and a loader of the two loader operations.

#include <cstring>
#include <string>
#include <vector>

#include "ChannelAccess.h"
#include "StrictHost.h"

using strict_internal::Fail;
using strict_internal::RequireHostThread;

namespace {
// Stands in for the host program through two objects, a channel host and an in-memory chunk file.
// The host answers channel requests by searching two lists, in the order of adding, that the
// AddChannelMaker and AddExistingChannel calls fill. Functions taking a channel pass it through
// Channel() for the thread and null checks, then leave the work to StrictChannelAccess. A chunk
// file's saver and loader share one vector of chunks, so what the saver writes can be read back at
// once. MakeHost binds the calling thread, against which the other functions check their caller.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Checks the calling thread and that the channel exists.
Vel_Channel& Channel(const char* entryPoint, Vel_Channel* channel) {
    RequireHostThread(entryPoint);
    if (!channel) Fail(entryPoint, "no channel given");
    return *channel;
}
// Runs the checks of the overload above; the cast is undone by the const reference returned, so
// callers gain no write access.
const Vel_Channel& Channel(const char* entryPoint, const Vel_Channel* channel) {
    return Channel(entryPoint, const_cast<Vel_Channel*>(channel));
}
}  // namespace

namespace strict_host {

class Host final : public ChannelHost {
public:
    uint32_t GetFrameNumber() override {
        RequireHostThread("ChannelHost::GetFrameNumber");
        return frame;
    }

    Vel_Channel* CreateChannelOfType(const GUID& type, void* context, int flags) override {
        RequireHostThread("ChannelHost::CreateChannelOfType");
        // Recorded before the search, so a request that no maker answers, and that returns null,
        // still shows up in LastCreationArguments.
        lastContext = context;
        lastFlags = flags;
        // The first maker added for a type wins; a second one for the same type is never reached.
        for (const Maker& maker : makers)
            if (SameGuid(maker.type, type)) return maker.make(maker.context);
        return nullptr;
    }

    Vel_Channel* FindChannelOfType(const GUID& type, int index) override {
        RequireHostThread("ChannelHost::FindChannelOfType");
        // The index is only decremented on a matching type, since && stops before it otherwise.
        // With types A, B, A and index 1 for A, the first A lowers it to 0, B leaves it alone and
        // the second A is returned.
        for (const Existing& existing : channels)
            if (SameGuid(existing.type, type) && index-- == 0) return existing.channel;
        return nullptr;
    }

    struct Maker {
        GUID type;
        ChannelMaker make;
        // Handed back to make unchanged and not owned, so it must stay valid for as long as the
        // maker can be called.
        void* context;
    };
    struct Existing {
        GUID type;
        Vel_Channel* channel;
    };

    // Far from zero, and advanced by an odd step, so that no caller takes it for a count.
    uint32_t frame = 0x51A70001u;
    std::vector<Maker> makers;
    std::vector<Existing> channels;
    void* lastContext = nullptr;
    int lastFlags = 0;
};

Host* MakeHost() {
    strict_internal::BindHostThread();
    return new Host();
}

void DestroyHost(Host* host) {
    RequireHostThread("strict_host::DestroyHost");
    // The host keeps no list of the channels joined to it, so none of their host pointers is reset
    // here; they must not use the host afterwards.
    delete host;
}

ChannelHost* AsChannelHost(Host* host) {
    RequireHostThread("strict_host::AsChannelHost");
    return host;
}

void AdvanceFrame(Host* host) {
    RequireHostThread("strict_host::AdvanceFrame");
    // The first advance gives 0x51A703BA. Unsigned addition wraps, and as the step is odd a number
    // comes back only after 2^32 advances.
    host->frame += 0x3B9u;
}

void AddChannelMaker(Host* host, const GUID& type, ChannelMaker make, void* context) {
    RequireHostThread("strict_host::AddChannelMaker");
    host->makers.push_back({type, make, context});
}

void AddExistingChannel(Host* host, const GUID& type, Vel_Channel* channel) {
    RequireHostThread("strict_host::AddExistingChannel");
    host->channels.push_back({type, channel});
}

void LastCreationArguments(Host* host, void** context, int* flags) {
    // Both output pointers are required. Before any creation request they receive null and 0.
    RequireHostThread("strict_host::LastCreationArguments");
    *context = host->lastContext;
    *flags = host->lastFlags;
}

void JoinHost(Vel_Channel* channel, Host* host) {
    StrictChannelAccess::SetHost(Channel("strict_host::JoinHost", channel), host);
}

void SetTypeRecord(Vel_Channel* channel, const ChannelType& type) {
    StrictChannelAccess::SetType(Channel("strict_host::SetTypeRecord", channel), type);
}

bool AttachChild(Vel_Channel* parent, int link, Vel_Channel* child) {
    // Only the parent is checked here; child goes on as given.
    return StrictChannelAccess::Attach(Channel("strict_host::AttachChild", parent), link, child);
}

const char* ChannelName(const Vel_Channel* channel) {
    return StrictChannelAccess::Name(Channel("strict_host::ChannelName", channel));
}

int CreationCount(const Vel_Channel* channel) {
    return StrictChannelAccess::CreationCount(Channel("strict_host::CreationCount", channel));
}

int DeclaredLinkCount(const Vel_Channel* channel) {
    return StrictChannelAccess::DeclaredLinkCount(Channel("strict_host::DeclaredLinkCount", channel));
}

const ChildCreation* LinkDeclaration(const Vel_Channel* channel, int link) {
    return StrictChannelAccess::Declaration(Channel("strict_host::LinkDeclaration", channel), link);
}

namespace {
// A chunk is whole once data has grown to size; the two differ only while a saver is partway
// through its payload.
struct Chunk {
    // Four characters and the terminator, which lets ChunkTag return it as text.
    char tag[5];
    uint64_t size;  // the block size given
    std::vector<unsigned char> data;
};

bool IsTag(const char* tag) { return tag && std::strlen(tag) == 4; }

// Each chunk goes through SaveTag, SaveBlockSize and then SaveDataToFile, in one or more pieces.
// The flags describe the chunk at the back of the vector, so a chunk must not be appended by other
// means while one is being saved.
class Saver final : public VelFileSaver {
public:
    explicit Saver(std::vector<Chunk>& chunks) : m_chunks(chunks) {}

    bool SaveTag(const char* tag) override {
        RequireHostThread("VelFileSaver::SaveTag");
        if (!IsTag(tag)) Fail("VelFileSaver::SaveTag", "a tag is 4 characters");
        if (m_open) Fail("VelFileSaver::SaveTag", "the last chunk is shorter than its block size");
        Chunk chunk{};
        std::memcpy(chunk.tag, tag, 5);
        m_chunks.push_back(std::move(chunk));
        // Forgets the previous chunk's size, so that payload directly after a tag is refused.
        m_sized = false;
        m_tagged = true;
        return true;
    }

    bool SaveBlockSize(uint64_t size) override {
        RequireHostThread("VelFileSaver::SaveBlockSize");
        if (!m_tagged || m_sized) Fail("VelFileSaver::SaveBlockSize", "a block size follows its tag, once");
        m_chunks.back().size = size;
        m_chunks.back().data.reserve(static_cast<size_t>(size));
        m_sized = true;
        // A block size of 0 needs no payload, so the next tag may follow at once.
        m_open = size > 0;
        return true;
    }

    bool SaveDataToFile(const void* data, uint64_t size) override {
        RequireHostThread("VelFileSaver::SaveDataToFile");
        if (!m_sized) Fail("VelFileSaver::SaveDataToFile", "payload before its block size");
        Chunk& chunk = m_chunks.back();
        // Compares with the room left instead of adding the sizes, which could overflow. With a
        // block size of 4 and 3 bytes stored, 1 is left and a piece of 2 aborts.
        if (size > chunk.size - chunk.data.size())
            Fail("VelFileSaver::SaveDataToFile", "payload beyond its block size");
        if (size > 0 && !data) Fail("VelFileSaver::SaveDataToFile", "no payload given");
        const auto* bytes = static_cast<const unsigned char*>(data);
        chunk.data.insert(chunk.data.end(), bytes, bytes + size);
        // Payload may come in pieces: with a block size of 8, a first piece of 4 keeps the chunk
        // open and a second one closes it.
        m_open = chunk.data.size() < chunk.size;
        return true;
    }

private:
    std::vector<Chunk>& m_chunks;
    bool m_tagged = false;
    bool m_sized = false;
    bool m_open = false;
};

class Loader final : public VelFileLoader {
public:
    explicit Loader(const std::vector<Chunk>& chunks) : m_chunks(chunks) {}

    bool GetInfoIfTag(const char* tag) override {
        RequireHostThread("VelFileLoader::GetInfoIfTag");
        if (!IsTag(tag)) Fail("VelFileLoader::GetInfoIfTag", "a tag is 4 characters");
        // Cleared first, so that after a failed lookup CopyTagDataToPointer returns false instead
        // of delivering the chunk found before.
        m_current = nullptr;
        for (const Chunk& chunk : m_chunks)
            if (std::memcmp(chunk.tag, tag, 4) == 0) {
                // The first chunk with the tag is taken. The pointer leads into the shared vector,
                // which may move when a chunk is added, so look the tag up again after adding one.
                m_current = &chunk;
                return true;
            }
        return false;
    }

    bool CopyTagDataToPointer(void* destination) override {
        RequireHostThread("VelFileLoader::CopyTagDataToPointer");
        if (!m_current) return false;
        // An empty payload counts as copied, even with a null destination.
        if (!m_current->data.empty()) {
            if (!destination) Fail("VelFileLoader::CopyTagDataToPointer", "no destination given");
            // Copies the whole payload without being told the destination's size; the caller must
            // provide enough room.
            std::memcpy(destination, m_current->data.data(), m_current->data.size());
        }
        return true;
    }

private:
    const std::vector<Chunk>& m_chunks;
    const Chunk* m_current = nullptr;
};
}  // namespace

// The saver and loader hold references to the chunks member, so the object has to stay at one
// address; it is handled by pointer throughout.
class ChunkFile {
public:
    ChunkFile() : saver(chunks), loader(chunks) {}
    std::vector<Chunk> chunks;
    Saver saver;
    Loader loader;
};

ChunkFile* MakeChunkFile() {
    RequireHostThread("strict_host::MakeChunkFile");
    return new ChunkFile();
}

void DestroyChunkFile(ChunkFile* file) {
    RequireHostThread("strict_host::DestroyChunkFile");
    delete file;
}

VelFileSaver& SaverOf(ChunkFile* file) {
    RequireHostThread("strict_host::SaverOf");
    return file->saver;
}

VelFileLoader& LoaderOf(ChunkFile* file) {
    RequireHostThread("strict_host::LoaderOf");
    return file->loader;
}

// Bypasses the saver and its flags. Size and data are set together, so the chunk is complete from
// the start; data must hold size bytes.
void AppendChunk(ChunkFile* file, const char* tag, const void* data, uint64_t size) {
    RequireHostThread("strict_host::AppendChunk");
    if (!IsTag(tag)) Fail("strict_host::AppendChunk", "a tag is 4 characters");
    Chunk chunk{};
    std::memcpy(chunk.tag, tag, 5);
    chunk.size = size;
    const auto* bytes = static_cast<const unsigned char*>(data);
    chunk.data.assign(bytes, bytes + size);
    file->chunks.push_back(std::move(chunk));
}

bool IsComplete(const ChunkFile* file) {
    RequireHostThread("strict_host::IsComplete");
    // Finds a saver that stopped inside its last chunk, which no later SaveTag would report. A
    // file without chunks is complete.
    for (const Chunk& chunk : file->chunks)
        if (chunk.data.size() != chunk.size) return false;
    return true;
}

int ChunkCount(const ChunkFile* file) {
    RequireHostThread("strict_host::ChunkCount");
    return static_cast<int>(file->chunks.size());
}

namespace {
const Chunk* ChunkAt(const ChunkFile* file, int i) {
    return i >= 0 && i < static_cast<int>(file->chunks.size()) ? &file->chunks[static_cast<size_t>(i)] : nullptr;
}
}  // namespace

const char* ChunkTag(const ChunkFile* file, int i) {
    RequireHostThread("strict_host::ChunkTag");
    const Chunk* chunk = ChunkAt(file, i);
    return chunk ? chunk->tag : nullptr;
}

const void* ChunkData(const ChunkFile* file, int i) {
    RequireHostThread("strict_host::ChunkData");
    const Chunk* chunk = ChunkAt(file, i);
    // An empty chunk may also give null here, so null alone does not prove that i is out of range.
    return chunk ? chunk->data.data() : nullptr;
}

uint64_t ChunkSize(const ChunkFile* file, int i) {
    RequireHostThread("strict_host::ChunkSize");
    const Chunk* chunk = ChunkAt(file, i);
    // Counts the bytes received, not the block size announced: a chunk of block size 8 with 4
    // bytes saved gives 4.
    return chunk ? chunk->data.size() : 0;
}

}  // namespace strict_host
