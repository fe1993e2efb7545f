/*
 * Checks a generator's whole life: the state it is made with, the links it declares and the
 * children they accept, what its destruction releases, and what copying or assigning carries over.
 * Settings, records and the paint tool are read through the public getters, while the tree, its
 * validity and the HLSL arrays are reached through the test access class. The copy tests share a
 * fixture whose original has non-default settings and everything owned. They compare a copy with
 * it first and run the copy's first frame last, because that frame builds the data the comparison
 * expects to be absent. Counts of mouse channels made and destroyed on the host show who owns a
 * paint tool.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <type_traits>

#include "ChannelTypeGuids.h"
#include "GeneratorScene.h"
#include "generator/NatureLinks.h"
#include "module/ModuleExports.h"
#include "paint/NaturePaintTool.h"
#include "support/FakeCollisionObject.h"
#include "support/FakeValueChannel.h"

using Access = NatureGeneratorTestAccess;

namespace {
// Sixteen bytes of 0x11. The link table below expects it as the base type of every link and as the
// type of the two envelope links, and those two take a value channel as well as an envelope.
const GUID kAny = GuidOfRepeatedByte(0x11);

// Takes ownership of what InitDLL returns. The downcast is unchecked, so it relies on InitDLL
// making exactly this class; a null result stays null through the cast and is left for the caller
// to assert on.
std::unique_ptr<Obn_DX8_NatureGenerator> NewGenerator() {
    return std::unique_ptr<Obn_DX8_NatureGenerator>(static_cast<Obn_DX8_NatureGenerator*>(InitDLL()));
}

// Float settings are compared exactly, which works because 50, 30, 0 and 1 have exact float
// representations. The object must be fresh: an added item, a paint tool or a frame already run
// would break the later expectations.
void ExpectDefaults(Obn_DX8_NatureGenerator& g) {
    EXPECT_STREQ(g.GetChannelName(), "Verdurescaper");
    EXPECT_EQ(g.GetCullingDistance(), 50.0f);
    EXPECT_EQ(g.GetFadingDistance(), 30.0f);
    EXPECT_EQ(g.GetNoCullDistance(), 0.0f);
    EXPECT_EQ(g.GetSizingValue(), 1.0f);
    EXPECT_EQ(g.GetObjectType(), 0u);
    EXPECT_TRUE(g.GetUseLimitAxis());
    EXPECT_FALSE(g.GetUseFacing());
    EXPECT_FALSE(g.GetPaintMode());
    EXPECT_FALSE(g.GetUseWorldMatrix());
    EXPECT_FALSE(g.GetDisableViewportCulling());
    EXPECT_FALSE(Access::ShowAll(g));
    EXPECT_EQ(g.GetNatureItemCount(), 0);
    EXPECT_EQ(g.GetTreeRenderCount(), 0);
    EXPECT_EQ(g.GetNaturePaint(), nullptr);
    EXPECT_EQ(Access::Root(g), nullptr);
    EXPECT_FALSE(Access::ItemDataValid(g));
    EXPECT_EQ(Access::SourceTimeStamp(g), 0u);
    EXPECT_EQ(Access::HLSLCapacity(g), 0);
    EXPECT_EQ(Access::HLSLMatrices(g), nullptr);
    EXPECT_EQ(Access::HLSLAlphas(g), nullptr);
    EXPECT_EQ(Access::VisibleItems(g).GetItemCount(), 0);
    EXPECT_EQ(Access::PaintPreviewItems(g).GetItemCount(), 0);
}

// Bytes of a zero-terminated text field past its terminator are all zero.
bool TailIsZero(const char* field, size_t size) {
    // Needs a terminator inside the field, since strlen would otherwise read past it. The scan
    // starts on the terminator itself: for "Mesh" it covers index 4 up to size - 1. An ordinary
    // string comparison stops at index 4 and would miss leftover bytes behind it.
    for (size_t i = std::strlen(field); i < size; ++i) {
        if (field[i] != 0) return false;
    }
    return true;
}
}  // namespace

// Both generators are alive together, so different addresses prove two objects rather than one
// block of memory reused.
TEST(GeneratorConstruction, InitDllMakesDistinctGeneratorsWithTheDefaults) {
    std::unique_ptr<Obn_DX8_NatureGenerator> first = NewGenerator();
    std::unique_ptr<Obn_DX8_NatureGenerator> second = NewGenerator();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    // One chain of bases: the generator's address is its address as a channel.
    EXPECT_EQ(static_cast<void*>(static_cast<Vel_Channel*>(first.get())), static_cast<void*>(first.get()));
    ExpectDefaults(*first);
    ExpectDefaults(*second);
}

TEST(GeneratorConstruction, DeclaresTheEightLinksOfTheTable) {
    // The row number is the link number handed to GetLinkDeclaration, so the order of rows
    // matters. LinkInteger is -1 for links 0 and 1 and equals the link number from 2 to 7.
    struct Link {
        const char* typeName;
        GUID typeGuid;
        const char* linkName;
        int32_t linkInteger;
        uint8_t secondFlag;
    } const table[8] = {
        {"Mesh", GUID_ObjectDataChannel, "Source Objectdata", -1, 0},
        {"CollisionObject", GUID_CollisionObject, "Target Object(s)", -1, 0},
        {"Value", GUID_ValueChannel, "Fade distance", 2, 0},
        {"Value", GUID_ValueChannel, "Cull distance", 3, 0},
        {"Envelope", kAny, "SLOD levels", 4, 1},
        {"Envelope", kAny, "Fading control", 5, 1},
        {"Value", GUID_ValueChannel, "Cull angle", 6, 0},
        {"Value", GUID_ValueChannel, "No Cull distance", 7, 0},
    };
    Obn_DX8_NatureGenerator g;
    // Two separate counts: the child creation count stays at 1 although eight links are declared.
    EXPECT_EQ(g.GetChildCreationCount(), 1);
    ASSERT_EQ(g.GetDeclaredLinkCount(), 8);
    const uint8_t zero16[16] = {};
    // A default-constructed record supplies the expected host data and type values, so the test
    // follows the constructor instead of repeating its numbers.
    const ChannelType constructed;
    for (int link = 0; link < 8; ++link) {
        SCOPED_TRACE(testing::Message() << "link " << link);
        const ChildCreation* c = g.GetLinkDeclaration(link);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->Type.TypeName, table[link].typeName);
        EXPECT_TRUE(TailIsZero(c->Type.TypeName, sizeof c->Type.TypeName));
        EXPECT_EQ(c->Type.TypeGuid, table[link].typeGuid);
        EXPECT_EQ(c->Type.BaseTypeGuid, kAny);
        EXPECT_EQ(0, std::memcmp(c->Type.HostData, constructed.HostData, sizeof constructed.HostData));
        EXPECT_EQ(c->Type.TypeValue1, constructed.TypeValue1);
        EXPECT_EQ(c->Type.TypeValue2, constructed.TypeValue2);
        EXPECT_EQ(c->Type.TypeValue3, constructed.TypeValue3);
        EXPECT_EQ(c->LinkInteger, table[link].linkInteger);
        EXPECT_EQ(c->FirstLinkFlag, 0);
        EXPECT_EQ(c->SecondLinkFlag, table[link].secondFlag);
        EXPECT_STREQ(c->LinkName, table[link].linkName);
        EXPECT_TRUE(TailIsZero(c->LinkName, sizeof c->LinkName));
        EXPECT_EQ(0, std::memcmp(c->Reserved16, zero16, 16));
        EXPECT_EQ(c->Reserved64, 0u);
        EXPECT_EQ(c->Reserved32, 1);
    }
    // The 15-character type name of link 1 is held with its terminating zero.
    EXPECT_EQ(0, std::memcmp(g.GetLinkDeclaration(kTargetLink)->Type.TypeName, "CollisionObject\0", 16));
    // The longest link names, 16 and 17 characters, are held whole with their terminating zero.
    EXPECT_EQ(0, std::memcmp(g.GetLinkDeclaration(kNoCullDistanceLink)->LinkName, "No Cull distance\0", 17));
    EXPECT_EQ(0, std::memcmp(g.GetLinkDeclaration(kSourceLink)->LinkName, "Source Objectdata\0", 18));
}

TEST(GeneratorConstruction, LinksAcceptOnlyTheirChannelTypes) {
    Obn_DX8_NatureGenerator g;
    Obn_DX8_ObjectDataChannel mesh;
    FakeValueChannel value;
    FakeEnvelopeChannel envelope([](float) { return 0.0f; });
    FakeCollisionObject target(FakeCollisionObject::Plane(0.0f));
    Obn_DX8_NatureGenerator otherGenerator;
    otherGenerator.SetChannelTypeRecord(*GetType());  // as the host sets it: a mesh by its base type
    // The rows run in order against one generator, so accepted children accumulate. Link 0 takes a
    // plain mesh and then a generator; links 4 and 5 are the ones that accept an envelope; 8 and
    // -1 lie just outside the range 0 to 7 and must be refused, not indexed.
    struct Case {
        int link;
        Vel_Channel* child;
        bool accepted;
    } cases[] = {
        {0, &mesh, true},      {0, &otherGenerator, true}, {0, &value, false},   {0, &target, false},
        {1, &target, true},    {1, &mesh, false},          {2, &value, true},    {2, &mesh, false},
        {3, &value, true},     {3, &envelope, false},      {4, &envelope, true}, {4, &value, true},
        {5, &envelope, true},  {6, &value, true},          {6, &target, false},  {7, &value, true},
        {7, &envelope, false}, {8, &value, false},         {-1, &value, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.AttachChild(c.link, c.child), c.accepted)
            << "link " << c.link << " offered " << c.child->GetChannelType().TypeName;
    }
    // The mesh was attached to link 0 before the other generator, so it keeps the first place. The
    // count of 2 below covers those two; the refused value and collision object must leave no
    // entry.
    EXPECT_EQ(g.GetChild(0), &mesh);  // the source mesh is child 0
    EXPECT_EQ(g.GetChildLinkPositionCount(kSourceLink), 2);
}

// The generator's DoDependencyInit slot holds the object-data base's version, not the channel
// framework's.
TEST(GeneratorConstruction, DependencyInitIsTheObjectDataBasesOwn) {
    using ObjectDataSlot = void (Obn_DX8_ObjectDataChannel::*)();
    // The type of a member pointer names the class that declares the member, even when it is taken
    // through a derived class. The first check therefore fails if the object-data class merely
    // inherits the method, and the second fails if the generator overrides it. The extra
    // parentheses keep the macro from splitting its argument at the template's comma.
    EXPECT_TRUE((std::is_same_v<decltype(&Obn_DX8_ObjectDataChannel::DoDependencyInit), ObjectDataSlot>));
    EXPECT_TRUE((std::is_same_v<decltype(&Obn_DX8_NatureGenerator::DoDependencyInit), ObjectDataSlot>));
}

TEST(GeneratorDestruction, FreesEverythingItOwnsOnce) {
    CountingHost host;
    auto source = MakeTriangleMesh();
    auto* g = new Obn_DX8_NatureGenerator();
    GiveEverythingOwned(*g, *source, host, 25);
    // These assertions make sure each kind of owned thing really exists before the delete; without
    // them the test could pass with nothing to free.
    ASSERT_EQ(g->GetNatureItemCount(), 25);
    ASSERT_NE(Access::Root(*g), nullptr);
    ASSERT_NE(g->GetNaturePaint(), nullptr);
    ASSERT_NE(Access::HLSLMatrices(*g), nullptr);
    ASSERT_NE(Access::HLSLAlphas(*g), nullptr);
    ASSERT_EQ(host.mouseMade, 1);

    delete static_cast<Vel_Channel*>(g);  // as the host does: through the channel's destructor
    // The paint tool took its mouse channel with it; the rest shows under the address sanitizer.
    EXPECT_EQ(host.mouseDestroyed, 1);
}

// The opposite case: no items, tree, paint tool or HLSL arrays, so the destructor has to cope with
// null pointers and empty lists.
TEST(GeneratorDestruction, ANewGeneratorDestroysCleanly) {
    Vel_Channel* channel = InitDLL();
    ASSERT_NE(channel, nullptr);
    delete channel;
}

namespace {
// A generator with settings that all differ from the defaults, everything owned, and a paint
// tool with settings of its own.
class GeneratorCopyTest : public ::testing::Test {
protected:
    // Every setter is given a value other than the default, so a setting the copy forgets shows up
    // as the default. GiveEverythingOwned has to run before the tool is fetched, since a new
    // generator has no paint tool and the pointer would be null.
    GeneratorCopyTest() : source(MakeTriangleMesh()) {
        original.SetCullingDistance(70.0f);
        original.SetFadingDistance(40.0f);
        original.SetNoCullDistance(5.0f);
        original.SetSizingValue(2.0f);
        original.SetObjectType(7);
        original.SetUseFacing(true);
        original.SetUseLimitAxis(false);
        original.SetShowAll(true);
        original.SetUseWorldMatrix(true);
        original.SetDisableViewportCulling(true);
        GiveEverythingOwned(original, *source, host, 12);
        NaturePaintTool* tool = original.GetNaturePaint();
        tool->SetBrushRadius(9.0f);
        tool->SetRandomSeed(42);
        tool->SetBrushItemCount(250);
        tool->SetBrushType(1);
        tool->SetRotationMode(2);
        tool->SetRotationY(0.5f);
        tool->SetBaseScale(1, 3.0f);
        tool->SetRandomScale(2, 0.25f);
        tool->SetYOffset(-1.5f);
        tool->SetUniformRandomScale(0.75f);
        tool->SetEraseMode(true);
    }

    // Expects the constructor's literal values instead of reading the original, so a copy that
    // damaged both objects alike would still be caught.
    void ExpectSameSettings(Obn_DX8_NatureGenerator& copy) {
        EXPECT_EQ(copy.GetCullingDistance(), 70.0f);
        EXPECT_EQ(copy.GetFadingDistance(), 40.0f);
        EXPECT_EQ(copy.GetNoCullDistance(), 5.0f);
        EXPECT_EQ(copy.GetSizingValue(), 2.0f);
        EXPECT_EQ(copy.GetObjectType(), 7u);
        EXPECT_TRUE(copy.GetUseFacing());
        EXPECT_FALSE(copy.GetUseLimitAxis());
        EXPECT_TRUE(Access::ShowAll(copy));
        EXPECT_TRUE(copy.GetUseWorldMatrix());
        EXPECT_TRUE(copy.GetDisableViewportCulling());
        EXPECT_FALSE(copy.GetPaintMode());
        EXPECT_STREQ(copy.GetChannelName(), "Verdurescaper");
        // The source mesh is shared, not cloned: the copy's child 0 is the same object as the
        // original's.
        EXPECT_EQ(copy.GetChild(0), source.get());  // links are the base's, copied with it
    }

    // Own records with the same matrices, nothing derived, a paint tool of its own.
    void ExpectIndependentCopy(Obn_DX8_NatureGenerator& copy) {
        // The counts must match before the loop, because the original's count bounds the index
        // used on both generators.
        ASSERT_EQ(copy.GetNatureItemCount(), original.GetNatureItemCount());
        for (int i = 0; i < original.GetNatureItemCount(); ++i) {
            NatureItemInfo* mine = copy.GetNatureItem(i);
            NatureItemInfo* theirs = original.GetNatureItem(i);
            ASSERT_NE(mine, nullptr);
            EXPECT_NE(mine, theirs) << "record " << i << " has two owners";
            // The matrix is compared byte for byte, so even a rounding difference fails. Only the
            // matrix is covered, not the record's other contents.
            EXPECT_EQ(0, std::memcmp(&mine->Matrix, &theirs->Matrix, sizeof(D3DXMATRIX))) << "record " << i;
        }
        // Tree, HLSL arrays and item lists are expected empty, not duplicated. This holds only
        // until the copy runs a frame, so call this helper before ExpectFirstFrameRebuilds.
        EXPECT_EQ(Access::Root(copy), nullptr);
        EXPECT_FALSE(Access::ItemDataValid(copy));
        EXPECT_EQ(Access::HLSLCapacity(copy), 0);
        EXPECT_EQ(Access::HLSLMatrices(copy), nullptr);
        EXPECT_EQ(Access::HLSLAlphas(copy), nullptr);
        EXPECT_EQ(Access::VisibleItems(copy).GetItemCount(), 0);
        EXPECT_EQ(Access::PaintPreviewItems(copy).GetItemCount(), 0);

        NaturePaintTool* tool = copy.GetNaturePaint();
        NaturePaintTool* theirs = original.GetNaturePaint();
        ASSERT_NE(tool, nullptr);
        EXPECT_NE(tool, theirs);
        EXPECT_EQ(tool->GetBrushRadius(), 9.0f);
        EXPECT_EQ(tool->GetRandomSeed(), 42);
        EXPECT_EQ(tool->GetBrushItemCount(), 250);
        // Capacity may exceed the 250 items asked for, hence a lower bound. The record buffers
        // must differ, or both tools would write to the same one.
        EXPECT_GE(tool->GetRecordCapacity(), 250);
        EXPECT_NE(tool->GetRecords(), theirs->GetRecords());
        EXPECT_EQ(tool->GetBrushType(), 1);
        EXPECT_EQ(tool->GetRotationMode(), 2);
        EXPECT_EQ(tool->GetRotationY(), 0.5f);
        EXPECT_EQ(tool->GetBaseScale(1), 3.0f);
        EXPECT_EQ(tool->GetRandomScale(2), 0.25f);
        EXPECT_EQ(tool->GetYOffset(), -1.5f);
        EXPECT_EQ(tool->GetUniformRandomScale(), 0.75f);
        EXPECT_TRUE(tool->GetEraseMode());
        // The null check is needed beside the next one: a null channel would also differ from the
        // original's and pass unnoticed.
        EXPECT_NE(tool->GetMouseInputChannel(), nullptr);
        EXPECT_NE(tool->GetMouseInputChannel(), theirs->GetMouseInputChannel());
    }

    // The copy's first frame rebuilds its tree over its own records.
    void ExpectFirstFrameRebuilds(Obn_DX8_NatureGenerator& copy) {
        // One frame is enough, because the copy already has its records and the source link. The
        // original's tree is still alive during the comparison, so a different root means a
        // separate tree.
        copy.CallChannel();
        EXPECT_TRUE(Access::ItemDataValid(copy));
        EXPECT_NE(Access::Root(copy), nullptr);
        EXPECT_NE(Access::Root(copy), Access::Root(original));
    }

    // Members are destroyed in reverse order, so the generator goes first, while the mesh it links
    // to and the host its paint tool came from still exist. Keep it declared last.
    CountingHost host;
    std::unique_ptr<Obn_DX8_ObjectDataChannel> source;
    Obn_DX8_NatureGenerator original;
};
}  // namespace

TEST_F(GeneratorCopyTest, CopyConstructorMakesAnIndependentGenerator) {
    {
        // The inner block ends the copy's life before the test does, so its effect on the host and
        // the original can be examined. By then two mouse channels were made, one per paint tool,
        // and just one may be destroyed.
        Obn_DX8_NatureGenerator copy(original);
        ExpectSameSettings(copy);
        ExpectIndependentCopy(copy);
        ExpectFirstFrameRebuilds(copy);
        EXPECT_EQ(host.mouseMade, 2);
    }
    EXPECT_EQ(host.mouseDestroyed, 1);  // the copy's own
    // The original is untouched by the copy's life and death.
    EXPECT_EQ(original.GetNatureItemCount(), 12);
    EXPECT_NE(Access::Root(original), nullptr);
    EXPECT_NE(original.GetNaturePaint()->GetMouseInputChannel(), nullptr);
}

TEST_F(GeneratorCopyTest, AssignmentFreesWhatTheTargetOwnedAndCopiesTheRest) {
    CountingHost otherHost;
    auto otherSource = MakeTriangleMesh();
    Obn_DX8_NatureGenerator target;
    // The target starts with 30 records against the original's 12, so records left over or
    // appended would give 30 or 42 instead of 12. Its separate host tells the old tool's mouse
    // channel from the new one's.
    GiveEverythingOwned(target, *otherSource, otherHost, 30);
    ASSERT_EQ(otherHost.mouseMade, 1);

    target = original;
    EXPECT_EQ(otherHost.mouseDestroyed, 1);  // the target's old paint tool is gone
    ExpectSameSettings(target);
    ExpectIndependentCopy(target);
    EXPECT_EQ(target.GetChannelHost(), &host);
    EXPECT_EQ(host.mouseMade, 2);  // the new tool's channel comes from the copied host
    ExpectFirstFrameRebuilds(target);
}

TEST_F(GeneratorCopyTest, SelfAssignmentChangesNothing) {
    // Pointers are noted beforehand because equal values would not be enough: freeing first and
    // copying afterwards would read records already deleted, and rebuilding from a temporary would
    // replace them.
    NatureItemInfo* firstRecord = original.GetNatureItem(0);
    NatureTreeNode* root = Access::Root(original);
    NaturePaintTool* tool = original.GetNaturePaint();
    Obn_DX8_NatureGenerator& alias = original;
    original = alias;
    EXPECT_EQ(original.GetNatureItemCount(), 12);
    EXPECT_EQ(original.GetNatureItem(0), firstRecord);
    EXPECT_EQ(Access::Root(original), root);
    EXPECT_EQ(original.GetNaturePaint(), tool);
    // Also rules out a tool that was destroyed and recreated at the same address, which the
    // pointer comparison above could not detect.
    EXPECT_EQ(host.mouseDestroyed, 0);
}

// A missing tool must stay missing and not be created on the way. The assigned generator goes from
// 5 items to 3, not to 8, so assignment replaces the list.
TEST(GeneratorCopy, AGeneratorWithoutAPaintToolCopiesWithoutOne) {
    Obn_DX8_NatureGenerator original;
    AddItems(original, 3);
    Obn_DX8_NatureGenerator copy(original);
    EXPECT_EQ(copy.GetNaturePaint(), nullptr);
    EXPECT_EQ(copy.GetNatureItemCount(), 3);
    Obn_DX8_NatureGenerator assigned;
    AddItems(assigned, 5);
    assigned = original;
    EXPECT_EQ(assigned.GetNaturePaint(), nullptr);
    EXPECT_EQ(assigned.GetNatureItemCount(), 3);
}
