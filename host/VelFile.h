// The host's channel file interface. A channel's data is a sequence of chunks: a 4-character
// tag, a 64-bit block size and that many payload bytes. Implemented in libVelCore.
#pragma once

#include <cstdint>

class VelFileSaver {
public:
    virtual ~VelFileSaver() = default;
    // Per chunk in this order: the tag, the block size, then payload pieces adding up to it.
    virtual bool SaveTag(const char* tag) = 0;
    virtual bool SaveBlockSize(uint64_t size) = 0;
    virtual bool SaveDataToFile(const void* data, uint64_t size) = 0;
};

class VelFileLoader {
public:
    virtual ~VelFileLoader() = default;
    // True when the current channel has a chunk with this tag; it becomes the current chunk.
    virtual bool GetInfoIfTag(const char* tag) = 0;
    // Copies the current chunk's whole payload to destination; false when there is none.
    virtual bool CopyTagDataToPointer(void* destination) = 0;
    // An operation our hosts add: the payload size of the current chunk (0 when there is none).
    // The generator's loader relies on it to refuse chunks of the wrong size before copying;
    // without it a loader could only copy whatever the chunk holds into its target.
    virtual uint64_t GetCurrentTagSize() = 0;
    // An operation our hosts add: copies size bytes of the current chunk's payload, from offset on,
    // to destination; false when there is no current chunk, the bytes lie outside its payload or
    // cannot be had. The generator's loader takes its items a piece at a time with it, so that a
    // large chunk needs no copy of its own before it is made into records.
    virtual bool CopyTagDataPiece(uint64_t offset, void* destination, uint64_t size) = 0;
};

// A group of channels being loaded together; opaque to channels.
class Vel_ChannelGroup;
