// What code derived from the framework's classes compiles in: their sizes, their alignments and
// the place of the documented field. The strict framework's declarations are built to these
// figures, and the scenario checks them against the declarations the plug-in was compiled with.
#pragma once

#include <cstddef>

namespace strict_layout {
inline constexpr std::size_t kChannelSize = 320;
inline constexpr std::size_t kChannelAlignment = 16;
// The channel's ChannelHost pointer sits right after the table of virtual operations.
inline constexpr std::size_t kChannelHostOffset = 8;
inline constexpr std::size_t kListSize = 16;
inline constexpr std::size_t kChannelTypeSize = 132;
inline constexpr std::size_t kChildCreationSize = 240;
}  // namespace strict_layout
