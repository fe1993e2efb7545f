// Checking a saved project before a host uses it. A nature generator skips a chunk of the wrong
// size without a word and keeps what it had (its contract for damaged files), so a host that
// loaded such a file as it is would draw, paint and save a generator with data missing. Every
// command reads a project through ReadCheckedProject, so that each refuses exactly the files the
// others refuse, before anything is made or written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChunkFile.h"

namespace scene {

// Reads the whole file and checks its layout, then every nature generator's chunks against the
// sizes the generator writes. False and a one-line reason naming the channel and the chunk
// (without the path) for a file that cannot be read or is damaged; *bytes and *layout are then
// left in an unspecified state.
bool ReadCheckedProject(const std::string& path, std::vector<uint8_t>* bytes, ProjectLayout* layout,
                        std::string* error);

// The same check over bytes already read: layout, then the generators' chunks.
bool CheckProject(const std::vector<uint8_t>& bytes, ProjectLayout* layout, std::string* error);

// The channel's first chunk with this tag, or null.
const ChunkEntry* FindChunk(const ProjectChannelRecord& channel, const char* tag);

}  // namespace scene
