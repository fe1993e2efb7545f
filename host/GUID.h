// 128-bit type identifier in the Windows layout: a 32-bit, two 16-bit and eight 8-bit parts,
// the first three little-endian in memory.
#pragma once

#include <cstdint>
#include <cstring>

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// A GUID whose sixteen bytes all hold the same value (0x11 marks "any type" in link records).
inline GUID GuidOfRepeatedByte(uint8_t byte) {
    GUID g;
    std::memset(&g, byte, sizeof g);
    return g;
}
