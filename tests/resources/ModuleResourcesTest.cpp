// The resource reader against the built module, and against malformed module files: truncated at
// many lengths, ELF and directory fields corrupted one at a time. Each must give a clear error and
// never read outside the bytes it was given.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ModuleFile.h"
#include "ModuleResources.h"
#include "ResourceDirectory.h"

namespace {
using vel::resources::ModuleResources;
using vel::resources::Resource;

// Where the ELF headers of an image put things, read directly with the format's structs.
struct ElfLayout {
    Elf64_Ehdr header;
    // Zero doubles as "not found": the ELF header itself sits at file offset 0, so no section
    // header can start there. SetUp relies on this to detect a module without the section.
    size_t resourceHeaderOffset = 0;  // file offset of the resource section's header
    Elf64_Shdr resourceHeader{};
    size_t resourceNameOffset = 0;  // file offset of the section's name in the name table
};

// Walks the section header table and resolves each section's name through the name table. It
// checks no bounds, so it is meant for the intact built image. Tests take their offsets from that
// image first and only then corrupt copies of it.
ElfLayout LayoutOf(const std::vector<uint8_t>& image) {
    ElfLayout layout;
    std::memcpy(&layout.header, image.data(), sizeof layout.header);
    const auto& h = layout.header;
    Elf64_Shdr names;
    // e_shstrndx is the index of the section that holds the names, so its header lies that many
    // 64-byte headers into the table. With the table at 1000 and index 3 it is read from 1000 + 3
    // * 64 = 1192. Copying with memcpy avoids assuming that the byte buffer is aligned for the
    // struct.
    std::memcpy(&names, image.data() + h.e_shoff + h.e_shstrndx * sizeof(Elf64_Shdr), sizeof names);
    for (size_t i = 0; i < h.e_shnum; ++i) {
        const size_t at = h.e_shoff + i * sizeof(Elf64_Shdr);
        Elf64_Shdr sh;
        std::memcpy(&sh, image.data() + at, sizeof sh);
        // sh_name is an offset within the name table, not within the file, so the table's own file
        // offset has to be added.
        const char* name = reinterpret_cast<const char*>(image.data() + names.sh_offset + sh.sh_name);
        if (std::strcmp(name, vel::resources::kResourceSectionName) == 0) {
            layout.resourceHeaderOffset = at;
            layout.resourceHeader = sh;
            // Overwriting a byte here renames the section: 'X' at this offset + 2 turns
            // .vel_resources into .vXl_resources, which the reader then cannot find.
            layout.resourceNameOffset = names.sh_offset + sh.sh_name;
        }
    }
    return layout;
}

// Overwrites sizeof(T) bytes in host byte order, without a bounds check. Callers spell out T so
// that the width is the field's and not the argument's: a plain int written at e_shnum would take
// four bytes and spill into e_shstrndx right after it.
template <typename T>
void Put(std::vector<uint8_t>& image, size_t offset, T value) {
    std::memcpy(image.data() + offset, &value, sizeof value);
}

// Gives "" when the image was read and the reader's message when it was refused. Every refusal
// that passes through here is also held to a non-empty message of a single line, so the tests
// using it need not repeat that check.
std::string ReadError(std::span<const uint8_t> image) {
    ModuleResources module;
    std::string error;
    if (vel::resources::ReadModuleResourcesFromImage(image, &module, &error)) return "";
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::string::npos, error.find('\n')) << "one line: " << error;
    return error;
}

class ModuleResourceReader : public ::testing::Test {
protected:
    // The size check must come before LayoutOf, which copies a whole ELF header unconditionally. A
    // failed ASSERT in SetUp keeps the test body from running, so the bodies may use the layout
    // without checking it again.
    void SetUp() override {
        image = ReadFileBytes(BuiltModulePath());
        ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
        layout = LayoutOf(image);
        ASSERT_NE(0u, layout.resourceHeaderOffset) << "the built module has no resource section";
    }

    // Stays as loaded for the whole test. Corrupting tests work on copies of the same length, so
    // the offsets in layout hold for the copies too.
    std::vector<uint8_t> image;
    ElfLayout layout;
};

TEST_F(ModuleResourceReader, ReadsTheBuiltModuleFromFileAndFromMemoryAlike) {
    ModuleResources fromFile, fromImage;
    std::string error;
    ASSERT_TRUE(vel::resources::ReadModuleResources(BuiltModulePath(), &fromFile, &error)) << error;
    ASSERT_TRUE(vel::resources::ReadModuleResourcesFromImage(image, &fromImage, &error)) << error;
    // Fatal on purpose of the loop below, which indexes both lists with one counter.
    ASSERT_EQ(fromFile.resources.size(), fromImage.resources.size());
    for (size_t i = 0; i < fromFile.resources.size(); ++i) {
        EXPECT_EQ(fromFile.resources[i].data, fromImage.resources[i].data);
        // The data are the section's bytes at the entry's offset.
        const auto& r = fromFile.resources[i];
        // An entry's offset counts from the start of the section, not of the file: with the
        // section at 8192 and an offset of 240 the bytes are expected at 8432. This ties the
        // reported offset to the file, which comparing the two reads alone would not do.
        EXPECT_EQ(0,
                  std::memcmp(image.data() + layout.resourceHeader.sh_offset + r.offset, r.data.data(), r.data.size()));
    }
}

TEST_F(ModuleResourceReader, MissingFileNamesThePath) {
    ModuleResources module;
    std::string error;
    EXPECT_FALSE(vel::resources::ReadModuleResources("/nonexistent/module.so", &module, &error));
    EXPECT_NE(std::string::npos, error.find("cannot open /nonexistent/module.so")) << error;
}

TEST_F(ModuleResourceReader, EveryTruncationIsRefused) {
    const size_t sectionStart = layout.resourceHeader.sh_offset;
    const size_t sectionEnd = sectionStart + layout.resourceHeader.sh_size;
    const size_t headersStart = layout.header.e_shoff;
    // Picks the lengths worth trying one by one: the first 4096, those from 64 bytes before the
    // resource section to 64 after it, and those from 64 before the section header table to the
    // end of the file. For a section at 10000 of 3000 bytes that is 9936 to 13064. The 64 is added
    // to n because subtracting it from a smaller start would wrap around.
    auto dense = [&](size_t n) {
        return n < 4096 || (n + 64 >= sectionStart && n <= sectionEnd + 64) || n + 64 >= headersStart;
    };
    size_t tried = 0;
    // Elsewhere the lengths are sampled every 61 bytes; being odd, that step keeps changing the
    // alignment of the cut. The last length tried is one short of the full file, so the test also
    // requires the reader to need the file's final byte.
    for (size_t n = 0; n < image.size(); n += dense(n) ? 1 : 61) {
        // A view of the first n bytes: the reader gets exactly what a cut file would hold.
        ASSERT_NE("", ReadError(std::span<const uint8_t>(image.data(), n)))
            << "a file cut to " << n << " of " << image.size() << " bytes was read";
        ++tried;
    }
    // The first 4096 lengths, 0 to 4095, are tried one by one, so a count above 4096 proves that
    // the loop went on past them.
    EXPECT_GT(tried, 4096u);
}

TEST_F(ModuleResourceReader, CorruptedElfFieldsGiveTheirError) {
    const size_t sh = layout.resourceHeaderOffset;
    // Lets a case place an offset that is itself inside the file while what starts there does not
    // fit: a section table at fileSize - 10 has 10 bytes left for 64-byte headers.
    const size_t fileSize = image.size();
    // Each case damages one field and names a part of the message it must give. The data byte case
    // flips a single bit 20 bytes before the section's end, so that position must hold resource
    // data and not padding, which no checksum would be expected to cover.
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> corrupt;
        const char* message;
    } cases[] = {
        {"magic", [](auto& im) { im[1] = 'X'; }, "not an ELF file"},
        {"class", [](auto& im) { im[EI_CLASS] = 9; }, "malformed ELF"},
        {"section table offset", [&](auto& im) { Put<Elf64_Off>(im, offsetof(Elf64_Ehdr, e_shoff), fileSize - 10); },
         "section header table"},
        {"section count", [&](auto& im) { Put<Elf64_Half>(im, offsetof(Elf64_Ehdr, e_shnum), 0xFF00); },
         "section header table"},
        {"section name table index", [](auto& im) { Put<Elf64_Half>(im, offsetof(Elf64_Ehdr, e_shstrndx), 0x7FF0); },
         "section name table"},
        {"section name", [&](auto& im) { im[layout.resourceNameOffset + 2] = 'X'; }, "has no .vel_resources section"},
        {"section type", [&](auto& im) { Put<Elf64_Word>(im, sh + offsetof(Elf64_Shdr, sh_type), SHT_NOBITS); },
         "has no bytes in the file"},
        {"section offset", [&](auto& im) { Put<Elf64_Off>(im, sh + offsetof(Elf64_Shdr, sh_offset), fileSize - 8); },
         "runs past the end of the"},
        {"section size", [&](auto& im) { Put<Elf64_Xword>(im, sh + offsetof(Elf64_Shdr, sh_size), ~Elf64_Xword{0}); },
         "runs past the end of the"},
        {"second section of the name",
         [&](auto& im) {
             // Section 0 is the null entry that ELF reserves, so 1 is the first real section. The
             // case needs the resource section to be a different one, or the write below would
             // change nothing.
             const size_t other = layout.header.e_shoff + sizeof(Elf64_Shdr);  // section 1
             // Sharing the name offset is enough to give both sections the same name; the name
             // table stays as it is.
             Put<Elf64_Word>(im, other + offsetof(Elf64_Shdr, sh_name), layout.resourceHeader.sh_name);
         },
         "has two .vel_resources sections"},
        {"directory magic", [&](auto& im) { im[layout.resourceHeader.sh_offset] = 'X'; }, "lacks its magic"},
        {"data byte",
         [&](auto& im) { im[layout.resourceHeader.sh_offset + layout.resourceHeader.sh_size - 20] ^= 0x40; },
         "does not match its CRC-32"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = image;
        c.corrupt(bad);
        const std::string error = ReadError(bad);
        // An image that is wrongly accepted fails here as well: ReadError then gives "", in which
        // no message can be found.
        EXPECT_NE(std::string::npos, error.find(c.message)) << c.what << " gave: '" << error << "'";
    }
}

TEST_F(ModuleResourceReader, NoSingleByteOfTheHeadersCrashesTheReader) {
    // Each byte of the ELF header, the resource section's header and the directory set to values
    // that break sizes and offsets: the reader either refuses or reads a consistent set.
    std::vector<size_t> offsets;
    for (size_t i = 0; i < sizeof(Elf64_Ehdr); ++i) offsets.push_back(i);
    for (size_t i = 0; i < sizeof(Elf64_Shdr); ++i) offsets.push_back(layout.resourceHeaderOffset + i);
    // Covers the directory's header and four entries. The section must be at least this long,
    // since the offsets are later used to index the image unchecked.
    for (size_t i = 0; i < vel::resources::kHeaderSize + 4 * vel::resources::kEntrySize; ++i) {
        offsets.push_back(layout.resourceHeader.sh_offset + i);
    }
    for (size_t at : offsets) {
        // In the top byte of a little-endian 64-bit field, 0x7F gives a huge positive number and
        // 0xFF one close to wrapping around, while 0x00 can zero a field or cut it short.
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}}) {
            std::vector<uint8_t> bad = image;
            bad[at] = value;
            ModuleResources module;
            std::string error;
            // Success is allowed, since the byte may already have held this value, which leaves
            // the image intact. Only a refusal without a message counts as a failure.
            if (!vel::resources::ReadModuleResourcesFromImage(bad, &module, &error)) {
                EXPECT_FALSE(error.empty()) << "byte " << at;
            }
        }
    }
}

// A section of two resources, for corrupting directory fields one at a time.
std::vector<uint8_t> TwoResourceSection() {
    std::vector<Resource> resources(2);
    resources[0] = {"EFFECT", "A.TXT", 1033, 0, {1, 2, 3, 4, 5}};
    // The five bytes before it would leave this data off a four-byte boundary if nothing were
    // padded. Its own four bytes end the section, so raising its size to 5 must run past the end.
    resources[1] = {"EFFECT", "B.TXT", 1033, 0, {6, 7, 8, 9}};
    std::vector<uint8_t> section;
    std::string error;
    EXPECT_TRUE(vel::resources::BuildResourceSection(&resources, &section, &error)) << error;
    return section;
}

TEST(ResourceDirectory, BuiltSectionReadsBackWithAlignedData) {
    const auto section = TwoResourceSection();
    std::vector<Resource> back;
    std::string error;
    ASSERT_TRUE(vel::resources::ParseResourceSection(section, &back, &error)) << error;
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ("B.TXT", back[1].name);
    EXPECT_EQ((std::vector<uint8_t>{6, 7, 8, 9}), back[1].data);
    EXPECT_EQ(0u, back[1].offset % 4);
    // The published check value of CRC-32 for the digits 1 to 9, which pins down the variant in
    // use. The length 9 leaves out the literal's terminating zero.
    EXPECT_EQ(0xCBF43926u,
              vel::resources::Crc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("123456789"), 9)));
}

TEST(ResourceDirectory, CorruptedFieldsGiveTheirError) {
    // Start of the second entry, B.TXT. Within an entry the type text is at 0, the name at 16, the
    // data offset at 36, the size at 40 and the checksum at 44, for 48 bytes in all.
    const size_t entry1 = vel::resources::kHeaderSize + vel::resources::kEntrySize;
    const struct {
        const char* what;
        size_t offset;
        // Written as four bytes in host order, so on a little-endian machine 0x00000A41 puts 'A',
        // a line feed and two zeros into the name. A value of 0 empties the name, because the text
        // ends at its first zero byte even though a later letter remains.
        uint32_t value;
        const char* message;
    } cases[] = {
        {"magic", 0, 0x53455257, "lacks its magic"},
        {"version", 4, 2, "version 2 is not supported"},
        {"entry count", 8, 3, "runs past the end"},
        {"huge entry count", 8, 0xFFFFFFFF, "runs past the end"},
        {"entry size", 12, 40, "entry size 40 is not 48"},
        {"type without its end", entry1 + 4, 0x41414141, "entry 1: type is not 1 to 15"},
        {"empty name", entry1 + 16, 0, "entry 1: name is not 1 to 15"},
        {"unprintable name", entry1 + 16, 0x00000A41, "entry 1: name is not 1 to 15"},
        {"offset into the directory", entry1 + 36, 20, "lies inside the directory"},
        {"offset past the end", entry1 + 36, 0xFFFFFFF0, "runs past the end"},
        {"size past the end", entry1 + 40, 5, "runs past the end"},
        {"huge size", entry1 + 40, 0xFFFFFFFF, "runs past the end"},
        {"checksum", entry1 + 44, 0, "does not match its CRC-32"},
        {"duplicate", entry1 + 16, 0x58542E41, "appears twice"},  // "A.TX": the name becomes A.TXT
    };
    for (const auto& c : cases) {
        auto section = TwoResourceSection();
        std::memcpy(section.data() + c.offset, &c.value, 4);
        // Four letters in the middle would still leave a zero after them and so a valid type.
        // Filling the whole field removes every terminator.
        if (c.offset == entry1 + 4) std::memset(section.data() + entry1, 'A', vel::resources::kTextFieldSize);
        std::vector<Resource> back;
        std::string error;
        EXPECT_FALSE(vel::resources::ParseResourceSection(section, &back, &error)) << c.what;
        EXPECT_NE(std::string::npos, error.find(c.message)) << c.what << " gave: '" << error << "'";
    }
    const auto section = TwoResourceSection();
    // The data of B.TXT reach the section's last byte, so even a cut of one byte must be refused.
    // The null error pointer also checks that the message is optional.
    for (size_t n = 0; n < section.size(); ++n) {
        std::vector<Resource> back;
        EXPECT_FALSE(vel::resources::ParseResourceSection(std::span(section).first(n), &back, nullptr)) << n;
    }
}

TEST(ResourceDirectory, BuildingRefusesNamesItCouldNotStoreAndDuplicates) {
    // A_NAME_OF_16_CHR has exactly 16 characters, one above the limit, so it would leave no room
    // for the terminating zero in the 16-byte name field.
    const struct {
        std::vector<Resource> resources;
        const char* message;
    } cases[] = {
        {{{"EFFECT", "", 1033, 0, {}}}, "1 to 15 printable"},
        {{{"EFFECT", "A_NAME_OF_16_CHR", 1033, 0, {}}}, "1 to 15 printable"},
        {{{"EFF\tCT", "A", 1033, 0, {}}}, "1 to 15 printable"},
        {{{"EFFECT", "A", 1033, 0, {1}}, {"EFFECT", "A", 1033, 0, {2}}}, "given twice"},
    };
    for (const auto& c : cases) {
        // The builder takes a pointer to a mutable list, while the cases are const.
        auto resources = c.resources;
        std::vector<uint8_t> section;
        std::string error;
        EXPECT_FALSE(vel::resources::BuildResourceSection(&resources, &section, &error));
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
    }
    // The same name in another language is another resource.
    std::vector<Resource> languages{{"EFFECT", "A", 1033, 0, {1}}, {"EFFECT", "A", 1031, 0, {2}}};
    std::vector<uint8_t> section;
    EXPECT_TRUE(vel::resources::BuildResourceSection(&languages, &section, nullptr));
}
}  // namespace
