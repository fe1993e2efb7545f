#include "module/HostExtras.h"

#include <dlfcn.h>

#include <atomic>

namespace host_extras {

namespace {

// The entries a table of a given version holds.
constexpr uint32_t kReserveListVersion = 3;
constexpr uint32_t kAppendListItemsVersion = 4;
constexpr uint32_t kCopyListItemsVersion = 5;

// A list operation the plug-in calls, by its linker name: the table is taken only from the
// library that the plug-in's lists come from, since its list entries work on that library's lists.
constexpr char kListOperationSymbol[] = "_ZNK8Vel_List12GetItemCountEv";

bool SameLibrary(void* a, void* b) {
    Dl_info first, second;
    return ::dladdr(a, &first) && ::dladdr(b, &second) && first.dli_fbase == second.dli_fbase;
}

// In the scope given: the process's global libraries, or those after the plug-in (its own
// dependencies, where the host loaded the framework only as one of those).
VelGetHostExtensionsFunction LookUpIn(void* scope) {
    void* table = ::dlsym(scope, kVelHostExtensionsSymbol);
    void* list = ::dlsym(scope, kListOperationSymbol);
    if (!table || !list || !SameLibrary(table, list)) return nullptr;
    return reinterpret_cast<VelGetHostExtensionsFunction>(table);
}

const VelHostExtensions* LookUp() {
    VelGetHostExtensionsFunction get = LookUpIn(RTLD_DEFAULT);
    if (!get) get = LookUpIn(RTLD_NEXT);
    if (!get) return nullptr;
    const VelHostExtensions* table = get();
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
