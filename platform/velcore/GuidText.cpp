/*
 * Converts GUIDs to and from fixed 36-character hyphenated text. Parsing makes two passes: the
 * first checks each character against what its position calls for, the second turns digits into
 * fields without checking them again. ReadHex therefore relies on GuidFromString having accepted
 * the whole text.
 */
#include "GuidText.h"

#include <cstdio>

namespace {
constexpr size_t kGuidTextLength = 36;

bool IsHyphenPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads `digits` hex digits starting at text[*pos], skipping a hyphen in front when there is one.
uint64_t ReadHex(std::string_view text, size_t* pos, int digits) {
    uint64_t value = 0;
    for (int d = 0; d < digits; ++d) {
        // One skip is enough because no two hyphen positions are adjacent. After the 8 digits of
        // Data1, *pos is 8, so the next read starts at 9.
        if (IsHyphenPosition(*pos)) ++*pos;
        value = (value << 4) | static_cast<uint64_t>(HexDigitValue(text[*pos]));
        ++*pos;
    }
    return value;
}
}  // namespace

std::string GuidToString(const GUID& guid) {
    char text[kGuidTextLength + 1];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return std::string(text, kGuidTextLength);
}

bool GuidFromString(std::string_view text, GUID* guid) {
    if (!guid || text.size() != kGuidTextLength) return false;
    for (size_t i = 0; i < kGuidTextLength; ++i) {
        const bool ok = IsHyphenPosition(i) ? text[i] == '-' : HexDigitValue(text[i]) >= 0;
        if (!ok) return false;
    }
    GUID parsed;
    size_t pos = 0;
    parsed.Data1 = static_cast<uint32_t>(ReadHex(text, &pos, 8));
    parsed.Data2 = static_cast<uint16_t>(ReadHex(text, &pos, 4));
    parsed.Data3 = static_cast<uint16_t>(ReadHex(text, &pos, 4));
    // The bytes of Data4 span two groups: the first byte skips the hyphen at 18, the third the one
    // at 23.
    for (uint8_t& byte : parsed.Data4) byte = static_cast<uint8_t>(ReadHex(text, &pos, 2));
    *guid = parsed;
    return true;
}
