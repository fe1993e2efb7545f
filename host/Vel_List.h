// Vel_List: the host's list of pointers. It never deletes what its entries point to.
// Storage is contiguous; GetItem and GetItemCount are inline because every frame walks lists, and
// so is AddItem while there is room, because loads and tree builds append millions of entries.
#pragma once

#include "VelExport.h"

class VEL_EXPORT Vel_List {
public:
    Vel_List();
    Vel_List(const Vel_List& other);             // copies the entries
    Vel_List& operator=(const Vel_List& other);  // copies the entries
    ~Vel_List();

    // Appends p; returns its index, or -1 when no memory could be had (the list is unchanged).
    int AddItem(void* p) {
        if (m_count < m_capacity) {
            m_items[m_count] = p;
            return m_count++;
        }
        return AddItemGrowing(p);
    }
    int GetItemCount() const { return m_count; }
    // The entry at i, or null for an index outside the list.
    void* GetItem(int i) const { return (i >= 0 && i < m_count) ? m_items[i] : nullptr; }
    // Replaces entry i; i equal to the count appends; any other index is ignored.
    void SetItem(void* p, int i);
    // Removes entry i; later entries move down. An index outside the list is ignored.
    void RemoveItem(int i);
    // Both empty the list without touching what the entries point to. ReleaseItems also frees the
    // storage; ClearItems keeps it for reuse.
    void ReleaseItems();
    void ClearItems();

    // An operation our hosts add: makes room for capacity entries, so that AddItem and SetItem
    // up to that count cannot fail. The generator's loader relies on it to replace its items all
    // or nothing. False when the memory could not be had.
    bool Reserve(int capacity);
    // An operation our hosts add: appends count entries for the caller to write, and returns the
    // first of them; null, with the list unchanged, when count is negative or more than the room
    // left. Until each is written its value is undefined. The generator's loader has worker threads
    // write the entries of the records they make.
    void** AppendUnset(int count);
    // A platform extension the plug-in does not use.
    void* const* Data() const { return m_items; }

private:
    bool Grow(int minimum);
    // AddItem when the storage is full.
    int AddItemGrowing(void* p);

    void** m_items;
    int m_count;
    int m_capacity;
};
