// CallLog: one ordered log of calls shared by several fakes and the recording device, so that a
// test can assert the interleaving of calls across objects ("mesh:SetWorldMatrix",
// "device:SetTransform", "shader:CommitShader" ...). Each entry is "<who>:<operation>".
#pragma once

#include <string>
#include <vector>

class CallLog {
public:
    void Add(const std::string& who, const std::string& operation) { entries.push_back(who + ":" + operation); }

    // Logs each call of a RecordingDevice as "<who>:<operation>" from now on. (A template, so
    // that fakes can use the log without the devices library.)
    template <class Device>
    void Attach(Device& device, const std::string& who = "device") {
        device.SetCallObserver([this, who](const typename Device::Call& call) { Add(who, call.name); });
    }

    // The entries whose "<who>:" prefix is one of whos, in order.
    std::vector<std::string> Only(const std::vector<std::string>& whos) const {
        std::vector<std::string> out;
        for (const std::string& entry : entries) {
            for (const std::string& who : whos) {
                if (entry.compare(0, who.size() + 1, who + ":") == 0) {
                    out.push_back(entry);
                    break;
                }
            }
        }
        return out;
    }

    void Clear() { entries.clear(); }

    std::vector<std::string> entries;
};
