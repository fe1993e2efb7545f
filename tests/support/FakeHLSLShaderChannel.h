// FakeHLSLShaderChannel and FakeEffect: a host HLSL shader channel for tests that logs every
// operation in order, with an effect that logs its array calls and copies the arrays it gets.
// Its inner mesh is its own child 0 (SetInnerMesh).
#pragma once

#include <string>
#include <vector>

#include "CallLog.h"
#include "ChannelTypeGuids.h"
#include "FakeValueChannel.h"
#include "Obn_DX8_HLSLShaderChannel.h"
#include "d3d9.h"

class FakeEffect : public ID3DXEffect {
public:
    struct ArrayCall {
        std::string name;  // "SetMatrixArray" or "SetFloatArray"
        D3DXHANDLE parameter;
        std::vector<D3DXMATRIX> matrices;
        std::vector<float> floats;
    };

    HRESULT SetMatrixArray(D3DXHANDLE parameter, const D3DXMATRIX* matrices, UINT count) override {
        calls.push_back({"SetMatrixArray", parameter, std::vector<D3DXMATRIX>(matrices, matrices + count), {}});
        if (log) log->Add("effect", "SetMatrixArray");
        return D3D_OK;
    }
    HRESULT SetFloatArray(D3DXHANDLE parameter, const FLOAT* values, UINT count) override {
        calls.push_back({"SetFloatArray", parameter, {}, std::vector<float>(values, values + count)});
        if (log) log->Add("effect", "SetFloatArray");
        return D3D_OK;
    }

    std::vector<ArrayCall> calls;
    CallLog* log = nullptr;
};

class FakeHLSLShaderChannel : public Obn_DX8_HLSLShaderChannel {
public:
    // Handles that GetShaderParameter gives for the instance matrices (30) and alphas (29).
    static constexpr D3DXHANDLE kInstanceMatrices = "InstanceMatrices";
    static constexpr D3DXHANDLE kInstanceAlphas = "InstanceAlphas";

    // instanced: parameter 30 is there; withAlphas: parameter 29 is there.
    FakeHLSLShaderChannel(bool instanced, bool withAlphas, CallLog* sharedLog = nullptr)
        : matrixParameter(instanced ? kInstanceMatrices : nullptr),
          alphaParameter(withAlphas ? kInstanceAlphas : nullptr),
          log(sharedLog) {
        SetChannelTypeRecord(MakeChannelType("HLSLShader", GUID_HLSLShaderChannel, GUID_ObjectDataChannel));
        effect.log = sharedLog;
        ChildCreation innerLink;
        innerLink.Type.TypeGuid = GuidOfRepeatedByte(0x11);  // any channel
        SetChildCreationCount(1);
        SetChildCreateType(innerLink, 0);
    }

    // The inner mesh is not owned.
    bool SetInnerMesh(Vel_Channel* mesh) { return AttachChild(0, mesh); }

    void PrepareShaderDraw() override { Note("PrepareShaderDraw"); }
    D3DXHANDLE GetShaderParameter(int index) override {
        Note("GetShaderParameter(" + std::to_string(index) + ")");
        return index == 30 ? matrixParameter : index == 29 ? alphaParameter : nullptr;
    }
    void BeginShader() override { Note("BeginShader"); }
    void UpdateShaderTransforms() override { Note("UpdateShaderTransforms"); }
    void CommitShader() override { Note("CommitShader"); }
    ID3DXEffect* GetEffect() override {
        Note("GetEffect");
        return hasEffect ? &effect : nullptr;
    }
    void SetInstanceBatchSize(int size) override { Note("SetInstanceBatchSize(" + std::to_string(size) + ")"); }
    void DrawInstances(int count) override {
        drawCounts.push_back(count);
        Note("DrawInstances(" + std::to_string(count) + ")");
    }
    void EndShader() override { Note("EndShader"); }
    void FinishShaderDraw() override { Note("FinishShaderDraw"); }
    void SetWorldMatrix(D3DXMATRIX matrix) override {
        Obn_DX8_ObjectDataChannel::SetWorldMatrix(matrix);
        worldMatrices.push_back(matrix);
        Note("SetWorldMatrix");
    }
    void CallChannel() override { Note("CallChannel"); }

    D3DXHANDLE matrixParameter;
    D3DXHANDLE alphaParameter;
    bool hasEffect = true;
    FakeEffect effect;
    CallLog* log;
    std::vector<std::string> calls;  // operations in order; indices and sizes in parentheses
    std::vector<D3DXMATRIX> worldMatrices;
    std::vector<int> drawCounts;

private:
    void Note(const std::string& operation) {
        calls.push_back(operation);
        if (log) log->Add("shader", operation);
    }
};
