// The cursor ray: the world point under the mouse, and the pick of the nearest target.

#include <cmath>

#include "Vel_CollisionObject.h"
#include "Vel_MouseInputChannel.h"
#include "crt.h"
#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"
#include "paint/TargetPick.h"

namespace {
// Depth of the view-space plane that the cursor point lies on.
constexpr float kCursorPlaneDepth = 2000.0f;
// How far beyond the near plane an orthographic ray's far point lies.
constexpr float kOrthographicFarDistance = 8000.0f;
// A projection whose fourth column is this close to zero has no perspective divide.
constexpr double kOrthographicTolerance = 0.0001;

// (p, 1) x m without the divide by w: the matrices used on the cursor point are affine.
D3DXVECTOR3 TransformAffine(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
    return D3DXVECTOR3(p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
                       p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43);
}

bool NearZero(float v) { return std::fabs(static_cast<double>(v)) < kOrthographicTolerance; }

bool IsOrthographic(const D3DXMATRIX& projection) {
    return NearZero(projection._14) && NearZero(projection._24) && NearZero(projection._34);
}

D3DXVECTOR3 CameraPosition(const D3DXMATRIX& viewInverse) {
    return D3DXVECTOR3(viewInverse._41, viewInverse._42, viewInverse._43);
}

// The cursor in client coordinates of the view's window. A null window leaves the point as the
// screen gives it.
bool ReadCursor(RenderDevice* renderDevice, Vel_MouseInputChannel* mouse, POINT* point) {
    const int* cursor = mouse->GetCursorPosition();
    if (!cursor) return false;
    point->x = cursor[0];
    point->y = cursor[1];
    ScreenToClient(renderDevice->GetWindowHandle(), point);
    return true;
}

// The far point of the line through the cursor, in world space.
bool FarPoint(const D3DXMATRIX& projection, const D3DXMATRIX& viewInverse, float nx, float ny, D3DXVECTOR3* farPoint) {
    if (IsOrthographic(projection)) {
        D3DXMATRIX projectionInverse;
        if (!D3DXMatrixInverse(&projectionInverse, nullptr, &projection)) return false;
        const D3DXVECTOR3 q = TransformAffine(D3DXVECTOR3(nx, ny, 0.0f), projectionInverse);
        const D3DXVECTOR3 onNearPlane = TransformAffine(q, viewInverse);
        const D3DXVECTOR3 forward(viewInverse._31, viewInverse._32, viewInverse._33);
        *farPoint = onNearPlane + forward * kOrthographicFarDistance;
        return true;
    }
    *farPoint = TransformAffine(D3DXVECTOR3(nx / projection._11, ny / projection._22, 1.0f), viewInverse);
    return true;
}
}  // namespace

bool ComputeMouseWorldPosition(RenderDevice* renderDevice, Vel_MouseInputChannel* mouse, D3DXVECTOR3* position) {
    if (!renderDevice || !mouse) return false;
    IDirect3DDevice9* device = renderDevice->GetDevice();
    if (!device) return false;

    D3DVIEWPORT9 viewport{};
    D3DXMATRIX projection, view, viewInverse;
    D3DXMatrixIdentity(&projection);
    D3DXMatrixIdentity(&view);
    device->GetViewport(&viewport);
    device->GetTransform(D3DTS_PROJECTION, &projection);
    device->GetTransform(D3DTS_VIEW, &view);
    // An empty viewport would divide the cursor by zero and send rays of NaN to the targets.
    if (viewport.Width == 0 || viewport.Height == 0) return false;
    if (!D3DXMatrixInverse(&viewInverse, nullptr, &view)) return false;

    POINT cursor;
    if (!ReadCursor(renderDevice, mouse, &cursor)) return false;
    const float nx = 2.0f * static_cast<float>(cursor.x) / static_cast<float>(viewport.Width) - 1.0f;
    const float ny = -(2.0f * static_cast<float>(cursor.y) / static_cast<float>(viewport.Height) - 1.0f);

    D3DXVECTOR3 farPoint;
    if (!FarPoint(projection, viewInverse, nx, ny, &farPoint)) return false;
    const D3DXVECTOR3 nearPoint = CameraPosition(viewInverse);

    // Work in the view space moved back by the plane's depth, where the plane is z = 0.
    D3DXMATRIX shift, shiftedView, shiftedViewInverse;
    D3DXMatrixTranslation(&shift, 0.0f, 0.0f, kCursorPlaneDepth);
    D3DXMatrixMultiply(&shiftedView, &shift, &viewInverse);
    if (!D3DXMatrixInverse(&shiftedViewInverse, nullptr, &shiftedView)) return false;
    D3DXVECTOR3 nearLocal, farLocal, crossing;
    D3DXVec3TransformCoord(&nearLocal, &nearPoint, &shiftedViewInverse);
    D3DXVec3TransformCoord(&farLocal, &farPoint, &shiftedViewInverse);
    const D3DXPLANE depthPlane{0.0f, 0.0f, 1.0f, 0.0f};
    if (!D3DXPlaneIntersectLine(&crossing, &depthPlane, &nearLocal, &farLocal)) return false;
    D3DXVec3TransformCoord(position, &crossing, &shiftedView);
    return true;
}

D3DXVECTOR3 NaturePaintTool::GetMouseWorldPosition() {
    D3DXVECTOR3 position(0.0f, 0.0f, 0.0f);
    ComputeMouseWorldPosition(m_pRenderDevice, m_pMouseInput, &position);
    return position;
}

bool PickTarget(Obn_DX8_NatureGenerator* generator, RenderDevice* renderDevice, Vel_MouseInputChannel* mouse,
                float reach, const int32_t* seed, TargetPick* pick) {
    const int targetCount = LinkedTargetCount(*generator);
    if (targetCount <= 0) return false;

    D3DXMATRIX view = renderDevice->GetViewMatrix();
    D3DXMATRIX viewInverse;
    if (!D3DXMatrixInverse(&viewInverse, nullptr, &view)) return false;
    const D3DXVECTOR3 camera = CameraPosition(viewInverse);
    D3DXVECTOR3 cursorPoint;
    if (!ComputeMouseWorldPosition(renderDevice, mouse, &cursorPoint)) return false;
    D3DXVECTOR3 direction = cursorPoint - camera;
    D3DXVec3Normalize(&direction, &direction);
    const D3DXVECTOR3 ray = direction * reach;
    // Seeded here so that the draws that follow are the same in every frame, hit or miss.
    if (seed) crt_srand(static_cast<unsigned int>(*seed));

    float best = kRayMiss;
    int bestIndex = -1;
    for (int i = 0; i < targetCount; ++i) {
        Vel_CollisionObject* target = LinkedTarget(*generator, i);
        if (!target) continue;
        D3DXVECTOR3 hit, normal;
        const float t = target->IntersectRay(&camera, &ray, &hit, &normal, true);
        if (t == kRayMiss) continue;
        // Strictly nearer only: the first target wins a tie.
        if (best == kRayMiss || t < best) {
            best = t;
            bestIndex = i;
        }
    }
    if (bestIndex == -1) return false;
    Vel_CollisionObject* chosen = LinkedTarget(*generator, bestIndex);
    if (!chosen) return false;

    TargetPick result;
    result.index = bestIndex;
    result.target = chosen;
    result.camera = camera;
    result.ray = ray;
    if (chosen->IntersectRay(&camera, &ray, &result.hit, &result.normal, true) == kRayMiss) return false;
    *pick = result;
    return true;
}
