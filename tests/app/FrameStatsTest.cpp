// What a host frame reports as items drawn, and showing every item for a picture of the whole
// scene: items faded to nothing are not counted as drawn, and show all draws them opaque.
#include <gtest/gtest.h>

#include "ChannelTypeGuids.h"
#include "MeshChannel.h"
#include "ValueChannels.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "scene/HostSession.h"
#include "scene/SceneContent.h"

namespace {

// Trees at 10, 30 and 60 in front of the camera; the envelope keeps them opaque to 20 and fades
// them out by 40, inside the culling distance of 100.
struct FadedRow {
    FadedRow() {
        std::string error;
        session = scene::HostSession::Open(64, 48, &error);
        EXPECT_TRUE(session) << error;
        if (!session) return;
        SceneHost& host = session->Host();
        auto* tree = dynamic_cast<MeshChannel*>(host.AddChannel(GUID_ObjectDataChannel, "Tree"));
        tree->SetMesh(scene::MakeTree(0));
        envelope = dynamic_cast<EnvelopeChannel*>(host.AddChannel(GUID_EnvelopeChannel, "Fading"));
        envelope->SetKey(20.0f, 1.0f);
        envelope->SetKey(40.0f, 0.0f);
        trees = static_cast<Obn_DX8_NatureGenerator*>(host.AddChannel(GUID_NatureGenerator, "Trees", &error));
        EXPECT_TRUE(trees) << error;
        trees->AttachChild(kSourceLink, tree);
        trees->AttachChild(kFadingControlLink, envelope);
        trees->SetCullingDistance(100.0f);
        for (float z : {10.0f, 30.0f, 60.0f}) {
            NatureItemInfo item{};
            D3DXMatrixTranslation(&item.Matrix, 0.0f, 0.0f, z);
            item.ScaleX = item.ScaleY = item.ScaleZ = 1.0f;
            trees->AddNatureItem(&item, false);
        }
        pose.eye = D3DXVECTOR3(0, 2, 0);
        pose.target = D3DXVECTOR3(0, 2, 50);
    }
    std::unique_ptr<scene::HostSession> session;
    EnvelopeChannel* envelope = nullptr;
    Obn_DX8_NatureGenerator* trees = nullptr;
    scene::CameraPose pose;
};

TEST(FrameStats, ItemsFadedToNothingAreNotCountedAsDrawn) {
    FadedRow row;
    ASSERT_TRUE(row.trees);
    const scene::FrameStats stats = row.session->RenderFrame(row.pose);
    EXPECT_EQ(row.trees->GetTreeRenderCount(), 3) << "the draw pass handled all three";
    EXPECT_EQ(stats.itemsDrawn, 2) << "the one at 60 has alpha 0";
}

TEST(FrameStats, ShowAllDrawsEveryItemOpaqueAndGivesTheEnvelopeBack) {
    FadedRow row;
    ASSERT_TRUE(row.trees);
    row.session->SetShowAll(true);
    EXPECT_EQ(row.session->RenderFrame(row.pose).itemsDrawn, 3);
    EXPECT_EQ(row.trees->GetChildFromLinkPosition(kFadingControlLink, 0), nullptr);
    row.session->SetShowAll(false);
    EXPECT_EQ(row.trees->GetChildFromLinkPosition(kFadingControlLink, 0), row.envelope);
    EXPECT_EQ(row.session->RenderFrame(row.pose).itemsDrawn, 2);
}

}  // namespace
