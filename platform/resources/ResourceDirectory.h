// Resources carried by a module file: named blobs of data, each of a type and a language, kept in
// one ELF section of the module (kResourceSectionName) so that a host can read them from the file
// without loading or running the module.
//
// Section layout, version 1 (all numbers little-endian, offsets from the start of the section):
//
//   offset  size  field
//   0       4     magic "VRES"
//   4       4     version, 1
//   8       4     entry count n
//   12      4     entry size, 48
//   16      48*n  entries:
//                   0   16  type, ASCII, NUL-terminated and NUL-padded ("EFFECT")
//                   16  16  name, ASCII, NUL-terminated and NUL-padded ("OPL.TXT")
//                   32  4   language (1033: US English)
//                   36  4   offset of the data
//                   40  4   size of the data in bytes
//                   44  4   CRC-32 (IEEE 802.3, as zlib computes it) of the data
//   ...           data, each blob starting on a 4-byte boundary after the entries
//
// A reader refuses a section whose fields do not hold: the magic, version and entry size above,
// entries that fit in the section, texts of 1 to 15 printable characters, data that lies wholly
// after the entries and inside the section, a matching CRC-32, and no two entries with the same
// type, name and language.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VelExport.h"

namespace vel::resources {

inline constexpr const char* kResourceSectionName = ".vel_resources";
inline constexpr uint32_t kDirectoryVersion = 1;
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kEntrySize = 48;
inline constexpr size_t kTextFieldSize = 16;  // type and name: at most 15 characters
inline constexpr uint32_t kLanguageUsEnglish = 1033;

struct Resource {
    std::string type;
    std::string name;
    uint32_t language = 0;
    uint32_t offset = 0;  // where the data lay in the section (0 for a resource not yet placed)
    std::vector<uint8_t> data;
};

// The bytes of a section holding resources, in the order given; their offsets are filled in.
// False with error when a type or name is empty, too long or not printable ASCII, when two
// resources share type, name and language, or when the section would pass 4 GiB.
VEL_EXPORT bool BuildResourceSection(std::vector<Resource>* resources, std::vector<uint8_t>* section,
                                     std::string* error);

// Reads a section's resources. Safe for untrusted bytes: every field is checked against the
// section before use. False with error naming the first problem (and the entry, when it is one).
VEL_EXPORT bool ParseResourceSection(std::span<const uint8_t> section, std::vector<Resource>* resources,
                                     std::string* error);

// CRC-32 (IEEE 802.3 polynomial, reflected, initial and final XOR 0xFFFFFFFF).
VEL_EXPORT uint32_t Crc32(std::span<const uint8_t> data);

}  // namespace vel::resources
