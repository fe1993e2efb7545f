// The host's channel file interface. A channel's data is a sequence of chunks: a 4-character
// tag, a 64-bit block size and that many payload bytes. Implemented in libVelCore.
//
// Neither interface is deleted through its base: the framework owns every saver and loader it
// hands out. What our hosts offer beyond these operations is in HostExtensions.h.
#pragma once

#include <cstdint>

class VelFileSaver {
public:
    // Per chunk in this order: the tag, the block size, then payload pieces adding up to it.
    virtual bool SaveTag(const char* tag) = 0;
    virtual bool SaveBlockSize(uint64_t size) = 0;
    virtual bool SaveDataToFile(const void* data, uint64_t size) = 0;

protected:
    ~VelFileSaver() = default;
};

class VelFileLoader {
public:
    // True when the current channel has a chunk with this tag; it becomes the current chunk.
    virtual bool GetInfoIfTag(const char* tag) = 0;
    // Copies the current chunk's whole payload to destination; false when there is none. The
    // payload's size is not told: the destination must hold whatever the chunk holds.
    virtual bool CopyTagDataToPointer(void* destination) = 0;

protected:
    ~VelFileLoader() = default;
};

// A group of channels being loaded together; opaque to channels.
class Vel_ChannelGroup;
