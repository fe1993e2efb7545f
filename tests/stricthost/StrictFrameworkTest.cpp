// The strict framework library on its own: it fits what the plug-in's declarations compile in,
// its list keeps the list's contract over its other layout, and every kind of entry point refuses
// a thread other than the host's.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "ChannelHost.h"
#include "ChannelType.h"
#include "VelFile.h"
#include "Vel_Channel.h"
#include "Vel_List.h"
#include "Vel_PaintGateChannel.h"
#include "stricthost/StrictHost.h"
#include "stricthost/framework/Layout.h"

// Checks the library from the side of code compiled against the plug-in's declarations: sizes and
// alignment while compiling, then field positions, virtual calls, the list and the aborts at run
// time. Each test gets its own host from the fixture, which binds the library to the thread
// running the test. The abort tests run their statement in a child process, so the host and
// channels of the parent test carry on unharmed.
static_assert(sizeof(Vel_Channel) == strict_layout::kChannelSize);
static_assert(alignof(Vel_Channel) == strict_layout::kChannelAlignment);
static_assert(sizeof(Vel_List) == strict_layout::kListSize);
static_assert(sizeof(ChannelType) == strict_layout::kChannelTypeSize);
static_assert(sizeof(ChildCreation) == strict_layout::kChildCreationSize);

namespace {
// A channel that reads its host pointer as the plug-in's declarations place it.
class HostPointerProbe : public Vel_PaintGateChannel {
public:
    float GetValue() override { return 1.0f; }
    bool GetIfInputBlocked() override { return false; }
    // Compiled here, so it reads at the offset this test's declarations give, whatever the library
    // uses.
    ChannelHost* HostAsCompiled() const { return m_pChannelHost; }
};

class StrictFramework : public ::testing::Test {
protected:
    // Runs before the test body, so the thread is bound before any channel or list is made; the
    // host goes only after the body's locals are destroyed.
    StrictFramework() : host(strict_host::MakeHost()) {}
    ~StrictFramework() override { strict_host::DestroyHost(host); }
    strict_host::Host* host;
};
}  // namespace

TEST_F(StrictFramework, TheHostPointerLiesWhereTheDeclarationsPutIt) {
    HostPointerProbe probe;
    EXPECT_EQ(probe.HostAsCompiled(), nullptr);
    // The library writes the pointer with its own layout and the probe reads it with the compiled
    // one; they agree only if both place the field alike.
    strict_host::JoinHost(&probe, host);
    EXPECT_EQ(probe.HostAsCompiled(), strict_host::AsChannelHost(host));
}

// Calls through the table of virtual operations as the plug-in's declarations order it land on
// the operations of the same names.
TEST_F(StrictFramework, VirtualCallsInTheDeclaredOrderReachTheNamedOperations) {
    HostPointerProbe probe;
    // The calls below go through the base class, whose declaration order here decides the slot
    // each one uses.
    Vel_Channel& channel = probe;
    ChannelType type;
    std::strcpy(type.TypeName, "PaintGate");
    type.TypeValue3 = 42;
    strict_host::SetTypeRecord(&probe, type);
    EXPECT_STREQ(channel.GetChannelType().TypeName, "PaintGate");
    EXPECT_EQ(channel.GetChannelType().TypeValue3, 42);
    const uint32_t stamp = channel.GetTimeStamp();
    channel.SetTimeStamp();
    // Only a change is required; the stamp's value is left open.
    EXPECT_NE(channel.GetTimeStamp(), stamp);
    channel.SetContextRenderCountName("pass");
    EXPECT_STREQ(channel.GetContextRenderCountName(), "pass");
    EXPECT_FALSE(channel.DoEvent(1, nullptr));
    EXPECT_EQ(channel.GetInternalChild(0), nullptr);
    EXPECT_EQ(channel.GetFeedbackClass(), nullptr);
}

TEST_F(StrictFramework, TheListKeepsItsContract) {
    Vel_List list;
    int values[4] = {};
    EXPECT_EQ(list.GetItemCount(), 0);
    EXPECT_EQ(list.GetItem(0), nullptr);
    // The fourth item exceeds the first capacity of 3, so the entries must also survive a
    // reallocation.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.AddItem(&values[i]), i);
    list.SetItem(&values[0], 6);  // beyond the end: ignored
    list.SetItem(&values[0], -1);
    list.SetItem(&values[3], 4);  // at the count: appends
    ASSERT_EQ(list.GetItemCount(), 5);
    list.SetItem(&values[2], 0);  // replaces
    list.RemoveItem(1);           // later entries move down
    list.RemoveItem(9);
    // Writing v0 to v3 for the addresses of values: appending gave v0 v1 v2 v3 v3, replacing entry
    // 0 gave v2 v1 v2 v3 v3, and removing entry 1 left v2 v2 v3 v3.
    const void* expected[] = {&values[2], &values[2], &values[3], &values[3]};
    ASSERT_EQ(list.GetItemCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.GetItem(i), expected[i]) << i;
    EXPECT_EQ(list.GetItem(4), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);

    // Clearing the original must not touch the copy, which shows that the two have separate
    // blocks.
    Vel_List copy(list);
    list.ClearItems();
    EXPECT_EQ(list.GetItemCount(), 0);
    ASSERT_EQ(copy.GetItemCount(), 4);
    EXPECT_EQ(copy.GetItem(3), &values[3]);
    // Assigns into a list that was cleared but still has its block; releasing the source next
    // proves that the entries were copied.
    list = copy;
    copy.ReleaseItems();
    EXPECT_EQ(copy.GetItemCount(), 0);
    EXPECT_EQ(list.GetItemCount(), 4);
    EXPECT_EQ(copy.AddItem(&values[1]), 0);  // usable again after its block was freed
}

TEST_F(StrictFramework, EveryKindOfEntryPointAbortsOnAnotherThreadNamingItself) {
    // In this style the child process runs the test again from its start up to the death
    // statement, instead of continuing from a fork, which suits statements that start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HostPointerProbe channel;
    strict_host::ChunkFile* file = strict_host::MakeChunkFile();
    VelFileLoader& loader = strict_host::LoaderOf(file);
    ChannelHost* channelHost = strict_host::AsChannelHost(host);
    Vel_List list;
    // The objects used are made above on the host's thread, so in each case the call named is the
    // first to meet the wrong thread.
    const struct {
        const char* entryPoint;
        std::function<void()> call;
    } cases[] = {
        {"Vel_List::Vel_List", [] { Vel_List other; }},
        {"Vel_List::GetItemCount", [&] { (void)list.GetItemCount(); }},
        {"Vel_Channel::GetChildLinkPositionCount", [&] { (void)channel.GetChildLinkPositionCount(1); }},
        {"Vel_Channel::GetTimeStamp", [&] { (void)channel.GetTimeStamp(); }},
        {"ChannelType::ChannelType", [] { ChannelType type; }},
        {"ChannelHost::GetFrameNumber", [&] { (void)channelHost->GetFrameNumber(); }},
        {"VelFileLoader::GetInfoIfTag", [&] { (void)loader.GetInfoIfTag("FSIC"); }},
        {"strict_host::AttachChild", [&] { (void)strict_host::AttachChild(&channel, 0, &channel); }},
    };
    for (const auto& c : cases) {
        // The abort comes inside the new thread and ends the child before join returns. The
        // pattern wants the entry point's own name ahead of the message, so an abort reported by
        // another function does not pass.
        EXPECT_DEATH(std::thread(c.call).join(), std::string(c.entryPoint) + ".*thread other than the host's")
            << c.entryPoint;
    }
    // The host's own thread is let in.
    EXPECT_EQ(list.GetItemCount(), 0);
    strict_host::DestroyChunkFile(file);
}

TEST_F(StrictFramework, TheSaverRefusesStepsOutOfTheChunkProtocol) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char payload[8] = {};
    const struct {
        const char* what;
        std::function<void(VelFileSaver&)> steps;
    } cases[] = {
        {"a tag is 4 characters", [](VelFileSaver& s) { s.SaveTag("FSI"); }},
        {"a block size follows its tag", [](VelFileSaver& s) { s.SaveBlockSize(4); }},
        {"payload beyond its block size",
         [&](VelFileSaver& s) {
             s.SaveTag("FSIC");
             s.SaveBlockSize(4);
             // 8 bytes against a block with room for 4.
             s.SaveDataToFile(payload, 8);
         }},
        {"shorter than its block size",
         [&](VelFileSaver& s) {
             s.SaveTag("FSII");
             s.SaveBlockSize(8);
             s.SaveDataToFile(payload, 4);
             // Only 4 of the 8 bytes were saved, so the chunk is still open and this tag aborts.
             s.SaveTag("FSPS");
         }},
    };
    for (const auto& c : cases) {
        // The file is made inside the death statement, so each case starts with a new saver in its
        // child; the abort ends that process before the file would need destroying.
        EXPECT_DEATH(
            {
                strict_host::ChunkFile* file = strict_host::MakeChunkFile();
                c.steps(strict_host::SaverOf(file));
            },
            c.what);
    }
}
