// Helpers for a channel's own chunks: one tag, a 64-bit size, the payload. Readers check the
// stored size against what they expect (or against a bound) before anything is allocated or
// copied, so a damaged file can never write past a target.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ChunkFile.h"
#include "VelFile.h"

namespace vel::chunks {

// Largest array a host channel accepts from a file: 64 M elements.
inline constexpr uint64_t kMaxArrayElements = 64ull << 20;

inline void SaveBytes(VelFileSaver& saver, const char* tag, const void* data, uint64_t size) {
    saver.SaveTag(tag);
    saver.SaveBlockSize(size);
    if (size > 0) saver.SaveDataToFile(data, size);
}

template <class T>
void SaveValue(VelFileSaver& saver, const char* tag, const T& value) {
    SaveBytes(saver, tag, &value, sizeof(T));
}

template <class T>
void SaveArray(VelFileSaver& saver, const char* tag, const std::vector<T>& values) {
    SaveBytes(saver, tag, values.data(), static_cast<uint64_t>(values.size()) * sizeof(T));
}

enum class Read { Absent, Ok, Damaged };

// Reads a chunk whose payload must be exactly one T.
template <class T>
Read LoadValue(VelFileLoader& loader, const char* tag, T* value) {
    if (!loader.GetInfoIfTag(tag)) return Read::Absent;
    uint64_t size = 0;
    if (!CurrentChunkSize(loader, &size) || size != sizeof(T)) return Read::Damaged;
    T copy;
    if (!loader.CopyTagDataToPointer(&copy)) return Read::Damaged;
    *value = copy;
    return Read::Ok;
}

// Reads a chunk holding a whole number of T, at most kMaxArrayElements of them.
template <class T>
Read LoadArray(VelFileLoader& loader, const char* tag, std::vector<T>* values) {
    if (!loader.GetInfoIfTag(tag)) return Read::Absent;
    uint64_t size = 0;
    if (!CurrentChunkSize(loader, &size)) return Read::Damaged;
    if (size % sizeof(T) != 0 || size / sizeof(T) > kMaxArrayElements) return Read::Damaged;
    std::vector<T> copy(static_cast<size_t>(size / sizeof(T)));
    if (size > 0 && !loader.CopyTagDataToPointer(copy.data())) return Read::Damaged;
    values->swap(copy);
    return Read::Ok;
}

}  // namespace vel::chunks
