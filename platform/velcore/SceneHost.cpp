#include "SceneHost.h"

#include <algorithm>
#include <unordered_map>

#include "Vel_Channel.h"

namespace {
bool IsOfType(Vel_Channel* channel, const GUID& type) {
    const ChannelType record = channel->GetChannelType();
    return record.TypeGuid == type || record.BaseTypeGuid == type;
}
}  // namespace

SceneHost::SceneHost(TypeRegistry& registry) : m_registry(registry), m_frameNumber(1) {}

SceneHost::~SceneHost() { DeleteChannels(); }

void SceneHost::DeleteChannels() {
    // Each channel's parents within the scene, found once: asking every remaining channel about
    // every deleted one would cost channels squared.
    std::unordered_map<const Vel_Channel*, std::vector<Vel_Channel*>> parentsOf;
    for (Vel_Channel* parent : m_channels) {
        for (int link = 0; link < parent->GetDeclaredLinkCount(); ++link) {
            for (int i = 0; i < parent->GetChildLinkPositionCount(link); ++i) {
                Vel_Channel* child = parent->GetChildFromLinkPosition(link, i);
                if (!m_owned.count(child)) continue;
                std::vector<Vel_Channel*>& parents = parentsOf[child];
                if (parents.empty() || parents.back() != parent) parents.push_back(parent);
            }
        }
    }
    // Every link goes first, all at once, so that no destructor meets a freed child and no removal
    // check walks a long list of children once per child. The channels' destructors do not look
    // at their children.
    for (Vel_Channel* parent : m_channels) parent->DetachAllChildren();
    while (!m_channels.empty()) {
        Vel_Channel* channel = m_channels.back();
        m_channels.pop_back();
        m_owned.erase(channel);
        auto parents = parentsOf.find(channel);
        if (parents != parentsOf.end()) {
            for (Vel_Channel* parent : parents->second) {
                if (m_owned.count(parent)) parent->CheckPublicChannelInstanceRemoval(channel);
            }
        }
        delete channel;
    }
}

uint32_t SceneHost::GetFrameNumber() { return m_frameNumber; }

Vel_Channel* SceneHost::CreateChannelOfType(const GUID& type, void*, int) {
    Vel_Channel* channel = m_registry.Create(type);
    if (channel) SetUp(*channel);
    return channel;
}

Vel_Channel* SceneHost::FindChannelOfType(const GUID& type, int index) {
    if (index < 0) return nullptr;
    for (Vel_Channel* channel : m_channels) {
        if (IsOfType(channel, type) && index-- == 0) return channel;
    }
    return nullptr;
}

Vel_Channel* SceneHost::AddChannel(const GUID& type, const char* name, std::string* error) {
    Vel_Channel* channel = m_registry.Create(type, error);
    if (!channel) return nullptr;
    if (name) channel->SetChannelName(name);
    AdoptChannel(channel);
    return channel;
}

void SceneHost::AdoptChannel(Vel_Channel* channel) {
    if (!channel || m_owned.count(channel)) return;
    // An allocation that fails here leaves the channel the caller's; once it is in the list, it
    // is the scene's, whatever its set-up throws.
    m_channels.reserve(m_channels.size() + 1);
    m_owned.insert(channel);
    m_channels.push_back(channel);
    SetUp(*channel);
}

void SceneHost::SetUp(Vel_Channel& channel) {
    channel.SetChannelHost(this);
    if (m_setUp) m_setUp(channel);
}

void SceneHost::RunFrame(const std::vector<Vel_Channel*>& callEveryFrame) {
    // A set, so that a frame's time grows with the channels, not with channels times called.
    const std::unordered_set<const Vel_Channel*> selected(callEveryFrame.begin(), callEveryFrame.end());
    // By index: a channel's CallChannel may add channels to the scene.
    for (size_t i = 0; i < m_channels.size(); ++i) {
        Vel_Channel* channel = m_channels[i];
        if (selected.empty() || selected.count(channel)) channel->CallChannel();
    }
    AdvanceFrame();
}

void SceneHost::AdvanceFrame() {
    ++m_frameNumber;
    if (m_frameNumber == 0) m_frameNumber = 1;
}
