/*
 * Exercises the conversion between a GUID and its 36-character hyphenated text in both directions.
 * Known GUIDs are written out, read back and compared as values and as raw bytes, and malformed
 * texts must be refused. The parser reports success through its return value and writes through
 * the pointer it is given, so the refusal cases also look at what that pointer's target holds
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ChannelTypeGuids.h"
#include "GuidText.h"

TEST(GuidText, WritesTheRegistryFormInUpperCase) {
    EXPECT_EQ(GuidToString(GUID_NatureGenerator), "5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71");
    EXPECT_EQ(GuidToString(GUID_D3DDeviceUse), "0D4B9E27-A63C-4851-BC09-F4E2D7186A3C");  // leading zero kept
    EXPECT_EQ(GuidToString(GUID{}), "00000000-0000-0000-0000-000000000000");
}

TEST(GuidText, ParsesIntoTheWindowsLayout) {
    GUID guid;
    ASSERT_TRUE(GuidFromString("5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71", &guid));
    EXPECT_EQ(guid, GUID_NatureGenerator);
    // First three parts little-endian, the last eight bytes in text order.
    const uint8_t bytes[16] = {0x40, 0x1C, 0x7A, 0x5E, 0x96, 0x2B, 0x83, 0x4D,
                               0x9F, 0x12, 0x6C, 0x0B, 0x3A, 0x8D, 0x4E, 0x71};
    // Equality with the constant can't show the byte order, so memory is compared too: 0x5E7A1C40
    // has to lie there as 40 1C 7A 5E.
    EXPECT_EQ(0, std::memcmp(&guid, bytes, 16));

    GUID lower;
    ASSERT_TRUE(GuidFromString("5e7a1c40-2b96-4d83-9f12-6c0b3a8d4e71", &lower));
    EXPECT_EQ(lower, GUID_NatureGenerator);
    GUID back;
    ASSERT_TRUE(GuidFromString(GuidToString(GUID_PaintGateChannel), &back));
    EXPECT_EQ(back, GUID_PaintGateChannel);
}

TEST(GuidText, RefusesEverythingButTheExactForm) {
    const char* refused[] = {
        "",
        "5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E7",     // too short
        "5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E711",   // too long
        "{5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71}",  // braces
        "5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E7G",    // not hex
        "5E7A1C402B96-4D83-9F12-6C0B3A8D4E71-",    // hyphens moved
        "5E7A1C40 2B96 4D83 9F12 6C0B3A8D4E71",
        "../../../../../../tmp/evil/x/y/zzzzz",  // 36 characters of path
        "5E7A1C40-2B96-4D83-9F12-6C0B3A8D/E71",
        "5E7A1C40-2B96-4D83-9F12-6C0B3A8D..71",
        "+E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71",
    };
    for (const char* text : refused) {
        // The filler pattern makes a partial write visible if parsing fails midway.
        GUID guid = GuidOfRepeatedByte(0x5A);
        EXPECT_FALSE(GuidFromString(text, &guid)) << text;
        EXPECT_EQ(guid, GuidOfRepeatedByte(0x5A)) << "changed by a refused text: " << text;
    }
    // A text with an embedded zero is not cut short at the zero.
    EXPECT_FALSE(GuidFromString(std::string_view("5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71\0x", 38), nullptr));
    GUID guid;
    // This view has the right length of 36, so only the digit test can refuse its final zero
    // character.
    EXPECT_FALSE(GuidFromString(std::string_view("5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E7\0", 36), &guid));
}
