// Settings: the three distances through the first linked value channel, the setters that mark
// the item data invalid, and those that do not.

#include <gtest/gtest.h>

#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "support/FakeMeshChannel.h"
#include "support/FakeValueChannel.h"
#include "support/GeneratorTestAccess.h"

namespace {
using Access = NatureGeneratorTestAccess;

// One row per distance, with member pointers so that a single test body serves all of them. The
// getter goes through the linked channel if there is one, while field reads the generator's own
// member and shows what is stored behind the link.
struct Distance {
    const char* name;
    NatureLink link;
    void (Obn_DX8_NatureGenerator::*set)(float);
    float (Obn_DX8_NatureGenerator::*get)();
    float (*field)(const Obn_DX8_NatureGenerator&);
};

// Link, setter, getter and field in a row must belong to the same distance. The name ends up in
// the test name, so it must be unique and made of letters, digits or underscores.
const Distance kDistances[] = {
    {"Cull", kCullDistanceLink, &Obn_DX8_NatureGenerator::SetCullingDistance,
     &Obn_DX8_NatureGenerator::GetCullingDistance, &Access::CullingDistanceField},
    {"Fade", kFadeDistanceLink, &Obn_DX8_NatureGenerator::SetFadingDistance,
     &Obn_DX8_NatureGenerator::GetFadingDistance, &Access::FadingDistanceField},
    {"NoCull", kNoCullDistanceLink, &Obn_DX8_NatureGenerator::SetNoCullDistance,
     &Obn_DX8_NatureGenerator::GetNoCullDistance, &Access::NoCullDistanceField},
};

class DistanceSettings : public ::testing::TestWithParam<Distance> {};

TEST_P(DistanceSettings, WithoutLinkTheFieldIsSetAndRead) {
    const Distance& d = GetParam();
    Obn_DX8_NatureGenerator generator;
    (generator.*d.set)(80.0f);
    EXPECT_EQ((generator.*d.get)(), 80.0f);
    EXPECT_EQ(d.field(generator), 80.0f);
}

TEST_P(DistanceSettings, LinkedValueWinsAndSetterWritesBothChannelAndField) {
    const Distance& d = GetParam();
    Obn_DX8_NatureGenerator generator;
    FakeValueChannel value(12.0f);
    ASSERT_TRUE(generator.AttachChild(d.link, &value));
    EXPECT_EQ((generator.*d.get)(), 12.0f);
    // Reading through the link does not copy the channel's value into the field; only the setter
    // writes the field.
    EXPECT_NE(d.field(generator), 12.0f);
    (generator.*d.set)(80.0f);
    EXPECT_EQ(value.value, 80.0f);
    EXPECT_EQ(d.field(generator), 80.0f);
    // Changed behind the generator's back: the getter must ask the channel again and return 3, not
    // the 80 that was set before.
    value.value = 3.0f;
    EXPECT_EQ((generator.*d.get)(), 3.0f);
}

// Attach order decides which channel is first. The second one is not even read, so its call counts
// stay at zero as well as its value staying at 99.
TEST_P(DistanceSettings, OnlyTheFirstOfTwoLinkedValuesIsUsed) {
    const Distance& d = GetParam();
    Obn_DX8_NatureGenerator generator;
    FakeValueChannel first(12.0f), second(99.0f);
    ASSERT_TRUE(generator.AttachChild(d.link, &first));
    ASSERT_TRUE(generator.AttachChild(d.link, &second));
    (generator.*d.set)(40.0f);
    EXPECT_EQ((generator.*d.get)(), 40.0f);
    EXPECT_EQ(first.setCalls, 1);
    EXPECT_EQ(second.setCalls, 0);
    EXPECT_EQ(second.getCalls, 0);
    EXPECT_EQ(second.value, 99.0f);
}

TEST_P(DistanceSettings, KeepTheItemDataValid) {
    const Distance& d = GetParam();
    Obn_DX8_NatureGenerator generator;
    FakeMeshChannel source;
    ASSERT_TRUE(generator.AttachChild(kSourceLink, &source));
    // Builds first so that the flag is true before the setter runs; without this the check below
    // could not show that the setter left it alone.
    generator.UpdateData();
    (generator.*d.set)(5.0f);
    EXPECT_TRUE(Access::ItemDataValid(generator));
}

INSTANTIATE_TEST_SUITE_P(EachDistance, DistanceSettings, ::testing::ValuesIn(kDistances),
                         [](const auto& test) { return std::string(test.param.name); });

// Each test starts with a linked source and valid item data, so a cleared flag can only come from
// the setter under test.
struct Invalidation : ::testing::Test {
    Invalidation() {
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(generator.AttachChild(kSourceLink, &source));
        generator.UpdateData();
    }
    Obn_DX8_NatureGenerator generator;
    FakeMeshChannel source;
};

// The setter compares with the stored value: 1.0 over 1.0 keeps the data, 2.5 over 1.0 clears the
// flag and makes the next check rebuild.
TEST_F(Invalidation, SizingValueInvalidatesOnlyWhenItChanges) {
    generator.SetSizingValue(1.0f);  // the default
    EXPECT_TRUE(Access::ItemDataValid(generator));
    generator.SetSizingValue(2.5f);
    EXPECT_FALSE(Access::ItemDataValid(generator));
    EXPECT_EQ(generator.GetSizingValue(), 2.5f);
    EXPECT_TRUE(generator.GetIfReCreateData());
}

TEST_F(Invalidation, ObjectTypeInvalidatesEvenWhenUnchanged) {
    generator.SetObjectType(0);
    EXPECT_FALSE(Access::ItemDataValid(generator));
    // Makes the data valid again, otherwise the flag would still be false from the first call and
    // the second would prove nothing.
    generator.UpdateData();
    generator.SetObjectType(7);
    EXPECT_FALSE(Access::ItemDataValid(generator));
    EXPECT_EQ(generator.GetObjectType(), 7u);
}

// One check of the flag at the end covers all six setters, because nothing in between rebuilds:
// had one of them cleared it, it would still be false.
TEST_F(Invalidation, FlagsAreStoredAndLeaveTheItemDataValid) {
    generator.SetPaintMode(true);
    generator.SetUseFacing(true);
    generator.SetUseLimitAxis(false);
    generator.SetUseWorldMatrix(true);
    generator.SetShowAll(true);
    generator.SetDisableViewportCulling(true);
    EXPECT_TRUE(generator.GetPaintMode());
    EXPECT_TRUE(generator.GetUseFacing());
    EXPECT_FALSE(generator.GetUseLimitAxis());
    EXPECT_TRUE(generator.GetUseWorldMatrix());
    EXPECT_TRUE(Access::ShowAll(generator));
    EXPECT_TRUE(generator.GetDisableViewportCulling());
    EXPECT_TRUE(Access::ItemDataValid(generator));
    // The tool is made by a frame, and no CallChannel runs here.
    EXPECT_EQ(generator.GetNaturePaint(), nullptr);  // paint mode alone makes no tool
    EXPECT_EQ(generator.GetTreeRenderCount(), 0);
}
}  // namespace
