// Vel_List: the host's list of pointers. It never deletes what its entries point to.
// Every operation lives in the host's framework library; nothing of the list's layout is compiled
// into the code that uses it. Code that embeds a list by value (a member, a subclass) relies on
// its size alone, 16 bytes: the storage below is the framework's, opaque to everyone else.
#pragma once

#include "VelExport.h"

class VEL_EXPORT Vel_List {
public:
    Vel_List();
    Vel_List(const Vel_List& other);             // copies the entries
    Vel_List& operator=(const Vel_List& other);  // copies the entries
    ~Vel_List();

    // Appends p; returns its index, or -1 when no memory could be had (the list is unchanged).
    int AddItem(void* p);
    int GetItemCount() const;
    // The entry at i, or null for an index outside the list.
    void* GetItem(int i) const;
    // Replaces entry i; i equal to the count appends; any other index is ignored.
    void SetItem(void* p, int i);
    // Removes entry i; later entries move down. An index outside the list is ignored.
    void RemoveItem(int i);
    // Both empty the list without touching what the entries point to.
    void ReleaseItems();
    void ClearItems();

private:
    alignas(8) unsigned char m_storage[16];
};
