// Internal to the paint tool: the cursor ray and the pick of the nearest target on the target link.
// PaintSingleItem, PaintBrushItems and EraseItems each start with PickTarget.
#pragma once

#include <cstdint>

#include "RenderDevice.h"
#include "d3dx9math.h"
#include "generator/NatureLinks.h"

class Obn_DX8_NatureGenerator;
class Vel_CollisionObject;
class Vel_MouseInputChannel;

// What IntersectRay returns, exactly, for a ray that hits nothing.
constexpr float kRayMiss = -1.0f;

// What a successful pick found.
struct TargetPick {
    int index = -1;                         // link position of the chosen target
    Vel_CollisionObject* target = nullptr;  // the chosen target (the host's)
    D3DXVECTOR3 hit{0.0f, 0.0f, 0.0f};      // hit position in world space
    D3DXVECTOR3 normal{0.0f, 0.0f, 0.0f};   // hit normal, not necessarily of unit length
    D3DXVECTOR3 camera{0.0f, 0.0f, 0.0f};   // the ray's start: the camera, or a point of the near plane
    D3DXVECTOR3 ray{0.0f, 0.0f, 0.0f};      // the ray, of length reach
};

// The world point under the cursor where the line from the camera through the cursor crosses
// the view-space plane z = 2000. False (position untouched) when the device, the cursor or the
// view cannot give one: no device, an empty viewport, a singular view or projection.
bool ComputeMouseWorldPosition(RenderDevice* renderDevice, Vel_MouseInputChannel* mouse, D3DXVECTOR3* position);

// Casts the ray of length reach from the camera through the cursor (under an orthographic
// projection: from the cursor's point on the near plane along the view direction) against every
// target of link 1 and keeps the nearest hit (the lower link position on a tie); the chosen target
// is cast once more for the result. With seed not null the random generator is seeded with *seed
// after the ray is known and before the targets are tried. False when no target is linked (before
// the cursor is read and before any seeding), when the ray cannot be made or is not finite (a
// singular projection), or when nothing is hit.
bool PickTarget(Obn_DX8_NatureGenerator* generator, RenderDevice* renderDevice, Vel_MouseInputChannel* mouse,
                float reach, const int32_t* seed, TargetPick* pick);
