// ChannelHost: the host object that every channel can reach.
#pragma once

#include <cstdint>

#include "GUID.h"

class Vel_Channel;

class ChannelHost {
public:
    // Different for each draw pass.
    virtual uint32_t GetFrameNumber() = 0;
    // A new channel of the type (passed null and 0 by the plug-in), owned by the caller and
    // deleted through its virtual destructor; null when the type is unknown.
    virtual Vel_Channel* CreateChannelOfType(const GUID& type, void* context, int flags) = 0;
    // An existing channel of the type, owned by the host; null when there is none.
    virtual Vel_Channel* FindChannelOfType(const GUID& type, int index) = 0;

protected:
    // The host owns itself: no channel deletes it.
    ~ChannelHost() = default;
};
