// The host's mouse input channel and what feeds it. The channel reads the cursor, the button
// and the blocked flag from a MouseSource: a stroke script (one state per frame, for scripted
// painting and tests) or any other source, such as a window's event handler.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VelExport.h"
#include "Vel_MouseInputChannel.h"

struct MouseState {
    int x = 0;  // cursor in screen coordinates
    int y = 0;
    float button = 0.0f;   // 1.0 while the button is down
    bool blocked = false;  // the host keeps the input for itself
};

class VEL_EXPORT MouseSource {
public:
    virtual ~MouseSource() = default;
    virtual MouseState Current() const = 0;
};

// A source that holds whatever state it was last given (a window handler writes into it).
class VEL_EXPORT DirectMouseSource : public MouseSource {
public:
    MouseState Current() const override { return m_state; }
    void Set(const MouseState& state) { m_state = state; }

private:
    MouseState m_state;
};

// A list of per-frame states played back one frame at a time. Before the first Advance and
// after the last frame the state is the button released at the last cursor position.
class VEL_EXPORT StrokeScript : public MouseSource {
public:
    void Append(const MouseState& state) { m_frames.push_back(state); }
    // Appends a stroke: `frames` states moving the cursor in a straight line from (x0, y0) to
    // (x1, y1), the button held at `button` throughout.
    void AppendLine(int x0, int y0, int x1, int y1, int frames, float button);
    // Moves to the next frame; false when the script has run out.
    bool Advance();
    MouseState Current() const override;
    size_t FrameCount() const { return m_frames.size(); }
    bool Finished() const { return m_current >= static_cast<long>(m_frames.size()); }

private:
    std::vector<MouseState> m_frames;
    long m_current = -1;  // frame being played; -1 before the first, the count after the last
};

class VEL_EXPORT MouseInputChannel : public Vel_MouseInputChannel {
public:
    // source may be null (the cursor stays at 0, 0 and the button up); it is shared, not owned.
    explicit MouseInputChannel(std::shared_ptr<MouseSource> source = nullptr);

    void SetInputMode(int mode) override { m_inputMode = mode; }
    void SetActive(bool active) override { m_active = active; }
    int* GetCursorPosition() override;
    // The source's button, or 0 while the channel is inactive.
    float GetValue() override;
    bool GetIfInputBlocked() override;

    int InputMode() const { return m_inputMode; }
    bool IsActive() const { return m_active; }

private:
    std::shared_ptr<MouseSource> m_source;
    int m_cursor[2];
    int m_inputMode;
    bool m_active;
};
