#include <gtest/gtest.h>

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
