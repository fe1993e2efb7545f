#include <gtest/gtest.h>

#include <cstring>

#include "ChannelTypeGuids.h"
#include "module/ModuleExports.h"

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
