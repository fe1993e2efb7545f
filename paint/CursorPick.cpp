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

// What the device's view and the cursor give: the inverse view, the projection and the cursor
// in normalised device coordinates.
struct CursorView {
    D3DXMATRIX projection;
    D3DXMATRIX viewInverse;
    float nx = 0.0f;
    float ny = 0.0f;
    bool orthographic = false;
};

bool ReadCursorView(RenderDevice* renderDevice, Vel_MouseInputChannel* mouse, CursorView* out) {
    if (!renderDevice || !mouse) return false;
    IDirect3DDevice9* device = renderDevice->GetDevice();
    if (!device) return false;

    D3DVIEWPORT9 viewport{};
    D3DXMATRIX view;
    D3DXMatrixIdentity(&out->projection);
    D3DXMatrixIdentity(&view);
    device->GetViewport(&viewport);
    device->GetTransform(D3DTS_PROJECTION, &out->projection);
    device->GetTransform(D3DTS_VIEW, &view);
    // An empty viewport would divide the cursor by zero and send rays of NaN to the targets.
    if (viewport.Width == 0 || viewport.Height == 0) return false;
    if (!D3DXMatrixInverse(&out->viewInverse, nullptr, &view)) return false;

    POINT cursor;
    if (!ReadCursor(renderDevice, mouse, &cursor)) return false;
    out->nx = 2.0f * static_cast<float>(cursor.x) / static_cast<float>(viewport.Width) - 1.0f;
    out->ny = -(2.0f * static_cast<float>(cursor.y) / static_cast<float>(viewport.Height) - 1.0f);
    out->orthographic = IsOrthographic(out->projection);
    return true;
}

// An orthographic view's cursor point on the near plane, in world space.
bool CursorOnNearPlane(const CursorView& v, D3DXVECTOR3* point) {
    D3DXMATRIX projectionInverse;
    if (!D3DXMatrixInverse(&projectionInverse, nullptr, &v.projection)) return false;
    const D3DXVECTOR3 q = TransformAffine(D3DXVECTOR3(v.nx, v.ny, 0.0f), projectionInverse);
    *point = TransformAffine(q, v.viewInverse);
    return true;
}

D3DXVECTOR3 ViewForward(const CursorView& v) {
    return D3DXVECTOR3(v.viewInverse._31, v.viewInverse._32, v.viewInverse._33);
}

// The far point of the line through the cursor, in world space.
bool FarPoint(const CursorView& v, D3DXVECTOR3* farPoint) {
    if (v.orthographic) {
        D3DXVECTOR3 onNearPlane;
        if (!CursorOnNearPlane(v, &onNearPlane)) return false;
        *farPoint = onNearPlane + ViewForward(v) * kOrthographicFarDistance;
        return true;
    }
    *farPoint = TransformAffine(D3DXVECTOR3(v.nx / v.projection._11, v.ny / v.projection._22, 1.0f), v.viewInverse);
    return true;
}

// The world point where the line from near to far through the cursor crosses the view-space
// plane at the cursor plane's depth.
bool MouseWorldPosition(const CursorView& v, D3DXVECTOR3* position) {
    D3DXVECTOR3 farPoint;
    if (!FarPoint(v, &farPoint)) return false;
    const D3DXVECTOR3 nearPoint = CameraPosition(v.viewInverse);

    // Work in the view space moved back by the plane's depth, where the plane is z = 0.
    D3DXMATRIX shift, shiftedView, shiftedViewInverse;
    D3DXMatrixTranslation(&shift, 0.0f, 0.0f, kCursorPlaneDepth);
    D3DXMatrixMultiply(&shiftedView, &shift, &v.viewInverse);
    if (!D3DXMatrixInverse(&shiftedViewInverse, nullptr, &shiftedView)) return false;
    D3DXVECTOR3 nearLocal, farLocal, crossing;
    D3DXVec3TransformCoord(&nearLocal, &nearPoint, &shiftedViewInverse);
    D3DXVec3TransformCoord(&farLocal, &farPoint, &shiftedViewInverse);
    const D3DXPLANE depthPlane{0.0f, 0.0f, 1.0f, 0.0f};
    if (!D3DXPlaneIntersectLine(&crossing, &depthPlane, &nearLocal, &farLocal)) return false;
    D3DXVec3TransformCoord(position, &crossing, &shiftedView);
    return true;
}

bool IsFinite(const D3DXVECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The pick's ray: from the camera through the cursor under a perspective projection; from the
// cursor's point on the near plane along the view direction under an orthographic one, where
// every ray of the view is parallel and a ray from the camera would pass under the cursor only at
// one depth. False when the view gives no ray of finite numbers (a singular projection).
bool CursorRay(RenderDevice* renderDevice, Vel_MouseInputChannel* mouse, float reach, D3DXVECTOR3* start,
               D3DXVECTOR3* ray) {
    D3DXMATRIX view = renderDevice->GetViewMatrix();
    D3DXMATRIX viewInverse;
    if (!D3DXMatrixInverse(&viewInverse, nullptr, &view)) return false;
    CursorView v;
    if (!ReadCursorView(renderDevice, mouse, &v)) return false;
    D3DXVECTOR3 direction;
    if (v.orthographic) {
        if (!CursorOnNearPlane(v, start)) return false;
        direction = ViewForward(v);
    } else {
        *start = CameraPosition(viewInverse);
        D3DXVECTOR3 cursorPoint;
        if (!MouseWorldPosition(v, &cursorPoint)) return false;
        direction = cursorPoint - *start;
    }
    D3DXVec3Normalize(&direction, &direction);
    *ray = direction * reach;
    return IsFinite(*start) && IsFinite(*ray);
}
}  // namespace

bool ComputeMouseWorldPosition(RenderDevice* renderDevice, Vel_MouseInputChannel* mouse, D3DXVECTOR3* position) {
    CursorView v;
    return ReadCursorView(renderDevice, mouse, &v) && MouseWorldPosition(v, position);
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

    D3DXVECTOR3 camera, ray;
    if (!CursorRay(renderDevice, mouse, reach, &camera, &ray)) return false;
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
