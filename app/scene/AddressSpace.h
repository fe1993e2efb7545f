// The process's address space against its limit (ulimit -v, RLIMIT_AS).
#pragma once

#include <cstddef>
#include <functional>

namespace scene {

// The soft address-space limit in bytes; false when there is none.
bool AddressSpaceLimit(size_t* bytes);

// Address space the process has mapped so far.
size_t MappedBytes();

// What is left under the limit (0 when the limit is reached); false when there is no limit.
bool AddressSpaceRoom(size_t* bytes);

// Runs `attempt` in a child process, a copy of this one, with its standard error sent nowhere
// (its words would repeat the parent's), and returns the child's exit status: attempt's result
// when it returned. -1 when no child could be made or it died of a signal. Near an address-space
// limit some libraries crash or exit on their own instead of failing; a try in a child tells
// that apart before the parent makes the same call.
int ExitOfAttemptInChild(const std::function<int()>& attempt);

}  // namespace scene
