// The GL device against what Direct3D 9 would draw: row-vector transforms and depth 0..1,
// depth test on and off, blending and the alpha test, the material's and the texture factor's
// alpha, line lists, stage-0 textures, and instanced drawing matching copy-by-copy drawing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "GLDevice.h"

namespace {

// The field order is the one D3DFVF_XYZ | D3DFVF_TEX1 describes: three position floats, then one
// pair of texture coordinates. The draws pass sizeof(Vertex) as the stride, so a field added or
// moved here would break them.
struct Vertex {
    float x, y, z;
    float u, v;
};

class GLDeviceTest : public ::testing::Test {
protected:
    static constexpr int kSize = 64;

    void SetUp() override {
        std::string error;
        device = GLDevice::Create(kSize, kSize, &error);
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs with a
        // null device.
        ASSERT_TRUE(device) << error;
        // Identity transforms: positions are clip coordinates, depth as given.
        device->SetRenderState(D3DRS_LIGHTING, 0);
        // With culling off, the winding of a quad's triangles does not matter.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // Colour and alpha both select argument 2, the texture factor. A quad therefore comes out
        // in exactly the colour given to it, whatever the material or texture, until a test
        // changes these stages.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
    }

    // A quad covering x0..x1, y0..y1 of clip space at depth z, in the texture factor's colour.
    void Quad(float x0, float y0, float x1, float y1, float z, D3DCOLOR colour) {
        // Only the texture factor and the vertex format are set here. Blending, depth and stage
        // states that a test set before stay in force for the quad.
        device->SetRenderState(D3DRS_TEXTUREFACTOR, colour);
        // v is 1 at the lower edge and 0 at the upper one, since texture rows count downward while
        // clip space y points up.
        const Vertex v[4] = {{x0, y0, z, 0, 1}, {x1, y0, z, 1, 1}, {x1, y1, z, 1, 0}, {x0, y1, z, 0, 0}};
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        // ASSERT returns from this helper only; the calling test goes on, though it is marked as
        // failed.
        ASSERT_EQ(
            device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(Vertex)),
            D3D_OK);
    }

    // Pixel (x, y) counted from the top left, as R, G, B.
    std::array<int, 3> Pixel(const RgbaImage& image, int x, int y) {
        // Four bytes per pixel, rows stored without gaps. The cast comes before the multiplication
        // so that the index is computed in size_t.
        const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
        return {p[0], p[1], p[2]};
    }

    std::unique_ptr<GLDevice> device;
};

TEST_F(GLDeviceTest, ClearFillsTheTargetAndPixelsComeTopRowFirst) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 10, 20, 30), 1.0f, 0);
    Quad(-1, 0, 1, 1, 0.5f, D3DCOLOR_ARGB(255, 255, 0, 0));  // the upper half in clip space
    const RgbaImage image = device->ReadPixels();
    ASSERT_EQ(image.width, kSize);
    EXPECT_EQ(Pixel(image, 5, 5), (std::array<int, 3>{255, 0, 0}));
    // Row 59 lies in the lower half, which the quad does not cover, so the clear colour must
    // remain. A picture stored bottom row first would swap the two results.
    EXPECT_EQ(Pixel(image, 5, kSize - 5), (std::array<int, 3>{10, 20, 30}));
    EXPECT_EQ(image.pixels[3], 255) << "pictures are opaque";
}

TEST_F(GLDeviceTest, TransformsAreRowVectorsWithTranslationInTheFourthRow) {
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 1.0f, 0.0f, 0.0f);  // moves the quad into the right half
    device->SetTransform(D3DTS_WORLD, &world);
    Quad(-0.5f, -0.5f, 0.0f, 0.5f, 0.5f, D3DCOLOR_ARGB(255, 0, 255, 0));
    const RgbaImage image = device->ReadPixels();
    // The quad moves from x -0.5..0 to 0.5..1, which is columns 48 to 63. Column 48 is now
    // covered, and column 20, inside its old place, must be empty.
    EXPECT_EQ(Pixel(image, kSize * 3 / 4, kSize / 2)[1], 255);
    EXPECT_EQ(Pixel(image, kSize / 4 + 4, kSize / 2)[1], 0);
}

TEST_F(GLDeviceTest, DepthTestKeepsTheNearerSurfaceUnlessSwitchedOff) {
    // Depth runs 0 (near) to 1 (far) as in Direct3D: 0.2 is in front of 0.8.
    Quad(-1, -1, 1, 1, 0.2f, D3DCOLOR_ARGB(255, 255, 0, 0));
    Quad(-1, -1, 1, 1, 0.8f, D3DCOLOR_ARGB(255, 0, 0, 255));
    EXPECT_EQ(Pixel(device->ReadPixels(), 32, 32), (std::array<int, 3>{255, 0, 0}));
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // The same far quad that was hidden before now covers the near one, because without the depth
    // test the last draw wins.
    Quad(-1, -1, 1, 1, 0.8f, D3DCOLOR_ARGB(255, 0, 0, 255));
    EXPECT_EQ(Pixel(device->ReadPixels(), 32, 32), (std::array<int, 3>{0, 0, 255}));
}

TEST_F(GLDeviceTest, AlphaBlendingMixesByTheTextureFactorsAlpha) {
    Quad(-1, -1, 1, 1, 0.5f, D3DCOLOR_ARGB(255, 0, 0, 200));
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Both quads lie at depth 0.5, so the depth test is switched off to keep the comparison of
    // equal depths out of this test.
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    Quad(-1, -1, 1, 1, 0.5f, D3DCOLOR_ARGB(0x7F, 200, 0, 0));  // alpha 0x7F, as a fade of 0.5 gives
    const auto p = Pixel(device->ReadPixels(), 32, 32);
    // 0x7F is 127, or 0.498 of 255: red becomes 200 * 0.498 and blue keeps 200 * 0.502, both about
    // 100.
    EXPECT_NEAR(p[0], 100, 2);
    EXPECT_NEAR(p[2], 100, 2);
}

TEST_F(GLDeviceTest, AlphaTestDiscardsWhatFailsTheReference) {
    device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    Quad(-1, -1, 0, 1, 0.5f, D3DCOLOR_ARGB(0x40, 255, 255, 255));  // fails: 0x40 <= 0x80
    Quad(0, -1, 1, 1, 0.5f, D3DCOLOR_ARGB(0xC0, 255, 255, 255));   // passes
    const RgbaImage image = device->ReadPixels();
    // A discarded pixel leaves the black of the clear. Blending is off, so the alpha could not
    // darken the quad in any other way.
    EXPECT_EQ(Pixel(image, 16, 32)[0], 0);
    EXPECT_EQ(Pixel(image, 48, 32)[0], 255);
}

TEST_F(GLDeviceTest, MaterialDiffuseAlphaReachesTheBlendWithoutATexture) {
    device->SetRenderState(D3DRS_LIGHTING, 1);
    // Disabling the colour operation switches the whole stage off, its alpha operation included,
    // so the texture factor set up by the fixture no longer decides the alpha.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    D3DMATERIAL9 material{};
    // Emissive light gives white without any lamp, while the diffuse colour adds only its alpha of
    // 0.25. Over black that makes 255 * 0.25, about 64.
    material.Emissive = {1, 1, 1, 0};
    material.Diffuse = {0, 0, 0, 0.25f};
    device->SetMaterial(&material);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    Quad(-1, -1, 1, 1, 0.5f, 0);
    EXPECT_NEAR(Pixel(device->ReadPixels(), 32, 32)[0], 64, 2);
}

TEST_F(GLDeviceTest, LineListsDrawWithSixteenBitIndices) {
    const float line[6] = {-1, 0, 0.5f, 1, 0, 0.5f};  // across the middle row
    const uint16_t indices[2] = {0, 1};
    device->SetRenderState(D3DRS_LIGHTING, 1);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    D3DMATERIAL9 material{};
    material.Emissive = {1, 1, 0, 0};
    device->SetMaterial(&material);
    device->SetFVF(D3DFVF_XYZ);
    ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_LINELIST, 0, 2, 1, indices, D3DFMT_INDEX16, line, 12), D3D_OK);
    const RgbaImage image = device->ReadPixels();
    int lit = 0;
    // Clip y = 0 falls on the border between rows 31 and 32, and rounding may choose either. Both
    // are looked at and exactly one must be lit, so a line two pixels thick fails as well.
    for (int y = kSize / 2 - 1; y <= kSize / 2; ++y) lit += Pixel(image, 20, y)[0] == 255 ? 1 : 0;
    EXPECT_EQ(lit, 1);
    EXPECT_EQ(Pixel(image, 20, 5)[0], 0);
}

TEST_F(GLDeviceTest, StageZeroTextureIsSampledWithVDownward) {
    const uint8_t texels[2 * 2 * 4] = {255, 0, 0,   255, 255, 0, 0,   255,   // top row red
                                       0,   0, 255, 255, 0,   0, 255, 255};  // bottom row blue
    IDirect3DBaseTexture9* texture = device->CreateTexture(2, 2, texels);
    ASSERT_TRUE(texture);
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
    // This gives up the creator's reference. The texture must stay alive through the draw below on
    // the device's reference alone.
    texture->Release();  // the device keeps its own reference
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Quad(-1, -1, 1, 1, 0.5f, 0xFFFFFFFF);  // v = 0 at the top edge
    const RgbaImage image = device->ReadPixels();
    // Texel centres lie at v = 0.25 (the top row) and v = 0.75.
    EXPECT_GT(Pixel(image, 32, kSize / 4)[0], 240);
    EXPECT_GT(Pixel(image, 32, kSize * 3 / 4)[2], 240);
    IDirect3DBaseTexture9* current = nullptr;
    device->GetTexture(0, &current);
    // Only the pointer is compared. GetTexture adds a reference, which the Release after it pays
    // back.
    EXPECT_EQ(current, texture);
    current->Release();
    device->SetTexture(0, nullptr);
}

TEST_F(GLDeviceTest, InstancedDrawMatchesDrawingEachCopy) {
    const Vertex quad[4] = {
        {-0.2f, -0.2f, 0.5f, 0, 0}, {0.2f, -0.2f, 0.5f, 0, 0}, {0.2f, 0.2f, 0.5f, 0, 0}, {-0.2f, 0.2f, 0.5f, 0, 0}};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    D3DXMATRIX worlds[3];
    const float alphas[3] = {1.0f, 0.5f, 0.25f};
    // The copies stand 0.6 apart and are 0.4 wide, so they do not overlap and each shows its own
    // alpha over black.
    for (int k = 0; k < 3; ++k) D3DXMatrixTranslation(&worlds[k], -0.6f + 0.6f * k, 0.1f * k, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF00FF00);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    const unsigned long before = device->DrawCallCount();
    ASSERT_EQ(device->DrawInstancedUP(4, 2, indices, quad, sizeof(Vertex), worlds, alphas, 3), D3D_OK);
    // Three copies must count as one draw call; this is what tells instancing from a hidden loop
    // of single draws.
    EXPECT_EQ(device->DrawCallCount(), before + 1);
    const RgbaImage instanced = device->ReadPixels();

    // The second picture must start from the same empty target and depth, or the first one's
    // pixels would blend into it.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
    for (int k = 0; k < 3; ++k) {
        device->SetTransform(D3DTS_WORLD, &worlds[k]);
        // Puts each copy's alpha into the top byte of the factor and keeps the green. The cast
        // cuts off the fraction, so 0.25 becomes 63.
        device->SetRenderState(D3DRS_TEXTUREFACTOR, (static_cast<DWORD>(alphas[k] * 255.0f) << 24) | 0x0000FF00);
        device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX32, quad, sizeof(Vertex));
    }
    const RgbaImage separate = device->ReadPixels();
    int worst = 0;
    for (size_t i = 0; i < instanced.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(instanced.pixels[i]) - int(separate.pixels[i])));
    EXPECT_LE(worst, 1) << "alpha 0.5 as a byte is 127, so one step of rounding may differ";
    // The middle copy is centred at clip (0, 0.1), near pixel (32, 29), where alpha 0.5 gives
    // green of about 127. This keeps two empty pictures from passing as equal.
    EXPECT_GT(Pixel(instanced, 32, 29)[1], 100);
}

TEST_F(GLDeviceTest, InstancesTakeTheirOwnAlphaNotTheTextureFactors) {
    const Vertex quad[4] = {{-1, -1, 0.5f, 0, 0}, {1, -1, 0.5f, 0, 0}, {1, 1, 0.5f, 0, 0}, {-1, 1, 0.5f, 0, 0}};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    const float alpha = 1.0f;
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x00FF0000);  // red, alpha 0: a plain draw leaves no trace
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX32, quad, sizeof(Vertex));
    EXPECT_EQ(Pixel(device->ReadPixels(), 32, 32)[0], 0);
    // The invisible draw may have left its depth of 0.5 behind, and this one at the same depth
    // must still pass. Full red then proves that the instance's alpha of 1 replaced the factor's
    // 0.
    device->DrawInstancedUP(4, 2, indices, quad, sizeof(Vertex), &identity, &alpha, 1);
    EXPECT_EQ(Pixel(device->ReadPixels(), 32, 32)[0], 255);
}

// The draw calls start from a valid one-triangle draw and spoil one thing at a time, so a refusal
// can be traced to the index format, the stride, an index out of range or the missing vertex
// format.
TEST_F(GLDeviceTest, RefusesDrawsItCannotDo) {
    const float v[3] = {0, 0, 0};
    const uint16_t i[3] = {0, 0, 0};
    device->SetFVF(D3DFVF_XYZ);
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 1, 1, i, D3DFMT_UNKNOWN, v, 12),
              D3DERR_INVALIDCALL);
    // A position alone takes 12 bytes, so a stride of 8 would make vertices overlap.
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 1, 1, i, D3DFMT_INDEX16, v, 8), D3DERR_INVALIDCALL)
        << "stride shorter than the vertex";
    const uint16_t outside[3] = {0, 0, 1};  // names a second vertex of a one-vertex draw
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 1, 1, outside, D3DFMT_INDEX16, v, 12),
              D3DERR_INVALIDCALL);
    device->SetFVF(0);
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 1, 1, i, D3DFMT_INDEX16, v, 12),
              D3DERR_INVALIDCALL);
    std::string error;
    // A refused size must give both a null device and a message.
    EXPECT_FALSE(GLDevice::Create(0, 10, &error));
    EXPECT_FALSE(error.empty());
}

// Sequences of plain draws, each drawn with batching on and off: the pictures must be the same
// bit for bit, and the batched device must use only as many draw calls as the runs of one mesh
// in one state.
struct BatchCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table below cannot capture; what a case
    // needs, it builds inside itself or takes from the constants here.
    void (*draw)(GLDevice& device);
    unsigned long batchedCalls;
    unsigned long plainCalls;
};

const Vertex kQuad[4] = {
    {-0.2f, -0.2f, 0.5f, 0, 1}, {0.2f, -0.2f, 0.5f, 1, 1}, {0.2f, 0.2f, 0.5f, 1, 0}, {-0.2f, 0.2f, 0.5f, 0, 0}};
const uint16_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};

// Copy k of the quad: moved, in its own texture factor and material, overlapping the one before
// so that blending shows the order.
void DrawCopy(GLDevice& device, int k, const void* vertices = kQuad) {
    D3DXMATRIX world;
    // Each step of 0.15 and 0.1 is less than the quad's width of 0.4, so neighbours overlap. The
    // depth falls by 0.01 per copy, which puts later copies in front, so the depth test does not
    // drop them.
    D3DXMatrixTranslation(&world, -0.7f + 0.15f * k, -0.5f + 0.1f * k, -0.01f * k);
    device.SetTransform(D3DTS_WORLD, &world);
    // Copy 3, for example, gets alpha 150, red 120 and blue 165, so a copy drawn with its
    // neighbour's factor changes the picture.
    device.SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(120 + 10 * k, 40 * k, 255 - 30 * k, 90));
    D3DMATERIAL9 material{};
    material.Diffuse = {0.1f * k, 0.5f, 1.0f - 0.1f * k, 0.2f + 0.1f * k};
    material.Ambient = {0.9f - 0.1f * k, 0.3f + 0.05f * k, 0.2f, 1.0f};
    material.Emissive = {0.0f, 0.02f * k, 0.0f, 0.0f};
    device.SetMaterial(&material);
    device.SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, kQuadIndices, D3DFMT_INDEX16, vertices, sizeof(Vertex));
}

// Mixing by source alpha depends on the order of the draws, so copies drawn in another order would
// give other pixels where they overlap.
void Blending(GLDevice& device) {
    device.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}

const BatchCase kBatchCases[] = {
    {"one mesh, matrices, factors and materials differing",
     [](GLDevice& d) {
         Blending(d);
         // Matrix, factor and material are the only differences between the copies, and none of
         // them may end a run: eight draws become one call.
         for (int k = 0; k < 8; ++k) DrawCopy(d, k);
     },
     1, 8},
    {"lit copies take their own material",
     [](GLDevice& d) {
         d.SetRenderState(D3DRS_LIGHTING, 1);
         d.SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 200, 200, 200));
         d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
         // With lighting on, the diffuse argument is the lit colour. No lamp is set up, so it
         // comes from the ambient and emissive parts that DrawCopy varies, and a material shared
         // by the whole run would show.
         d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
         for (int k = 0; k < 6; ++k) DrawCopy(d, k);
     },
     1, 6},
    {"a state set to the value it has keeps the run, another value ends it",
     [](GLDevice& d) {
         Blending(d);
         for (int k = 0; k < 6; ++k) {
             // Copies 0 to 2 share one comparison and copies 3 to 5 the other. Setting the same
             // value again must not split a run, so two calls remain.
             d.SetRenderState(D3DRS_ZFUNC, k < 3 ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS);
             DrawCopy(d, k);
         }
     },
     2, 6},
    {"the caller reuses the vertex memory between draws",
     [](GLDevice& d) {
         Vertex reused[4];
         for (int k = 0; k < 4; ++k) {
             // The address is the same for all four draws, but the contents change at copy 2. Runs
             // must be told apart by content: copies 0 and 1 make one, copies 2 and 3 the other.
             std::memcpy(reused, kQuad, sizeof reused);
             if (k >= 2) reused[2].x = 0.5f;  // another mesh at the same address
             DrawCopy(d, k, reused);
         }
         // A device that kept only the pointer would now draw zeros, so the vertices must have
         // been copied during the draw call.
         std::memset(reused, 0, sizeof reused);  // gone before anything is drawn
     },
     2, 4},
    {"an instanced draw and a clear draw what is held back first",
     [](GLDevice& d) {
         Blending(d);
         DrawCopy(d, 0);
         DrawCopy(d, 1);
         D3DXMATRIX world;
         D3DXMatrixTranslation(&world, 0.1f, 0.1f, 0);
         const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
         const float alpha = 0.5f;
         // Copies 0 and 1 have to be drawn before this, or blending would happen in the wrong
         // order. The batched count is then one call for the pair, one for the instance, one for
         // copy 2 and one for copy 3.
         d.DrawInstancedUP(4, 2, indices, kQuad, sizeof(Vertex), &world, &alpha, 1);
         DrawCopy(d, 2);
         // Clears depth alone. Copy 2 must be drawn before it, or its depth would be written after
         // the clear and stay in the way of copy 3.
         d.Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
         DrawCopy(d, 3);
     },
     4, 5},
};

TEST_F(GLDeviceTest, BatchedDrawsGiveThePictureOfDrawingEachAndFewerCalls) {
    for (const BatchCase& c : kBatchCases) {
        SCOPED_TRACE(c.name);
        RgbaImage pictures[2];
        for (bool batching : {true, false}) {
            std::string error;
            // A new device for each mode starts the call count and all states afresh, so nothing
            // carries over from one picture to the other.
            auto d = GLDevice::Create(kSize, kSize, &error);
            ASSERT_TRUE(d) << error;
            d->SetBatching(batching);
            d->SetRenderState(D3DRS_LIGHTING, 0);
            d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            // The colour is factor times diffuse and the alpha is the factor's, so a mix-up of
            // either value between copies becomes visible.
            d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
            d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
            d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
            c.draw(*d);
            // The picture is read before the calls are counted, because draws still held back must
            // reach the target first; a count taken earlier could miss the last run.
            pictures[batching ? 0 : 1] = d->ReadPixels();
            EXPECT_EQ(d->DrawCallCount(), batching ? c.batchedCalls : c.plainCalls) << "batching " << batching;
        }
        EXPECT_TRUE(pictures[0].pixels == pictures[1].pixels);
        long lit = 0;
        // Counts pixels with some green in them, so that two black pictures do not pass as equal.
        for (size_t i = 0; i < pictures[0].pixels.size(); i += 4) lit += pictures[0].pixels[i + 1] != 0;
        EXPECT_GT(lit, 50) << "the copies were drawn";
    }
}

// The picture of the batching cases' first scene on a device.
RgbaImage SceneOn(GLDevice& d) {
    // All the states the picture depends on are set here, since tests call this repeatedly on one
    // device. Unlike the batching cases, it takes the colour from the texture factor alone and
    // draws five copies.
    d.SetRenderState(D3DRS_LIGHTING, 0);
    d.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    d.BeginScene();
    d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
    Blending(d);
    for (int k = 0; k < 5; ++k) DrawCopy(d, k);
    d.EndScene();
    return d.ReadPixels();
}

// A window toolkit's context is stood in for by another device's: a device made in a context
// that is current draws the same picture as one with a context of its own, and keeps drawing
// right after the context's owner drew in between.
TEST(GLDeviceInContext, DrawsWhatADeviceOfItsOwnDrawsAndSurvivesAnotherUser) {
    std::string error;
    auto own = GLDevice::Create(48, 40, &error);
    ASSERT_TRUE(own) << error;
    const RgbaImage expected = SceneOn(*own);
    // The callback refers to own, which must outlive guest. It does, because locals are destroyed
    // in reverse order of their declaration.
    auto guest = GLDevice::CreateInContext(
        48, 40, [&own] { own->Finish(); }, &error);
    ASSERT_TRUE(guest) << error;
    EXPECT_TRUE(SceneOn(*guest).pixels == expected.pixels);
    SceneOn(*own);  // the other user of the context binds its own target and program
    // The guest must set up its own target and program again; if it relied on what it had bound
    // before, this picture would go wrong.
    EXPECT_TRUE(SceneOn(*guest).pixels == expected.pixels);
    EXPECT_FALSE(GLDevice::CreateInContext(
        0, 40, [&own] { own->Finish(); }, &error));
    // A missing callback is refused like a bad size, with null instead of a device.
    EXPECT_FALSE(GLDevice::CreateInContext(48, 40, nullptr, &error));
}

TEST(GLDeviceResize, ANewSizeDrawsAtItAndARefusedOneKeepsTheOld) {
    std::string error;
    auto device = GLDevice::Create(32, 32, &error);
    ASSERT_TRUE(device) << error;
    ASSERT_TRUE(device->Resize(48, 40));
    const RgbaImage resized = SceneOn(*device);
    EXPECT_EQ(resized.width, 48);
    EXPECT_EQ(resized.height, 40);
    // A device made at 48 by 40 from the start serves as the reference. A viewport still set to 32
    // by 32 would place the quads differently.
    auto fresh = GLDevice::Create(48, 40, &error);
    ASSERT_TRUE(fresh) << error;
    EXPECT_TRUE(SceneOn(*fresh).pixels == resized.pixels) << "the viewport follows the new size";
    // One size is too small in width, the other too large in height. A width of 10 is harmless in
    // itself, so checking both sides shows that a refused size is not taken over in part.
    for (const auto& [w, h] : {std::pair{0, 10}, std::pair{10, 9000}}) {
        EXPECT_FALSE(device->Resize(w, h));
        EXPECT_EQ(device->Width(), 48);
        EXPECT_EQ(device->Height(), 40);
    }
}

TEST(GLDeviceTime, CountsTheTimeInsideItsDrawsAndStartsAgainWithTheCount) {
    std::string error;
    auto device = GLDevice::Create(256, 256, &error);
    ASSERT_TRUE(device) << error;
    // Creating the device may already have taken time, so the clock is reset before the first
    // reading.
    device->ResetDrawCallCount();
    EXPECT_EQ(device->DeviceSeconds(), 0.0);
    SceneOn(*device);
    // Finish comes before the reading, so that the scene's work is complete when the time is
    // taken.
    device->Finish();
    EXPECT_GT(device->DeviceSeconds(), 0.0);
    device->ResetDrawCallCount();
    // Comparing with exactly 0.0 works because no measured time may be left after a reset.
    EXPECT_EQ(device->DeviceSeconds(), 0.0);
}

TEST(PngFiles, WriteThenReadGivesTheSamePixelsAndFailuresLeaveNoFile) {
    RgbaImage image;
    image.width = 3;
    image.height = 2;
    // Red rises by 40 and green falls by 1 from pixel to pixel, so swapped rows, columns or
    // channels would not compare equal.
    for (int i = 0; i < 6; ++i) image.pixels.insert(image.pixels.end(), {uint8_t(i * 40), uint8_t(255 - i), 7, 255});
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("gl_device_png_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "image.png").string();
    std::string error;
    ASSERT_TRUE(WritePngFile(path, image, &error)) << error;
    RgbaImage back;
    ASSERT_TRUE(ReadPngFile(path, &back, &error)) << error;
    EXPECT_EQ(back.pixels, image.pixels);
    EXPECT_FALSE(WritePngFile((folder / "missing" / "x.png").string(), image, &error));
    // The failed write must not create the missing folder on its way.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    EXPECT_FALSE(ReadPngFile((folder / "none.png").string(), &back, &error));
    std::filesystem::remove_all(folder);
}

}  // namespace
