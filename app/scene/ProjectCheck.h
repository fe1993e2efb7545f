// Loading a saved project, checked. A nature generator skips a chunk of the wrong size without a
// word and keeps what it had (its contract for damaged files), so a host that loaded such a file
// as it is would draw, paint and save a generator with data missing. Every command loads a
// project through LoadCheckedProject, so that each refuses exactly the files the others refuse,
// before any channel is made, and none goes on with a generator that got fewer items than its
// file holds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChunkFile.h"
#include "SceneHost.h"
#include "d3dx9math.h"

class Obn_DX8_NatureGenerator;

namespace scene {

// How a load treats the nature generators' items: loaded with their generators, or held back in
// the file, to be loaded one generator at a time (LoadHeldBackItems) by a command that goes
// through them once and needs no more than one generator's items at a time.
enum class ItemLoading { WithGenerators, HeldBack };

// The open project file a load with items held back reads them from.
struct HeldBackItemsFile;

// What a load learns of the file beside the channels it makes.
struct LoadedProject {
    ProjectLayout layout;    // the file's structure: each record's chunk index, the links
    uint64_t fileBytes = 0;  // the file's size
    // Per channel: a nature generator's culling, fading and no-cull distances as its chunks hold
    // them (its getters answer with linked values instead); empty where a chunk is missing.
    std::vector<std::array<std::optional<float>, 3>> storedDistances;
    // Per channel: the items a nature generator's record counts (0 for other channels).
    std::vector<int32_t> recordedItems;
    std::shared_ptr<HeldBackItemsFile> heldBack;  // set by a load with items held back
};

// Loads the project into an empty host, reading the file piece by piece straight into the
// channels, each record's checksum checked as it is read. Before any channel is made, every
// nature generator's chunks are checked against the sizes the generator writes; after the load,
// every generator must hold the items its file counts. False and a one-line reason naming the
// channel (without the path) otherwise, for example
// `not enough memory for channel 3 "Grass": 4,000,000 items`; the host is then left empty.
// With ItemLoading::HeldBack every check is made as well, the items' bytes among those of their
// record's checksum, but the generators are left empty until LoadHeldBackItems.
bool LoadCheckedProject(const std::string& path, SceneHost& host, LoadedProject* loaded, std::string* error,
                        ItemLoading items = ItemLoading::WithGenerators);

// After a load with items held back: loads generator channel `index`'s items from the file,
// checked as the load checks them. False and a one-line reason as LoadCheckedProject gives
// (not enough memory for the channel's items, the file changed since the load); the generator
// is then left empty. True at once for a load that held nothing back.
bool LoadHeldBackItems(const LoadedProject& loaded, SceneHost& host, uint32_t index, std::string* error);
// After a load with items held back: copies generator channel `index`'s item matrices first ..
// first + count - 1 straight from its record, as the generator would hold them (it takes them
// as they lie), without making the generator's records. Several threads may read at once. False
// when the file cannot give them any more (it changed since the load) or holds no such items.
bool ReadHeldBackItems(const LoadedProject& loaded, uint32_t index, size_t first, size_t count, D3DXMATRIX* out);
// Lets the generator's items go, so that the next one's can be had in their room.
void ReleaseItems(Obn_DX8_NatureGenerator& generator);

// The channel's first chunk with this tag, or null.
const ChunkEntry* FindChunk(const ProjectChannelRecord& channel, const char* tag);

// "4,000,000": a count with its thousands marked.
std::string GroupedCount(uint64_t n);

}  // namespace scene
