// Project files: saving a scene host's channels and links, loading them back through its registry.
// The byte layout is described in ChunkFile.h.

#include "ProjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Checksum.h"
#include "ChunkFile.h"
#include "FileReplacement.h"
#include "GuidText.h"
#include "Status.h"
#include "Vel_Channel.h"

namespace {

std::string SystemError() { return std::strerror(errno); }

std::string Describe(uint32_t index, Vel_Channel& channel) {
    return "channel " + std::to_string(index) + " (\"" + channel.GetChannelName() + "\", type " +
           GuidToString(channel.GetChannelType().TypeGuid) + ")";
}

template <class T>
bool Put(ByteSink& sink, const T& value) {
    return sink.Write(&value, sizeof value);
}

// Passes bytes on to another sink and hashes them on the way.
class HashingSink : public ByteSink {
public:
    explicit HashingSink(ByteSink& inner) : m_inner(inner) {}
    bool Write(const void* data, size_t size) override {
        m_hash.Update(data, size);
        return m_inner.Write(data, size);
    }
    uint64_t Position() const override { return m_inner.Position(); }
    // Nothing that is hashed is patched: the size in front of a channel's chunks lies outside.
    bool Patch(uint64_t, const void*, size_t) override { return false; }
    std::string FailureReason() const override { return m_inner.FailureReason(); }
    bool Valid() const { return m_hash.Valid(); }
    uint64_t Digest() const { return m_hash.Digest(); }

private:
    ByteSink& m_inner;
    Xxh3Stream m_hash;
};

// Every link from one scene channel to another, by their indices in the scene. Links to
// channels the scene does not hold cannot be named in a file and are left out.
std::vector<ProjectLinkRecord> CollectLinks(const std::vector<Vel_Channel*>& channels) {
    std::unordered_map<const Vel_Channel*, uint32_t> indexOf;
    for (uint32_t i = 0; i < channels.size(); ++i) indexOf.emplace(channels[i], i);
    std::vector<ProjectLinkRecord> links;
    for (uint32_t parent = 0; parent < channels.size(); ++parent) {
        Vel_Channel& channel = *channels[parent];
        for (int link = 0; link < channel.GetDeclaredLinkCount(); ++link) {
            for (int i = 0; i < channel.GetChildLinkPositionCount(link); ++i) {
                auto found = indexOf.find(channel.GetChildFromLinkPosition(link, i));
                if (found != indexOf.end()) links.push_back({parent, static_cast<uint32_t>(link), found->second});
            }
        }
    }
    return links;
}

bool WriteProject(ByteSink& sink, SceneHost& host, std::string* error) {
    const std::vector<Vel_Channel*>& channels = host.Channels();
    const auto channelCount = static_cast<uint32_t>(channels.size());
    if (!sink.Write(kProjectMagic, sizeof kProjectMagic) || !Put(sink, kProjectFormatVersion) ||
        !Put(sink, channelCount)) {
        return vel::Fail(error, sink.WriteFailureMessage());
    }
    for (uint32_t i = 0; i < channelCount; ++i) {
        Vel_Channel& channel = *channels[i];
        const GUID type = channel.GetChannelType().TypeGuid;
        const uint64_t sizeAt = sink.Position() + sizeof type;
        const uint64_t placeholder = 0;
        if (!Put(sink, type) || !Put(sink, placeholder)) {
            return vel::Fail(error, sink.WriteFailureMessage());
        }
        const uint64_t chunksStart = sink.Position();
        HashingSink hashing(sink);
        if (!hashing.Valid()) return vel::Fail(error, "out of memory for the checksum of " + Describe(i, channel));
        ChunkSaver saver(hashing);
        const bool saved = channel.SaveChannel(saver);
        std::string reason;
        if (!saver.Finish(&reason)) return vel::Fail(error, Describe(i, channel) + " was not saved: " + reason);
        if (!saved) return vel::Fail(error, Describe(i, channel) + " refused to save");
        const uint64_t chunksSize = sink.Position() - chunksStart;
        const uint64_t checksum = ChannelRecordChecksum(type, chunksSize, hashing.Digest());
        if (!sink.Patch(sizeAt, &chunksSize, sizeof chunksSize) || !Put(sink, checksum)) {
            return vel::Fail(error, sink.WriteFailureMessage());
        }
    }
    const std::vector<ProjectLinkRecord> links = CollectLinks(channels);
    const auto linkCount = static_cast<uint32_t>(links.size());
    HashingSink hashing(sink);
    if (!hashing.Valid()) return vel::Fail(error, "out of memory for the checksum of the links");
    if (!Put(hashing, linkCount)) return vel::Fail(error, sink.WriteFailureMessage());
    for (const ProjectLinkRecord& link : links) {
        if (!Put(hashing, link.parent) || !Put(hashing, link.link) || !Put(hashing, link.child)) {
            return vel::Fail(error, sink.WriteFailureMessage());
        }
    }
    if (!Put(sink, hashing.Digest())) return vel::Fail(error, sink.WriteFailureMessage());
    return true;
}

// Which link records repeat an earlier one.
std::vector<bool> RepeatedLinks(const std::vector<ProjectLinkRecord>& links) {
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> seen;
    std::vector<bool> repeated(links.size(), false);
    for (size_t i = 0; i < links.size(); ++i)
        repeated[i] = !seen.insert({links[i].parent, links[i].link, links[i].child}).second;
    return repeated;
}

// A directed graph of links has a cycle when some channel is, through its children, its own
// descendant; the frame cycle would then call around it forever.
bool FindCycle(size_t channelCount, const std::vector<ProjectLinkRecord>& links, uint32_t* onCycle) {
    std::vector<std::vector<uint32_t>> children(channelCount);
    for (const ProjectLinkRecord& link : links) children[link.parent].push_back(link.child);
    enum : uint8_t { kUnseen, kOpen, kDone };
    std::vector<uint8_t> state(channelCount, kUnseen);
    std::vector<std::pair<uint32_t, size_t>> stack;
    for (uint32_t start = 0; start < channelCount; ++start) {
        if (state[start] != kUnseen) continue;
        stack.push_back({start, 0});
        state[start] = kOpen;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            if (next == children[node].size()) {
                state[node] = kDone;
                stack.pop_back();
                continue;
            }
            const uint32_t child = children[node][next++];
            if (state[child] == kOpen) {
                *onCycle = child;
                return true;
            }
            if (state[child] == kUnseen) {
                state[child] = kOpen;
                stack.push_back({child, 0});
            }
        }
    }
    return false;
}

// Each record's checksum is checked as its channel reads it; a refusal met before the last record
// is checked names a damaged record after it first, as it would be named had every record been
// checked before any channel was made.
bool MakeChannels(ByteSource& source, const ProjectLayout& layout, SceneHost& host, const ProjectLoadHooks& hooks,
                  std::string* error) {
    const size_t count = layout.channels.size();
    auto refuse = [&](size_t unchecked, std::string reason) {
        if (!FirstDamagedRecord(source, layout.channels, unchecked, count, error)) vel::Fail(error, std::move(reason));
        return false;
    };
    // Every channel is in the scene before any of them loads, so that a channel looking up
    // another one while it loads finds it wherever it lies in the file.
    for (uint32_t i = 0; i < count; ++i) {
        std::string reason;
        Vel_Channel* channel = host.Registry().Create(layout.channels[i].type, &reason);
        if (!channel) return refuse(0, "channel " + std::to_string(i) + ": " + reason);
        try {
            host.AdoptChannel(channel);
        } catch (const std::bad_alloc&) {
            const std::vector<Vel_Channel*>& held = host.Channels();
            if (std::find(held.begin(), held.end(), channel) == held.end()) delete channel;
            throw;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const ProjectChannelRecord& record = layout.channels[i];
        Vel_Channel& channel = *host.Channels()[i];
        ChunkLoader loader(source, record);
        const bool loaded =
            hooks.loadChannel ? hooks.loadChannel(i, channel, loader) : channel.LoadChannel(loader, nullptr);
        switch (loader.FinishRecordCheck()) {
            case RecordCheck::Intact:
                break;
            case RecordCheck::Damaged:
                return vel::Fail(error, DamagedRecordMessage(source, record, i, count));
            case RecordCheck::Unreadable:
                return vel::Fail(error,
                                 "the file changed while it was read, at byte " + std::to_string(record.chunksOffset));
        }
        if (!loaded) {
            std::string reason = hooks.describeRefusal ? hooks.describeRefusal(source, layout, i) : std::string();
            if (reason.empty())
                reason = Describe(i, channel) + " refused its chunks at byte " + std::to_string(record.chunksOffset);
            return refuse(i + 1, std::move(reason));
        }
    }
    uint32_t onCycle = 0;
    if (FindCycle(layout.channels.size(), layout.links, &onCycle)) {
        return vel::Fail(error, "the links form a cycle through channel " + std::to_string(onCycle));
    }
    const std::vector<bool> repeated = RepeatedLinks(layout.links);
    for (uint32_t i = 0; i < layout.links.size(); ++i) {
        if (repeated[i]) continue;
        const ProjectLinkRecord& link = layout.links[i];
        Vel_Channel& parent = *host.Channels()[link.parent];
        Vel_Channel& child = *host.Channels()[link.child];
        if (link.link > 0x7FFFFFFF || !parent.AttachChild(static_cast<int>(link.link), &child)) {
            return vel::Fail(error, "link " + std::to_string(i) + ": channel " + std::to_string(link.child) +
                                        " cannot be linked to channel " + std::to_string(link.parent) + " at link " +
                                        std::to_string(link.link));
        }
    }
    return !hooks.checkLoaded || hooks.checkLoaded(source, layout, host, error);
}

bool CheckLayout(ByteSource& source, const ProjectLayout& layout, const ProjectLoadHooks& hooks, std::string* error) {
    if (!hooks.checkLayout) return true;
    std::string reason;
    if (hooks.checkLayout(source, layout, &reason)) return true;
    if (!FirstDamagedRecord(source, layout.channels, 0, layout.channels.size(), error))
        vel::Fail(error, std::move(reason));
    return false;
}

bool LoadFromSource(ByteSource& source, SceneHost& host, const ProjectLoadHooks& hooks, std::string* error) {
    if (!host.Channels().empty()) return vel::Fail(error, "the scene already holds channels");
    try {
        ProjectLayout layout;
        if (!ReadProjectLayoutForLoading(source, &layout, error) || !CheckLayout(source, layout, hooks, error))
            return false;
        if (MakeChannels(source, layout, host, hooks, error)) return true;
    } catch (const std::bad_alloc&) {
        // All or nothing: a scene with some channels missing or short of items is no load.
        vel::Fail(error, "not enough memory to load the project");
    }
    host.DeleteChannels();
    return false;
}

}  // namespace

bool SaveProjectFile(const std::string& path, SceneHost& host, std::string* error) {
    velfiles::FileReplacement file;
    if (!file.Open(path, error)) return false;
    // A failed allocation is a failed save like any other: the replacement is abandoned and the
    // old file stays.
    try {
        FileSink sink(file.Descriptor());
        std::string reason;
        if (!WriteProject(sink, host, &reason)) {
            // A failed write names its call; a channel that refused to save names itself.
            if (sink.Failed()) reason = "cannot write " + path + ": " + sink.FailureReason();
            return vel::Fail(error, reason);
        }
        if (!sink.Flush()) return vel::Fail(error, "cannot write " + path + ": " + sink.FailureReason());
    } catch (const std::bad_alloc&) {
        return vel::Fail(error, "not enough memory to save the project");
    }
    return file.Commit(error);
}

bool LoadProjectFromMemory(const uint8_t* data, size_t size, SceneHost& host, std::string* error) {
    MemorySource source(data, size);
    return LoadFromSource(source, host, ProjectLoadHooks{}, error);
}

// The file is read piece by piece as the channels ask for their chunks, so a large chunk goes
// straight from the file into its target.
bool LoadProjectFile(const std::string& path, SceneHost& host, std::string* error) {
    return LoadProjectFile(path, host, ProjectLoadHooks{}, error);
}

bool LoadProjectFile(const std::string& path, SceneHost& host, const ProjectLoadHooks& hooks, std::string* error) {
    int fd = -1;
    if (!LoadProjectFileKeepingIt(path, host, hooks, &fd, error)) return false;
    ::close(fd);
    return true;
}

bool LoadProjectFileKeepingIt(const std::string& path, SceneHost& host, const ProjectLoadHooks& hooks, int* kept,
                              std::string* error) {
    *kept = -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return vel::Fail(error, "cannot open " + path + ": " + SystemError());
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return vel::Fail(error, "cannot read " + path + ": not a regular file");
    }
    // The whole file is read, in order: the system may read ahead in large pieces, and start
    // reading now, while the layout is parsed, rather than as each piece is asked for.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    FileSource source(fd, static_cast<uint64_t>(info.st_size));
    bool ok = LoadFromSource(source, host, hooks, error);
    if (ok && source.Failed()) {
        // A channel met a short read and may have skipped a chunk: the file changed meanwhile.
        host.DeleteChannels();
        ok = vel::Fail(error, path + " changed while it was read");
    }
    if (!ok) {
        ::close(fd);
        return false;
    }
    *kept = fd;
    return true;
}

size_t CountRepeatedLinks(const std::vector<ProjectLinkRecord>& links) {
    const std::vector<bool> repeated = RepeatedLinks(links);
    return static_cast<size_t>(std::count(repeated.begin(), repeated.end(), true));
}
