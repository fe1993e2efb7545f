#include "module/HostExtras.h"

#include <dlfcn.h>

#include <atomic>

namespace host_extras {

namespace {

// The entries a table of a given version holds.
constexpr uint32_t kReserveListVersion = 3;
constexpr uint32_t kAppendListItemsVersion = 4;
constexpr uint32_t kCopyListItemsVersion = 5;

const VelHostExtensions* LookUp() {
    // Any library of the process: the host's framework is loaded before the plug-in.
    void* symbol = ::dlsym(RTLD_DEFAULT, kVelHostExtensionsSymbol);
    if (!symbol) return nullptr;
    const VelHostExtensions* table = reinterpret_cast<VelGetHostExtensionsFunction>(symbol)();
    return table && table->version >= 1 ? table : nullptr;
}

std::atomic<bool> g_overridden{false};
std::atomic<const VelHostExtensions*> g_override{nullptr};

}  // namespace

const VelHostExtensions* Table() {
    if (g_overridden.load(std::memory_order_acquire)) return g_override.load(std::memory_order_acquire);
    static const VelHostExtensions* const table = LookUp();
    return table;
}

void OverrideTableForTesting(const VelHostExtensions* table, bool restore) {
    g_override.store(table, std::memory_order_release);
    g_overridden.store(!restore, std::memory_order_release);
}

bool CurrentChunkSize(VelFileLoader& loader, uint64_t* size) {
    const VelHostExtensions* t = Table();
    return t && t->version >= 1 && t->GetCurrentTagSize && t->GetCurrentTagSize(&loader, size);
}

bool CopyChunkPiece(VelFileLoader& loader, uint64_t offset, void* destination, uint64_t size) {
    const VelHostExtensions* t = Table();
    return t && t->version >= 2 && t->CopyTagDataPiece && t->CopyTagDataPiece(&loader, offset, destination, size);
}

bool ReserveList(Vel_List& list, int capacity) {
    const VelHostExtensions* t = Table();
    return t && t->version >= kReserveListVersion && t->ReserveList && t->ReserveList(&list, capacity);
}

bool AppendItems(Vel_List& list, void* const* items, int count) {
    if (count <= 0) return count == 0;
    const VelHostExtensions* t = Table();
    if (t && t->version >= kAppendListItemsVersion && t->AppendListItems)
        return t->AppendListItems(&list, items, count);
    for (int i = 0; i < count; ++i) {
        if (list.AddItem(items[i]) >= 0) continue;
        // Undone from the end, where a removal moves nothing.
        for (int j = 0; j < i; ++j) list.RemoveItem(list.GetItemCount() - 1);
        return false;
    }
    return true;
}

void CopyItems(const Vel_List& list, int first, int count, void** destination) {
    const VelHostExtensions* t = Table();
    if (t && t->version >= kCopyListItemsVersion && t->CopyListItems &&
        t->CopyListItems(&list, first, count, destination)) {
        return;
    }
    for (int i = 0; i < count; ++i) destination[i] = list.GetItem(first + i);
}

}  // namespace host_extras
