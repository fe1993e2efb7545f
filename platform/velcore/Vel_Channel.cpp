#include "Vel_Channel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "ChannelHost.h"
#include "ChunkFile.h"

namespace {
// Time stamps come from one counter so that every SetTimeStamp yields a value never seen before.
std::atomic<uint32_t> g_nextTimeStamp{1};

uint32_t NewTimeStamp() {
    uint32_t stamp = g_nextTimeStamp.fetch_add(1);
    if (stamp == 0) stamp = g_nextTimeStamp.fetch_add(1);  // 0 means "never built" to readers
    return stamp;
}

const GUID kAnyType = GuidOfRepeatedByte(0x11);

bool IsOfType(const ChannelType& type, const GUID& guid) { return type.TypeGuid == guid || type.BaseTypeGuid == guid; }
}  // namespace

struct Vel_Channel::Storage {
    struct Link {
        ChildCreation declaration;
        bool declared = false;
        std::vector<Vel_Channel*> children;
    };
    // The children of one type, in link order and within a link in position order.
    struct TypeGroup {
        GUID type;
        std::vector<Vel_Channel*> children;
    };

    std::string name;
    std::vector<Link> links;
    std::string contextRenderCountName;
    std::vector<TypeGroup> childrenByType;
    bool typeIndexStale = true;

    Storage() = default;
    // A copy has the names and links; its index by type is rebuilt when first asked.
    Storage(const Storage& other)
        : name(other.name), links(other.links), contextRenderCountName(other.contextRenderCountName) {}
    Storage& operator=(const Storage& other) {
        name = other.name;
        links = other.links;
        typeIndexStale = true;
        contextRenderCountName = other.contextRenderCountName;
        return *this;
    }

    void RebuildTypeIndex();
    const std::vector<Vel_Channel*>* ChildrenOfType(const GUID& type);
};
Vel_Channel::Storage& Vel_Channel::Own() {
    static_assert(sizeof(Storage) <= sizeof m_storage && alignof(Storage) <= 16,
                  "libVelCore's storage fits the room the channel keeps for it");
    return *std::launder(reinterpret_cast<Storage*>(m_storage));
}
const Vel_Channel::Storage& Vel_Channel::Own() const {
    return *std::launder(reinterpret_cast<const Storage*>(m_storage));
}

Vel_Channel::Vel_Channel() : m_pChannelHost(nullptr), m_timeStamp(NewTimeStamp()), m_creationCount(0) {
    new (m_storage) Storage();
}

Vel_Channel::Vel_Channel(const Vel_Channel& other)
    : m_pChannelHost(other.m_pChannelHost),
      m_type(other.m_type),
      m_timeStamp(NewTimeStamp()),
      m_creationCount(other.m_creationCount) {
    new (m_storage) Storage(other.Own());
}

Vel_Channel& Vel_Channel::operator=(const Vel_Channel& other) {
    if (this == &other) return *this;
    m_pChannelHost = other.m_pChannelHost;
    m_type = other.m_type;
    m_creationCount = other.m_creationCount;
    Own() = other.Own();
    SetTimeStamp();
    return *this;
}

Vel_Channel::~Vel_Channel() { Own().~Storage(); }

const char* Vel_Channel::GetChannelName() const { return Own().name.c_str(); }
int Vel_Channel::GetDeclaredLinkCount() const { return static_cast<int>(Own().links.size()); }

void Vel_Channel::CallChannel() {}
void Vel_Channel::OneTimeInitialize() {}
bool Vel_Channel::DoEvent(int, void*) { return false; }
ChannelType Vel_Channel::GetChannelType() { return m_type; }

namespace {
// The longest name a channel file carries. The saver refuses a longer one, so that no file is
// written that the loader would refuse.
constexpr uint64_t kMaxNameBytes = 64 * 1024;
}  // namespace

bool Vel_Channel::SaveChannel(VelFileSaver& saver) {
    // The channel's own chunk: its name.
    const uint64_t size = Own().name.size();
    if (size > kMaxNameBytes) return false;
    saver.SaveTag(kChannelNameTag);
    saver.SaveBlockSize(size);
    if (size > 0) saver.SaveDataToFile(Own().name.data(), size);
    return true;
}

bool Vel_Channel::LoadChannel(VelFileLoader& loader, Vel_ChannelGroup*) {
    if (loader.GetInfoIfTag(kChannelNameTag)) {
        // A loader that cannot tell the chunk's size leaves the name as it is: copying a payload
        // of unknown length into any buffer could overrun it.
        uint64_t size = 0;
        if (!CurrentChunkSize(loader, &size)) return true;
        if (size > kMaxNameBytes) return false;  // no saver writes a name this long: a damaged file
        std::string name(static_cast<size_t>(size), '\0');
        if (size > 0 && !loader.CopyTagDataToPointer(name.data())) return false;
        Own().name = name;
    }
    return true;
}

void Vel_Channel::SetChannelInterfaceType(int) {}
Vel_Channel* Vel_Channel::GetChannelFromChannel(const GUID&, int) { return nullptr; }
uint32_t Vel_Channel::GetTimeStamp() { return m_timeStamp; }
void Vel_Channel::SetTimeStamp() { m_timeStamp = NewTimeStamp(); }
void Vel_Channel::DoDependencyInit() {}
void Vel_Channel::CheckIndexNrRemoval(int) {}
Vel_Channel* Vel_Channel::GetInternalChild(int) { return nullptr; }
void Vel_Channel::CheckPublicChannelInstanceRemoval(Vel_Channel* channel) {
    for (Storage::Link& link : Own().links) {
        link.children.erase(std::remove(link.children.begin(), link.children.end(), channel), link.children.end());
    }
    Own().typeIndexStale = true;
}
void Vel_Channel::AddMetaData(const char*, const char*) {}
void Vel_Channel::SetChannelGroup(Vel_ChannelGroup*) {}
void* Vel_Channel::GetFeedbackClass() { return nullptr; }
void Vel_Channel::SetContextRenderCountName(const char* name) { Own().contextRenderCountName = name ? name : ""; }
const char* Vel_Channel::GetContextRenderCountName() { return Own().contextRenderCountName.c_str(); }

void Vel_Channel::SetChannelName(const char* name) { Own().name = name ? name : ""; }

void Vel_Channel::SetChildCreationCount(int count) { m_creationCount = count; }

void Vel_Channel::SetChildCreateType(ChildCreation creation, int link) {
    if (link < 0 || link > 1024) return;
    if (static_cast<size_t>(link) >= Own().links.size()) Own().links.resize(static_cast<size_t>(link) + 1);
    Own().links[static_cast<size_t>(link)].declaration = creation;
    Own().links[static_cast<size_t>(link)].declared = true;
}

const ChildCreation* Vel_Channel::GetLinkDeclaration(int link) const {
    if (link < 0 || static_cast<size_t>(link) >= Own().links.size() ||
        !Own().links[static_cast<size_t>(link)].declared) {
        return nullptr;
    }
    return &Own().links[static_cast<size_t>(link)].declaration;
}

bool Vel_Channel::AcceptsAtLink(int link, const ChannelType& type) const {
    const ChildCreation* declaration = GetLinkDeclaration(link);
    if (!declaration) return false;
    const GUID& accepted = declaration->Type.TypeGuid;
    return accepted == kAnyType || IsOfType(type, accepted);
}

namespace {

// Whether target is from, or one of from's descendants through any of their links.
bool Reaches(Vel_Channel* from, const Vel_Channel* target) {
    if (from == target) return true;
    if (from->GetDeclaredLinkCount() == 0) return false;  // most children: no walk, no allocation
    std::vector<Vel_Channel*> pending{from};
    std::unordered_set<const Vel_Channel*> seen{from};
    while (!pending.empty()) {
        Vel_Channel* channel = pending.back();
        pending.pop_back();
        if (channel == target) return true;
        for (int link = 0; link < channel->GetDeclaredLinkCount(); ++link) {
            for (int i = 0; i < channel->GetChildLinkPositionCount(link); ++i) {
                Vel_Channel* child = channel->GetChildFromLinkPosition(link, i);
                if (child && seen.insert(child).second) pending.push_back(child);
            }
        }
    }
    return false;
}

}  // namespace

bool Vel_Channel::AttachChild(int link, Vel_Channel* child) {
    // A channel among its own descendants would make every walk down the links (the frame's
    // calls, world matrices handed on) go round forever.
    if (!child || !AcceptsAtLink(link, child->GetChannelType()) || Reaches(child, this)) return false;
    Own().links[static_cast<size_t>(link)].children.push_back(child);
    Own().typeIndexStale = true;
    return true;
}

bool Vel_Channel::DetachChild(int link, Vel_Channel* child) {
    if (link < 0 || static_cast<size_t>(link) >= Own().links.size()) return false;
    auto& children = Own().links[static_cast<size_t>(link)].children;
    auto it = std::find(children.begin(), children.end(), child);
    if (it == children.end()) return false;
    children.erase(it);
    Own().typeIndexStale = true;
    return true;
}

void Vel_Channel::DetachAllChildren() {
    for (Storage::Link& link : Own().links) link.children.clear();
    Own().typeIndexStale = true;
}

// Numbered within link 0 only: a channel's child 0 is what its first link holds, so an empty
// first link never lends the position to a channel of another link (and another type).
Vel_Channel* Vel_Channel::GetChild(int index) { return GetChildFromLinkPosition(0, index); }

int Vel_Channel::GetChildLinkPositionCount(int link) {
    if (link < 0 || static_cast<size_t>(link) >= Own().links.size()) return 0;
    return static_cast<int>(Own().links[static_cast<size_t>(link)].children.size());
}

Vel_Channel* Vel_Channel::GetChildFromLinkPosition(int link, int index) {
    if (link < 0 || static_cast<size_t>(link) >= Own().links.size()) return nullptr;
    const auto& children = Own().links[static_cast<size_t>(link)].children;
    if (index < 0 || static_cast<size_t>(index) >= children.size()) return nullptr;
    return children[static_cast<size_t>(index)];
}

// The level-of-detail list asks for every child of a type by index each frame: the index by
// type answers each in constant time where a walk over the links would make a frame quadratic.
void Vel_Channel::Storage::RebuildTypeIndex() {
    childrenByType.clear();
    auto add = [this](const GUID& type, Vel_Channel* child) {
        for (TypeGroup& group : childrenByType) {
            if (group.type == type) return group.children.push_back(child);
        }
        childrenByType.push_back({type, {child}});
    };
    for (const Link& link : links) {
        for (Vel_Channel* child : link.children) {
            const ChannelType record = child->GetChannelType();
            add(record.TypeGuid, child);
            if (record.BaseTypeGuid != record.TypeGuid) add(record.BaseTypeGuid, child);
        }
    }
    typeIndexStale = false;
}

const std::vector<Vel_Channel*>* Vel_Channel::Storage::ChildrenOfType(const GUID& type) {
    if (typeIndexStale) RebuildTypeIndex();
    for (const TypeGroup& group : childrenByType) {
        if (group.type == type) return &group.children;
    }
    return nullptr;
}

int Vel_Channel::GetChildTypeCount(GUID type) {
    const std::vector<Vel_Channel*>* children = Own().ChildrenOfType(type);
    return children ? static_cast<int>(children->size()) : 0;
}

Vel_Channel* Vel_Channel::GetChildFromLinkGuid(GUID type, int index) {
    const std::vector<Vel_Channel*>* children = Own().ChildrenOfType(type);
    if (!children || index < 0 || static_cast<size_t>(index) >= children->size()) return nullptr;
    return (*children)[static_cast<size_t>(index)];
}
