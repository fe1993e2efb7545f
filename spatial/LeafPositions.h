// The positions of a leaf's items, in the order of its leaf list, kept beside the list: a query
// reads positions from one small block and touches only the records it returns. Each coordinate
// has a run of its own (every x, then every y, then every z), each run padded to a multiple of
// kLanes, so that several items are tested at once.
#pragma once

#include <cstddef>

struct NatureItemInfo;

class NatureLeafPositions {
public:
    static constexpr int kLanes = 4;

    // Room for capacity positions; null when the memory cannot be had. Freed with Destroy.
    static NatureLeafPositions* Create(int capacity);
    static void Destroy(NatureLeafPositions* positions);

    // Appends one position. When the block is full it is replaced by a larger one: *positions
    // then points to the new block. False when no memory could be had; then the block is destroyed
    // and *positions is null, so that a leaf never keeps positions that miss one of its items.
    static bool Append(NatureLeafPositions** positions, float x, float y, float z);

    // Appends one position where the block has room for it (Room() > 0).
    int Room() const { return m_capacity - m_count; }
    void AppendWithinRoom(float x, float y, float z) {
        Run(0)[m_count] = x;
        Run(1)[m_count] = y;
        Run(2)[m_count] = z;
        ++m_count;
    }

    int Count() const { return m_count; }
    // The entries of a leaf a build staged for its list, Count() of them, or null. Freed with the
    // block, or by TakeStaged's caller.
    NatureItemInfo** Staged() const { return m_staged; }
    void SetStaged(NatureItemInfo** staged) { m_staged = staged; }
    NatureItemInfo** TakeStaged() {
        NatureItemInfo** staged = m_staged;
        m_staged = nullptr;
        return staged;
    }
    void Clear() { m_count = 0; }
    const float* X() const { return Run(0); }
    const float* Y() const { return Run(1); }
    const float* Z() const { return Run(2); }

private:
    NatureLeafPositions(int capacity) : m_staged(nullptr), m_count(0), m_capacity(capacity) {}
    float* Run(int axis) { return reinterpret_cast<float*>(this + 1) + static_cast<size_t>(axis) * m_capacity; }
    const float* Run(int axis) const {
        return reinterpret_cast<const float*>(this + 1) + static_cast<size_t>(axis) * m_capacity;
    }

    NatureItemInfo** m_staged;
    int m_count;
    int m_capacity;  // a multiple of kLanes
};
