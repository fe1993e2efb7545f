// Host mouse input channel: the cursor and the button as the editor sees them.
#pragma once

#include "Vel_Channel.h"

class Vel_MouseInputChannel : public Vel_Channel {
public:
    virtual void SetInputMode(int mode) = 0;
    virtual void SetActive(bool active) = 0;
    // Pointer to two 32-bit integers x, y: the cursor in screen coordinates. Valid until the
    // next call.
    virtual int* GetCursorPosition() = 0;
    // 1.0 or more while the button is down.
    virtual float GetValue() = 0;
    // True while the host keeps the input for itself (a menu, another tool).
    virtual bool GetIfInputBlocked() = 0;
};
