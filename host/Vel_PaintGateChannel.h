// Host paint gate channel: the editor's switch that allows painting.
#pragma once

#include "Vel_Channel.h"

class Vel_PaintGateChannel : public Vel_Channel {
public:
    // 1.0 or more allows painting.
    virtual float GetValue() = 0;
    virtual bool GetIfInputBlocked() = 0;
};
