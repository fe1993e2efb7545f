// The two record loops of the draw pass: the paint preview loop and the visible-item loop, with
// the facing matrix, the record and final matrices, the stamp test, the linear fade, the fading
// envelope, the alpha state and the level of detail.
//
// Sections:
//   facing matrix and opacity ..... MakeFacingMatrix, SetFullOpacity
//   matrices ...................... RecordMatrix, FinalMatrix, SetWorldTransform
//   fading ........................ LinearFadeAlpha, TextureFactorForAlpha, SetAlpha
//   level of detail ............... MeshForDistance
//   loops ......................... DrawPaintPreview, DrawVisibleItems

#include <cmath>

#include "generator/NatureGenerator.h"
#include "portable/Portability.h"
#include "render/DrawPassState.h"

namespace nature_draw {
namespace {

// Records lie wherever the store put them and the list runs in tree order, so each one is a
// cache miss and, with many records far apart, a page-table walk. Asked for in a tight run, the
// records of a block are fetched side by side; asked for one per drawn record, each walk waited
// behind the device calls of the records before it.
constexpr int kPrefetchBlock = 32;

void PrefetchRecords(Vel_List& list, int begin, int end) {
    const int last = end < list.GetItemCount() ? end : list.GetItemCount();
    for (int i = begin; i < last; ++i) {
        const void* record = list.GetItem(i);
        if (!record) continue;
        PrefetchForRead(record);
        PrefetchForRead(static_cast<const char*>(record) + sizeof(NatureItemInfo) - 1);
    }
}

D3DXVECTOR3 Row(const D3DXMATRIX& m, int row) { return D3DXVECTOR3(m.m[row][0], m.m[row][1], m.m[row][2]); }

void SetRow(D3DXMATRIX& m, int row, const D3DXVECTOR3& v) {
    m.m[row][0] = v.x;
    m.m[row][1] = v.y;
    m.m[row][2] = v.z;
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &v);
    return n;
}

// The horizontal part of the viewing axis. Looking straight up or down it has none; then the
// screen's up axis, which is horizontal there, gives the direction the view leans to.
D3DXVECTOR3 HorizontalViewDirection(const D3DXVECTOR3& viewAxis, const D3DXVECTOR3& upAxis) {
    D3DXVECTOR3 t = Normalized(D3DXVECTOR3(viewAxis.x, 0.0f, viewAxis.z));
    if (t.x == 0.0f && t.z == 0.0f) t = Normalized(D3DXVECTOR3(-viewAxis.y * upAxis.x, 0.0f, -viewAxis.y * upAxis.z));
    return t;
}

// M: the record's matrix, moved by the generator's world matrix when it uses one (made in moved).
// The world matrix is asked for with each record: the host may hand out another between records.
const D3DXMATRIX& RecordMatrix(const PassState& pass, const NatureItemInfo& record, D3DXMATRIX& moved) {
    if (!pass.useWorldMatrix) return record.Matrix;
    const D3DXMATRIX world = pass.generator->GetWorldMatrix();
    D3DXMatrixMultiply(&moved, &record.Matrix, &world);
    return moved;
}

// F: M itself, or with facing the record's scales, the facing turn and M's position only (made in
// faced).
const D3DXMATRIX& FinalMatrix(const PassState& pass, const D3DXMATRIX& m, const NatureItemInfo& record,
                              D3DXMATRIX& faced) {
    if (!pass.useFacing) return m;
    D3DXMATRIX scaling, translation, turnedAndPlaced;
    D3DXMatrixScaling(&scaling, record.ScaleX, record.ScaleY, record.ScaleZ);
    D3DXMatrixTranslation(&translation, m._41, m._42, m._43);
    D3DXMatrixMultiply(&turnedAndPlaced, &pass.facing, &translation);
    D3DXMatrixMultiply(&faced, &scaling, &turnedAndPlaced);
    return faced;
}

void SetWorldTransform(PassState& pass, const D3DXMATRIX& finalMatrix) {
    pass.device->SetTransform(D3DTS_WORLD, &finalMatrix);
    if (pass.shader) pass.lastFinalMatrix = finalMatrix;  // only the shader's batches read it
}

// 1 up to the fading distance, falling linearly to 0 at the end of the fade range. A range of 0
// or less never reaches the division: everything beyond the fading distance gets 0.
float LinearFadeAlpha(float distance, float fadingDistance, float fadeRange) {
    const float e = distance - fadingDistance;
    if (!(e > 0.0f)) return 1.0f;
    if (e > fadeRange) return 0.0f;
    return 1.0f - e / fadeRange;
}

// The device copies the material at once; had the alpha gone in alone, its four-byte store could
// not be forwarded to the device's sixteen-byte read of the diffuse colour, which then waited for
// the store to reach the cache. Written as one sixteen-byte store, the colour is forwarded.
void SetDiffuseAlpha(D3DMATERIAL9& material, float alpha) {
#if defined(VERDURE_HAS_SSE2)
    const __m128 colour = _mm_loadu_ps(&material.Diffuse.r);
    // (b, a) from the colour and alpha, then (r, g) from the colour beside them.
    const __m128 high = _mm_shuffle_ps(colour, _mm_set_ss(alpha), _MM_SHUFFLE(0, 0, 2, 2));
    _mm_storeu_ps(&material.Diffuse.r, _mm_shuffle_ps(colour, high, _MM_SHUFFLE(2, 0, 1, 0)));
#else
    material.Diffuse.a = alpha;
#endif
}

void SetAlpha(PassState& pass, float alpha) {
    if (pass.alphaByTextureFactor) {
        pass.renderDevice->SetRenderState(D3DRS_TEXTUREFACTOR, TextureFactorForAlpha(alpha));
    } else {
        SetDiffuseAlpha(pass.savedMaterial, alpha);  // not clamped: the device takes it as it is
        pass.device->SetMaterial(&pass.savedMaterial);
    }
}

// The source, or with an SLOD envelope and several meshes the LOD list's entry at the
// envelope's level (truncated); null when the level lies outside the list.
Obn_DX8_ObjectDataChannel* MeshForDistance(PassState& pass, float distance) {
    if (pass.meshCount <= 1 || !pass.slodEnvelope) return pass.source;
    const float level = std::trunc(pass.slodEnvelope->GetValueAt(distance));
    // Compared as floats first: a level far out of range (or NaN) must not reach the int cast.
    if (!(level >= 0.0f) || level >= static_cast<float>(pass.lodList.GetItemCount())) return nullptr;
    return static_cast<Obn_DX8_ObjectDataChannel*>(pass.lodList.GetItem(static_cast<int>(level)));
}

void DrawMesh(Obn_DX8_ObjectDataChannel* mesh, const D3DXMATRIX& finalMatrix) {
    mesh->SetWorldMatrix(finalMatrix);
    mesh->CallChannel();
}

}  // namespace

void MakeFacingMatrix(PassState& pass, Vel_List& visibleItems, Vel_List& previewItems) {
    D3DXMatrixIdentity(&pass.facing);
    if (!pass.useFacing || (!visibleItems.GetItem(0) && !previewItems.GetItem(0))) return;
    const D3DXVECTOR3 right = Row(pass.inverseView, 0);
    const D3DXVECTOR3 up = Row(pass.inverseView, 1);
    const D3DXVECTOR3 view = Row(pass.inverseView, 2);
    if (!pass.useLimitAxis) {
        // Both the right and the viewing axis turned round: a rotation (no mirror, so the
        // winding and the copies' normals stay as modelled), and for a level camera the same
        // matrix as the upright facing below.
        SetRow(pass.facing, 0, -Normalized(right));
        SetRow(pass.facing, 1, Normalized(up));
        SetRow(pass.facing, 2, -Normalized(view));
        return;
    }
    // Upright copies: turned about the vertical axis only.
    const D3DXVECTOR3 t = HorizontalViewDirection(view, up);
    SetRow(pass.facing, 0, Normalized(D3DXVECTOR3(-t.z, 0.0f, t.x)));
    SetRow(pass.facing, 1, D3DXVECTOR3(0.0f, 1.0f, 0.0f));
    SetRow(pass.facing, 2, -t);
}

void SetFullOpacity(PassState& pass) {
    if (pass.alphaByTextureFactor) {
        pass.renderDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000u);
    } else {
        pass.savedMaterial.Diffuse.a = 1.0f;
        pass.device->SetMaterial(&pass.savedMaterial);
    }
}

DWORD TextureFactorForAlpha(float alpha) {
    // Only the low eight bits of alpha x 255 reach the alpha byte (1.5 gives 382, byte 0x7E).
    const double scaled = std::trunc(static_cast<double>(alpha) * 255.0);
    // An envelope's NaN or infinity has no low byte; it fades the copy out rather than reaching
    // an undefined conversion.
    if (!std::isfinite(scaled)) return 0;
    double low = std::fmod(scaled, 256.0);
    if (low < 0.0) low += 256.0;
    return static_cast<DWORD>(low) << 24;
}

void DrawPaintPreview(PassState& pass, Vel_List& previewItems) {
    for (int i = 0; i < previewItems.GetItemCount(); ++i) {
        auto* record = static_cast<NatureItemInfo*>(previewItems.GetItem(i));
        if (!record) continue;  // the tool's list may hold an empty entry: there is nothing to draw
        record->FrameStamp = pass.frameNumber;
        D3DXMATRIX moved, faced;
        const D3DXMATRIX& finalMatrix = FinalMatrix(pass, RecordMatrix(pass, *record, moved), *record, faced);
        pass.source->SetWorldMatrix(finalMatrix);
        SetWorldTransform(pass, finalMatrix);
        if (pass.shader) {
            DrawThroughShader(pass, finalMatrix, 1.0f);
        } else {
            DrawMesh(pass.source, finalMatrix);
        }
    }
}

void DrawVisibleItems(PassState& pass, Vel_List& visibleItems, int32_t& treeRenderCount) {
    int32_t drawn = 0;
    const D3DXVECTOR3& c = pass.cameraPosition;
    const int count = visibleItems.GetItemCount();
    PrefetchRecords(visibleItems, 0, kPrefetchBlock);
    for (int i = 0; i < count; ++i) {
        // Each block's records are asked for while the block before it is drawn.
        if (i % kPrefetchBlock == 0) PrefetchRecords(visibleItems, i + kPrefetchBlock, i + 2 * kPrefetchBlock);
        auto* record = static_cast<NatureItemInfo*>(visibleItems.GetItem(i));
        if (!record) continue;  // an empty entry left by the gathering: nothing to draw or count
        // A record that the list holds twice (it lies on a split plane) is drawn once.
        if (record->FrameStamp == pass.frameNumber) continue;
        record->FrameStamp = pass.frameNumber;
        D3DXMATRIX moved, faced;
        const D3DXMATRIX& m = RecordMatrix(pass, *record, moved);
        const D3DXMATRIX& finalMatrix = FinalMatrix(pass, m, *record, faced);
        SetWorldTransform(pass, finalMatrix);

        const float dx = c.x - m._41, dy = c.y - m._42, dz = c.z - m._43;
        const float distance = sqrtf(dx * dx + dy * dy + dz * dz);
        float alpha = LinearFadeAlpha(distance, pass.fadingDistance, pass.fadeRange);
        if (pass.fadingEnvelope) {
            alpha = pass.fadingEnvelope->GetValueAt(distance);
            if (alpha < 0.0f) continue;  // hidden by the envelope: neither drawn nor counted
        }
        SetAlpha(pass, alpha);

        Obn_DX8_ObjectDataChannel* mesh = MeshForDistance(pass, distance);
        if (pass.meshCount != 0) {
            if (pass.shader) {
                DrawThroughShader(pass, finalMatrix, alpha);
            } else if (mesh) {
                DrawMesh(mesh, finalMatrix);
            }
        }
        ++drawn;
    }
    treeRenderCount = drawn;
}

}  // namespace nature_draw
