// The nature generator writes these chunks in a channel file, after the host channel's own, in
// this order: the settings, the item count and the items, the paint tool's eight settings (when the
// generator has a tool; "FSNS" first, and its presence makes the tool on loading), the flags.
// Values are little-endian; flags are one byte, any byte but 0 reading as true. The tags, sizes
// and defaults are part of the file format: the plug-in writes and reads them
// (persist/GeneratorChunks.cpp), and the reference host and the tests check files against them.
#pragma once

#include <cstdint>
#include <string>

namespace nature_chunks {

inline constexpr char kObjectType[] = "FSST";       // int32
inline constexpr char kSizingValue[] = "FSSV";      // float
inline constexpr char kCullingDistance[] = "FSCD";  // float
inline constexpr char kNoCullDistance[] = "FSNC";   // float
inline constexpr char kFadingDistance[] = "FSFD";   // float
inline constexpr char kIgnored[] = "FSUF";          // at most kIgnoredBytes, read and ignored
inline constexpr char kItemCount[] = "FSIC";        // int32
inline constexpr char kItems[] = "FSII";            // kItemBytes per counted item
// The paint tool's settings are floats and come in this order.
inline constexpr char kBaseScale[] = "FSNS";  // base scale x
inline constexpr char kBaseScaleY[] = "FSN1";
inline constexpr char kBaseScaleZ[] = "FSN2";
inline constexpr char kYOffset[] = "FSYO";
inline constexpr char kUniformRandomScale[] = "FSPS";
inline constexpr char kRandomScale[] = "FSRS";  // random scale x
inline constexpr char kRandomScaleY[] = "FSR1";
inline constexpr char kRandomScaleZ[] = "FSR2";
// The flags come last.
inline constexpr char kUseFacing[] = "FSFI";
inline constexpr char kUseLimitAxis[] = "FSFL";
inline constexpr char kUseWorldMatrix[] = "FSUW";
inline constexpr char kDisableViewportCulling[] = "FSDC";

// An item is stored as its matrix, 16 floats.
inline constexpr uint64_t kItemBytes = 64;
inline constexpr uint64_t kIgnoredBytes = 8;

// The distances a generator has when its file holds none of their chunks.
inline constexpr float kDefaultCullingDistance = 50.0f;
inline constexpr float kDefaultFadingDistance = 30.0f;
inline constexpr float kDefaultNoCullDistance = 0.0f;

// kChunkSizes lists every chunk but the items, with the size the generator writes it with.
struct ChunkSize {
    const char* tag;
    uint64_t bytes;
    bool atMost;  // the size is an upper bound
};
inline constexpr ChunkSize kChunkSizes[] = {
    {kObjectType, 4, false},
    {kSizingValue, 4, false},
    {kCullingDistance, 4, false},
    {kNoCullDistance, 4, false},
    {kFadingDistance, 4, false},
    {kIgnored, kIgnoredBytes, true},
    {kItemCount, 4, false},
    {kBaseScale, 4, false},
    {kBaseScaleY, 4, false},
    {kBaseScaleZ, 4, false},
    {kYOffset, 4, false},
    {kUniformRandomScale, 4, false},
    {kRandomScale, 4, false},
    {kRandomScaleY, 4, false},
    {kRandomScaleZ, 4, false},
    {kUseFacing, 1, false},
    {kUseLimitAxis, 1, false},
    {kUseWorldMatrix, 1, false},
    {kDisableViewportCulling, 1, false},
};

// Returns the size `tag` is written with (0 for the items and for a tag that is not the
// generator's).
constexpr uint64_t ChunkBytes(const char* tag) {
    for (const ChunkSize& chunk : kChunkSizes) {
        if (std::char_traits<char>::compare(chunk.tag, tag, 5) == 0) return chunk.bytes;
    }
    return 0;
}

}  // namespace nature_chunks
