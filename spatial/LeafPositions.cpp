// The leaf position block: a small header and the three coordinate runs in one allocation.

#include "spatial/LeafPositions.h"
#include "spatial/TreeMemory.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

// Rounds up to whole lanes: 5 gives (5 + 3) / 4 * 4 = 8, and zero or a negative capacity gives 4.
// Returns 0 where the sum could overflow an int, which Create treats as failure.
int Padded(int capacity) {
    const int lanes = NatureLeafPositions::kLanes;
    if (capacity < lanes) return lanes;
    return capacity > std::numeric_limits<int>::max() - lanes ? 0 : (capacity + lanes - 1) / lanes * lanes;
}

}  // namespace

NatureLeafPositions* NatureLeafPositions::Create(int capacity) {
    const int padded = Padded(capacity);
    if (padded <= 0) return nullptr;
    const size_t bytes = sizeof(NatureLeafPositions) + 3 * static_cast<size_t>(padded) * sizeof(float);
    void* memory = nature_tree::AllocateTreeMemory(bytes);
    if (!memory) return nullptr;
    auto* positions = new (memory) NatureLeafPositions(padded);
    // The padding past the count is read (and its results ignored) by the tests of whole lanes.
    std::memset(positions->Run(0), 0, 3 * static_cast<size_t>(padded) * sizeof(float));
    return positions;
}

void NatureLeafPositions::Destroy(NatureLeafPositions* positions) {
    if (!positions) return;
    // The staged array is an allocation of its own, freed while the block that points to it can
    // still be read.
    nature_tree::FreeTreeMemory(positions->TakeStaged());
    positions->~NatureLeafPositions();
    nature_tree::FreeTreeMemory(positions);
}

bool NatureLeafPositions::Append(NatureLeafPositions** positions, float x, float y, float z) {
    NatureLeafPositions* block = *positions;
    if (!block) return false;
    if (block->m_count == block->m_capacity) {
        // Doubling keeps the capacity a multiple of kLanes; where it would overflow an int, growth
        // fails as if memory had run out.
        NatureLeafPositions* grown =
            block->m_capacity > std::numeric_limits<int>::max() / 2 ? nullptr : Create(block->m_capacity * 2);
        if (!grown) {
            Destroy(block);
            *positions = nullptr;
            return false;
        }
        // The runs are copied one by one because their starts depend on the capacity: growing from
        // 4 to 8 moves y from float 4 to float 8.
        for (int axis = 0; axis < 3; ++axis)
            std::memcpy(grown->Run(axis), block->Run(axis), static_cast<size_t>(block->m_count) * sizeof(float));
        grown->m_count = block->m_count;
        // Ownership moves to the new block first, or Destroy would free the array that grown
        // points to.
        grown->m_staged = block->TakeStaged();
        Destroy(block);
        *positions = block = grown;
    }
    block->Run(0)[block->m_count] = x;
    block->Run(1)[block->m_count] = y;
    block->Run(2)[block->m_count] = z;
    ++block->m_count;
    return true;
}
