// Internal to libVelCore: what a Vel_List's opaque storage holds. Contiguous entries, grown by
// doubling; the extension table's list operations work on it directly.
#pragma once

#include "Vel_List.h"

namespace vel {

struct ListStorage {
    void** items = nullptr;
    int count = 0;
    int capacity = 0;

    // Room for at least minimum entries; false, with the list unchanged, when none could be had.
    bool Grow(int minimum);
    // Frees the entries' storage and empties the list.
    void Release();

    static ListStorage& Of(Vel_List& list);
    static const ListStorage& Of(const Vel_List& list);
};

}  // namespace vel
