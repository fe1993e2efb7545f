// A generator with everything it can own, for the construction, copy and destruction suites:
// items, a KD-tree built over them from a linked source mesh, a paint tool with its mouse input
// channel made through a fake host, and (where the draw items are built) the HLSL arrays.
#pragma once

#include <memory>

#include "ChannelTypeGuids.h"
#include "Obn_DX8_ObjectDataChannel.h"
#include "generator/NatureLinks.h"
#include "support/FakeChannelHost.h"
#include "support/FakeMouseInputChannel.h"
#include "support/GeneratorTestAccess.h"

// One triangle, enough to be a source mesh.
inline std::unique_ptr<Obn_DX8_ObjectDataChannel> MakeTriangleMesh() {
    auto mesh = std::make_unique<Obn_DX8_ObjectDataChannel>();
    mesh->SetVertexCount(3);
    mesh->SetVertexPosition(0, D3DXVECTOR3(0, 0, 0));
    mesh->SetVertexPosition(1, D3DXVECTOR3(1, 0, 0));
    mesh->SetVertexPosition(2, D3DXVECTOR3(0, 1, 0));
    mesh->SetIndexCount(3);
    for (uint32_t i = 0; i < 3; ++i) mesh->SetIndex(i, i);
    return mesh;
}

// Item i sits at (i, 0, 2i) with a scale of 1 + i/10 on the first axis.
inline void AddItems(Obn_DX8_NatureGenerator& generator, int count) {
    for (int i = 0; i < count; ++i) {
        NatureItemInfo info{};
        D3DXMatrixTranslation(&info.Matrix, static_cast<float>(i), 0.0f, 2.0f * static_cast<float>(i));
        info.Matrix._11 = 1.0f + 0.1f * static_cast<float>(i);
        generator.AddNatureItem(&info, false);
    }
}

// A fake host that makes mouse input channels and counts how many of them were destroyed.
struct CountingHost : FakeChannelHost {
    CountingHost() {
        AddFactory(GUID_MouseInputChannel, [this]() -> Vel_Channel* {
            auto* mouse = new FakeMouseInputChannel();
            ++mouseMade;
            mouse->onDestroy = [this](const FakeMouseInputChannel&) { ++mouseDestroyed; };
            return mouse;
        });
    }
    int mouseMade = 0;
    int mouseDestroyed = 0;
};

// Gives generator a tree (through its frame cycle, with source linked at link 0), a paint tool
// (paint mode for one frame) and HLSL draw items. source and host must outlive the generator.
inline void GiveEverythingOwned(Obn_DX8_NatureGenerator& generator, Obn_DX8_ObjectDataChannel& source,
                                FakeChannelHost& host, int itemCount) {
    generator.SetChannelHost(&host);
    generator.AttachChild(kSourceLink, &source);
    AddItems(generator, itemCount);
    generator.SetPaintMode(true);
    generator.CallChannel();
    generator.SetPaintMode(false);
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    for (int i = 0; i < 3; ++i) generator.AddHLSLDrawItem(m, 0.5f);
}
