// The extension table our hosts offer (HostExtensions.h).

#include "HostExtensions.h"

#include <climits>
#include <cstring>

#include "ChunkFile.h"
#include "ListStorage.h"

namespace {

// Fills one constant table with pointers to the functions above it, and VelGetHostExtensions hands
// out its address with C linkage. The tag functions pass requests on to the loader; the list
// functions work directly on the ListStorage behind a Vel_List and answer false for a null list.
bool GetCurrentTagSize(VelFileLoader* loader, uint64_t* size) {
    return loader && size && CurrentChunkSize(*loader, size);
}

bool CopyTagDataPiece(VelFileLoader* loader, uint64_t offset, void* destination, uint64_t size) {
    auto* sized = dynamic_cast<SizedFileLoader*>(loader);
    return sized && sized->CopyTagDataPiece(offset, destination, size);
}

bool ReserveList(Vel_List* list, int capacity) { return list && vel::ListStorage::Of(*list).Grow(capacity); }

bool AppendListItems(Vel_List* list, void* const* items, int count) {
    if (!list || count < 0 || (count > 0 && !items)) return false;
    vel::ListStorage& s = vel::ListStorage::Of(*list);
    // Subtracting keeps s.count + count from overflowing. Grow runs before the copy, so a refusal
    // leaves the list as it was.
    if (count > INT_MAX - s.count || !s.Grow(s.count + count)) return false;
    if (count > 0) std::memcpy(s.items + s.count, items, sizeof(void*) * static_cast<size_t>(count));
    s.count += count;
    return true;
}

bool CopyListItems(const Vel_List* list, int first, int count, void** destination) {
    if (!list || first < 0 || count < 0 || (count > 0 && !destination)) return false;
    const vel::ListStorage& s = vel::ListStorage::Of(*list);
    // The first test keeps the subtraction from going negative: with 10 entries and first 8, count
    // may be 2 but not 3.
    if (first > s.count || count > s.count - first) return false;
    if (count > 0) std::memcpy(destination, s.items + first, sizeof(void*) * static_cast<size_t>(count));
    return true;
}

constexpr VelHostExtensions kExtensions = {
    kVelHostExtensionsVersion, &GetCurrentTagSize, &CopyTagDataPiece, &ReserveList, &AppendListItems, &CopyListItems,
};

}  // namespace

extern "C" const VelHostExtensions* VelGetHostExtensions() { return &kExtensions; }
