#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "ChannelTypeGuids.h"
#include "module/ModuleExports.h"

namespace {
// The record as bytes: what the host reads, whatever the compiler's view of the struct.
const uint8_t* Bytes(const ChannelType* record) { return reinterpret_cast<const uint8_t*>(record); }
}  // namespace

TEST(TypeRecord, GetTypeWritesTheDocumentedFieldsAtOneAddress) {
    ChannelType* first = GetType();
    ChannelType* second = GetType();
    ASSERT_EQ(first, second);
    EXPECT_EQ(0, std::memcmp(first->TypeName, "Verdurescaper\0", 14));
    EXPECT_EQ(first->TypeGuid, GUID_NatureGenerator);
    EXPECT_EQ(first->BaseTypeGuid, GUID_ObjectDataChannel);
    EXPECT_EQ(first->TypeValue1, 0);
    EXPECT_EQ(first->TypeValue2, 8);
    EXPECT_EQ(first->TypeValue3, 20);
}

TEST(TypeRecord, ByteLayoutIsTheHostsWithGuidsInWindowsLayout) {
    ASSERT_EQ(sizeof(ChannelType), 132u);
    ASSERT_EQ(offsetof(ChannelType, TypeGuid), 80u);
    ASSERT_EQ(offsetof(ChannelType, BaseTypeGuid), 96u);
    ASSERT_EQ(offsetof(ChannelType, HostData), 112u);
    ASSERT_EQ(offsetof(ChannelType, TypeValue1), 120u);
    const uint8_t* bytes = Bytes(GetType());

    // The name and its zero, then the rest of the field as the constructor left it (zeroes).
    EXPECT_EQ(0, std::memcmp(bytes, "Verdurescaper", 14));
    for (size_t i = 14; i < 80; ++i) EXPECT_EQ(bytes[i], 0) << "name byte " << i;

    // 5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71 and 7C3F9A02-D41E-4B6A-8E25-19F0C7B3A654: the first
    // three groups little-endian, the last eight bytes in text order.
    const uint8_t typeGuid[16] = {0x40, 0x1C, 0x7A, 0x5E, 0x96, 0x2B, 0x83, 0x4D,
                                  0x9F, 0x12, 0x6C, 0x0B, 0x3A, 0x8D, 0x4E, 0x71};
    const uint8_t baseGuid[16] = {0x02, 0x9A, 0x3F, 0x7C, 0x1E, 0xD4, 0x6A, 0x4B,
                                  0x8E, 0x25, 0x19, 0xF0, 0xC7, 0xB3, 0xA6, 0x54};
    EXPECT_EQ(0, std::memcmp(bytes + 80, typeGuid, 16));
    EXPECT_EQ(0, std::memcmp(bytes + 96, baseGuid, 16));

    for (size_t i = 112; i < 120; ++i) EXPECT_EQ(bytes[i], 0) << "host byte " << i << " was written";

    const uint8_t integers[12] = {0, 0, 0, 0, 8, 0, 0, 0, 20, 0, 0, 0};  // 0, 8, 20 little-endian
    EXPECT_EQ(0, std::memcmp(bytes + 120, integers, 12));
}
