// Host channel of type "Value": one float.
#pragma once

#include "Vel_Channel.h"

class Vel_ValueChannel : public Vel_Channel {
public:
    virtual float GetValue() = 0;
    // After it, GetValue returns the value.
    virtual void SetValue(float value) = 0;
};
