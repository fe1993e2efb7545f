// MemoryChannelFile: a channel's chunks kept in memory. MemorySaver records what a channel
// saves; MemoryLoader serves those chunks back (or chunks a test wrote by hand, damaged ones
// included) as one of the framework's own loaders would, chunk sizes and pieces included.
// BareLoader serves them through the two operations of the host's loader interface alone, as a
// host without our extensions does.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ChunkFile.h"
#include "VelFile.h"

class MemorySaver : public VelFileSaver {
public:
    virtual ~MemorySaver() = default;
    bool SaveTag(const char* tag) override {
        order.emplace_back(tag, 4);
        current = &chunks[order.back()];
        current->clear();
        return true;
    }
    bool SaveBlockSize(uint64_t size) override {
        declared[order.back()] = size;
        return true;
    }
    bool SaveDataToFile(const void* data, uint64_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        current->insert(current->end(), bytes, bytes + size);
        return true;
    }

    // Every chunk's payload adds up to the size declared for it.
    bool SizesAgree() const {
        for (const auto& [tag, size] : declared) {
            if (chunks.at(tag).size() != size) return false;
        }
        return true;
    }

    std::map<std::string, std::vector<uint8_t>> chunks;
    std::map<std::string, uint64_t> declared;
    std::vector<std::string> order;

private:
    std::vector<uint8_t>* current = nullptr;
};

class MemoryLoader : public SizedFileLoader {
public:
    MemoryLoader() = default;
    explicit MemoryLoader(std::map<std::string, std::vector<uint8_t>> c) : chunks(std::move(c)) {}

    bool GetInfoIfTag(const char* tag) override {
        auto it = chunks.find(std::string(tag, 4));
        // A miss also drops the earlier selection, so later reads fail instead of returning the
        // previous chunk.
        current = it == chunks.end() ? nullptr : &it->second;
        return current != nullptr;
    }
    bool CopyTagDataToPointer(void* destination) override {
        if (!current) return false;
        if (!current->empty()) std::memcpy(destination, current->data(), current->size());
        return true;
    }
    uint64_t GetCurrentTagSize() override { return current ? current->size() : 0; }
    bool CopyTagDataPiece(uint64_t offset, void* destination, uint64_t size) override {
        // Comparing with the remainder avoids overflow in offset + size. With 10 bytes and offset
        // 8, a size of 3 exceeds the 2 left and is refused.
        if (!current || offset > current->size() || size > current->size() - offset) return false;
        if (size > 0) std::memcpy(destination, current->data() + offset, size);
        return true;
    }

    template <class T>
    void Put(const std::string& tag, const std::vector<T>& values) {
        // Lookups use four characters, so only a four-character tag can be found again.
        std::vector<uint8_t>& bytes = chunks[tag];
        bytes.resize(values.size() * sizeof(T));
        if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    }

    std::map<std::string, std::vector<uint8_t>> chunks;

private:
    std::vector<uint8_t>* current = nullptr;
};

class BareLoader : public VelFileLoader {
public:
    explicit BareLoader(std::map<std::string, std::vector<uint8_t>> c) : inner(std::move(c)) {}
    virtual ~BareLoader() = default;
    bool GetInfoIfTag(const char* tag) override { return inner.GetInfoIfTag(tag); }
    bool CopyTagDataToPointer(void* destination) override { return inner.CopyTagDataToPointer(destination); }

    MemoryLoader inner;
};
