// Item placement: single items and brushes with seeded random scales and turns.
//
// The random generator is seeded with the tool's seed in every frame and the values are drawn
// in a fixed order, so a resting cursor shows the same preview in every frame and a commit adds
// exactly what the preview shows. Changing the order of the draws changes every painted scene.

#include <cmath>
#include <initializer_list>

#include "Vel_CollisionObject.h"
#include "Vel_MouseInputChannel.h"
#include "Vel_PaintGateChannel.h"
#include "crt.h"
#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"
#include "paint/OutlineDrawing.h"
#include "paint/TargetPick.h"

namespace {
constexpr float kSingleItemReach = 10000.0f;
constexpr float kSingleItemOutlineRadius = 0.2f;
// Brush rays start this far above the cursor hit and reach twice as far down.
constexpr float kBrushDropHeight = 1000.0f;
const D3DXVECTOR3 kBrushDropRay(0.0f, -2000.0f, 0.0f);
// Normals this close to the z axis get a fixed frame: the general one would divide by ~0.
constexpr double kAlongZTolerance = 0.00001;

// The next random value as a unit in [0, 1].
float RandomUnit() { return static_cast<float>(crt_rand()) / static_cast<float>(CRT_RAND_MAX); }

D3DXMATRIX ZeroMatrix() {
    D3DXMATRIX m;
    for (auto& row : m.m) {
        for (float& v : row) v = 0.0f;
    }
    return m;
}

// The turns below are the transposes of D3DX's rotation helpers; stored items depend on the sign.
D3DXMATRIX TurnY(float a) {
    const float c = cosf(a), s = sinf(a);
    D3DXMATRIX m = ZeroMatrix();
    m._11 = c;
    m._13 = s;
    m._22 = 1.0f;
    m._31 = -s;
    m._33 = c;
    m._44 = 1.0f;
    return m;
}

D3DXMATRIX TurnX(float b) {
    const float c = cosf(b), s = sinf(b);
    D3DXMATRIX m = ZeroMatrix();
    m._11 = 1.0f;
    m._22 = c;
    m._23 = -s;
    m._32 = s;
    m._33 = c;
    m._44 = 1.0f;
    return m;
}

D3DXMATRIX TurnZ(float angle) {
    const float c = cosf(angle), s = sinf(angle);
    D3DXMATRIX m = ZeroMatrix();
    m._11 = c;
    m._12 = -s;
    m._21 = s;
    m._22 = c;
    m._33 = 1.0f;
    m._44 = 1.0f;
    return m;
}

void SetRow(D3DXMATRIX* m, int row, const D3DXVECTOR3& v) {
    m->m[row][0] = v.x;
    m->m[row][1] = v.y;
    m->m[row][2] = v.z;
}

// Rows b, n, a: the item's local y axis follows the surface normal.
D3DXMATRIX SurfaceFrame(const D3DXVECTOR3& hitNormal) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &hitNormal);
    D3DXMATRIX frame = ZeroMatrix();
    frame._44 = 1.0f;
    if (1.0 - std::fabs(static_cast<double>(n.z)) < kAlongZTolerance) {
        const float s = hitNormal.z > 0.0f ? 1.0f : -1.0f;
        SetRow(&frame, 0, D3DXVECTOR3(1.0f, 0.0f, 0.0f));
        SetRow(&frame, 1, D3DXVECTOR3(0.0f, 0.0f, s));
        SetRow(&frame, 2, D3DXVECTOR3(0.0f, 1.0f, 0.0f));
        return frame;
    }
    D3DXVECTOR3 a(n.y, -n.x, 0.0f);  // n x (0, 0, 1)
    D3DXVec3Normalize(&a, &a);
    D3DXVECTOR3 b;
    D3DXVec3Cross(&b, &n, &a);
    D3DXVec3Normalize(&b, &b);
    SetRow(&frame, 0, b);
    SetRow(&frame, 1, n);
    SetRow(&frame, 2, a);
    return frame;
}

// S x turns x T(point), multiplied out left to right: the rounding of each product is part of
// the stored matrices, so the order of the factors and of the multiplications is kept.
D3DXMATRIX ScaledTurnAt(const D3DXMATRIX& scale, std::initializer_list<D3DXMATRIX> turns, const D3DXVECTOR3& point) {
    D3DXMATRIX result = scale;
    for (const D3DXMATRIX& turn : turns) D3DXMatrixMultiply(&result, &result, &turn);
    D3DXMATRIX move;
    D3DXMatrixTranslation(&move, point.x, point.y, point.z);
    D3DXMatrixMultiply(&result, &result, &move);
    return result;
}

bool UserCommits(Vel_MouseInputChannel* mouse) { return mouse->GetValue() >= 1.0f && !mouse->GetIfInputBlocked(); }
}  // namespace

void NaturePaintTool::BuildRecord(const D3DXVECTOR3& point, const D3DXVECTOR3& normal, bool drawSurfaceTurn,
                                  const D3DXMATRIX& worldInverse, NatureItemInfo* record) {
    // Scales: one amount common to all axes first, then x, y, z.
    const float common = m_UniformRandomScale * 0.5f - RandomUnit() * m_UniformRandomScale;
    float scale[3];
    for (int k = 0; k < 3; ++k) {
        scale[k] = (m_RandomScale[k] * 0.5f - RandomUnit() * m_RandomScale[k]) + m_BaseScale[k] + common;
    }

    D3DXMATRIX scaleMatrix;
    D3DXMatrixScaling(&scaleMatrix, scale[0], scale[1], scale[2]);
    D3DXMATRIX placed;
    switch (m_RotationMode) {
        case 0:
            placed = ScaledTurnAt(scaleMatrix, {TurnY(RandomUnit() * kPaintPi)}, point);
            break;
        case 1:
            placed = ScaledTurnAt(scaleMatrix, {TurnZ(m_RotationZ), TurnX(m_RotationX), TurnY(m_RotationY)}, point);
            break;
        case 2: {
            const float turn = drawSurfaceTurn ? RandomUnit() * kPaintPi : m_RotationY;
            placed = ScaledTurnAt(scaleMatrix, {TurnY(turn), SurfaceFrame(normal)}, point);
            break;
        }
        default:
            // Neither turn nor scale: the item only moves to the point.
            D3DXMatrixTranslation(&placed, point.x, point.y, point.z);
            break;
    }

    D3DXMatrixMultiply(&record->Matrix, &placed, &worldInverse);
    D3DXMATRIX scaleInWorld;
    D3DXMatrixMultiply(&scaleInWorld, &worldInverse, &scaleMatrix);
    record->ScaleX = scaleInWorld._11;
    record->ScaleY = scaleInWorld._22;
    record->ScaleZ = scaleInWorld._33;
}

void NaturePaintTool::PaintSingleItem() {
    if (!CanPaint()) return;
    TargetPick pick;
    if (!PickTarget(m_pGenerator, m_pRenderDevice, m_pMouseInput, kSingleItemReach, &m_RandomSeed, &pick)) return;

    D3DXVECTOR3 point = pick.hit;
    point.y += m_YOffset;
    DrawBrushOutline(&point, kSingleItemOutlineRadius, pick.index);
    // Items are relative to the generator; a world matrix that cannot be inverted places none.
    D3DXMATRIX worldInverse;
    if (!D3DXMatrixInverse(&worldInverse, nullptr, &m_WorldMatrix)) return;
    BuildRecord(point, pick.normal, true, worldInverse, &m_pRecords[0]);

    if (m_pPaintGate->GetValue() >= 1.0f && UserCommits(m_pMouseInput)) {
        m_pGenerator->AddNatureItem(&m_pRecords[0], true);
    }
}

void NaturePaintTool::PaintBrushItems() {
    if (!CanPaint()) return;
    if (LinkedTargetCount(*m_pGenerator) <= 0) return;
    m_PlacedRecordCount = 0;

    TargetPick pick;
    if (!PickTarget(m_pGenerator, m_pRenderDevice, m_pMouseInput, NaturePaintTool::kPickReach, nullptr, &pick)) return;
    if (m_pPaintGate->GetValue() < 1.0f) return;
    DrawBrushOutline(&pick.hit, m_BrushRadius, pick.index);
    crt_srand(static_cast<unsigned int>(m_RandomSeed));
    if (m_BrushItemCount <= 1) return;
    D3DXMATRIX worldInverse;
    if (!D3DXMatrixInverse(&worldInverse, nullptr, &m_WorldMatrix)) return;

    // brush item count - 1 attempts; the buffer always holds that many records, but a record
    // is never written past its end.
    for (int attempt = 1; attempt < m_BrushItemCount && m_PlacedRecordCount < m_RecordCapacity; ++attempt) {
        const float angle = RandomUnit() * kPaintPi * 2.0f;
        const float distance = RandomUnit() * m_BrushRadius;
        const D3DXVECTOR3 start(pick.hit.x + cosf(angle) * distance, pick.hit.y + kBrushDropHeight,
                                pick.hit.z + sinf(angle) * distance);
        D3DXVECTOR3 ground, normal;
        if (pick.target->IntersectRay(&start, &kBrushDropRay, &ground, &normal, true) == kRayMiss) continue;
        ground.y += m_YOffset;

        NatureItemInfo* record = &m_pRecords[m_PlacedRecordCount];
        BuildRecord(ground, normal, false, worldInverse, record);
        // The gate was read once for the frame; a commit goes to the tree's next rebuild.
        if (UserCommits(m_pMouseInput)) m_pGenerator->AddNatureItem(record, false);
        ++m_PlacedRecordCount;
    }
}
