// Building and reading the resource section.

#include "ResourceDirectory.h"

#include <cstring>

#include "Status.h"

namespace vel::resources {
namespace {

// Spelled as four characters so that no terminating NUL becomes part of the array.
constexpr char kMagic[4] = {'V', 'R', 'E', 'S'};

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters: 30 00
// 00 00 reads as 48. The casts come before the shifts so that a high byte is not shifted into an
// int's sign bit.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void AppendU32(std::vector<uint8_t>* out, uint32_t value) {
    // Lowest byte first, the inverse of ReadU32: 1033 (0x409) is written as 09 04 00 00.
    for (int b = 0; b < 4; ++b) out->push_back(static_cast<uint8_t>(value >> (8 * b)));
}

bool IsPrintableText(std::string_view text) {
    // A text of exactly kTextFieldSize characters is refused too, because the field must keep one
    // byte for the NUL.
    if (text.empty() || text.size() >= kTextFieldSize) return false;
    for (char c : text) {
        // Bytes above 0x7F fail whether char is signed or not: they are either negative, hence
        // below 0x20, or above 0x7E.
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// A text field: the characters before the first NUL, which must come within the field.
bool ReadTextField(const uint8_t* field, std::string* text) {
    const void* nul = std::memchr(field, 0, kTextFieldSize);
    if (!nul) return false;
    text->assign(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(nul) - field);
    // A field that starts with NUL gives an empty text, which is refused here.
    return IsPrintableText(*text);
}

// Relies on the caller having passed text through IsPrintableText: a longer text would be cut off
// without a NUL. "OPL.TXT" becomes 7 characters and 9 zero bytes.
void AppendTextField(std::vector<uint8_t>* out, const std::string& text) {
    for (size_t i = 0; i < kTextFieldSize; ++i) out->push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

bool SameKey(const Resource& a, const Resource& b) {
    return a.type == b.type && a.name == b.name && a.language == b.language;
}

std::string Describe(const Resource& r) {
    return r.type + " " + r.name + " (language " + std::to_string(r.language) + ")";
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : data) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied only for a set bit, without a branch. Empty data yields 0, as the initial and
        // final inversions cancel.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

bool BuildResourceSection(std::vector<Resource>* resources, std::vector<uint8_t>* section, std::string* error) {
    for (size_t i = 0; i < resources->size(); ++i) {
        const Resource& r = (*resources)[i];
        if (!IsPrintableText(r.type) || !IsPrintableText(r.name)) {
            return vel::Fail(error, "resource type and name must be 1 to 15 printable characters: '" + r.type + "' '" +
                                        r.name + "'");
        }
        // Comparing with the earlier resources alone is enough to meet each pair once.
        for (size_t j = 0; j < i; ++j) {
            if (SameKey(r, (*resources)[j])) return vel::Fail(error, "resource " + Describe(r) + " is given twice");
        }
    }
    // Every offset is settled before any byte is written, because the entries precede the data
    // they point to. For two resources the directory ends at 16 + 2 * 48 = 112. If the first has 5
    // bytes, it lies at 112 to 116, and the second is rounded up from 117 to 120.
    uint64_t offset = kHeaderSize + kEntrySize * resources->size();
    for (Resource& r : *resources) {
        offset = (offset + 3) & ~uint64_t{3};
        // The sum is 64-bit, so it can exceed UINT32_MAX and be caught before the offset is
        // narrowed to its 32-bit field.
        if (offset + r.data.size() > UINT32_MAX) return vel::Fail(error, "resources do not fit a 4 GiB section");
        r.offset = static_cast<uint32_t>(offset);
        offset += r.data.size();
    }

    std::vector<uint8_t> out(kMagic, kMagic + 4);
    AppendU32(&out, kDirectoryVersion);
    AppendU32(&out, static_cast<uint32_t>(resources->size()));
    AppendU32(&out, static_cast<uint32_t>(kEntrySize));
    for (const Resource& r : *resources) {
        AppendTextField(&out, r.type);
        AppendTextField(&out, r.name);
        AppendU32(&out, r.language);
        AppendU32(&out, r.offset);
        AppendU32(&out, static_cast<uint32_t>(r.data.size()));
        AppendU32(&out, Crc32(r.data));
    }
    for (const Resource& r : *resources) {
        // Fills the alignment gap with zeros. The order must be that of the offset pass: each
        // offset is then at or past the current end, so resize never cuts off data already
        // written.
        out.resize(r.offset, 0);
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    *section = std::move(out);
    return true;
}

bool ParseResourceSection(std::span<const uint8_t> section, std::vector<Resource>* resources, std::string* error) {
    // Comes first, as the magic and the three header numbers are read without further bounds
    // checks.
    if (section.size() < kHeaderSize) {
        return vel::Fail(error, "resource section of " + std::to_string(section.size()) +
                                    " bytes is shorter than its " + std::to_string(kHeaderSize) + "-byte header");
    }
    if (std::memcmp(section.data(), kMagic, 4) != 0)
        return vel::Fail(error, "resource section lacks its magic \"VRES\"");
    const uint32_t version = ReadU32(section.data() + 4);
    if (version != kDirectoryVersion) {
        return vel::Fail(error, "resource directory version " + std::to_string(version) +
                                    " is not supported (this reader knows " + std::to_string(kDirectoryVersion) + ")");
    }
    const uint32_t count = ReadU32(section.data() + 8);
    const uint32_t entrySize = ReadU32(section.data() + 12);
    if (entrySize != kEntrySize) {
        return vel::Fail(error,
                         "resource entry size " + std::to_string(entrySize) + " is not " + std::to_string(kEntrySize));
    }
    // Computed in 64 bits, because a large count from the file times 48 would wrap in 32 bits and
    // could seem to fit.
    const uint64_t directoryEnd = kHeaderSize + uint64_t{kEntrySize} * count;
    if (directoryEnd > section.size()) {
        return vel::Fail(error, "resource directory of " + std::to_string(count) +
                                    " entries runs past the end of its " + std::to_string(section.size()) +
                                    "-byte section");
    }

    std::vector<Resource> result;
    // The directory check above limits count to what the section can hold, so a forged count
    // cannot demand a huge allocation.
    result.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = section.data() + kHeaderSize + uint64_t{kEntrySize} * i;
        const std::string which = "resource entry " + std::to_string(i);
        Resource r;
        if (!ReadTextField(e, &r.type)) return vel::Fail(error, which + ": type is not 1 to 15 printable characters");
        if (!ReadTextField(e + 16, &r.name))
            return vel::Fail(error, which + ": name is not 1 to 15 printable characters");
        r.language = ReadU32(e + 32);
        r.offset = ReadU32(e + 36);
        const uint32_t size = ReadU32(e + 40);
        const uint32_t crc = ReadU32(e + 44);
        // Keeps an entry from presenting the header or the entries as its data. With two entries,
        // 112 is the lowest offset accepted. The name can go into the message because
        // ReadTextField has already limited it to printable characters.
        if (r.offset < directoryEnd) {
            return vel::Fail(error, which + " (" + r.name + "): data offset " + std::to_string(r.offset) +
                                        " lies inside the directory");
        }
        // Widened before adding so that the sum cannot wrap. An empty blob may sit exactly at the
        // section's end.
        if (uint64_t{r.offset} + size > section.size()) {
            return vel::Fail(error, which + " (" + r.name + "): data at " + std::to_string(r.offset) + " of " +
                                        std::to_string(size) + " bytes runs past the end of the " +
                                        std::to_string(section.size()) + "-byte section");
        }
        const auto data = section.subspan(r.offset, size);
        // The checksum is verified on the section's own bytes, after the bounds check and before
        // they are copied into the resource.
        if (Crc32(data) != crc) return vel::Fail(error, which + " (" + r.name + "): data does not match its CRC-32");
        // Only entries already accepted are compared, so the message names the later of the two
        // duplicates.
        for (const Resource& earlier : result) {
            if (SameKey(earlier, r)) return vel::Fail(error, which + ": resource " + Describe(r) + " appears twice");
        }
        r.data.assign(data.begin(), data.end());
        result.push_back(std::move(r));
    }
    *resources = std::move(result);
    return true;
}

}  // namespace vel::resources
