// A draw pass scene for the render suites: a generator on a recording device with a fake host,
// a recording source mesh at link 0, a camera set through the device's view transform, and
// helpers to add items, link channels and run one pass.
//
// The gathering without a "Cull angle" link is the generator's sphere query; the scene's
// generator answers it by brute force over its items (ScanningGenerator), so that these suites
// test the pass alone. The suites that test the pass over a real KD-tree say so.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "DeviceRenderDevice.h"
#include "RecordingDevice.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "support/CallLog.h"
#include "support/FakeChannelHost.h"
#include "support/FakeMeshChannel.h"
#include "support/FakeValueChannel.h"
#include "support/GeneratorTestAccess.h"

// A generator whose sphere query scans all items in list order (squared distance, strict).
class ScanningGenerator : public Obn_DX8_NatureGenerator {
public:
    void GetNatureItemsInSphere(Vel_List* result, D3DXVECTOR3* centre, float squaredRadius,
                                D3DXVECTOR3* direction) override {
        if (!scan) {
            Obn_DX8_NatureGenerator::GetNatureItemsInSphere(result, centre, squaredRadius, direction);
            return;
        }
        ++sphereQueries;
        lastCentre = *centre;
        lastSquaredRadius = squaredRadius;
        (void)direction;
        for (int i = 0; i < GetNatureItemCount(); ++i) {
            NatureItemInfo* item = GetNatureItem(i);
            const float dx = centre->x - item->Matrix._41, dy = centre->y - item->Matrix._42,
                        dz = centre->z - item->Matrix._43;
            if (dx * dx + dy * dy + dz * dz < squaredRadius) {
                for (int copy = 0; copy < copies; ++copy) result->AddItem(item);
            }
        }
        if (appendNull) result->AddItem(nullptr);
    }
    // Notes how many entries the two per-pass lists hold whenever the world matrix is read.
    D3DXMATRIX GetWorldMatrix() override {
        listSizesAtWorldMatrixReads.push_back({NatureGeneratorTestAccess::VisibleItems(*this).GetItemCount(),
                                               NatureGeneratorTestAccess::PaintPreviewItems(*this).GetItemCount()});
        return Obn_DX8_NatureGenerator::GetWorldMatrix();
    }
    bool scan = true;         // false: the generator's own query over its KD-tree
    int copies = 1;           // how often each item is appended, as items on split planes are
    bool appendNull = false;  // a null entry after the items, as a query of another make might leave
    std::vector<std::pair<int, int>> listSizesAtWorldMatrixReads;  // (visible, preview) entries
    int sphereQueries = 0;
    D3DXVECTOR3 lastCentre{};
    float lastSquaredRadius = -1.0f;
};

// A paint tool that hands out the preview records a test gives it and does nothing else.
class PreviewPaintTool : public NaturePaintTool {
public:
    void CallPaint() override {}
    void AddPaintPreviewItems(Vel_List* list) override {
        for (NatureItemInfo* record : records) list->AddItem(record);
    }
    std::vector<NatureItemInfo*> records;  // not owned
};

struct DrawPassScene {
    DrawPassScene() : renderDevice(&device, nullptr), source("source", &log) {
        generator.SetChannelHost(&host);
        generator.SetRenderDevice(&renderDevice);
        generator.AttachChild(kSourceLink, &source);
        LookFrom(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1));
        NatureGeneratorTestAccess::SetItemDataValid(generator, true);
    }

    // The camera at eye looking toward at, up (0, 1, 0).
    void LookFrom(const D3DXVECTOR3& eye, const D3DXVECTOR3& at, const D3DXVECTOR3& up = D3DXVECTOR3(0, 1, 0)) {
        D3DXMATRIX view;
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        device.SetInitialTransform(D3DTS_VIEW, view);
    }

    // Adds an item with this matrix; returns its record.
    NatureItemInfo* AddItem(const D3DXMATRIX& matrix) {
        NatureItemInfo info{};
        info.Matrix = matrix;
        generator.AddNatureItem(&info, false);
        NatureGeneratorTestAccess::SetItemDataValid(generator, true);
        return generator.GetNatureItem(generator.GetNatureItemCount() - 1);
    }
    NatureItemInfo* AddItemAt(float x, float y, float z) {
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, x, y, z);
        return AddItem(m);
    }

    // A paint tool owned by the generator, handing out these records while paint mode is on.
    PreviewPaintTool& GivePaintTool() {
        auto* tool = new PreviewPaintTool;
        NatureGeneratorTestAccess::SetPaintTool(generator, tool);
        generator.SetPaintMode(true);
        return *tool;
    }

    // One pass; the host gives the next frame number first. The logs hold this pass only.
    void RunPass() {
        ++host.frameNumber;
        log.Clear();
        device.ClearCalls();
        source.Clear();
        generator.DrawObjectData();
    }

    std::vector<std::string> DeviceCallNames() const { return device.CallNames(); }

    RecordingDevice device;
    DeviceRenderDevice renderDevice;
    FakeChannelHost host;
    CallLog log;
    FakeMeshChannel source;
    ScanningGenerator generator;  // last: destroyed first, while what it links to still lives
};

inline D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

inline bool SameMatrix(const D3DMATRIX& a, const D3DMATRIX& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (a.m[r][c] != b.m[r][c]) return false;
    return true;
}
