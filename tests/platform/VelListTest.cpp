#include <gtest/gtest.h>

#include <cstdint>

#include "HostExtensions.h"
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
    list.AddItem(Slot(5));
    ExpectEntries(list, {5});
}

TEST(VelList, CopiesHoldTheSameEntriesAndStayIndependent) {
    Vel_List original = ListOf({1, 2, 3});
    Vel_List copy(original);
    ExpectEntries(copy, {1, 2, 3});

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
    ASSERT_TRUE(VelGetHostExtensions()->ReserveList(&reserved, kLarge));
    for (int i = 0; i < kLarge; ++i) reserved.SetItem(entry(i), i);
    expectEntries(reserved, kLarge);
    reserved.ClearItems();
    reserved.AddItem(entry(0));
    expectEntries(reserved, 1);
    reserved.ReleaseItems();
    EXPECT_EQ(reserved.GetItemCount(), 0);
    reserved.AddItem(entry(0));
    expectEntries(reserved, 1);
    copy = Vel_List();  // mapped storage kept for an empty list, then released by its destructor
    EXPECT_EQ(copy.GetItemCount(), 0);
}

// The extension table's list operations: a bulk append is all or nothing, a bulk copy reads only
// entries that lie in the list.
TEST(VelList, ExtensionTableAppendsAndCopiesWholeRunsOnly) {
    const VelHostExtensions& ext = *VelGetHostExtensions();
    ASSERT_GE(ext.version, kVelHostExtensionsVersion);
    Vel_List list = ListOf({1, 2});
    void* const more[] = {Slot(3), Slot(4), Slot(5)};
    EXPECT_FALSE(ext.AppendListItems(&list, more, -1));
    EXPECT_FALSE(ext.AppendListItems(&list, nullptr, 2));
    ExpectEntries(list, {1, 2});
    ASSERT_TRUE(ext.AppendListItems(&list, more, 3));
    ExpectEntries(list, {1, 2, 3, 4, 5});

    void* copied[5] = {};
    EXPECT_FALSE(ext.CopyListItems(&list, 3, 3, copied));  // runs past the end
    EXPECT_FALSE(ext.CopyListItems(&list, -1, 1, copied));
    EXPECT_EQ(copied[0], nullptr);
    ASSERT_TRUE(ext.CopyListItems(&list, 1, 4, copied));
    EXPECT_EQ(copied[0], Slot(2));
    EXPECT_EQ(copied[3], Slot(5));
    EXPECT_TRUE(ext.ReserveList(&list, 64));
    ExpectEntries(list, {1, 2, 3, 4, 5});
}
