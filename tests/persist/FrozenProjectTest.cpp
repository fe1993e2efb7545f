// A project file of the current format (version 2), saved once and kept as it was in
// fixtures/format-v2-generator.vproj. Loading it must give the values written below, and saving
// what was loaded must give its bytes again: a change to the writer and the reader together,
// which a round trip cannot see, fails here. A deliberate change of the format gets a new
// version, keeps this file loading, and freezes a new file with WriteTheFrozenFile (run it with
// --gtest_also_run_disabled_tests).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "ProjectFile.h"
#include "ProjectScene.h"
#include "ValueChannels.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "support/GeneratorTestAccess.h"

namespace {
using Access = NatureGeneratorTestAccess;

const char* const kFrozenPath = VERDURE_SOURCE_DIR "/tests/persist/fixtures/format-v2-generator.vproj";
constexpr int kItems = 5;

// Item i's matrix: every entry exactly representable, no two items alike.
D3DXMATRIX FrozenMatrix(int i) {
    const float f = static_cast<float>(i);
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    m._11 = 1.0f + 0.5f * f;
    m._13 = 0.25f;
    m._22 = 2.0f;
    m._31 = -0.125f * f;
    m._33 = 1.0f + 0.25f * f;
    m._41 = 3.0f * f - 6.0f;
    m._42 = 0.5f * f;
    m._43 = 10.0f - 2.0f * f;
    return m;
}

// The scene of the frozen file, as it was made.
void MakeFrozenScene(ProjectScene& scene) {
    scene.host.AddChannel(GUID_PaintGateChannel, "Gate");
    Vel_Channel* bush = scene.host.AddChannel(GUID_ObjectDataChannel, "Bush");
    auto* cull = static_cast<ValueChannel*>(scene.host.AddChannel(GUID_ValueChannel, "Cull"));
    cull->SetValue(75.0f);
    Vel_Channel* ground = scene.host.AddChannel(GUID_CollisionObject, "Ground");
    Obn_DX8_NatureGenerator* shrubs = scene.AddGenerator("Shrubs");
    shrubs->AttachChild(kSourceLink, bush);
    shrubs->AttachChild(kTargetLink, ground);
    shrubs->SetPaintMode(true);
    shrubs->CallChannel();  // makes the paint tool
    shrubs->SetPaintMode(false);
    shrubs->SetObjectType(7);
    shrubs->SetSizingValue(1.25f);
    shrubs->SetCullingDistance(60.0f);
    shrubs->SetFadingDistance(45.0f);
    shrubs->SetNoCullDistance(4.5f);
    shrubs->SetUseFacing(true);
    shrubs->SetUseLimitAxis(false);
    shrubs->SetUseWorldMatrix(false);
    shrubs->SetDisableViewportCulling(true);
    NaturePaintTool* tool = shrubs->GetNaturePaint();
    tool->SetBaseScale(0, 1.5f);
    tool->SetBaseScale(1, 0.75f);
    tool->SetBaseScale(2, 2.0f);
    tool->SetYOffset(-0.5f);
    tool->SetUniformRandomScale(0.125f);
    tool->SetRandomScale(0, 0.25f);
    tool->SetRandomScale(1, 0.5f);
    tool->SetRandomScale(2, 0.0625f);
    for (int i = 0; i < kItems; ++i) {
        NatureItemInfo item{};
        item.Matrix = FrozenMatrix(i);
        shrubs->AddNatureItem(&item, false);
    }
    // Attached after the setters, so that the cull distance field keeps 60 and the link 75.
    shrubs->AttachChild(kCullDistanceLink, cull);
}

TEST(FrozenProjectFile, LoadsAsItWasSavedAndSavesToTheSameBytes) {
    const std::vector<uint8_t> frozen = ReadBytes(kFrozenPath);
    ASSERT_FALSE(frozen.empty()) << kFrozenPath;
    ProjectScene loaded;
    std::string error;
    ASSERT_TRUE(LoadProjectFromMemory(frozen.data(), frozen.size(), loaded.host, &error)) << error;

    const auto& channels = loaded.host.Channels();
    ASSERT_EQ(channels.size(), 5u);
    const char* names[] = {"Gate", "Bush", "Cull", "Ground", "Shrubs"};
    for (size_t i = 0; i < channels.size(); ++i) EXPECT_STREQ(channels[i]->GetChannelName(), names[i]);
    Obn_DX8_NatureGenerator* shrubs = loaded.Generator();
    ASSERT_NE(shrubs, nullptr);
    EXPECT_EQ(shrubs->GetChildFromLinkPosition(kSourceLink, 0), channels[1]);
    EXPECT_EQ(shrubs->GetChildFromLinkPosition(kCullDistanceLink, 0), channels[2]);
    EXPECT_EQ(shrubs->GetChildFromLinkPosition(kTargetLink, 0), channels[3]);
    for (NatureLink empty : {kFadeDistanceLink, kSlodLink, kFadingControlLink, kCullAngleLink, kNoCullDistanceLink}) {
        EXPECT_EQ(shrubs->GetChildLinkPositionCount(empty), 0) << "link " << empty;
    }
    EXPECT_EQ(static_cast<ValueChannel*>(channels[2])->GetValue(), 75.0f);

    EXPECT_EQ(shrubs->GetObjectType(), 7u);
    EXPECT_EQ(shrubs->GetSizingValue(), 1.25f);
    EXPECT_EQ(Access::CullingDistanceField(*shrubs), 60.0f);
    EXPECT_EQ(shrubs->GetCullingDistance(), 75.0f);  // the linked value
    EXPECT_EQ(Access::FadingDistanceField(*shrubs), 45.0f);
    EXPECT_EQ(Access::NoCullDistanceField(*shrubs), 4.5f);
    EXPECT_TRUE(shrubs->GetUseFacing());
    EXPECT_FALSE(shrubs->GetUseLimitAxis());
    EXPECT_FALSE(shrubs->GetUseWorldMatrix());
    EXPECT_TRUE(shrubs->GetDisableViewportCulling());
    EXPECT_FALSE(shrubs->GetPaintMode());

    ASSERT_EQ(shrubs->GetNatureItemCount(), kItems);
    for (int i = 0; i < kItems; ++i) {
        const NatureItemInfo* item = shrubs->GetNatureItem(i);
        const D3DXMATRIX expected = FrozenMatrix(i);
        EXPECT_EQ(std::memcmp(&item->Matrix, &expected, sizeof expected), 0) << "item " << i;
        EXPECT_EQ(item->ScaleY, 2.0f) << "item " << i;
    }

    NaturePaintTool* tool = shrubs->GetNaturePaint();
    ASSERT_NE(tool, nullptr);
    const float expected[8] = {1.5f, 0.75f, 2.0f, -0.5f, 0.125f, 0.25f, 0.5f, 0.0625f};
    const float got[8] = {tool->GetBaseScale(0),   tool->GetBaseScale(1),         tool->GetBaseScale(2),
                          tool->GetYOffset(),      tool->GetUniformRandomScale(), tool->GetRandomScale(0),
                          tool->GetRandomScale(1), tool->GetRandomScale(2)};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expected[i]) << "paint value " << i;

    // The writer of today writes the file of today, byte for byte.
    EXPECT_TRUE(SavedBytes(loaded) == frozen) << "saving the loaded project gave other bytes than the frozen file";
}

// Made the frozen file; kept for the day the format changes on purpose.
TEST(FrozenProjectFile, DISABLED_WriteTheFrozenFile) {
    ProjectScene scene;
    MakeFrozenScene(scene);
    std::string error;
    ASSERT_TRUE(SaveProjectFile(kFrozenPath, scene.host, &error)) << error;
}

}  // namespace
