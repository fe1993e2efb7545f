// The process's address space against its limit (ulimit -v, RLIMIT_AS).
#pragma once

#include <cstddef>

namespace scene {

// The soft address-space limit in bytes; false when there is none.
bool AddressSpaceLimit(size_t* bytes);

// Address space the process has mapped so far.
size_t MappedBytes();

// What is left under the limit (0 when the limit is reached); false when there is no limit.
bool AddressSpaceRoom(size_t* bytes);

}  // namespace scene
