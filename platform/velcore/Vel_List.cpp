#include "Vel_List.h"

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

Vel_List::Vel_List() : m_items(nullptr), m_count(0), m_capacity(0) {}

Vel_List::Vel_List(const Vel_List& other) : Vel_List() { *this = other; }

Vel_List& Vel_List::operator=(const Vel_List& other) {
    if (this == &other) return *this;
    m_count = 0;
    if (other.m_count > 0 && Grow(other.m_count)) {
        std::memcpy(m_items, other.m_items, sizeof(void*) * other.m_count);
        m_count = other.m_count;
    }
    return *this;
}

namespace {
// Storage of 2 MiB or more (262 144 entries) is mapped straight from the system, on a 2 MiB
// boundary with huge pages asked for, and whole huge pages long. From the C allocator it would
// come in 4 KiB pages, each faulted in and cleared on first use: for the item list of a loaded
// forest of 1 M items (8 MB) that took a third as long as making the records. Which kind a list's
// storage is follows from its capacity alone.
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

Vel_List::~Vel_List() { ReleaseStorage(m_items, m_capacity); }

bool Vel_List::Grow(int minimum) {
    if (minimum <= m_capacity) return true;
    int capacity = m_capacity < 8 ? 8 : m_capacity;
    while (capacity < minimum) capacity = capacity > (1 << 29) ? minimum : capacity * 2;
    if (!IsMapped(capacity)) {
        void* grown = std::realloc(m_items, sizeof(void*) * static_cast<size_t>(capacity));
        if (!grown) return false;
        m_items = static_cast<void**>(grown);
        m_capacity = capacity;
        return true;
    }
    void** grown = MapStorage(MappedBytes(capacity));
    if (!grown) return false;
    if (m_count > 0) std::memcpy(grown, m_items, sizeof(void*) * static_cast<size_t>(m_count));
    ReleaseStorage(m_items, m_capacity);
    m_items = grown;
    m_capacity = capacity;
    return true;
}

bool Vel_List::Reserve(int capacity) { return Grow(capacity); }

void** Vel_List::AppendUnset(int count) {
    if (count < 0 || count > m_capacity - m_count) return nullptr;
    void** first = m_items + m_count;
    m_count += count;
    return first;
}

int Vel_List::AddItemGrowing(void* p) {
    if (m_count == INT_MAX) return -1;  // the count is an int: the list is full
    if (m_count == m_capacity && !Grow(m_count + 1)) return -1;
    m_items[m_count] = p;
    return m_count++;
}

void Vel_List::SetItem(void* p, int i) {
    if (i == m_count) {
        AddItem(p);
    } else if (i >= 0 && i < m_count) {
        m_items[i] = p;
    }
}

void Vel_List::RemoveItem(int i) {
    if (i < 0 || i >= m_count) return;
    std::memmove(m_items + i, m_items + i + 1, sizeof(void*) * static_cast<size_t>(m_count - i - 1));
    --m_count;
}

void Vel_List::ReleaseItems() {
    ReleaseStorage(m_items, m_capacity);
    m_items = nullptr;
    m_count = 0;
    m_capacity = 0;
}

void Vel_List::ClearItems() { m_count = 0; }
