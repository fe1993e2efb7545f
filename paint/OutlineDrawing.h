// Internal to the paint tool: the drawing procedure shared by the brush outline and the eraser.
// BeginOutlineDrawing saves the device states it changes and sets the line states; the line
// segments and the draped circle draw in between; EndOutlineDrawing puts every saved state back.
#pragma once

#include "RenderDevice.h"
#include "d3dx9math.h"

class Vel_CollisionObject;

// The float just below pi that the tool's circles and turns use; kept so that angles, and with
// them the placed matrices, stay the same from one build to the next.
constexpr float kPaintPi = 3.1415925f;

// The device states that BeginOutlineDrawing changes, as they were before.
struct SavedOutlineStates {
    DWORD zEnable = 0;
    D3DMATERIAL9 material{};
    DWORD colorOp = 0;
    DWORD srcBlend = 0;
    DWORD destBlend = 0;
    DWORD alphaTestEnable = 0;
    D3DXMATRIX world{};
};

// The material of the outline lines: Emissive (0.6, 0.5, 0.2, 0), every other colour black.
D3DMATERIAL9 OutlineMaterial();

// Saves the states into saved, then sets the outline material, colour stage 0 off, additive
// blending without alpha test and an identity world transform. renderDevice and its device must
// not be null.
void BeginOutlineDrawing(RenderDevice* renderDevice, SavedOutlineStates* saved);
// Puts back every state that BeginOutlineDrawing saved.
void EndOutlineDrawing(RenderDevice* renderDevice, const SavedOutlineStates& saved);

// A line from a to b, drawn twice: once over everything (depth test off), once depth-tested.
// Leaves the depth test on.
void DrawLineSegment(RenderDevice* renderDevice, const D3DXVECTOR3& a, const D3DXVECTOR3& b);

// A circle of radius around centre draped over target: 51 points (the last on the first) each
// dropped onto the target by a downward ray from 1000 above; consecutive hits are joined, points
// that miss are skipped. A null target draws nothing.
void DrawDrapedCircle(RenderDevice* renderDevice, Vel_CollisionObject* target, const D3DXVECTOR3& centre, float radius);
