// Vel_List over one heap block: {count, capacity} followed by the entries. The second word of the
// list holds a mark; an operation that finds it changed aborts, since then code outside this
// library wrote into the list (an inline copy of some other list's layout).

#include <cstdlib>
#include <cstring>
#include <new>

#include "ThreadGuard.h"
#include "framework/Framework.h"

using strict_internal::Fail;
using strict_internal::RequireHostThread;

// Keeps a growable array of raw pointers in a block that exists only once something has been
// stored; a null block is an empty list. Every method checks the thread first, and all but the
// default constructor check a list's mark as well. Adding and copying get their room from Grow and
// raise the count only after it succeeds, so a failed allocation never leaves a count beyond the
// storage. The list does not own what its entries point to. The entries array is declared with one
// element but extends to capacity.
struct StrictListBlock {
    int count;
    int capacity;
    void* entries[1];
};

namespace {
constexpr uint64_t kListMark = 0x5354524C49535431ull;
constexpr int kFirstCapacity = 3;

size_t BlockBytes(int capacity) {
    // Measured from the offset of entries, so the declared element is not counted twice: with
    // 8-byte pointers, capacity 3 takes 8 + 24 = 32 bytes.
    return offsetof(StrictListBlock, entries) + sizeof(void*) * static_cast<size_t>(capacity);
}

void Enter(const char* entryPoint, uint64_t mark) {
    RequireHostThread(entryPoint);
    if (mark != kListMark) Fail(entryPoint, "the list's storage was overwritten outside the framework");
}

// Storage for at least minimum entries, keeping the entries; false when no memory could be had.
bool Grow(StrictListBlock*& block, int minimum) {
    const int capacity = block ? block->capacity : 0;
    if (capacity >= minimum) return true;
    // One entry at a time, the capacity goes 0, 3, 5, 8, 13. A larger minimum is taken exactly, so
    // copying 20 entries into a new list allocates 20.
    int wanted = capacity < kFirstCapacity ? kFirstCapacity : capacity + capacity / 2 + 1;
    if (wanted < minimum) wanted = minimum;
    // Acts as malloc for a null block. On failure the old block stays valid and in place, so block
    // is replaced only after the check.
    auto* grown = static_cast<StrictListBlock*>(std::realloc(block, BlockBytes(wanted)));
    if (!grown) return false;
    // A new block's memory is uninitialised; a moved one brings its count along.
    if (!block) grown->count = 0;
    grown->capacity = wanted;
    block = grown;
    return true;
}

int CountOf(const StrictListBlock* block) { return block ? block->count : 0; }
}  // namespace

Vel_List::Vel_List() : m_block(nullptr), m_mark(kListMark) { RequireHostThread("Vel_List::Vel_List"); }

Vel_List::Vel_List(const Vel_List& other) : m_block(nullptr), m_mark(kListMark) {
    Enter("Vel_List::Vel_List(const Vel_List&)", other.m_mark);
    const int count = CountOf(other.m_block);
    // Without memory the copy is an empty list.
    if (count == 0 || !Grow(m_block, count)) return;
    std::memcpy(m_block->entries, other.m_block->entries, sizeof(void*) * static_cast<size_t>(count));
    m_block->count = count;
}

Vel_List& Vel_List::operator=(const Vel_List& other) {
    Enter("Vel_List::operator=", m_mark);
    Enter("Vel_List::operator=", other.m_mark);
    // Going on would have memcpy copy the entries onto themselves, which it does not permit.
    if (this == &other) return *this;
    const int count = CountOf(other.m_block);
    // Emptied before growing, so an empty source or a failed allocation leaves this list empty,
    // with its block kept for reuse.
    if (m_block) m_block->count = 0;
    if (count == 0 || !Grow(m_block, count)) return *this;
    std::memcpy(m_block->entries, other.m_block->entries, sizeof(void*) * static_cast<size_t>(count));
    m_block->count = count;
    return *this;
}

Vel_List::~Vel_List() {
    Enter("Vel_List::~Vel_List", m_mark);
    std::free(m_block);
    m_block = nullptr;
}

int Vel_List::AddItem(void* p) {
    Enter("Vel_List::AddItem", m_mark);
    const int count = CountOf(m_block);
    // Without memory the list is unchanged and -1 takes the place of an index.
    if (!Grow(m_block, count + 1)) return -1;
    m_block->entries[count] = p;
    m_block->count = count + 1;
    return count;
}

int Vel_List::GetItemCount() const {
    Enter("Vel_List::GetItemCount", m_mark);
    return CountOf(m_block);
}

void* Vel_List::GetItem(int i) const {
    Enter("Vel_List::GetItem", m_mark);
    return i >= 0 && i < CountOf(m_block) ? m_block->entries[i] : nullptr;
}

void Vel_List::SetItem(void* p, int i) {
    Enter("Vel_List::SetItem", m_mark);
    const int count = CountOf(m_block);
    if (i < 0 || i > count) return;
    if (i == count) {
        if (!Grow(m_block, count + 1)) return;
        m_block->count = count + 1;
    }
    m_block->entries[i] = p;
}

void Vel_List::RemoveItem(int i) {
    Enter("Vel_List::RemoveItem", m_mark);
    const int count = CountOf(m_block);
    if (i < 0 || i >= count) return;
    // With 5 entries and i = 1, the 3 entries after it move down. The ranges overlap, hence
    // memmove; for the last entry nothing is moved.
    std::memmove(&m_block->entries[i], &m_block->entries[i + 1], sizeof(void*) * static_cast<size_t>(count - i - 1));
    m_block->count = count - 1;
}

void Vel_List::ReleaseItems() {
    Enter("Vel_List::ReleaseItems", m_mark);
    std::free(m_block);
    // Null makes the count 0 and lets the next AddItem allocate afresh.
    m_block = nullptr;
}

void Vel_List::ClearItems() {
    Enter("Vel_List::ClearItems", m_mark);
    // Unlike ReleaseItems, keeps the capacity for the next entries.
    if (m_block) m_block->count = 0;
}
