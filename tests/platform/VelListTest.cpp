#include <gtest/gtest.h>

#include <cstdint>

#include "Vel_List.h"

namespace {
int g_slots[16];
void* Slot(int i) { return &g_slots[i]; }

Vel_List ListOf(std::initializer_list<int> slots) {
    Vel_List list;
    for (int s : slots) list.AddItem(Slot(s));
    return list;
}

void ExpectEntries(const Vel_List& list, std::initializer_list<int> slots) {
    ASSERT_EQ(list.GetItemCount(), static_cast<int>(slots.size()));
    int i = 0;
    for (int s : slots) EXPECT_EQ(list.GetItem(i++), Slot(s)) << "entry " << i - 1;
}
}  // namespace

TEST(VelList, AddItemAppendsAndReturnsTheIndex) {
    Vel_List list;
    EXPECT_EQ(list.GetItemCount(), 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(list.AddItem(Slot(i)), i);  // past the first growth
    ExpectEntries(list, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
}

TEST(VelList, GetItemIsNullOutsideTheList) {
    Vel_List empty;
    EXPECT_EQ(empty.GetItem(0), nullptr);
    const Vel_List list = ListOf({1, 2, 3});
    for (int outside : {-1, 3, 4, 1 << 30}) EXPECT_EQ(list.GetItem(outside), nullptr) << outside;
}

TEST(VelList, SetItemReplacesInsideAppendsAtTheCountAndIgnoresOtherIndexes) {
    Vel_List list = ListOf({1, 2});
    list.SetItem(Slot(5), 0);
    list.SetItem(Slot(6), 2);  // the count: appends
    list.SetItem(Slot(7), 4);  // past the count: ignored
    list.SetItem(Slot(8), -1);
    ExpectEntries(list, {5, 2, 6});
}

TEST(VelList, RemoveItemMovesLaterEntriesDown) {
    Vel_List list = ListOf({0, 1, 2, 3, 4});
    list.RemoveItem(1);
    ExpectEntries(list, {0, 2, 3, 4});
    list.RemoveItem(3);  // the last
    ExpectEntries(list, {0, 2, 3});
    list.RemoveItem(3);  // outside: ignored
    list.RemoveItem(-1);
    ExpectEntries(list, {0, 2, 3});
}

TEST(VelList, ClearAndReleaseEmptyTheListAndItStaysUsable) {
    Vel_List list = ListOf({1, 2, 3});
    list.ClearItems();
    EXPECT_EQ(list.GetItemCount(), 0);
    EXPECT_EQ(list.GetItem(0), nullptr);
    list.AddItem(Slot(4));
    ExpectEntries(list, {4});
    list.ReleaseItems();
    EXPECT_EQ(list.GetItemCount(), 0);
    EXPECT_EQ(list.Data(), nullptr);
    list.AddItem(Slot(5));
    ExpectEntries(list, {5});
}

TEST(VelList, CopiesHoldTheSameEntriesAndStayIndependent) {
    Vel_List original = ListOf({1, 2, 3});
    Vel_List copy(original);
    ExpectEntries(copy, {1, 2, 3});
    EXPECT_NE(copy.Data(), original.Data());

    Vel_List assigned = ListOf({9, 9, 9, 9, 9});
    assigned = original;
    ExpectEntries(assigned, {1, 2, 3});
    assigned = assigned;  // self-assignment keeps the entries
    ExpectEntries(assigned, {1, 2, 3});

    original.RemoveItem(0);
    ExpectEntries(copy, {1, 2, 3});
    Vel_List empty;
    assigned = empty;
    EXPECT_EQ(assigned.GetItemCount(), 0);
}

// Storage of 2 MiB or more is mapped from the system rather than taken from the C allocator: a list
// that grows across that size, is copied, reserved, emptied and released keeps its entries right
// on both sides of it.
TEST(VelList, ALargeListKeepsItsEntriesAcrossTheChangeOfStorage) {
    constexpr int kLarge = 700000;  // about 5.3 MB of entries
    auto entry = [](int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i) * 8 + 8); };
    auto expectEntries = [&](const Vel_List& list, int count) {
        ASSERT_EQ(list.GetItemCount(), count);
        for (int i = 0; i < count; ++i) ASSERT_EQ(list.GetItem(i), entry(i)) << i;
    };
    Vel_List grown;
    for (int i = 0; i < kLarge; ++i) ASSERT_EQ(grown.AddItem(entry(i)), i);
    expectEntries(grown, kLarge);
    Vel_List copy(grown);
    expectEntries(copy, kLarge);
    Vel_List small = ListOf({1, 2});
    small = grown;  // from storage of the allocator to mapped storage
    expectEntries(small, kLarge);
    grown.RemoveItem(0);
    EXPECT_EQ(grown.GetItem(0), entry(1));
    expectEntries(copy, kLarge);
    Vel_List reserved;
    ASSERT_TRUE(reserved.Reserve(kLarge));
    for (int i = 0; i < kLarge; ++i) reserved.SetItem(entry(i), i);
    expectEntries(reserved, kLarge);
    reserved.ClearItems();
    reserved.AddItem(entry(0));
    expectEntries(reserved, 1);
    reserved.ReleaseItems();
    EXPECT_EQ(reserved.Data(), nullptr);
    reserved.AddItem(entry(0));
    expectEntries(reserved, 1);
    copy = Vel_List();  // mapped storage kept for an empty list, then released by its destructor
    EXPECT_EQ(copy.GetItemCount(), 0);
}

// Entries appended unset come from the reserved room only; a request beyond it changes nothing.
TEST(VelList, AppendedUnsetEntriesComeFromTheReservedRoomOnly) {
    Vel_List list = ListOf({1, 2});
    ASSERT_TRUE(list.Reserve(10));
    EXPECT_EQ(list.AppendUnset(1 << 20), nullptr);
    EXPECT_EQ(list.AppendUnset(-1), nullptr);
    EXPECT_EQ(list.GetItemCount(), 2);
    void** entries = list.AppendUnset(8);
    ASSERT_EQ(entries, list.Data() + 2);
    for (int i = 0; i < 8; ++i) entries[i] = Slot(3 + i);
    EXPECT_EQ(list.GetItemCount(), 10);
    EXPECT_EQ(list.GetItem(1), Slot(2));
    EXPECT_EQ(list.GetItem(9), Slot(10));
    EXPECT_EQ(list.AppendUnset(1 << 20), nullptr);
    EXPECT_EQ(list.GetItemCount(), 10);
}
