// FakeMouseInputChannel: the host's mouse input channel for tests. The cursor (in screen
// coordinates), the button value and the blocked flag are set by the test; the set-up calls and
// the cursor reads are recorded.
#pragma once

#include <functional>
#include <vector>

#include "ChannelTypeGuids.h"
#include "FakeValueChannel.h"
#include "Vel_MouseInputChannel.h"

class FakeMouseInputChannel : public Vel_MouseInputChannel {
public:
    FakeMouseInputChannel() { SetChannelTypeRecord(MakeChannelType("MouseInput", GUID_MouseInputChannel)); }
    ~FakeMouseInputChannel() override {
        if (onDestroy) onDestroy(*this);
    }

    void SetInputMode(int mode) override { inputModes.push_back(mode); }
    void SetActive(bool active) override { activeCalls.push_back(active); }
    int* GetCursorPosition() override {
        ++cursorReads;
        return cursor;
    }
    float GetValue() override {
        ++valueReads;
        return value;
    }
    bool GetIfInputBlocked() override { return blocked; }

    int cursor[2] = {0, 0};
    float value = 0.0f;
    bool blocked = false;
    int cursorReads = 0;
    int valueReads = 0;
    std::vector<int> inputModes;
    std::vector<bool> activeCalls;
    // Called from the destructor, so a test can see how its owner let the channel go.
    std::function<void(const FakeMouseInputChannel&)> onDestroy;
};
