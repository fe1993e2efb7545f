// Every exporter shares these pieces: the counts of items that are not exactly a translation, rotation
// and scale, the progress it tells, and the reading of a generator's items in batches. The
// output file itself is a velfiles::FileReplacement (a temporary beside the target, renamed over
// it), so that a failure leaves the old file whole.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ExportScene.h"
#include "scene/GltfFrame.h"

namespace exporter {

// FaultCounts counts, by fault, the items whose matrices were written only as the nearest TRS.
struct FaultCounts {
    std::array<size_t, 5> byFault{};  // indexed by gltf::TransformFault
    void Add(gltf::TransformFault fault) { ++byFault[static_cast<size_t>(fault)]; }
    void Add(const FaultCounts& other);
    size_t Total() const;  // all but TransformFault::None
    // "2 sheared, 1 mirrored": the faults that occur, in enum order.
    std::string Describe() const;
};

// Returns the one line of an export that strict refuses: "3 items are not a translation,
// rotation and scale (2 sheared, 1 mirrored); nothing written".
std::string StrictRefusal(const FaultCounts& faults);

// An exporter calls its progress now and then while it converts items: items done, items in all.
using ExportProgress = std::function<void(size_t done, size_t total)>;

// Tells an export's progress: 0 first, then rising counts below the total, and the total once at
// the end (when there are items). One thread uses it.
class ProgressTeller {
public:
    ProgressTeller(const ExportProgress& progress, size_t total);
    // `done` items in all are converted; told at most once per kStep items.
    void Reached(size_t done);
    void Finish();

    static constexpr size_t kStep = size_t{1} << 16;

private:
    ExportProgress m_progress;
    size_t m_total;
    size_t m_told = 0;
};

// Reads a generator's items in batches of kItems into one buffer, which each batch reuses.
class ItemBatches {
public:
    static constexpr size_t kItems = 4096;

    ItemBatches() : m_matrices(kItems) {}
    // Hands items first .. first + count - 1 to `convert(firstOfBatch, matrices, countOfBatch)`,
    // a batch at a time, until it returns false; false then.
    template <typename Convert>
    bool ForEach(const ExportGenerator& generator, size_t first, size_t count, Convert&& convert) {
        for (size_t at = first; at < first + count; at += kItems) {
            const size_t n = std::min(kItems, first + count - at);
            generator.readItems(at, n, m_matrices.data());
            if (!convert(at, static_cast<const D3DXMATRIX*>(m_matrices.data()), n)) return false;
        }
        return true;
    }

private:
    std::vector<D3DXMATRIX> m_matrices;
};

}  // namespace exporter
