/*
 * Checks the links between channels, the lookups over them, and the stamps, names and type records
 * that channels carry. Small channel types stand at both ends of the links: one with three links
 * that accept different types, and one whose type and base type the test chooses. Attaching checks
 * the link number, the type and the absence of a cycle; the lookups by type then number matches in
 * link order and, within a link, in the order of attachment. The channels are locals and the tests
 * delete none of them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ChannelTypeGuids.h"
#include "Vel_Channel.h"
#include "support/FakeValueChannel.h"

namespace {
// As the type of a link, this GUID accepts a channel of any type.
const GUID kAny = GuidOfRepeatedByte(0x11);

ChildCreation LinkAccepting(const char* name, const GUID& type) {
    ChildCreation creation;
    std::strncpy(creation.Type.TypeName, name, sizeof creation.Type.TypeName - 1);
    creation.Type.TypeGuid = type;
    // The base type does not widen what the link takes: link 0 has it set to kAny and still
    // refuses a collision object.
    creation.Type.BaseTypeGuid = kAny;
    return creation;
}

// A channel of a given type and base type.
struct TypedChannel : Vel_Channel {
    TypedChannel(const GUID& type, const GUID& base = GUID{}) {
        SetChannelTypeRecord(MakeChannelType("T", type, base));
    }
};

// Three links: 0 takes value channels, 1 takes collision objects, 2 takes anything.
struct ParentChannel : Vel_Channel {
    ParentChannel() {
        // This count is stored apart from the declarations. It stays at 1 although three links are
        // declared below, and the declared count reads 3.
        SetChildCreationCount(1);
        SetChildCreateType(LinkAccepting("Value", GUID_ValueChannel), 0);
        SetChildCreateType(LinkAccepting("CollisionObject", GUID_CollisionObject), 1);
        SetChildCreateType(LinkAccepting("Any", kAny), 2);
    }
};
}  // namespace

TEST(VelChannel, LinkDeclarationsAreRecordedAndReadBack) {
    ParentChannel parent;
    EXPECT_EQ(parent.GetChildCreationCount(), 1);
    EXPECT_EQ(parent.GetDeclaredLinkCount(), 3);
    ASSERT_NE(parent.GetLinkDeclaration(1), nullptr);
    EXPECT_STREQ(parent.GetLinkDeclaration(1)->Type.TypeName, "CollisionObject");
    EXPECT_EQ(parent.GetLinkDeclaration(1)->Type.TypeGuid, GUID_CollisionObject);
    // Links are numbered 0 to 2, so 3 and -1 lie just outside and give null.
    EXPECT_EQ(parent.GetLinkDeclaration(3), nullptr);
    EXPECT_EQ(parent.GetLinkDeclaration(-1), nullptr);
}

TEST(VelChannel, AttachChildAcceptsOnlyTheLinksTypeByTypeOrBaseType) {
    ParentChannel parent;
    TypedChannel value(GUID_ValueChannel), collision(GUID_CollisionObject);
    // Its own type fits no link but the one for anything; link 1 takes it because of its base
    // type.
    TypedChannel derivedCollision(GUID_NatureGenerator, GUID_CollisionObject);
    // The cases run in order on one parent, so accepted children pile up and the counts after the
    // loop depend on the whole table. The last one links the parent to itself, which is refused
    // even at the link that takes anything.
    struct Case {
        int link;
        Vel_Channel* child;
        bool accepted;
    } cases[] = {
        {0, &value, true},   {0, &collision, false}, {1, &collision, true}, {1, &derivedCollision, true},
        {1, &value, false},  {2, &value, true},      {2, &collision, true}, {3, &value, false},
        {-1, &value, false}, {0, nullptr, false},    {2, &parent, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parent.AttachChild(c.link, c.child), c.accepted) << "link " << c.link;
    }
    // Link 0 took value, link 1 took collision and derivedCollision, link 2 took value and
    // collision. Refused children add nothing, and the link that does not exist counts 0.
    EXPECT_EQ(parent.GetChildLinkPositionCount(0), 1);
    EXPECT_EQ(parent.GetChildLinkPositionCount(1), 2);
    EXPECT_EQ(parent.GetChildLinkPositionCount(2), 2);
    EXPECT_EQ(parent.GetChildLinkPositionCount(3), 0);
}

// a -> b -> c: linking c or b back to a, or c to b, would close a cycle; a second path to c
// (a -> c) closes none.
TEST(VelChannel, AttachChildRefusesEveryLinkThatWouldCloseACycle) {
    ParentChannel a, b, c;
    // Link 2 is used throughout because it takes any type, so a refusal can only come from the
    // cycle check.
    ASSERT_TRUE(a.AttachChild(2, &b));
    ASSERT_TRUE(b.AttachChild(2, &c));
    EXPECT_FALSE(c.AttachChild(2, &a));
    EXPECT_FALSE(b.AttachChild(2, &a));
    EXPECT_FALSE(c.AttachChild(2, &b));
    EXPECT_FALSE(c.AttachChild(2, &c));
    EXPECT_TRUE(a.AttachChild(2, &c));
    // The refused attempts left nothing behind: c has no children and b still has only c.
    EXPECT_EQ(c.GetChildLinkPositionCount(2), 0);
    EXPECT_EQ(b.GetChildLinkPositionCount(2), 1);
}

TEST(VelChannel, ChildrenAreNumberedWithinTheFirstLink) {
    ParentChannel parent;
    TypedChannel a(GUID_CollisionObject), b(GUID_CollisionObject), c(GUID_ValueChannel), d(GUID_ValueChannel);
    // An empty link 0 never lends child 0 to another link's channel.
    ASSERT_TRUE(parent.AttachChild(1, &a));
    // GetChild looks at link 0 alone, so the channel at link 1 does not show up here.
    EXPECT_EQ(parent.GetChild(0), nullptr);
    ASSERT_TRUE(parent.AttachChild(0, &c));
    ASSERT_TRUE(parent.AttachChild(1, &b));
    ASSERT_TRUE(parent.AttachChild(0, &d));
    // c and d are children 0 and 1 although b was attached to link 1 between them.
    EXPECT_EQ(parent.GetChild(0), &c);
    EXPECT_EQ(parent.GetChild(1), &d);
    EXPECT_EQ(parent.GetChild(2), nullptr);
    EXPECT_EQ(parent.GetChild(-1), nullptr);
    EXPECT_EQ(parent.GetChildFromLinkPosition(1, 1), &b);
    EXPECT_EQ(parent.GetChildFromLinkPosition(1, 2), nullptr);
    EXPECT_EQ(parent.GetChildFromLinkPosition(7, 0), nullptr);

    // The second attempt finds nothing to detach and returns false. After the removal b moves from
    // position 1 to position 0, so positions must not be kept across a detach.
    EXPECT_TRUE(parent.DetachChild(1, &a));
    EXPECT_FALSE(parent.DetachChild(1, &a));
    EXPECT_EQ(parent.GetChildFromLinkPosition(1, 0), &b);
}

TEST(VelChannel, ChildTypeCountAndLookupMatchTypeOrBaseType) {
    ParentChannel parent;
    TypedChannel plain(GUID_CollisionObject), derived(GUID_NatureGenerator, GUID_CollisionObject);
    TypedChannel value(GUID_ValueChannel), other(GUID_EnvelopeChannel);
    ASSERT_TRUE(parent.AttachChild(0, &value));
    ASSERT_TRUE(parent.AttachChild(1, &plain));
    ASSERT_TRUE(parent.AttachChild(1, &derived));
    ASSERT_TRUE(parent.AttachChild(2, &other));

    // Both plain and derived count, the second through its base type; under its own type derived
    // counts once more.
    EXPECT_EQ(parent.GetChildTypeCount(GUID_CollisionObject), 2);
    EXPECT_EQ(parent.GetChildTypeCount(GUID_NatureGenerator), 1);
    EXPECT_EQ(parent.GetChildTypeCount(GUID_ValueChannel), 1);
    EXPECT_EQ(parent.GetChildTypeCount(GUID_HLSLShaderChannel), 0);
    EXPECT_EQ(parent.GetChildFromLinkGuid(GUID_CollisionObject, 0), &plain);
    EXPECT_EQ(parent.GetChildFromLinkGuid(GUID_CollisionObject, 1), &derived);
    EXPECT_EQ(parent.GetChildFromLinkGuid(GUID_CollisionObject, 2), nullptr);
    EXPECT_EQ(parent.GetChildFromLinkGuid(GUID_CollisionObject, -1), nullptr);
    EXPECT_EQ(parent.GetChildFromLinkGuid(GUID_EnvelopeChannel, 0), &other);
}

// The lookup by type is answered from an index: every way the links change must reach it.
TEST(VelChannel, LookupByTypeFollowsEveryChangeOfTheLinks) {
    ParentChannel parent;
    TypedChannel first(GUID_CollisionObject), second(GUID_CollisionObject), value(GUID_ValueChannel);
    // The later link is filled first, so the order of attachment and the order of the links
    // differ.
    ASSERT_TRUE(parent.AttachChild(2, &second));
    EXPECT_EQ(parent.GetChildFromLinkGuid(GUID_CollisionObject, 0), &second);
    ASSERT_TRUE(parent.AttachChild(1, &first));  // an earlier link comes first in the order
    EXPECT_EQ(parent.GetChildFromLinkGuid(GUID_CollisionObject, 0), &first);
    EXPECT_EQ(parent.GetChildFromLinkGuid(GUID_CollisionObject, 1), &second);
    ASSERT_TRUE(parent.DetachChild(1, &first));
    EXPECT_EQ(parent.GetChildFromLinkGuid(GUID_CollisionObject, 0), &second);
    EXPECT_EQ(parent.GetChildTypeCount(GUID_CollisionObject), 1);
    ASSERT_TRUE(parent.AttachChild(0, &value));
    // The removal notice is another way for a link to disappear; the value channel at link 0 must
    // stay findable after it.
    parent.CheckPublicChannelInstanceRemoval(&second);
    EXPECT_EQ(parent.GetChildTypeCount(GUID_CollisionObject), 0);
    EXPECT_EQ(parent.GetChildFromLinkGuid(GUID_ValueChannel, 0), &value);

    ParentChannel copy(parent);  // the copy's index is its own, made from the copied links
    parent.DetachAllChildren();
    EXPECT_EQ(parent.GetChildTypeCount(GUID_ValueChannel), 0);
    EXPECT_EQ(parent.GetChildFromLinkPosition(0, 0), nullptr);
    // Emptying the parent after the copy leaves the copy's links alone, so value is still found
    // there.
    EXPECT_EQ(copy.GetChildFromLinkGuid(GUID_ValueChannel, 0), &value);
    // The source is empty by now, so the assignment has to drop both the copy's links and what its
    // index held.
    copy = parent;
    EXPECT_EQ(copy.GetChildFromLinkGuid(GUID_ValueChannel, 0), nullptr);
}

TEST(VelChannel, RemovalNoticeDropsTheChildFromEveryLink) {
    ParentChannel parent;
    TypedChannel value(GUID_ValueChannel);
    ASSERT_TRUE(parent.AttachChild(0, &value));
    ASSERT_TRUE(parent.AttachChild(2, &value));
    // The notice names a channel but no link, so the parent has to look through its links for it.
    parent.CheckPublicChannelInstanceRemoval(&value);
    EXPECT_EQ(parent.GetChild(0), nullptr);
}

TEST(VelChannel, EverySetTimeStampGivesANewStamp) {
    Vel_Channel a, b;
    // Two new channels already differ, so stamps are not counted separately for each channel.
    EXPECT_NE(a.GetTimeStamp(), b.GetTimeStamp());
    std::set<uint32_t> seen{a.GetTimeStamp(), b.GetTimeStamp()};
    for (int i = 0; i < 100; ++i) {
        const uint32_t before = a.GetTimeStamp();
        a.SetTimeStamp();
        EXPECT_NE(a.GetTimeStamp(), before);
        EXPECT_NE(a.GetTimeStamp(), 0u);
        // The set also holds the first stamp of b, so a repeat of another channel's stamp would be
        // caught as well as a repeat of its own.
        EXPECT_TRUE(seen.insert(a.GetTimeStamp()).second) << "stamp reused";
    }
    const uint32_t stable = b.GetTimeStamp();
    EXPECT_EQ(b.GetTimeStamp(), stable);  // reading does not change it
}

TEST(VelChannel, NameAndTypeRecordAreKept) {
    Vel_Channel channel;
    channel.SetChannelName("Grass");
    EXPECT_STREQ(channel.GetChannelName(), "Grass");
    // A null name is stored as an empty one, so readers get a valid string back.
    channel.SetChannelName(nullptr);
    EXPECT_STREQ(channel.GetChannelName(), "");
    channel.SetChannelTypeRecord(MakeChannelType("Value", GUID_ValueChannel));
    EXPECT_EQ(channel.GetChannelType().TypeGuid, GUID_ValueChannel);
    EXPECT_STREQ(channel.GetChannelType().TypeName, "Value");
}
