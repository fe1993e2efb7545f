// Loading a saved project, checked. A nature generator skips a chunk of the wrong size without a
// word and keeps what it had (its contract for damaged files), so a host that loaded such a file
// as it is would draw, paint and save a generator with data missing. Every command loads a
// project through LoadCheckedProject, so that each refuses exactly the files the others refuse,
// before any channel is made, and none goes on with a generator that got fewer items than its
// file holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ChunkFile.h"
#include "SceneHost.h"

namespace scene {

// What a load learns of the file beside the channels it makes.
struct LoadedProject {
    ProjectLayout layout;    // the file's structure: each record's chunk index, the links
    uint64_t fileBytes = 0;  // the file's size
    // Per channel: a nature generator's culling, fading and no-cull distances as its chunks hold
    // them (its getters answer with linked values instead); empty where a chunk is missing.
    std::vector<std::array<std::optional<float>, 3>> storedDistances;
};

// Loads the project into an empty host, reading the file piece by piece straight into the
// channels, each record's checksum checked as it is read. Before any channel is made, every
// nature generator's chunks are checked against the sizes the generator writes; after the load,
// every generator must hold the items its file counts. False and a one-line reason naming the
// channel (without the path) otherwise, for example
// `not enough memory for channel 3 "Grass": 4,000,000 items`; the host is then left empty.
bool LoadCheckedProject(const std::string& path, SceneHost& host, LoadedProject* loaded, std::string* error);

// The channel's first chunk with this tag, or null.
const ChunkEntry* FindChunk(const ProjectChannelRecord& channel, const char* tag);

// "4,000,000": a count with its thousands marked.
std::string GroupedCount(uint64_t n);

}  // namespace scene
