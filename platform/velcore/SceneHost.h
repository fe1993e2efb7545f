// SceneHost: a ChannelHost that owns a scene's channels and counts frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ChannelHost.h"
#include "TypeRegistry.h"
#include "VelExport.h"

class VEL_EXPORT SceneHost : public ChannelHost {
public:
    // The registry must outlive the host.
    explicit SceneHost(TypeRegistry& registry);
    // Deletes the scene's channels, last added first.
    virtual ~SceneHost();
    SceneHost(const SceneHost&) = delete;
    SceneHost& operator=(const SceneHost&) = delete;

    // Starts at 1 and grows by one with every AdvanceFrame (0 is never used).
    uint32_t GetFrameNumber() override;
    // A new channel through the registry, its host set to this one and the channel set-up
    // applied; owned by the caller.
    Vel_Channel* CreateChannelOfType(const GUID& type, void* context, int flags) override;
    // The index-th scene channel of the type (by type GUID or base type GUID), or null.
    Vel_Channel* FindChannelOfType(const GUID& type, int index) override;

    // Creates a channel of the type, names it, and keeps it in the scene (owned by the host).
    // Null (and a reason in *error) when the type cannot be made.
    Vel_Channel* AddChannel(const GUID& type, const char* name, std::string* error = nullptr);
    // Takes ownership of a channel made elsewhere, sets its host and applies the channel set-up.
    void AdoptChannel(Vel_Channel* channel);
    // What the host does to every channel it makes or adopts, right after setting its host and
    // before anything else uses it: in a project load, before the channel reads its chunks (a
    // channel may make objects while it loads that keep what it holds then, such as its render
    // device). Empty by default.
    using ChannelSetUp = std::function<void(Vel_Channel&)>;
    void SetChannelSetUp(ChannelSetUp setUp) { m_setUp = std::move(setUp); }
    // Deletes every scene channel, last added first (a project load that failed half-way). Each
    // channel's parents in the scene are told of its removal before it goes; the time taken grows
    // with the channels and links, not with their product.
    void DeleteChannels();
    const std::vector<Vel_Channel*>& Channels() const { return m_channels; }
    TypeRegistry& Registry() { return m_registry; }

    // One frame: CallChannel on every scene channel that `callEveryFrame` selects (all by
    // default), in scene order, then AdvanceFrame.
    void RunFrame(const std::vector<Vel_Channel*>& callEveryFrame = {});
    void AdvanceFrame();

private:
    void SetUp(Vel_Channel& channel);

    TypeRegistry& m_registry;
    std::vector<Vel_Channel*> m_channels;
    std::unordered_set<const Vel_Channel*> m_owned;  // the same channels, for adopting in constant time
    uint32_t m_frameNumber;
    ChannelSetUp m_setUp;
};
