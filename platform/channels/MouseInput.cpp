/*
 * Plays scripted mouse frames and presents a source's state through the mouse input channel.
 * Append and AppendLine fill the script and Advance steps it by one frame, while the channel's
 * getters ask the shared source for its current state on each call.
 */
#include "MouseInput.h"

#include <cmath>

#include "HostChannelTypes.h"

void StrokeScript::AppendLine(int x0, int y0, int x1, int y1, int frames, float button) {
    if (frames < 1) return;
    for (int i = 0; i < frames; ++i) {
        // Dividing by frames - 1 puts the first state on the start and the last on the end: x from
        // 0 to 10 in 5 frames gives 0, 3, 5, 8, 10. A single frame lands on the end point.
        const float t = frames == 1 ? 1.0f : static_cast<float>(i) / static_cast<float>(frames - 1);
        MouseState state;
        state.x = static_cast<int>(std::lround(x0 + (x1 - x0) * t));
        state.y = static_cast<int>(std::lround(y0 + (y1 - y0) * t));
        state.button = button;
        Append(state);
    }
}

bool StrokeScript::Advance() {
    const long count = static_cast<long>(m_frames.size());
    if (m_current + 1 < count) {
        ++m_current;
        return true;
    }
    // Parking at the count makes Finished true and lets Current report the button released;
    // repeated calls stay here.
    m_current = count;
    return false;
}

MouseState StrokeScript::Current() const {
    if (m_frames.empty()) return MouseState{};
    if (m_current < 0 || m_current >= static_cast<long>(m_frames.size())) {
        MouseState idle = m_current < 0 ? m_frames.front() : m_frames.back();
        idle.button = 0.0f;
        idle.blocked = false;
        return idle;
    }
    return m_frames[static_cast<size_t>(m_current)];
}

MouseInputChannel::MouseInputChannel(std::shared_ptr<MouseSource> source)
    : m_source(std::move(source)), m_cursor{0, 0}, m_inputMode(0), m_active(false) {
    SetChannelTypeRecord(MouseInputChannelType());
}

// Returns the channel's own array, which the next call overwrites. The cursor is reported even
// while the channel is inactive.
int* MouseInputChannel::GetCursorPosition() {
    const MouseState state = m_source ? m_source->Current() : MouseState{};
    m_cursor[0] = state.x;
    m_cursor[1] = state.y;
    return m_cursor;
}

float MouseInputChannel::GetValue() {
    if (!m_active || !m_source) return 0.0f;
    return m_source->Current().button;
}

bool MouseInputChannel::GetIfInputBlocked() { return m_source ? m_source->Current().blocked : false; }
