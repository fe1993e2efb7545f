// Watches the generator's constructor talk to the host: this binary defines the two link
// declaration operations of Vel_Channel itself, logs each call with a copy of its record, and
// hands the call on to the host library's own definition.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ChannelTypeGuids.h"
#include "generator/NatureGenerator.h"

namespace {
struct DeclarationCall {
    bool isCount;
    int value;  // the count, or the link index
    ChildCreation record;
};
std::vector<DeclarationCall> g_calls;

// Field by field: the padding between fields is not part of a record.
bool SameFields(const ChildCreation& a, const ChildCreation& b) {
    return std::memcmp(&a.Type, &b.Type, sizeof(ChannelType)) == 0 && a.LinkInteger == b.LinkInteger &&
           a.FirstLinkFlag == b.FirstLinkFlag && a.SecondLinkFlag == b.SecondLinkFlag &&
           std::memcmp(a.LinkName, b.LinkName, sizeof a.LinkName) == 0 &&
           std::memcmp(a.Reserved16, b.Reserved16, sizeof a.Reserved16) == 0 && a.Reserved64 == b.Reserved64 &&
           a.Reserved32 == b.Reserved32;
}

template <typename Function>
Function HostDefinition(const char* mangledName) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, mangledName));
}
}  // namespace

void Vel_Channel::SetChildCreationCount(int count) {
    g_calls.push_back({true, count, ChildCreation()});
    static auto host = HostDefinition<void (*)(Vel_Channel*, int)>("_ZN11Vel_Channel21SetChildCreationCountEi");
    if (host) host(this, count);
}

void Vel_Channel::SetChildCreateType(ChildCreation creation, int link) {
    g_calls.push_back({false, link, creation});
    static auto host = HostDefinition<void (*)(Vel_Channel*, ChildCreation, int)>(
        "_ZN11Vel_Channel18SetChildCreateTypeE13ChildCreationi");
    if (host) host(this, creation, link);
}

TEST(GeneratorLinkDeclarations, CountOneThenLinksZeroToSevenInOrder) {
    g_calls.clear();
    Obn_DX8_NatureGenerator generator;
    const std::vector<DeclarationCall> calls = g_calls;

    ASSERT_EQ(calls.size(), 9u);
    EXPECT_TRUE(calls[0].isCount);
    EXPECT_EQ(calls[0].value, 1);
    for (int link = 0; link < 8; ++link) {
        EXPECT_FALSE(calls[1 + link].isCount);
        EXPECT_EQ(calls[1 + link].value, link);
    }
    // The calls reached the host: it reads the same declarations back.
    EXPECT_EQ(generator.GetChildCreationCount(), 1);
    for (int link = 0; link < 8; ++link) {
        const ChildCreation* stored = generator.GetLinkDeclaration(link);
        ASSERT_NE(stored, nullptr);
        EXPECT_TRUE(SameFields(*stored, calls[1 + link].record)) << "link " << link;
    }
}

TEST(GeneratorLinkDeclarations, OneRecordIsReusedSoOnlyTheTabledFieldsChange) {
    g_calls.clear();
    Obn_DX8_NatureGenerator generator;
    ASSERT_EQ(g_calls.size(), 9u);
    // Between links, only the type GUID, the type name, the link integer, the second flag and
    // the link name are written; everything else is the same bytes in all eight records.
    for (int link = 1; link < 8; ++link) {
        ChildCreation a = g_calls[1].record, b = g_calls[1 + link].record;
        for (ChildCreation* r : {&a, &b}) {
            std::memset(&r->Type.TypeGuid, 0, sizeof(GUID));
            std::memset(r->Type.TypeName, 0, sizeof r->Type.TypeName);
            r->LinkInteger = 0;
            r->SecondLinkFlag = 0;
            std::memset(r->LinkName, 0, sizeof r->LinkName);
        }
        EXPECT_TRUE(SameFields(a, b)) << "link " << link;
    }
}
