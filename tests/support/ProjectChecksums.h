// Rewrites the checksums of a project file of the current format after a test changed its bytes
// on purpose, so that the readers behind the checksum check see the change. Written from the
// format's description (ChunkFile.h), independently of the writer.
#pragma once

#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

// False when the bytes are not a whole file of the current format.
inline bool ResealChecksums(std::vector<uint8_t>* bytes) {
    std::vector<uint8_t>& b = *bytes;
    auto read = [&b](size_t at, auto* value) {
        if (at > b.size() || sizeof *value > b.size() - at) return false;
        std::memcpy(value, b.data() + at, sizeof *value);
        return true;
    };
    uint32_t version = 0, channels = 0;
    if (!read(8, &version) || !read(12, &channels) || version != 2) return false;
    size_t at = 16;
    for (uint32_t i = 0; i < channels; ++i) {
        uint64_t size = 0;
        if (!read(at + 16, &size) || size > b.size() - at - 24 || b.size() - at - 24 - size < 8) return false;
        const uint64_t chunksHash = XXH3_64bits(b.data() + at + 24, static_cast<size_t>(size));
        const uint64_t sum = XXH3_64bits_withSeed(b.data() + at, 24, chunksHash);
        std::memcpy(b.data() + at + 24 + size, &sum, 8);
        at += 24 + static_cast<size_t>(size) + 8;
    }
    uint32_t links = 0;
    if (!read(at, &links) || b.size() - at != 4 + uint64_t{links} * 12 + 8) return false;
    const uint64_t sum = XXH3_64bits(b.data() + at, 4 + size_t{links} * 12);
    std::memcpy(b.data() + b.size() - 8, &sum, 8);
    return true;
}

}  // namespace testsupport
