// The GL device's held-back draws and stage-0 textures: a draw keeps the texture it was made
// with, whatever is set after it, and a texture set and set back between draws of one mesh does
// not split their instanced run.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "GLDevice.h"

namespace {

struct Vertex {
    float x, y, z;
    float u, v;
};

class GLTextureBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        device = GLDevice::Create(16, 16, &error);
        ASSERT_TRUE(device) << error;
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
        const uint8_t redTexel[4] = {255, 0, 0, 255}, greenTexel[4] = {0, 255, 0, 255};
        red = device->CreateTexture(1, 1, redTexel);
        green = device->CreateTexture(1, 1, greenTexel);
        ASSERT_TRUE(red && green);
    }
    void TearDown() override {
        if (device) device->SetTexture(0, nullptr);
        if (red) red->Release();
        if (green) green->Release();
    }

    // The whole target, in whatever the stage-0 texture holds.
    void FullQuad() {
        const Vertex v[4] = {{-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}, {1, 1, 0.5f, 1, 0}, {-1, 1, 0.5f, 0, 0}};
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        ASSERT_EQ(
            device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(Vertex)),
            D3D_OK);
    }

    std::array<int, 3> Centre() {
        const RgbaImage image = device->ReadPixels();
        const uint8_t* p = &image.pixels[(8 * 16 + 8) * 4];
        return {p[0], p[1], p[2]};
    }

    std::unique_ptr<GLDevice> device;
    IDirect3DBaseTexture9* red = nullptr;
    IDirect3DBaseTexture9* green = nullptr;
};

TEST_F(GLTextureBatchTest, AHeldBackDrawKeepsTheTextureItWasMadeWith) {
    device->SetTexture(0, red);
    FullQuad();
    device->SetTexture(0, green);  // nothing drawn since: the held draw is still red's
    EXPECT_EQ(Centre(), (std::array<int, 3>{255, 0, 0}));
}

TEST_F(GLTextureBatchTest, ATextureSetAndSetBackKeepsOneRunAndAnotherTextureStartsOne) {
    device->ResetDrawCallCount();
    device->SetTexture(0, red);
    FullQuad();
    device->SetTexture(0, green);
    device->SetTexture(0, red);
    FullQuad();
    device->Flush();
    EXPECT_EQ(device->DrawCallCount(), 1u);

    device->SetTexture(0, green);
    FullQuad();
    EXPECT_EQ(Centre(), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(device->DrawCallCount(), 2u);
}

}  // namespace
