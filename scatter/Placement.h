// Placement: the surface below a place, and an item's matrix from its position, the surface
// normal and its drawn variation. Shared by every host-side tool that puts items on a target.
#pragma once

#include <array>
#include <cstdint>

#include "VelExport.h"
#include "d3dx9math.h"

class Vel_CollisionObject;

namespace scatter {

struct SurfaceHit {
    D3DXVECTOR3 point;   // on the surface; x and z are exactly the place's
    D3DXVECTOR3 normal;  // unit length, on the side the ray came from (up for a ground)
};

// Casts straight down at (x, z) from `top` to `bottom` and returns the nearest surface there.
// False on a miss or a normal that is not usable. Safe to call from several threads at once
// when the target's casts are (CollisionObject's are, once its ray casts are prepared).
VEL_EXPORT bool SurfaceBelow(Vel_CollisionObject& target, float x, float z, float top, float bottom, SurfaceHit* hit);

// The same cast given as its start height and its length down: the ray's length is `depth`
// exactly, for callers whose rays are measured that way.
VEL_EXPORT bool SurfaceDown(Vel_CollisionObject& target, float x, float z, float top, float depth, SurfaceHit* hit);

// Degrees between the normal and up.
VEL_EXPORT float SlopeDegrees(const D3DXVECTOR3& unitNormal);

// What varies from item to item: the scale on each axis and the turn about the up axis.
struct Variation {
    std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
    float turnRadians = 0.0f;
};

// The item's matrix (row vectors, as the generator keeps it): scale, then the turn about y,
// then the frame whose y axis lies `alignment` (0 to 1) of the way from up to the normal; the
// fourth row is `position`, bit for bit.
VEL_EXPORT D3DXMATRIX ItemMatrix(const D3DXVECTOR3& position, const D3DXVECTOR3& unitNormal, float alignment,
                                 const Variation& variation);

// A small, fast generator of uniform numbers for placement: the same seed gives the same
// sequence on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next() {
        // splitmix64
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1), 24 bits.
    float Unit() { return static_cast<float>(Next() >> 40) * (1.0f / 16777216.0f); }

private:
    uint64_t m_state;
};

// Mixes the words into one seed.
VEL_EXPORT uint64_t MixSeed(uint64_t a, uint64_t b, uint64_t c = 0, uint64_t d = 0);

// The seed of an item's variation: its generator's seed and the bits of its x and z, so that the
// same item always draws the same variation (a reapply re-draws exactly what the fill drew).
VEL_EXPORT uint64_t ItemSeed(uint32_t rulesSeed, float x, float z);

}  // namespace scatter
