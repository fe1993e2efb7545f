// The recording device logs every call in order, reads included, and reads back what was set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingDevice.h"

namespace {

TEST(RecordingDevice, LogsEveryCallInOrderWithItsArguments) {
    RecordingDevice device;
    DWORD value = 0;
    device.SetRenderState(D3DRS_TEXTUREFACTOR, 0x7F000000);
    // The read writes through the pointer and also gets its own entry in the log, between the two
    // calls around it.
    device.GetRenderState(D3DRS_TEXTUREFACTOR, &value);
    device.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device.SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);

    EXPECT_EQ(device.CallNames(),
              (std::vector<std::string>{"SetRenderState", "GetRenderState", "SetTextureStageState", "SetFVF"}));
    // Arguments are logged as doubles, which hold every 32-bit integer exactly, so comparing
    // 0x7F000000 for equality is sound.
    EXPECT_EQ(device.Calls()[0].args, (std::vector<double>{D3DRS_TEXTUREFACTOR, 0x7F000000}));
    EXPECT_EQ(device.Calls()[2].args, (std::vector<double>{1, D3DTSS_ALPHAOP, D3DTOP_MODULATE}));
    EXPECT_EQ(value, 0x7F000000u);
    EXPECT_EQ(device.TextureStageState(1, D3DTSS_ALPHAOP), static_cast<DWORD>(D3DTOP_MODULATE));
}

TEST(RecordingDevice, ReadsReturnWhatWasSetAndCopyTheirData) {
    RecordingDevice device;
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 1, 2, 3);
    device.SetTransform(D3DTS_WORLD, &world);
    D3DXMATRIX read;
    device.GetTransform(D3DTS_WORLD, &read);
    EXPECT_EQ(read._42, 2.0f);
    // The entry for a read keeps the matrix that was handed back, here with its z translation of
    // 3.
    EXPECT_EQ(device.CallsNamed("GetTransform").at(0).matrix._43, 3.0f);

    D3DXMATRIX view;
    device.GetTransform(D3DTS_VIEW, &view);  // never set: identity
    EXPECT_EQ(view._11, 1.0f);
    EXPECT_EQ(view._41, 0.0f);

    D3DMATERIAL9 material{};
    material.Diffuse.a = 0.25f;
    device.SetMaterial(&material);
    material.Diffuse.a = 0.75f;  // the log holds a copy, not the caller's storage
    D3DMATERIAL9 back{};
    device.GetMaterial(&back);
    EXPECT_EQ(back.Diffuse.a, 0.25f);
    EXPECT_EQ(device.CallsNamed("SetMaterial").at(0).material.Diffuse.a, 0.25f);
}

TEST(RecordingDevice, HandsOutStageTexturesWithCountedReferences) {
    RecordingDevice device;
    // The pointer starts out non-null, so the null found afterwards must have been written by
    // GetTexture for the empty stage.
    IDirect3DBaseTexture9* texture = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    device.GetTexture(0, &texture);
    EXPECT_EQ(texture, nullptr);

    device.PutTextureOnStage(0);
    device.GetTexture(0, &texture);
    ASSERT_NE(texture, nullptr);
    // GetTexture gives the caller a reference of its own, as Direct3D does, and the caller has to
    // release it. The count makes a forgotten Release visible to tests.
    EXPECT_EQ(device.OutstandingTextureReferences(), 1);
    texture->Release();
    EXPECT_EQ(device.OutstandingTextureReferences(), 0);
    // The read of the empty stage was logged too, which makes two.
    EXPECT_EQ(device.CallsNamed("GetTexture").size(), 2u);
}

TEST(RecordingDevice, CopiesDrawDataAndTellsTheObserver) {
    RecordingDevice device;
    std::vector<std::string> seen;
    // The observer runs once for each call and collects the names in call order.
    device.SetCallObserver([&](const RecordingDevice::Call& call) { seen.push_back(call.name); });
    const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[] = {0, 1, 2};
    // One triangle of three vertices, each three floats wide, so nine floats are copied. The
    // 16-bit indices appear in the log widened to 32 bits.
    device.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, indices, D3DFMT_INDEX16, vertices, 3 * sizeof(float));
    device.BeginScene();

    const RecordingDevice::Call& draw = device.Calls().at(0);
    EXPECT_EQ(draw.indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(draw.vertices, std::vector<float>(vertices, vertices + 9));
    EXPECT_EQ(seen, (std::vector<std::string>{"DrawIndexedPrimitiveUP", "BeginScene"}));
}

}  // namespace
