/*
 * Checks how a SceneHost numbers frames, creates and finds channels, runs them and tears them
 * down. The fixture registers two types: a journal channel that writes its calls, its destruction
 * and the removal notices it gets into lists, and a plain value channel. Those lists outlive the
 * channels, so the order of events can still be compared after the host has deleted them. Channels
 * added to the scene belong to the host, while those from CreateChannelOfType belong to the
 * caller.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "SceneHost.h"
#include "support/FakeValueChannel.h"

namespace {
// A type of the test's own, so that journal channels are not counted in lookups of value channels.
const GUID kCountingType = {0xC0C0C0C0, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

// Logs its calls and its destruction into a shared journal. Its destructor reads its children,
// as a channel that lets go of its links would.
struct JournalChannel : Vel_Channel {
    // Link 0 is declared with the GUID of repeated 0x11 bytes, which accepts any channel, so
    // journal channels can be linked to each other.
    explicit JournalChannel(std::vector<std::string>* log) : journal(log) {
        SetChildCreationCount(1);
        ChildCreation any;
        any.Type.TypeGuid = GuidOfRepeatedByte(0x11);
        SetChildCreateType(any, 0);
    }
    ~JournalChannel() override {
        // The walk ends at the first null child. It dereferences each child, so a link to a
        // channel already deleted would be read here.
        for (int i = 0; GetChild(i); ++i) (void)GetChild(i)->GetChannelName();
        journal->push_back(std::string("delete ") + GetChannelName());
    }
    void CallChannel() override { journal->push_back(std::string("call ") + GetChannelName()); }
    // The notice is logged before the base class handles it. Both names are read, so the channel
    // being removed must still be alive when its parents are told.
    void CheckPublicChannelInstanceRemoval(Vel_Channel* channel) override {
        notices.push_back(std::string(GetChannelName()) + " told of " + channel->GetChannelName());
        Vel_Channel::CheckPublicChannelInstanceRemoval(channel);
    }
    std::vector<std::string>* journal;
    // Static, because the notices are read after the channels that received them are gone.
    static inline std::vector<std::string> notices;
};

class SceneHostTest : public ::testing::Test {
protected:
    SceneHostTest() {
        // The list is shared by all tests of the process, so notices of an earlier test would
        // otherwise be compared here.
        JournalChannel::notices.clear();
        // The factory captures the fixture to reach its journal. The registry is a member of the
        // same fixture, so the captured pointer stays valid as long as the factory can run.
        registry.RegisterType(MakeChannelType("Journal", kCountingType),
                              [this] { return new JournalChannel(&journal); });
        registry.RegisterType(MakeChannelType("Value", GUID_ValueChannel), [] { return new FakeValueChannel(); });
    }
    std::vector<std::string> journal;
    TypeRegistry registry;
};
}  // namespace

TEST_F(SceneHostTest, FrameNumbersStartAtOneAndGrowWithEveryFrame) {
    SceneHost host(registry);
    EXPECT_EQ(host.GetFrameNumber(), 1u);
    host.AdvanceFrame();
    EXPECT_EQ(host.GetFrameNumber(), 2u);
    // RunFrame advances the number by one itself, from 2 to 3, without a call to AdvanceFrame.
    host.RunFrame();
    EXPECT_EQ(host.GetFrameNumber(), 3u);
}

TEST_F(SceneHostTest, RunFrameCallsTheSelectedChannelsInSceneOrder) {
    SceneHost host(registry);
    Vel_Channel* a = host.AddChannel(kCountingType, "a");
    Vel_Channel* b = host.AddChannel(kCountingType, "b");
    Vel_Channel* c = host.AddChannel(kCountingType, "c");
    ASSERT_TRUE(a && b && c);
    host.RunFrame();
    // The list only selects channels and does not order them: {c, a} runs as a, then c, and b is
    // left out.
    host.RunFrame({c, a});
    const std::vector<std::string> expected = {"call a", "call b", "call c", "call a", "call c"};
    EXPECT_EQ(journal, expected);
}

TEST_F(SceneHostTest, AddChannelNamesSetsTheHostAndKeepsTheChannel) {
    SceneHost host(registry);
    std::string error;
    Vel_Channel* value = host.AddChannel(GUID_ValueChannel, "Fade", &error);
    ASSERT_NE(value, nullptr) << error;
    EXPECT_STREQ(value->GetChannelName(), "Fade");
    EXPECT_EQ(value->GetChannelHost(), &host);
    EXPECT_EQ(value->GetChannelType().TypeGuid, GUID_ValueChannel);
    ASSERT_EQ(host.Channels().size(), 1u);

    // No factory is registered for this type. The failure returns null, fills the error text and
    // leaves the scene at one channel.
    EXPECT_EQ(host.AddChannel(GUID_HLSLShaderChannel, "x", &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(host.Channels().size(), 1u);
}

TEST_F(SceneHostTest, CreateChannelOfTypeGivesTheCallerAChannelOutsideTheScene) {
    SceneHost host(registry);
    Vel_Channel* made = host.CreateChannelOfType(GUID_ValueChannel, nullptr, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetChannelHost(), &host);
    EXPECT_TRUE(host.Channels().empty());
    EXPECT_EQ(host.FindChannelOfType(GUID_ValueChannel, 0), nullptr);
    // The channel is not in the scene, so the host will not delete it and the caller has to.
    delete made;
    EXPECT_EQ(host.CreateChannelOfType(GUID_PaintGateChannel, nullptr, 0), nullptr);
}

TEST_F(SceneHostTest, FindChannelOfTypeCountsSceneChannelsOfTheTypeOrBaseType) {
    SceneHost host(registry);
    Vel_Channel* v0 = host.AddChannel(GUID_ValueChannel, "v0");
    host.AddChannel(kCountingType, "j");
    Vel_Channel* v1 = host.AddChannel(GUID_ValueChannel, "v1");
    auto* derived = new FakeValueChannel();
    // The record names the envelope type with the value type as its base, so the channel should be
    // found under either GUID.
    derived->SetChannelTypeRecord(MakeChannelType("Derived", GUID_EnvelopeChannel, GUID_ValueChannel));
    host.AdoptChannel(derived);
    host.AdoptChannel(derived);  // once only
    host.AdoptChannel(nullptr);
    // The four are v0, j, v1 and derived: the repeated and the null adoption add nothing.
    EXPECT_EQ(host.Channels().size(), 4u);
    EXPECT_EQ(derived->GetChannelHost(), &host);

    EXPECT_EQ(host.FindChannelOfType(GUID_ValueChannel, 0), v0);
    // The number counts matching channels only, so v1 is number 1 although j stands between it and
    // v0.
    EXPECT_EQ(host.FindChannelOfType(GUID_ValueChannel, 1), v1);
    EXPECT_EQ(host.FindChannelOfType(GUID_ValueChannel, 2), derived);
    EXPECT_EQ(host.FindChannelOfType(GUID_ValueChannel, 3), nullptr);
    EXPECT_EQ(host.FindChannelOfType(GUID_ValueChannel, -1), nullptr);
    EXPECT_EQ(host.FindChannelOfType(GUID_EnvelopeChannel, 0), derived);
}

TEST_F(SceneHostTest, DestructionDeletesLastAddedFirstAndUnlinksEachFromTheRest) {
    {
        // The inner scope ends the host's life before the journal is compared.
        SceneHost host(registry);
        Vel_Channel* parent = host.AddChannel(kCountingType, "parent");
        Vel_Channel* child = host.AddChannel(kCountingType, "child");
        ASSERT_TRUE(parent->AttachChild(0, child));
        // The parent is deleted after its child; its destructor reads its children (a freed
        // child would show under the address sanitizer).
    }
    const std::vector<std::string> expected = {"delete child", "delete parent"};
    EXPECT_EQ(journal, expected);
}

TEST_F(SceneHostTest, TeardownTellsOnlyEachChannelsParentsOfItsRemoval) {
    {
        SceneHost host(registry);
        Vel_Channel* parent = host.AddChannel(kCountingType, "parent");
        Vel_Channel* child = host.AddChannel(kCountingType, "child");
        host.AddChannel(kCountingType, "bystander");
        ASSERT_TRUE(parent->AttachChild(0, child));
        ASSERT_TRUE(parent->AttachChild(0, child));  // twice at one link: still one notice
        Vel_Channel* outside = host.CreateChannelOfType(kCountingType, nullptr, 0);
        // The child still points at this channel while it is being deleted, and its destructor
        // reads the name, so outside must live until DeleteChannels has returned.
        ASSERT_TRUE(child->AttachChild(0, outside));
        host.DeleteChannels();
        delete outside;  // not the scene's: the scene's teardown leaves it alone
    }
    // The bystander has no link to the child and hears nothing, and the double link at the parent
    // gives one notice, not two.
    const std::vector<std::string> expected = {"parent told of child"};
    EXPECT_EQ(JournalChannel::notices, expected);
}
