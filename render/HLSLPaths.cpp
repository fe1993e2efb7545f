// The HLSL shader paths: classifying the source, drawing records through the shader channel at
// once (non-instanced) or collecting them as draw items (instanced), the batches of draw items,
// and the calls that open and close a pass on the shader channel.
//
// Sections:
//   classification and opening ..... ClassifySource
//   one record ...................... DrawThroughShader
//   draw items ...................... Obn_DX8_NatureGenerator::AddHLSLDrawItem
//   batches and closing ............. FinishShaderPass

#include <new>

#include "ChannelTypeGuids.h"
#include "generator/NatureGenerator.h"
#include "render/DrawPassState.h"

namespace {
// Room kept beyond the item count, so that preview records fit and a growing item count does
// not make the arrays anew at every pass.
constexpr int kDrawItemReserve = 1000;
}  // namespace

namespace nature_draw {

void ClassifySource(PassState& pass) {
    if (pass.source->GetChannelType().TypeGuid != GUID_HLSLShaderChannel) return;
    auto* shader = static_cast<Obn_DX8_HLSLShaderChannel*>(pass.source);
    pass.shader = shader;
    shader->PrepareShaderDraw();
    pass.instanceMatrixParameter = shader->GetShaderParameter(hlsl_instancing::kMatrixParameter);
    pass.instanceAlphaParameter = shader->GetShaderParameter(hlsl_instancing::kAlphaParameter);
    if (!pass.instanceMatrixParameter) {
        shader->BeginShader();
        pass.innerMesh = static_cast<Obn_DX8_ObjectDataChannel*>(shader->GetChild(0));
    }
}

void DrawThroughShader(PassState& pass, const D3DXMATRIX& finalMatrix, float alpha) {
    if (pass.instanceMatrixParameter) {
        pass.generator->AddHLSLDrawItem(finalMatrix, alpha);
        return;
    }
    // Without instancing the alpha reaches the shader only through the device's alpha state.
    pass.shader->SetWorldMatrix(finalMatrix);
    pass.shader->UpdateShaderTransforms();
    pass.shader->CommitShader();
    if (pass.innerMesh) {
        pass.innerMesh->SetWorldMatrix(finalMatrix);
        pass.innerMesh->CallChannel();
    }
}

void FinishShaderPass(PassState& pass, const D3DXMATRIX* matrices, const float* alphas, int count) {
    Obn_DX8_HLSLShaderChannel* shader = pass.shader;
    if (!shader) return;
    if (pass.instanceMatrixParameter && shader->GetEffect()) {
        shader->SetInstanceBatchSize(hlsl_instancing::kBatchSize);
        shader->BeginShader();
        // count is 0 whenever the arrays could not be made, so they are never read while null.
        for (int remaining = count; remaining > 0;) {
            const int n = remaining < hlsl_instancing::kBatchSize ? remaining : hlsl_instancing::kBatchSize;
            const int first = count - remaining;
            // The effect is asked again for each call: the channel may hand out a new one.
            shader->GetEffect()->SetMatrixArray(pass.instanceMatrixParameter, &matrices[first], static_cast<UINT>(n));
            if (pass.instanceAlphaParameter) {
                shader->GetEffect()->SetFloatArray(pass.instanceAlphaParameter, &alphas[first], static_cast<UINT>(n));
            }
            pass.device->SetTransform(D3DTS_WORLD, &pass.lastFinalMatrix);
            shader->CommitShader();
            shader->DrawInstances(n);
            remaining -= n;
        }
    }
    shader->EndShader();
    shader->FinishShaderDraw();
}

}  // namespace nature_draw

void Obn_DX8_NatureGenerator::AddHLSLDrawItem(D3DXMATRIX matrix, float alpha) {
    if (m_HLSLDrawItemCapacity < GetNatureItemCount() + kDrawItemReserve) {
        // Made anew: what the old arrays held is lost, and the count starts again.
        delete[] m_pHLSLDrawItemMatrices;
        delete[] m_pHLSLDrawItemAlphas;
        m_HLSLDrawItemCount = 0;
        const int capacity = GetNatureItemCount() + kDrawItemReserve;
        m_pHLSLDrawItemMatrices = new (std::nothrow) D3DXMATRIX[capacity];
        m_pHLSLDrawItemAlphas = new (std::nothrow) float[capacity];
        if (!m_pHLSLDrawItemMatrices || !m_pHLSLDrawItemAlphas) {
            // Out of memory: no arrays, no capacity; the next call tries again.
            delete[] m_pHLSLDrawItemMatrices;
            delete[] m_pHLSLDrawItemAlphas;
            m_pHLSLDrawItemMatrices = nullptr;
            m_pHLSLDrawItemAlphas = nullptr;
            m_HLSLDrawItemCapacity = 0;
            return;
        }
        m_HLSLDrawItemCapacity = capacity;
    }
    if (m_HLSLDrawItemCount >= m_HLSLDrawItemCapacity) return;  // full: dropped
    m_pHLSLDrawItemMatrices[m_HLSLDrawItemCount] = matrix;
    m_pHLSLDrawItemAlphas[m_HLSLDrawItemCount] = alpha;
    ++m_HLSLDrawItemCount;
}
