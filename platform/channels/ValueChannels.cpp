/*
 * Holds the state of three numeric channels and moves it to and from chunks. Each save and load
 * runs the base class first and stops if that fails; a damaged chunk fails the load, while an
 * absent one is accepted. The envelope keeps its keys in strictly ascending position: SetKey and
 * LoadChannel uphold that order, and the search in GetValueAt depends on it.
 */
#include "ValueChannels.h"

#include <algorithm>
#include <cmath>

#include "ChunkIO.h"
#include "HostChannelTypes.h"

using vel::chunks::Read;

ValueChannel::ValueChannel(float value) : m_value(value) { SetChannelTypeRecord(ValueChannelType()); }

void ValueChannel::SetValue(float value) {
    if (value == m_value) return;
    m_value = value;
    SetTimeStamp();
}

bool ValueChannel::SaveChannel(VelFileSaver& saver) {
    if (!Vel_Channel::SaveChannel(saver)) return false;
    vel::chunks::SaveValue(saver, "HVAL", m_value);
    return true;
}

bool ValueChannel::LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) {
    if (!Vel_Channel::LoadChannel(loader, group)) return false;
    float value = 0.0f;
    const Read read = vel::chunks::LoadValue(loader, "HVAL", &value);
    if (read == Read::Damaged) return false;
    // SetValue stamps the channel only if the loaded value differs; without the chunk the current
    // value stays.
    if (read == Read::Ok) SetValue(value);
    return true;
}

EnvelopeChannel::EnvelopeChannel() { SetChannelTypeRecord(EnvelopeChannelType()); }

float EnvelopeChannel::GetValueAt(float position) {
    if (m_keys.empty()) return 0.0f;
    // Finite positions at or outside the ends are answered here, so the search below lands between
    // two keys and both upper and upper - 1 exist.
    if (position <= m_keys.front().position) return m_keys.front().value;
    if (position >= m_keys.back().position) return m_keys.back().value;
    // First key strictly beyond the position; the one before it is at or below.
    auto upper =
        std::upper_bound(m_keys.begin(), m_keys.end(), position, [](float p, const Key& k) { return p < k.position; });
    const Key& b = *upper;
    const Key& a = *(upper - 1);
    const float span = b.position - a.position;
    if (span <= 0.0f) return b.value;
    // Keys (2, 10) and (6, 30) at position 3 give t = 0.25 and the value 15.
    const float t = (position - a.position) / span;
    return a.value + (b.value - a.value) * t;
}

void EnvelopeChannel::SetKey(float position, float value) {
    // Finds the first key at or beyond the position, which is either the key to overwrite or the
    // insertion point that keeps the order.
    auto at =
        std::lower_bound(m_keys.begin(), m_keys.end(), position, [](const Key& k, float p) { return k.position < p; });
    if (at != m_keys.end() && at->position == position) {
        at->value = value;
    } else {
        m_keys.insert(at, Key{position, value});
    }
    SetTimeStamp();
}

void EnvelopeChannel::ClearKeys() {
    m_keys.clear();
    SetTimeStamp();
}

bool EnvelopeChannel::SaveChannel(VelFileSaver& saver) {
    if (!Vel_Channel::SaveChannel(saver)) return false;
    vel::chunks::SaveArray(saver, "HENK", m_keys);
    return true;
}

bool EnvelopeChannel::LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) {
    if (!Vel_Channel::LoadChannel(loader, group)) return false;
    // Keys are read into a local and swapped in after the checks, so refused keys leave the
    // current curve as it was.
    std::vector<Key> keys;
    const Read read = vel::chunks::LoadArray(loader, "HENK", &keys);
    if (read == Read::Damaged) return false;
    if (read == Read::Absent) return true;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!std::isfinite(keys[i].position) || !std::isfinite(keys[i].value)) return false;
        // Two keys at the same position are refused as well, because the order must be strict.
        if (i > 0 && !(keys[i - 1].position < keys[i].position)) return false;
    }
    m_keys.swap(keys);
    SetTimeStamp();
    return true;
}

PaintGateChannel::PaintGateChannel() : m_value(1.0f), m_blocked(false) { SetChannelTypeRecord(PaintGateChannelType()); }

bool PaintGateChannel::SaveChannel(VelFileSaver& saver) {
    if (!Vel_Channel::SaveChannel(saver)) return false;
    // Only the value goes into the file; the blocked flag is not saved.
    vel::chunks::SaveValue(saver, "HPGV", m_value);
    return true;
}

bool PaintGateChannel::LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) {
    if (!Vel_Channel::LoadChannel(loader, group)) return false;
    return vel::chunks::LoadValue(loader, "HPGV", &m_value) != Read::Damaged;
}
