// Shared set-up of the paint tool suites: a generator with one flat target on link 1, a camera
// looking straight down at the origin from 100 above, a recording device behind the render
// device, and the host's two input channels as fakes. The cursor rests at the viewport's centre.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ChannelTypeGuids.h"
#include "DeviceRenderDevice.h"
#include "RecordingDevice.h"
#include "Window.h"
#include "crt.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "support/FakeChannelHost.h"
#include "support/FakeCollisionObject.h"
#include "support/FakeMouseInputChannel.h"
#include "support/FakePaintGateChannel.h"

// A generator that logs the item operations the tool calls, then does them.
class RecordingGenerator : public Obn_DX8_NatureGenerator {
public:
    struct Added {
        D3DXMATRIX matrix;
        bool insert;
    };

    void AddNatureItem(NatureItemInfo* info, bool insert) override {
        added.push_back({info->Matrix, insert});
        Obn_DX8_NatureGenerator::AddNatureItem(info, insert);
    }
    void RemoveNatureItem(int index) override {
        removed.push_back(index);
        Obn_DX8_NatureGenerator::RemoveNatureItem(index);
    }
    NatureItemInfo* GetNatureItem(int index) override {
        ++itemReads;
        return Obn_DX8_NatureGenerator::GetNatureItem(index);
    }

    // Adds an item at position with an identity turn and scale, without touching the logs.
    void PutItemAt(const D3DXVECTOR3& position) {
        NatureItemInfo info{};
        D3DXMatrixTranslation(&info.Matrix, position.x, position.y, position.z);
        Obn_DX8_NatureGenerator::AddNatureItem(&info, false);
    }
    D3DXVECTOR3 ItemPosition(int index) {
        const NatureItemInfo* item = Obn_DX8_NatureGenerator::GetNatureItem(index);
        return D3DXVECTOR3(item->Matrix._41, item->Matrix._42, item->Matrix._43);
    }

    std::vector<Added> added;
    std::vector<int> removed;
    int itemReads = 0;
};

class PaintFixture : public ::testing::Test {
protected:
    static constexpr int kViewportWidth = 800;
    static constexpr int kViewportHeight = 600;
    static constexpr int kWindowLeft = 100;
    static constexpr int kWindowTop = 50;
    // IntersectRay calls of the pick with one target: the search, then the chosen target again.
    static constexpr int kPickCasts = 2;
    // Downward casts of one draped circle.
    static constexpr int kCircleCasts = 51;

    PaintFixture() : renderDevice(&device, &window) {}

    void SetUp() override {
        host.AddFactory(GUID_MouseInputChannel, [this]() -> Vel_Channel* {
            if (!deliverMouse) return nullptr;
            mouse = new FakeMouseInputChannel();
            return mouse;
        });
        if (deliverGate) host.AddExisting(GUID_PaintGateChannel, &gate);
        generator.SetChannelHost(&host);
        generator.SetRenderDevice(&renderDevice);

        device.SetInitialViewport(D3DVIEWPORT9{0, 0, kViewportWidth, kViewportHeight, 0.0f, 1.0f});
        LookDownFrom(D3DXVECTOR3(0.0f, 100.0f, 0.0f));
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, 0.785398f, 800.0f / 600.0f, 1.0f, 5000.0f);
        device.SetInitialTransform(D3DTS_PROJECTION, projection);

        tool.InitPaint(&generator, &renderDevice);
        generator.AttachChild(kTargetLink, &ground);
        PutCursorAtClient(kViewportWidth / 2, kViewportHeight / 2);
        if (mouse) mouse->value = 0.0f;
        device.ClearCalls();
    }

    void LookDownFrom(const D3DXVECTOR3& eye) {
        D3DXMATRIX view;
        const D3DXVECTOR3 at(eye.x, 0.0f, eye.z);
        const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        device.SetInitialTransform(D3DTS_VIEW, view);
    }

    void PutCursorAtClient(int x, int y) {
        if (!mouse) return;
        mouse->cursor[0] = x + kWindowLeft;
        mouse->cursor[1] = y + kWindowTop;
    }

    // The user holds the button down on an unblocked input.
    void Press() { mouse->value = 1.0f; }

    int DrawCalls() const { return static_cast<int>(device.CallsNamed("DrawIndexedPrimitiveUP").size()); }

    // The records of the last brush frame.
    std::vector<NatureItemInfo> BrushRecords() const {
        return std::vector<NatureItemInfo>(tool.GetRecords(), tool.GetRecords() + tool.GetPlacedRecordCount());
    }

    bool deliverMouse = true;
    bool deliverGate = true;
    RecordingDevice device;
    HWND__ window{kWindowLeft, kWindowTop, kViewportWidth, kViewportHeight};
    DeviceRenderDevice renderDevice;
    FakeChannelHost host;
    FakePaintGateChannel gate{1.0f};
    FakeCollisionObject ground{FakeCollisionObject::Plane(0.0f)};
    RecordingGenerator generator;
    FakeMouseInputChannel* mouse = nullptr;  // owned by the tool
    NaturePaintTool tool;
};

// Row r (0 to 3) of m, first three columns.
inline D3DXVECTOR3 Row(const D3DXMATRIX& m, int r) { return D3DXVECTOR3(m.m[r][0], m.m[r][1], m.m[r][2]); }

// The C runtime's value sequence for a seed, as a unit each, computed from its recurrence.
inline std::vector<float> RandomUnits(unsigned int seed, int count) {
    std::vector<float> units;
    unsigned int state = seed;
    for (int i = 0; i < count; ++i) {
        state = state * 214013u + 2531011u;
        units.push_back(static_cast<float>((state >> 16) & 0x7FFF) / 32767.0f);
    }
    return units;
}

#define EXPECT_VEC3_NEAR(expected, actual, tolerance) \
    do {                                              \
        const D3DXVECTOR3 e_ = (expected);            \
        const D3DXVECTOR3 a_ = (actual);              \
        EXPECT_NEAR(e_.x, a_.x, tolerance) << "x";    \
        EXPECT_NEAR(e_.y, a_.y, tolerance) << "y";    \
        EXPECT_NEAR(e_.z, a_.z, tolerance) << "z";    \
    } while (0)
