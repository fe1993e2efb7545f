// PlaneTarget: a collision object that is the plane y = 0, intersected properly (a division and
// a range test per ray), with an upward normal. For brush frames on a target of known shape.
#pragma once

#include "ChannelTypeGuids.h"
#include "Vel_CollisionObject.h"
#include "support/FakeValueChannel.h"

class PlaneTarget : public Vel_CollisionObject {
public:
    PlaneTarget() { SetChannelTypeRecord(MakeChannelType("CollisionObject", GUID_CollisionObject)); }
    float IntersectRay(const D3DXVECTOR3* start, const D3DXVECTOR3* ray, D3DXVECTOR3* hit, D3DXVECTOR3* normal,
                       bool) override {
        if (ray->y == 0.0f) return -1.0f;
        const float t = -start->y / ray->y;
        if (t < 0.0f || t > 1.0f) return -1.0f;
        *hit = *start + *ray * t;
        *normal = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
        return t;
    }
};
