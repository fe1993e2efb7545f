// The strict framework library's host side: what the host program and its editor use to make the
// host, wire channels and hold channel files. It names the framework's classes only by forward
// declaration, so a test compiled against the plug-in's own declarations of them can use it.
//
// Like every entry point of the library, each function aborts when called from a thread other
// than the one that made the host.
#pragma once

#include <cstdint>

#define STRICT_HOST_API __attribute__((visibility("default")))

struct GUID;
struct ChannelType;
struct ChildCreation;
class ChannelHost;
class Vel_Channel;
class VelFileSaver;
class VelFileLoader;

namespace strict_host {

// The channel host. Making one binds the library to the calling thread.
class Host;
STRICT_HOST_API Host* MakeHost();
STRICT_HOST_API void DestroyHost(Host* host);
STRICT_HOST_API ChannelHost* AsChannelHost(Host* host);
// The next draw pass: GetFrameNumber answers a new number.
STRICT_HOST_API void AdvanceFrame(Host* host);

// CreateChannelOfType of type calls make(context); the new channel belongs to the caller.
using ChannelMaker = Vel_Channel* (*)(void* context);
STRICT_HOST_API void AddChannelMaker(Host* host, const GUID& type, ChannelMaker make, void* context);
// FindChannelOfType of type answers channel (the index-th added of that type); not owned by the host.
STRICT_HOST_API void AddExistingChannel(Host* host, const GUID& type, Vel_Channel* channel);
// The (context, flags) of the last CreateChannelOfType.
STRICT_HOST_API void LastCreationArguments(Host* host, void** context, int* flags);

// Wiring a channel into a scene.
STRICT_HOST_API void JoinHost(Vel_Channel* channel, Host* host);
STRICT_HOST_API void SetTypeRecord(Vel_Channel* channel, const ChannelType& type);
// Appends child to a declared link that accepts its type (the all-0x11 type accepts any);
// false, changing nothing, otherwise.
STRICT_HOST_API bool AttachChild(Vel_Channel* parent, int link, Vel_Channel* child);
STRICT_HOST_API const char* ChannelName(const Vel_Channel* channel);
// The count given to SetChildCreationCount (0 before), the links declared, one declaration.
STRICT_HOST_API int CreationCount(const Vel_Channel* channel);
STRICT_HOST_API int DeclaredLinkCount(const Vel_Channel* channel);
// Null for a link never declared.
STRICT_HOST_API const ChildCreation* LinkDeclaration(const Vel_Channel* channel, int link);

// One channel's chunks in memory. Its saver aborts on any step out of the chunk protocol (a tag
// that is not 4 characters, a size before its tag, payload beyond its block size, a new tag
// before the block is full); its loader offers the two loader operations alone.
class ChunkFile;
STRICT_HOST_API ChunkFile* MakeChunkFile();
STRICT_HOST_API void DestroyChunkFile(ChunkFile* file);
STRICT_HOST_API VelFileSaver& SaverOf(ChunkFile* file);
STRICT_HOST_API VelFileLoader& LoaderOf(ChunkFile* file);
// Adds a whole chunk, as a file written by someone else would hold it.
STRICT_HOST_API void AppendChunk(ChunkFile* file, const char* tag, const void* data, uint64_t size);
// True when every chunk's payload reached its block size.
STRICT_HOST_API bool IsComplete(const ChunkFile* file);
STRICT_HOST_API int ChunkCount(const ChunkFile* file);
// The tag of chunk i as zero-terminated text, its payload and its size; null and 0 outside.
STRICT_HOST_API const char* ChunkTag(const ChunkFile* file, int i);
STRICT_HOST_API const void* ChunkData(const ChunkFile* file, int i);
STRICT_HOST_API uint64_t ChunkSize(const ChunkFile* file, int i);

}  // namespace strict_host
