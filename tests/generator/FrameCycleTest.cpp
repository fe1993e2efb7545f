// The frame cycle: when the item data is built, what a frame draws, the paint tool's creation and
// the matrix it gets, Release.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "support/FakeChannelHost.h"
#include "support/FakeCollisionObject.h"
#include "support/FakeMeshChannel.h"
#include "support/FakeMouseInputChannel.h"
#include "support/FakeValueChannel.h"
#include "support/GeneratorTestAccess.h"

namespace {
using Access = NatureGeneratorTestAccess;

// Counts the builds and the draws of the frame cycle.
class CountingGenerator : public Obn_DX8_NatureGenerator {
public:
    // The count rises before the base runs, so it includes calls where the base finds no source
    // mesh and builds nothing. The base still does the real work, which lets the tests inspect the
    // tree.
    void CreateObjectData() override {
        ++creates;
        Obn_DX8_NatureGenerator::CreateObjectData();
    }
    // The base draw is not run: the count tells only that a frame reached its draw step.
    void DrawObjectData() override { ++draws; }
    int creates = 0;
    int draws = 0;
};

// The record is a local, which is enough because the generator copies the matrix into a record of
// its own. With insert left false the item waits for the next build instead of entering the tree
// at once.
void AddItemAt(Obn_DX8_NatureGenerator& generator, float x, float z, bool insert = false) {
    NatureItemInfo info{};
    D3DXMatrixTranslation(&info.Matrix, x, 0.0f, z);
    generator.AddNatureItem(&info, insert);
}

// Compares bytes, so 0.0f and -0.0f count as different. That suits matrices which are handed on
// unchanged.
bool SameMatrix(const D3DXMATRIX& a, const D3DXMATRIX& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

// Each test gets a fresh fixture, so both counters start at zero and no child is attached until
// the test attaches one.
struct FrameCycle : ::testing::Test {
    CountingGenerator generator;
    FakeMeshChannel source{"source"};
};

TEST_F(FrameCycle, FirstFrameWithSourceBuildsEmptyTreeBumpsStampAndDraws) {
    ASSERT_TRUE(generator.AttachChild(kSourceLink, &source));
    // Read after the attachment, so that only a change made by the frame itself can satisfy the
    // check below.
    const uint32_t stampBefore = generator.GetTimeStamp();
    generator.CallChannel();
    EXPECT_EQ(generator.creates, 1);
    EXPECT_NE(Access::Root(generator), nullptr);
    EXPECT_TRUE(Access::ItemDataValid(generator));
    EXPECT_NE(generator.GetTimeStamp(), stampBefore);
    // The generator keeps the source's stamp from the build; a later difference between the two is
    // what asks for a rebuild.
    EXPECT_EQ(Access::SourceTimeStamp(generator), source.GetTimeStamp());
    EXPECT_EQ(generator.draws, 1);
}

TEST_F(FrameCycle, WithoutSourceNothingIsBuiltOrDrawnFrameAfterFrame) {
    AddItemAt(generator, 1, 1);
    for (int frame = 0; frame < 3; ++frame) generator.CallChannel();
    EXPECT_EQ(Access::Root(generator), nullptr);
    EXPECT_FALSE(Access::ItemDataValid(generator));
    EXPECT_EQ(generator.draws, 0);
    // The request for a build stays pending, so a later frame that has a source can still meet it.
    EXPECT_TRUE(generator.GetIfReCreateData());
}

TEST_F(FrameCycle, ChannelsAtOtherLinksAreNoSourceMesh) {
    // Only a channel at link 0 is the source mesh: with link 0 empty there is none.
    FakeCollisionObject target(FakeCollisionObject::Plane(0.0f));
    FakeValueChannel cull(10.0f);
    ASSERT_TRUE(generator.AttachChild(kTargetLink, &target));
    ASSERT_TRUE(generator.AttachChild(kCullDistanceLink, &cull));
    generator.CallChannel();
    generator.SetWorldMatrix(Translation(1, 2, 3));
    EXPECT_EQ(generator.creates, 1);  // asked, but found no source
    EXPECT_EQ(Access::Root(generator), nullptr);
    EXPECT_EQ(generator.draws, 0);
    // The generator keeps the matrix even when there is no source to hand it to.
    EXPECT_TRUE(SameMatrix(generator.GetWorldMatrix(), Translation(1, 2, 3)));
}

TEST_F(FrameCycle, SourceStampChangeRebuildsOnceThenNotAgain) {
    ASSERT_TRUE(generator.AttachChild(kSourceLink, &source));
    generator.CallChannel();
    // A new stamp on the source no longer matches the one remembered from the first frame's build.
    source.SetTimeStamp();
    EXPECT_TRUE(Access::ItemDataValid(generator));  // a changed source does not clear the flag
    EXPECT_TRUE(generator.GetIfReCreateData());
    for (int frame = 0; frame < 3; ++frame) generator.CallChannel();
    // The first frame builds once. Of the three later frames only the first sees a different
    // stamp; it builds and remembers the new one, so the total is 2. Every frame draws, which
    // gives 1 + 3 = 4 draws.
    EXPECT_EQ(generator.creates, 2);
    EXPECT_EQ(generator.draws, 4);
}

TEST_F(FrameCycle, UpdateDataBuildsOnlyWhenNeeded) {
    ASSERT_TRUE(generator.AttachChild(kSourceLink, &source));
    generator.UpdateData();
    // The data is valid and the source's stamp unchanged, so this second call has nothing to
    // build.
    generator.UpdateData();
    EXPECT_EQ(generator.creates, 1);
    EXPECT_EQ(generator.draws, 0);
    generator.InvalidateDeviceObjects();
    EXPECT_NE(Access::Root(generator), nullptr);  // invalid data may keep its tree
    // The source has not changed here: the cleared valid flag alone is enough to cause the build.
    generator.UpdateData();
    EXPECT_EQ(generator.creates, 2);
}

TEST_F(FrameCycle, ItemsAddedWithoutInsertionAreDrawnFromTheNextFrame) {
    ASSERT_TRUE(generator.AttachChild(kSourceLink, &source));
    generator.CallChannel();
    AddItemAt(generator, 5, 5);
    EXPECT_FALSE(Access::ItemDataValid(generator));
    generator.CallChannel();
    EXPECT_EQ(generator.creates, 2);
    EXPECT_EQ(generator.draws, 2);
    // The only item stands at x = 5, so the rebuilt box starts there and not at the origin.
    EXPECT_EQ(generator.GetBoundingBoxMin().x, 5.0f);
}

TEST_F(FrameCycle, ReleaseDeletesItemsAndTreeAndNextFrameBuildsEmptyTree) {
    ASSERT_TRUE(generator.AttachChild(kSourceLink, &source));
    for (int i = 0; i < 4; ++i) AddItemAt(generator, static_cast<float>(i), 0);
    generator.CallChannel();
    generator.Release();
    EXPECT_EQ(generator.GetNatureItemCount(), 0);
    EXPECT_EQ(Access::Root(generator), nullptr);
    EXPECT_FALSE(Access::ItemDataValid(generator));
    EXPECT_EQ(Access::VisibleItems(generator).GetItemCount(), 0);
    // Release leaves the source attached, which is why this frame can build again.
    generator.CallChannel();
    EXPECT_NE(Access::Root(generator), nullptr);
    EXPECT_TRUE(Access::ItemDataValid(generator));
    Vel_List found;
    D3DXVECTOR3 centre(0, 0, 0);
    // The old items stood at x = 0 to 3, well within this radius, so an empty result means that
    // none of them survived in the new tree.
    generator.GetNatureItemsInSphere(&found, &centre, 1000.0f, nullptr);
    EXPECT_EQ(found.GetItemCount(), 0);
}

// Logs the item data operations the generator calls on itself, in order.
class SequenceGenerator : public Obn_DX8_NatureGenerator {
public:
    // Each override logs its name before it calls the base, so a call made from inside another one
    // appears after its caller in the log.
    void ReleaseNatureInfo() override {
        calls.push_back("ReleaseNatureInfo");
        Obn_DX8_NatureGenerator::ReleaseNatureInfo();
    }
    void SetTimeStamp() override {
        calls.push_back("SetTimeStamp");
        Obn_DX8_NatureGenerator::SetTimeStamp();
    }
    void CalculateBoundingBox() override {
        calls.push_back("CalculateBoundingBox");
        Obn_DX8_NatureGenerator::CalculateBoundingBox();
    }
    D3DXVECTOR3 GetBoundingBoxMin() override {
        calls.push_back("GetBoundingBoxMin");
        return Obn_DX8_NatureGenerator::GetBoundingBoxMin();
    }
    D3DXVECTOR3 GetBoundingBoxMax() override {
        calls.push_back("GetBoundingBoxMax");
        return Obn_DX8_NatureGenerator::GetBoundingBoxMax();
    }
    std::vector<std::string> calls;
};

// A rebuild, whether the frame's or the fallback of an insertion outside the tree, deletes the old
// tree first and takes the new root box from the base, which recomputes it over every item.
TEST(ItemDataSequence, RebuildsReleaseTheTreeThenAskTheBaseForTheBox) {
    SequenceGenerator generator;
    FakeMeshChannel source{"source"};
    ASSERT_TRUE(generator.AttachChild(kSourceLink, &source));
    for (int i = 0; i < 5; ++i) AddItemAt(generator, static_cast<float>(i), 0);
    // Drops whatever the attachment and the additions logged, so that the comparison sees the
    // frame's calls alone.
    generator.calls.clear();
    generator.CallChannel();
    const std::vector<std::string> box = {"GetBoundingBoxMin", "CalculateBoundingBox", "GetBoundingBoxMax"};
    // Only the frame's rebuild takes a new time stamp, between the release of the old tree and the
    // request for the box. The fallback list further down has no such entry.
    std::vector<std::string> frame = {"ReleaseNatureInfo", "SetTimeStamp"};
    frame.insert(frame.end(), box.begin(), box.end());
    EXPECT_EQ(generator.calls, frame);

    generator.calls.clear();
    // The items so far lie at x = 0 to 4 with z = 0.
    AddItemAt(generator, 500.0f, 500.0f, true);  // outside the tree's box: the fallback rebuild
    std::vector<std::string> fallback = {"ReleaseNatureInfo"};
    fallback.insert(fallback.end(), box.begin(), box.end());
    EXPECT_EQ(generator.calls, fallback);
    // This call adds to the log too, so it has to come after the comparison.
    EXPECT_EQ(generator.GetBoundingBoxMax().x, 500.0f);
}

TEST_F(FrameCycle, SetWorldMatrixHandsTheMatrixToTheSource) {
    generator.SetWorldMatrix(Translation(1, 0, 0));
    EXPECT_TRUE(source.worldMatrices.empty());
    ASSERT_TRUE(generator.AttachChild(kSourceLink, &source));
    generator.SetWorldMatrix(Translation(4, 5, 6));
    // One entry means that attaching the source did not pass on the matrix set earlier; only the
    // call made while it was attached reached it.
    ASSERT_EQ(source.worldMatrices.size(), 1u);
    EXPECT_TRUE(SameMatrix(source.worldMatrices[0], Translation(4, 5, 6)));
    EXPECT_TRUE(SameMatrix(generator.GetWorldMatrix(), Translation(4, 5, 6)));
}

// Paint mode: a fake host makes the tool's mouse channel, so each tool made shows as one request.
struct PaintModeFrames : FrameCycle {
    // The host is in place before any frame runs, so the first frame in paint mode can already get
    // its mouse channel from it.
    PaintModeFrames() {
        host.AddFactory(GUID_MouseInputChannel, [] { return new FakeMouseInputChannel(); });
        generator.SetChannelHost(&host);
    }
    int MouseChannelsMade() const { return static_cast<int>(host.created.size()); }
    FakeChannelHost host;
};

TEST_F(PaintModeFrames, ToolIsMadeOnceWithInitPaintAndKeptWhenPaintModeGoesOff) {
    EXPECT_EQ(generator.GetNaturePaint(), nullptr);
    generator.CallChannel();
    EXPECT_EQ(generator.GetNaturePaint(), nullptr);  // paint mode is off
    generator.SetPaintMode(true);
    generator.CallChannel();
    NaturePaintTool* tool = generator.GetNaturePaint();
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(MouseChannelsMade(), 1);
    ASSERT_NE(tool->GetMouseInputChannel(), nullptr);
    for (int frame = 0; frame < 3; ++frame) generator.CallChannel();
    generator.SetPaintMode(false);
    generator.CallChannel();
    EXPECT_EQ(generator.GetNaturePaint(), tool);
    // An equal pointer alone could also be a new tool at a reused address; the unchanged request
    // count rules that out.
    EXPECT_EQ(MouseChannelsMade(), 1);
    // The cast holds because the host's factory for this GUID makes exactly this type.
    const auto* mouse = static_cast<FakeMouseInputChannel*>(tool->GetMouseInputChannel());
    // Five frames ran with the tool in place, yet the mode was set once and the channel activated
    // once. Turning paint mode off did not deactivate it either.
    EXPECT_EQ(mouse->inputModes, std::vector<int>{4});
    EXPECT_EQ(mouse->activeCalls, std::vector<bool>{true});
}

TEST_F(PaintModeFrames, ToolGetsIdentityUnlessWorldMatrixIsUsed) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Differs from identity, so the checks can tell which of the two matrices the tool received.
    generator.SetWorldMatrix(Translation(7, 8, 9));
    generator.SetPaintMode(true);
    generator.CallChannel();
    ASSERT_NE(generator.GetNaturePaint(), nullptr);
    EXPECT_TRUE(SameMatrix(generator.GetNaturePaint()->GetToolWorldMatrix(), identity));
    generator.SetUseWorldMatrix(true);
    // The tool exists already, so a frame in paint mode must renew its matrix and not just set it
    // at creation.
    generator.CallChannel();
    EXPECT_TRUE(SameMatrix(generator.GetNaturePaint()->GetToolWorldMatrix(), Translation(7, 8, 9)));
    generator.SetUseWorldMatrix(false);
    generator.CallChannel();
    EXPECT_TRUE(SameMatrix(generator.GetNaturePaint()->GetToolWorldMatrix(), identity));
}

TEST_F(PaintModeFrames, ToolRunsWithoutSourceMesh) {
    generator.SetPaintMode(true);
    generator.CallChannel();
    EXPECT_NE(generator.GetNaturePaint(), nullptr);
    // The tool's creation does not depend on a source mesh, while drawing does.
    EXPECT_EQ(generator.draws, 0);
}
}  // namespace
