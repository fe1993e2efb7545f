// FakeValueChannel and FakeEnvelopeChannel: host value and envelope channels for tests, with
// call counters so a test can tell whether the plug-in read them.
#pragma once

#include <cstring>
#include <functional>

#include "ChannelTypeGuids.h"
#include "Vel_EnvelopeChannel.h"
#include "Vel_ValueChannel.h"

// Stands in for host channels whose answers a test controls, counting the calls made through the
// channel interface. MakeChannelType fills the type record that both constructors register, so a
// channel has its type from construction on. The value channel returns its stored number, while
// the envelope channel runs a function the test supplies.
inline ChannelType MakeChannelType(const char* name, const GUID& type, const GUID& base = GUID{}) {
    ChannelType record;
    std::strncpy(record.TypeName, name, sizeof record.TypeName - 1);
    record.TypeGuid = type;
    record.BaseTypeGuid = base;
    return record;
}

class FakeValueChannel : public Vel_ValueChannel {
public:
    explicit FakeValueChannel(float v = 0.0f) : value(v) {
        SetChannelTypeRecord(MakeChannelType("Value", GUID_ValueChannel));
    }
    float GetValue() override {
        ++getCalls;
        return value;
    }
    void SetValue(float v) override {
        ++setCalls;
        value = v;
    }
    float value;
    int getCalls = 0;
    int setCalls = 0;
};

class FakeEnvelopeChannel : public Vel_EnvelopeChannel {
public:
    explicit FakeEnvelopeChannel(std::function<float(float)> f, const GUID& type = GUID_EnvelopeChannel)
        : curve(std::move(f)) {
        SetChannelTypeRecord(MakeChannelType("Envelope", type));
    }
    float GetValueAt(float position) override {
        ++calls;
        // Count and position are stored before the curve runs, so they stay recorded even if it
        // throws, as an empty function does.
        lastPosition = position;
        return curve(position);
    }
    std::function<float(float)> curve;
    int calls = 0;
    float lastPosition = 0.0f;
};
