// Host HLSL shader channel: holds an effect and an inner mesh (its child 0) and draws that mesh
// through the effect. Parameter index hlsl_instancing::kMatrixParameter names the effect's array
// of instance matrices and kAlphaParameter its array of instance alphas (null handles when the
// effect has none); one DrawInstances call draws at most kBatchSize copies.
#pragma once

#include "HLSLInstancing.h"
#include "Obn_DX8_ObjectDataChannel.h"
#include "d3d9.h"

class Obn_DX8_HLSLShaderChannel : public Obn_DX8_ObjectDataChannel {
public:
    // Operations in the host's order.
    virtual void PrepareShaderDraw() = 0;  // first call of a pass
    virtual D3DXHANDLE GetShaderParameter(int index) = 0;
    virtual void BeginShader() = 0;
    virtual void UpdateShaderTransforms() = 0;  // takes the world matrix just set
    virtual void CommitShader() = 0;
    virtual ID3DXEffect* GetEffect() = 0;
    virtual void SetInstanceBatchSize(int size) = 0;
    virtual void DrawInstances(int count) = 0;  // count copies of the inner mesh
    virtual void EndShader() = 0;
    virtual void FinishShaderDraw() = 0;  // last call of a pass
};
