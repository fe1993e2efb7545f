// Host channel of type "CollisionObject": ray casts against a surface.
#pragma once

#include "Vel_Channel.h"
#include "d3dx9math.h"

class Vel_CollisionObject : public Vel_Channel {
public:
    // What IntersectRay returns, exactly, for a ray that hits nothing.
    static constexpr float kMiss = -1.0f;

    // Casts the segment from start to start + ray. Returns exactly kMiss on a miss; otherwise a
    // value ordered by nearness (smaller is nearer) and writes the hit position and the (not
    // necessarily unit) surface normal in world space.
    virtual float IntersectRay(const D3DXVECTOR3* start, const D3DXVECTOR3* ray, D3DXVECTOR3* hit, D3DXVECTOR3* normal,
                               bool nearest) = 0;
};
