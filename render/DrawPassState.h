// Internal to render/: the state of one draw pass, made by DrawObjectData and used by the
// record loops (render/RecordLoops.cpp) and the HLSL paths (render/HLSLPaths.cpp).
//
// Nothing here outlives a pass. The pointers name host objects that the pass does not own; the
// LOD list's entries are not owned either.
#pragma once

#include <cstdint>

#include "Obn_DX8_HLSLShaderChannel.h"
#include "Obn_DX8_ObjectDataChannel.h"
#include "RenderDevice.h"
#include "Vel_EnvelopeChannel.h"
#include "Vel_List.h"
#include "d3d9.h"
#include "d3dx9math.h"

class Obn_DX8_NatureGenerator;

namespace nature_draw {

struct PassState {
    Obn_DX8_NatureGenerator* generator = nullptr;
    RenderDevice* renderDevice = nullptr;
    IDirect3DDevice9* device = nullptr;

    // Generator settings for the pass.
    bool useFacing = false;
    bool useLimitAxis = false;
    bool useWorldMatrix = false;
    D3DXMATRIX worldMatrix{};  // the generator's world matrix as the camera step read it

    uint32_t frameNumber = 0;
    int meshCount = 0;
    Vel_EnvelopeChannel* slodEnvelope = nullptr;    // null when not linked or not an envelope
    Vel_EnvelopeChannel* fadingEnvelope = nullptr;  // null when not linked or not an envelope
    float cullingDistance = 0.0f;
    float fadingDistance = 0.0f;
    float fadeRange = 0.0f;  // culling - fading; 0 or less means no partial fade
    D3DMATERIAL9 savedMaterial{};
    Obn_DX8_ObjectDataChannel* source = nullptr;
    Vel_List lodList;                   // object-data children in the host's order (empty for one mesh)
    bool alphaByTextureFactor = false;  // texture on stage 0: fade through the texture factor
    D3DXMATRIX inverseView{};
    D3DXVECTOR3 cameraPosition{};  // world space once gathering is done
    D3DXMATRIX facing{};

    // HLSL shader channel source (all null for an ordinary source).
    Obn_DX8_HLSLShaderChannel* shader = nullptr;
    D3DXHANDLE instanceMatrixParameter = nullptr;  // not null: instanced path
    D3DXHANDLE instanceAlphaParameter = nullptr;
    Obn_DX8_ObjectDataChannel* innerMesh = nullptr;  // non-instanced path only

    // The final matrix of the last record that the loops handled; the instanced batches are
    // drawn with it as the device's world transform.
    D3DXMATRIX lastFinalMatrix{};
};

// Record loops (render/RecordLoops.cpp).

// The facing matrix: the identity, or the camera's axes when use facing is on and either list
// starts with a record.
void MakeFacingMatrix(PassState& pass, Vel_List& visibleItems, Vel_List& previewItems);
// Full opacity through the pass's alpha mode: texture factor 0xFF000000 or material alpha 1.
void SetFullOpacity(PassState& pass);
// Draws every paint preview record, unfaded and uncounted, stamping each with the frame number.
void DrawPaintPreview(PassState& pass, Vel_List& previewItems);
// Draws the visible records once each, faded and with level of detail; treeRenderCount is set
// to the number of records taken past the stamp and fading tests.
void DrawVisibleItems(PassState& pass, Vel_List& visibleItems, int32_t& treeRenderCount);
// The texture factor colour for an alpha: the low eight bits of alpha x 255 (truncated) as the
// alpha byte, colour bytes 0.
DWORD TextureFactorForAlpha(float alpha);

// HLSL shader paths (render/HLSLPaths.cpp).

// Finds out whether the source is an HLSL shader channel and, if so, makes its opening calls.
void ClassifySource(PassState& pass);
// Draws one record through the shader channel: collected for the batches when instanced, at
// once otherwise.
void DrawThroughShader(PassState& pass, const D3DXMATRIX& finalMatrix, float alpha);
// Sends the collected draw items in batches (instanced path only), then closes the shader
// channel's pass. Does nothing for an ordinary source.
void FinishShaderPass(PassState& pass, const D3DXMATRIX* matrices, const float* alphas, int count);

}  // namespace nature_draw
