#include "Vel_List.h"

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ListStorage.h"

namespace {
// Storage of 2 MiB or more (262 144 entries) is mapped straight from the system, on a 2 MiB
// boundary with huge pages asked for, and whole huge pages long. From the C allocator it would
// come in 4 KiB pages, each faulted in and cleared on first use, which costs a large load a good
// part of its time (bench/README.md). Which kind a list's storage is follows from its capacity
// alone.
constexpr size_t kHugePage = size_t{2} << 20;

bool IsMapped(int capacity) { return static_cast<size_t>(capacity) * sizeof(void*) >= kHugePage; }

size_t MappedBytes(int capacity) {
    return (static_cast<size_t>(capacity) * sizeof(void*) + kHugePage - 1) / kHugePage * kHugePage;
}

void** MapStorage(size_t bytes) {
    // A huge page more than the storage, so that it can start on a boundary; the ends go back.
    const size_t length = bytes + kHugePage;
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapping);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    if (aligned > start) ::munmap(mapping, aligned - start);
    const size_t after = length - (aligned - start) - bytes;
    if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), after);
    ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // a hint
    return reinterpret_cast<void**>(aligned);
}

void ReleaseStorage(void** items, int capacity) {
    if (!items) return;
    if (IsMapped(capacity)) {
        ::munmap(items, MappedBytes(capacity));
    } else {
        std::free(items);
    }
}
}  // namespace

namespace vel {

bool ListStorage::Grow(int minimum) {
    if (minimum <= capacity) return true;
    int grownCapacity = capacity < 8 ? 8 : capacity;
    while (grownCapacity < minimum) grownCapacity = grownCapacity > (1 << 29) ? minimum : grownCapacity * 2;
    if (!IsMapped(grownCapacity)) {
        void* grown = std::realloc(items, sizeof(void*) * static_cast<size_t>(grownCapacity));
        if (!grown) return false;
        items = static_cast<void**>(grown);
        capacity = grownCapacity;
        return true;
    }
    void** grown = MapStorage(MappedBytes(grownCapacity));
    if (!grown) return false;
    if (count > 0) std::memcpy(grown, items, sizeof(void*) * static_cast<size_t>(count));
    ReleaseStorage(items, capacity);
    items = grown;
    capacity = grownCapacity;
    return true;
}

void ListStorage::Release() {
    ReleaseStorage(items, capacity);
    items = nullptr;
    count = 0;
    capacity = 0;
}

ListStorage& ListStorage::Of(Vel_List& list) { return *std::launder(reinterpret_cast<ListStorage*>(&list)); }
const ListStorage& ListStorage::Of(const Vel_List& list) {
    return *std::launder(reinterpret_cast<const ListStorage*>(&list));
}

}  // namespace vel

using vel::ListStorage;

static_assert(sizeof(ListStorage) == sizeof(Vel_List) && alignof(ListStorage) <= alignof(Vel_List),
              "the list's storage is its whole object");

Vel_List::Vel_List() { new (m_storage) ListStorage(); }

Vel_List::Vel_List(const Vel_List& other) : Vel_List() { *this = other; }

Vel_List& Vel_List::operator=(const Vel_List& other) {
    if (this == &other) return *this;
    ListStorage& own = ListStorage::Of(*this);
    const ListStorage& theirs = ListStorage::Of(other);
    own.count = 0;
    if (theirs.count > 0 && own.Grow(theirs.count)) {
        std::memcpy(own.items, theirs.items, sizeof(void*) * static_cast<size_t>(theirs.count));
        own.count = theirs.count;
    }
    return *this;
}

Vel_List::~Vel_List() { ListStorage::Of(*this).Release(); }

int Vel_List::AddItem(void* p) {
    ListStorage& s = ListStorage::Of(*this);
    if (s.count == INT_MAX) return -1;  // the count is an int: the list is full
    if (s.count == s.capacity && !s.Grow(s.count + 1)) return -1;
    s.items[s.count] = p;
    return s.count++;
}

int Vel_List::GetItemCount() const { return ListStorage::Of(*this).count; }

void* Vel_List::GetItem(int i) const {
    const ListStorage& s = ListStorage::Of(*this);
    return (i >= 0 && i < s.count) ? s.items[i] : nullptr;
}

void Vel_List::SetItem(void* p, int i) {
    ListStorage& s = ListStorage::Of(*this);
    if (i == s.count) {
        AddItem(p);
    } else if (i >= 0 && i < s.count) {
        s.items[i] = p;
    }
}

void Vel_List::RemoveItem(int i) {
    ListStorage& s = ListStorage::Of(*this);
    if (i < 0 || i >= s.count) return;
    std::memmove(s.items + i, s.items + i + 1, sizeof(void*) * static_cast<size_t>(s.count - i - 1));
    --s.count;
}

void Vel_List::ReleaseItems() { ListStorage::Of(*this).Release(); }

void Vel_List::ClearItems() { ListStorage::Of(*this).count = 0; }
