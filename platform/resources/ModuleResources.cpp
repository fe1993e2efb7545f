// The module resource reader over libelf.

#include "ModuleResources.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Status.h"

namespace vel::resources {
namespace {

// Lets ElfHandle call elf_end on every return path, which the many early failures in
// FindResourceSection rely on.
struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

std::string ElfMessage() {
    // -1 asks libelf for its most recent error, so this must run before another libelf call can
    // replace it. The fallback keeps a null pointer out of std::string.
    const char* message = elf_errmsg(-1);
    return message ? message : "unknown libelf error";
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return vel::Fail(error, "cannot open " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.insert(data.end(), buffer, buffer + got);
    // fread returns 0 both at the end of the file and on an error, so the stream is asked which it
    // was, and before fclose ends its life. A partial read is refused and *bytes stays as it was.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return vel::Fail(error, "cannot read " + path);
    *bytes = std::move(data);
    return true;
}

// The section header table lies inside the file and holds entries of the class's size. Checked
// here so that a broken table is reported as such, not as a module without resources.
bool CheckSectionTable(Elf* elf, const GElf_Ehdr& header, size_t fileSize, std::string* error) {
    if (header.e_shoff == 0) return vel::Fail(error, "the ELF file has no section header table");
    const size_t entrySize = gelf_getclass(elf) == ELFCLASS64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    if (header.e_shentsize != entrySize) {
        return vel::Fail(error, "ELF section header table entries of " + std::to_string(header.e_shentsize) +
                                    " bytes, expected " + std::to_string(entrySize));
    }
    // The header's own count (0 when the count lives in section 0), then the count libelf derives.
    size_t count = header.e_shnum;
    // elf_getshdrnum is asked only once the header's own count is known to fit. An e_shnum of 0
    // passes here as long as e_shoff lies within the file, and libelf then supplies the real
    // count.
    if (header.e_shoff <= fileSize && count <= (fileSize - header.e_shoff) / entrySize) {
        if (elf_getshdrnum(elf, &count) != 0)
            return vel::Fail(error, "malformed ELF section header table: " + ElfMessage());
    }
    // Tested again because count may now be the larger one libelf derived. Dividing the remaining
    // bytes avoids overflow in count * entrySize, and testing e_shoff first keeps the subtraction
    // from wrapping. With 1000 bytes, e_shoff 800 and 64-byte entries, 200 / 64 leaves room for 3
    // entries, so 4 are refused. A count of 0 still needs room for one entry.
    if (header.e_shoff > fileSize || std::max<size_t>(count, 1) > (fileSize - header.e_shoff) / entrySize) {
        return vel::Fail(error, "ELF section header table (offset " + std::to_string(header.e_shoff) + ", " +
                                    std::to_string(count) + " entries) runs past the end of the " +
                                    std::to_string(fileSize) + "-byte file");
    }
    if (count == 0) return vel::Fail(error, "the ELF file has no sections");
    return true;
}

// The same bounds test on the raw 64-bit header, before the image is copied for libelf: a file
// cut short loses its section table (which sits at the end), and is refused without the copy.
bool SectionTableFitsRawImage(std::span<const uint8_t> image, std::string* error) {
    if (image.size() < sizeof(Elf64_Ehdr) || image[EI_CLASS] != ELFCLASS64) return true;  // libelf decides
    Elf64_Ehdr header;
    // Copied out because the image's bytes need not be aligned for an Elf64_Ehdr.
    std::memcpy(&header, image.data(), sizeof header);
    const size_t fileSize = image.size();
    // True here means only that this early test has no objection: CheckSectionTable later refuses
    // both cases with a message of its own.
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr)) return true;
    const size_t count = header.e_shnum;
    // A count of 0 is treated as 1, since the real count would then be stored in section 0, whose
    // header must itself be inside the file.
    if (header.e_shoff > fileSize || std::max<size_t>(count, 1) > (fileSize - header.e_shoff) / sizeof(Elf64_Shdr)) {
        return vel::Fail(error, "ELF section header table (offset " + std::to_string(header.e_shoff) + ", " +
                                    std::to_string(count) + " entries) runs past the end of the " +
                                    std::to_string(fileSize) + "-byte file");
    }
    return true;
}

}  // namespace

const Resource* ModuleResources::Find(std::string_view type, std::string_view name, uint32_t language) const {
    for (const Resource& r : resources) {
        // The first match in directory order wins. With language 0, a type and name present in
        // several languages give the earliest entry. The pointer refers into resources, so it
        // lasts only until that vector changes or goes away.
        if (r.type == type && r.name == name && (language == 0 || r.language == language)) return &r;
    }
    return nullptr;
}

bool FindResourceSection(std::span<const uint8_t> image, std::vector<uint8_t>* section, std::string* error) {
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
        return vel::Fail(error, "not an ELF file (no ELF magic at its start)");
    }
    // libelf needs its version agreed through elf_version before it will open a descriptor, so
    // this comes ahead of elf_memory.
    if (elf_version(EV_CURRENT) == EV_NONE) return vel::Fail(error, "libelf is out of date: " + ElfMessage());
    if (!SectionTableFitsRawImage(image, error)) return false;
    // libelf reads the image in place and may not write to it; it takes a mutable pointer only.
    std::vector<uint8_t> copy(image.begin(), image.end());
    // Declared after copy, so it is destroyed first: the descriptor refers to copy's bytes, which
    // must outlive elf_end.
    ElfHandle elf(elf_memory(reinterpret_cast<char*>(copy.data()), copy.size()));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) return vel::Fail(error, "malformed ELF file: " + ElfMessage());
    GElf_Ehdr header;
    if (!gelf_getehdr(elf.get(), &header)) return vel::Fail(error, "malformed ELF header: " + ElfMessage());
    if (!CheckSectionTable(elf.get(), header, image.size(), error)) return false;
    size_t namesIndex = 0;
    size_t sectionCount = 0;
    // Section names are offsets into the string table at namesIndex, so without a valid index no
    // section could be recognised. SHN_UNDEF means the file has no such table.
    if (elf_getshdrstrndx(elf.get(), &namesIndex) != 0 || elf_getshdrnum(elf.get(), &sectionCount) != 0 ||
        namesIndex == SHN_UNDEF || namesIndex >= sectionCount) {
        return vel::Fail(error, "malformed ELF section name table (index " + std::to_string(namesIndex) + ")");
    }

    const Elf_Scn* found = nullptr;
    GElf_Shdr foundHeader{};
    // Starting from null, elf_nextscn yields the section after the reserved section 0. The loop
    // does not stop at a match, because a second section of the same name has to be noticed and
    // refused.
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh)) return vel::Fail(error, "malformed ELF section header: " + ElfMessage());
        const char* name = elf_strptr(elf.get(), namesIndex, sh.sh_name);
        if (!name) return vel::Fail(error, "malformed ELF section name table: " + ElfMessage());
        if (std::strcmp(name, kResourceSectionName) != 0) continue;
        if (found) return vel::Fail(error, std::string("the module has two ") + kResourceSectionName + " sections");
        found = scn;
        foundHeader = sh;
    }
    if (!found) {
        return vel::Fail(error, std::string("the module has no ") + kResourceSectionName +
                                    " section: it carries no resources, or is not a module of this kind");
    }
    // A SHT_NOBITS section has a size but occupies no file space, so its offset and size must not
    // be used to slice the image.
    if (foundHeader.sh_type == SHT_NOBITS) {
        return vel::Fail(error, std::string("the ") + kResourceSectionName + " section has no bytes in the file");
    }
    // The offset is tested first so that the subtraction cannot wrap, and the sum is never formed
    // because it could overflow. In a 1000-byte image, offset 900 with size 200 is refused, since
    // only 100 bytes remain.
    if (foundHeader.sh_offset > image.size() || foundHeader.sh_size > image.size() - foundHeader.sh_offset) {
        return vel::Fail(error, std::string("the ") + kResourceSectionName + " section (offset " +
                                    std::to_string(foundHeader.sh_offset) + ", " + std::to_string(foundHeader.sh_size) +
                                    " bytes) runs past the end of the " + std::to_string(image.size()) + "-byte file");
    }
    const auto bytes = image.subspan(foundHeader.sh_offset, foundHeader.sh_size);
    // The bytes are copied, so the result does not depend on the image or on the ELF descriptor.
    section->assign(bytes.begin(), bytes.end());
    return true;
}

bool ReadModuleResourcesFromImage(std::span<const uint8_t> image, ModuleResources* out, std::string* error) {
    std::vector<uint8_t> section;
    if (!FindResourceSection(image, &section, error)) return false;
    // Parsed into a local, so *out keeps its old contents when either step fails.
    ModuleResources result;
    if (!ParseResourceSection(section, &result.resources, error)) return false;
    *out = std::move(result);
    return true;
}

bool ReadModuleResources(const std::string& path, ModuleResources* out, std::string* error) {
    std::vector<uint8_t> image;
    if (!ReadWholeFile(path, &image, error)) return false;
    if (!ReadModuleResourcesFromImage(image, out, error)) {
        // The image functions do not know the path, so it is put in front here. ReadWholeFile's
        // messages already name it.
        if (error) *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace vel::resources
