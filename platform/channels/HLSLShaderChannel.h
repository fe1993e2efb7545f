// HLSLShaderChannel: the host's HLSL shader channel. It holds an effect and an inner mesh (its
// child 0, link "Inner mesh") and draws the mesh through the effect. The effect has two array
// parameters of hlsl_instancing::kBatchSize entries: instance matrices and instance alphas, named
// by the contract's parameter indices.
// On the GL device DrawInstances(n) is one instanced draw of the inner mesh through the device's
// shader; on any other device it draws the inner mesh n times, which gives the same picture.
#pragma once

#include <vector>

#include "MeshData.h"
#include "Obn_DX8_HLSLShaderChannel.h"
#include "VelExport.h"

class VEL_EXPORT InstanceEffect : public ID3DXEffect {
public:
    static constexpr int kArraySize = hlsl_instancing::kBatchSize;
    static const char* const kInstanceMatrices;  // the parameter handles
    static const char* const kInstanceAlphas;

    // Copies up to kArraySize entries into the named array; an unknown handle, a null pointer or
    // a larger count is D3DERR_INVALIDCALL and changes nothing.
    HRESULT SetMatrixArray(D3DXHANDLE parameter, const D3DXMATRIX* matrices, UINT count) override;
    HRESULT SetFloatArray(D3DXHANDLE parameter, const FLOAT* values, UINT count) override;

    const D3DXMATRIX* Matrices() const { return m_matrices; }
    const float* Alphas() const { return m_alphas; }
    int MatrixCount() const { return m_matrixCount; }
    int AlphaCount() const { return m_alphaCount; }

private:
    D3DXMATRIX m_matrices[kArraySize] = {};
    float m_alphas[kArraySize] = {};
    int m_matrixCount = 0;
    int m_alphaCount = 0;
};

class VEL_EXPORT HLSLShaderChannel : public Obn_DX8_HLSLShaderChannel {
public:
    HLSLShaderChannel();

    // With instancing off the effect offers no instance parameters (GetShaderParameter(30) and
    // (29) answer null), so callers draw copy by copy. On by default.
    void SetInstancing(bool on);
    bool Instancing() const { return m_instancing; }

    // Draws the inner mesh once with this channel's world matrix.
    void CallChannel() override;

    void PrepareShaderDraw() override;
    D3DXHANDLE GetShaderParameter(int index) override;
    void BeginShader() override;
    void UpdateShaderTransforms() override;
    void CommitShader() override;
    ID3DXEffect* GetEffect() override { return &m_effect; }
    void SetInstanceBatchSize(int size) override;
    // Draws count copies (at most the batch size and the matrices committed) of the inner mesh,
    // copy k with committed matrix k and alpha k. Nothing without an inner mesh or a device.
    void DrawInstances(int count) override;
    void EndShader() override;
    void FinishShaderDraw() override;

    bool SaveChannel(VelFileSaver& saver) override;
    bool LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) override;

    // What the channel saw, for the host's statistics: instanced draw calls and copies drawn.
    unsigned long InstancedDrawCalls() const { return m_instancedDraws; }
    unsigned long InstancesDrawn() const { return m_instancesDrawn; }

private:
    Obn_DX8_ObjectDataChannel* InnerMesh();
    void RefreshVertices(Obn_DX8_ObjectDataChannel* inner);

    InstanceEffect m_effect;
    bool m_instancing;
    int m_batchSize;
    D3DXMATRIX m_effectWorld;
    // Committed copies of the effect's arrays: what the next DrawInstances uses.
    D3DXMATRIX m_committedMatrices[InstanceEffect::kArraySize];
    float m_committedAlphas[InstanceEffect::kArraySize];
    int m_committedMatrixCount;
    int m_committedAlphaCount;
    // The inner mesh as interleaved (position, normal, uv) vertices, rebuilt when it changes.
    Obn_DX8_ObjectDataChannel* m_cachedInner;
    uint32_t m_cachedStamp;
    std::vector<float> m_vertices;
    std::vector<uint32_t> m_indices;
    unsigned long m_instancedDraws;
    unsigned long m_instancesDrawn;
};
