/*
 * Derives a buffer's file name from its contents and recovers such a name from an existing .gltf.
 * Two spellings are in play: BufferFileName and ExportedBufferOf return the plain name, while the
 * JSON is matched against the percent-encoded form from UriOfName.
 */
#include "BufferFile.h"

#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

namespace exporter {
namespace {

constexpr size_t kHexDigits = 16;

// Whether `uri` names "<stem>.bin" or "<stem>-<hex>.bin" as UriOfName writes those names.
bool IsExportedUri(const std::string& name, const std::string& stem) {
    if (name == UriOfName(stem + ".bin")) return true;
    const std::string prefix = UriOfName(stem + "-");
    // The length test comes first so that the later compares and indexing stay in range. For stem
    // "a b" the prefix is "a%20b-", so a match has 6 + 16 + 4 = 26 characters.
    if (name.size() != prefix.size() + kHexDigits + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".bin") != 0)
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + kHexDigits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

std::string UriOfName(const std::string& name) {
    std::string uri;
    // The bytes are taken as unsigned because std::isalnum is undefined for negative values; a
    // space becomes %20.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    return uri;
}

bool BufferFileName(const std::string& stem, int fd, uint64_t size, std::string* name, std::string* reason) {
    XXH3_state_t* state = XXH3_createState();
    if (!state || XXH3_64bits_reset(state) != XXH_OK) {
        XXH3_freeState(state);
        *reason = std::strerror(ENOMEM);
        return false;
    }
    std::vector<char> block(size_t{1} << 20);
    bool ok = true;
    for (uint64_t at = 0; ok && at < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), size - at));
        // pread takes its own offset, so the descriptor's position stays where the writer left it.
        // A short read just advances `at` by what arrived.
        const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *reason = n < 0 ? std::strerror(errno) : "the file is shorter than written";
            ok = false;
            break;
        }
        XXH3_64bits_update(state, block.data(), static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
    }
    // The digest is also taken after a failed read, where it is discarded, so that both outcomes
    // free the state here.
    const uint64_t digest = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    if (!ok) return false;
    char hex[kHexDigits + 1];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    *name = stem + "-" + hex + ".bin";
    return true;
}

std::string ExportedBufferOf(const std::string& gltfPath, const std::string& stem) {
    std::ifstream file(gltfPath, std::ios::binary);
    if (!file) return {};
    // With exceptions turned off, malformed JSON yields a discarded value and ends as an empty
    // name.
    const nlohmann::json json = nlohmann::json::parse(file, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("buffers") || !json["buffers"].is_array()) return {};
    for (const nlohmann::json& buffer : json["buffers"]) {
        if (!buffer.is_object() || !buffer.contains("uri") || !buffer["uri"].is_string()) continue;
        const std::string uri = buffer["uri"].get<std::string>();
        // Only the stem can hold escapes, so the rest is copied as it stands: "a%20b.bin" gives "a
        // b.bin".
        if (IsExportedUri(uri, stem)) return stem + uri.substr(UriOfName(stem).size());
    }
    return {};
}

}  // namespace exporter
