// FakeMeshChannel: an ordinary object-data (mesh) channel for tests that records the world
// matrices it is given and each CallChannel, the matrix it would draw with. It draws nothing.
#pragma once

#include <string>
#include <vector>

#include "CallLog.h"
#include "ChannelTypeGuids.h"
#include "FakeValueChannel.h"
#include "Obn_DX8_ObjectDataChannel.h"

class FakeMeshChannel : public Obn_DX8_ObjectDataChannel {
public:
    // name tags the entries in the shared log, when one is given.
    explicit FakeMeshChannel(std::string logName = "mesh", CallLog* sharedLog = nullptr)
        : name(std::move(logName)), log(sharedLog) {
        SetChannelTypeRecord(MakeChannelType("Mesh", GUID_ObjectDataChannel));
    }

    void SetWorldMatrix(D3DXMATRIX matrix) override {
        Obn_DX8_ObjectDataChannel::SetWorldMatrix(matrix);
        worldMatrices.push_back(matrix);
        Note("SetWorldMatrix");
    }

    void CallChannel() override {
        drawnMatrices.push_back(m_WorldMatrix);
        Note("CallChannel");
    }

    void Clear() {
        worldMatrices.clear();
        drawnMatrices.clear();
        calls.clear();
    }

    std::string name;
    CallLog* log;
    std::vector<std::string> calls;         // operation names, in order
    std::vector<D3DXMATRIX> worldMatrices;  // each SetWorldMatrix
    std::vector<D3DXMATRIX> drawnMatrices;  // the world matrix at each CallChannel

private:
    void Note(const char* operation) {
        calls.push_back(operation);
        if (log) log->Add(name, operation);
    }
};
