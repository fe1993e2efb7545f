// Host channels that carry numbers: the "Value" channel (one float), the envelope channel (a
// curve of keys from a distance to a value) and the paint gate (the editor's switch that allows
// painting). Each saves its state as chunks of its own.
#pragma once

#include <vector>

#include "VelExport.h"
#include "Vel_EnvelopeChannel.h"
#include "Vel_PaintGateChannel.h"
#include "Vel_ValueChannel.h"

class VEL_EXPORT ValueChannel : public Vel_ValueChannel {
public:
    explicit ValueChannel(float value = 0.0f);
    float GetValue() override { return m_value; }
    // Stores the value; the time stamp changes when the value does.
    void SetValue(float value) override;
    bool SaveChannel(VelFileSaver& saver) override;
    bool LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) override;

private:
    float m_value;
};

// A curve through keys (position, value): linear between neighbouring keys, constant beyond the
// first and the last key. Without keys every position gives 0.
class VEL_EXPORT EnvelopeChannel : public Vel_EnvelopeChannel {
public:
    struct Key {
        float position;
        float value;
    };

    EnvelopeChannel();
    float GetValueAt(float position) override;
    // Adds a key, keeping the keys sorted by position; a key at an existing position replaces it.
    void SetKey(float position, float value);
    void ClearKeys();
    const std::vector<Key>& Keys() const { return m_keys; }
    bool SaveChannel(VelFileSaver& saver) override;
    // Refuses (false) keys that are not finite or not sorted: such a file is damaged.
    bool LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) override;

private:
    std::vector<Key> m_keys;
};

// The editor's switch for painting: GetValue is 1.0 while painting is allowed.
class VEL_EXPORT PaintGateChannel : public Vel_PaintGateChannel {
public:
    PaintGateChannel();
    float GetValue() override { return m_value; }
    bool GetIfInputBlocked() override { return m_blocked; }
    void SetValue(float value) { m_value = value; }
    void SetInputBlocked(bool blocked) { m_blocked = blocked; }
    bool SaveChannel(VelFileSaver& saver) override;
    bool LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) override;

private:
    float m_value;
    bool m_blocked;
};
