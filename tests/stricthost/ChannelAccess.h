// What the host side of the strict library reaches inside a channel.
#pragma once

#include "ThreadGuard.h"
#include "framework/Framework.h"

class Vel_Channel;

struct STRICT_INTERNAL StrictChannelAccess {
    // The channel's state, once the calling thread and the channel's own checks pass.
    template <class Channel>
    static auto& Enter(const char* entryPoint, Channel& channel);
    static void Initialise(Vel_Channel& channel);
    static void SetHost(Vel_Channel& channel, ChannelHost* host) { channel.m_pChannelHost = host; }
    static void SetType(Vel_Channel& channel, const ChannelType& type);
    static bool Attach(Vel_Channel& parent, int link, Vel_Channel* child);
    static const char* Name(const Vel_Channel& channel);
    static int CreationCount(const Vel_Channel& channel);
    static int DeclaredLinkCount(const Vel_Channel& channel);
    static const ChildCreation* Declaration(const Vel_Channel& channel, int link);
};
