#include "Vel_List.h"

#include <climits>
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

Vel_List::~Vel_List() { std::free(m_items); }

bool Vel_List::Grow(int minimum) {
    if (minimum <= m_capacity) return true;
    int capacity = m_capacity < 8 ? 8 : m_capacity;
    while (capacity < minimum) capacity = capacity > (1 << 29) ? minimum : capacity * 2;
    void* grown = std::realloc(m_items, sizeof(void*) * static_cast<size_t>(capacity));
    if (!grown) return false;
    m_items = static_cast<void**>(grown);
    m_capacity = capacity;
    return true;
}

bool Vel_List::Reserve(int capacity) { return Grow(capacity); }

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
    std::free(m_items);
    m_items = nullptr;
    m_count = 0;
    m_capacity = 0;
}

void Vel_List::ClearItems() { m_count = 0; }
