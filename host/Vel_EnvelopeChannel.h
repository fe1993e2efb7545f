// Host envelope channel: a curve of values over a float position (distances here).
#pragma once

#include "Vel_Channel.h"

class Vel_EnvelopeChannel : public Vel_Channel {
public:
    virtual float GetValueAt(float position) = 0;
};
