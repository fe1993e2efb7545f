// FakePaintGateChannel: the host's paint gate for tests; the value is set by the test and the
// reads are counted.
#pragma once

#include "ChannelTypeGuids.h"
#include "FakeValueChannel.h"
#include "Vel_PaintGateChannel.h"

class FakePaintGateChannel : public Vel_PaintGateChannel {
public:
    explicit FakePaintGateChannel(float v = 1.0f) : value(v) {
        SetChannelTypeRecord(MakeChannelType("PaintGate", GUID_PaintGateChannel));
    }
    float GetValue() override {
        ++valueReads;
        return value;
    }
    bool GetIfInputBlocked() override { return blocked; }

    float value;
    bool blocked = false;
    int valueReads = 0;
};
