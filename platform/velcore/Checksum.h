// The checksums of project files: 64-bit XXH3 (libxxhash), fed piece by piece. Internal to
// libVelCore.
#pragma once

#include <xxhash.h>
// On x86 the library's dispatching entry points, which this header puts in place of the plain
// ones, pick the widest vector unit the processor has when first called; the plain ones use SSE2
// only, and a wider unit hashes faster (bench/README.md). The hashes are the same.
#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#endif

#include <cstddef>
#include <cstdint>
#include <memory>

#include "GUID.h"

class Xxh3Stream {
public:
    Xxh3Stream() : m_state(XXH3_createState(), &XXH3_freeState) {
        if (m_state) XXH3_64bits_reset(m_state.get());
    }
    // False when no state could be allocated; Digest is then 0 and every check fails.
    bool Valid() const { return m_state != nullptr; }
    void Update(const void* data, size_t size) {
        if (m_state && size > 0) XXH3_64bits_update(m_state.get(), data, size);
    }
    uint64_t Digest() const { return m_state ? XXH3_64bits_digest(m_state.get()) : 0; }

private:
    std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> m_state;
};

// A channel record's checksum: the hash of its 24 header bytes (type GUID, u64 size of its
// chunks) seeded with the hash of its chunks, so that the chunks can be hashed as they are
// written, before the size in front of them is known.
inline uint64_t ChannelRecordChecksum(const GUID& type, uint64_t chunksSize, uint64_t chunksHash) {
    uint8_t header[sizeof(GUID) + sizeof(uint64_t)];
    static_assert(sizeof header == 24);
    __builtin_memcpy(header, &type, sizeof type);
    __builtin_memcpy(header + sizeof type, &chunksSize, sizeof chunksSize);
    return XXH3_64bits_withSeed(header, sizeof header, chunksHash);
}
