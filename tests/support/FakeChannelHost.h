// FakeChannelHost: a ChannelHost for tests. The frame number is set by the test; channels of a
// type are made by factories the test registers; FindChannelOfType answers from a table.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "ChannelHost.h"
#include "GUID.h"
#include "Vel_Channel.h"

class FakeChannelHost : public ChannelHost {
public:
    using Factory = std::function<Vel_Channel*()>;
    virtual ~FakeChannelHost() = default;

    uint32_t GetFrameNumber() override { return frameNumber; }

    Vel_Channel* CreateChannelOfType(const GUID& type, void*, int) override {
        created.push_back(type);
        for (auto& [guid, factory] : factories) {
            if (guid == type) return factory();
        }
        return nullptr;
    }

    Vel_Channel* FindChannelOfType(const GUID& type, int) override {
        for (auto& [guid, channel] : existing) {
            if (guid == type) return channel;
        }
        return nullptr;
    }

    void AddFactory(const GUID& type, Factory factory) { factories.emplace_back(type, std::move(factory)); }
    void AddExisting(const GUID& type, Vel_Channel* channel) { existing.emplace_back(type, channel); }

    uint32_t frameNumber = 1;
    std::vector<GUID> created;

private:
    std::vector<std::pair<GUID, Factory>> factories;
    std::vector<std::pair<GUID, Vel_Channel*>> existing;
};
