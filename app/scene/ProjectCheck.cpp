/*
 * Validates a project held in memory in two stages and stops at the first problem. The layout
 * reader splits the bytes into channels and chunk entries, then each nature generator channel has
 * its chunk sizes compared with a table and its item data compared with its item count. The
 * file-reading entry point only loads the bytes and hands them to the same check. Chunk offsets
 * are relative to their channel's chunksOffset, so the layout has to be read successfully before a
 * chunk's content is looked at.
 */
#include "ProjectCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ChannelTypeGuids.h"

namespace scene {

namespace {

// The generator's chunks and the sizes it writes them with ("FSII" is checked on its own).
struct ChunkRule {
    const char* tag;
    uint64_t size;
    bool atMost;  // the size is an upper bound
};
const ChunkRule kGeneratorChunkRules[] = {
    {"FSST", 4, false}, {"FSSV", 4, false}, {"FSCD", 4, false}, {"FSNC", 4, false}, {"FSFD", 4, false},
    {"FSUF", 8, true},  {"FSIC", 4, false}, {"FSNS", 4, false}, {"FSN1", 4, false}, {"FSN2", 4, false},
    {"FSYO", 4, false}, {"FSPS", 4, false}, {"FSRS", 4, false}, {"FSR1", 4, false}, {"FSR2", 4, false},
    {"FSFI", 1, false}, {"FSFL", 1, false}, {"FSUW", 1, false}, {"FSDC", 1, false},
};

// "channel 2" or, when the channel's name chunk holds a printable name, "channel 2 ("Trees")".
std::string ChannelLabel(const uint8_t* file, uint32_t index, const ProjectChannelRecord& channel) {
    std::string label = "channel " + std::to_string(index);
    const ChunkEntry* name = FindChunk(channel, "VCNM");
    // Only names of 1 to 256 bytes are quoted, which keeps the error message short.
    if (!name || name->size == 0 || name->size > 256) return label;
    std::string text(reinterpret_cast<const char*>(file + channel.chunksOffset + name->offset),
                     static_cast<size_t>(name->size));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
        // otherwise be negative and count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') return label;
    }
    return text.empty() ? label : label + " (\"" + text + "\")";
}

// Empty when the generator's chunks are what the generator writes; otherwise what is wrong.
std::string CheckGeneratorChunks(const uint8_t* file, uint32_t index, const ProjectChannelRecord& channel) {
    // Ends inside an open quote that each message closes after the tag, as in: channel 2
    // ("Trees"): chunk "FSST" has size 3 where 4 is expected.
    const std::string where = ChannelLabel(file, index, channel) + ": chunk \"";
    for (const ChunkRule& rule : kGeneratorChunkRules) {
        const ChunkEntry* entry = FindChunk(channel, rule.tag);
        // An absent chunk passes. FSUF passes with any size up to 8, while the others need the
        // exact size.
        if (!entry || entry->size == rule.size || (rule.atMost && entry->size < rule.size)) continue;
        return where + rule.tag + "\" has size " + std::to_string(entry->size) + " where " +
               (rule.atMost ? "at most " : "") + std::to_string(rule.size) + " is expected";
    }
    const ChunkEntry* items = FindChunk(channel, "FSII");
    const ChunkEntry* count = FindChunk(channel, "FSIC");
    int32_t n = 0;
    // The loop above has already rejected an FSIC that is not 4 bytes, so this copy stays inside
    // the chunk.
    if (count) std::memcpy(&n, file + channel.chunksOffset + count->offset, sizeof n);
    if (!items) {
        // The generator writes its items whenever it counts some.
        if (n > 0) return where + "FSIC\" counts " + std::to_string(n) + " items, but there is no \"FSII\"";
        return {};
    }
    if (!count) return where + "FSII\" has no \"FSIC\" to give its item count";
    if (n <= 0) return where + "FSII\" comes with an item count of " + std::to_string(n);
    // Widened before multiplying so that a large count cannot overflow 32 bits; 3 items need 192
    // bytes. The test above keeps negative counts out of the cast.
    const uint64_t expected = static_cast<uint64_t>(n) * 64;
    if (items->size != expected) {
        return where + "FSII\" has size " + std::to_string(items->size) + " where " + std::to_string(n) +
               " \xC3\x97 64 = " + std::to_string(expected);
    }
    return {};
}

bool SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

}  // namespace

const ChunkEntry* FindChunk(const ProjectChannelRecord& channel, const char* tag) {
    for (const ChunkEntry& entry : channel.chunks) {
        // Compares exactly four bytes, so the stored tag needs no terminator.
        if (std::memcmp(entry.tag, tag, 4) == 0) return &entry;
    }
    return nullptr;
}

bool CheckProject(const std::vector<uint8_t>& bytes, ProjectLayout* layout, std::string* error) {
    if (!ReadProjectLayout(bytes.data(), bytes.size(), layout, error)) return false;
    for (uint32_t i = 0; i < layout->channels.size(); ++i) {
        if (layout->channels[i].type != GUID_NatureGenerator) continue;
        std::string problem = CheckGeneratorChunks(bytes.data(), i, layout->channels[i]);
        if (!problem.empty()) return SetError(error, std::move(problem));
    }
    return true;
}

bool ReadCheckedProject(const std::string& path, std::vector<uint8_t>* bytes, ProjectLayout* layout,
                        std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return SetError(error, std::strerror(errno));
    bytes->clear();
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
    // The error code is saved first because fclose may change errno.
    const int failure = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (failure) return SetError(error, std::string("cannot be read: ") + std::strerror(failure));
    return CheckProject(*bytes, layout, error);
}

}  // namespace scene
