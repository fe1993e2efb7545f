// The one thread allowed into the strict framework library, and the check at every entry point.
#pragma once

#define STRICT_INTERNAL __attribute__((visibility("hidden")))

namespace strict_internal {
// Aborts, naming entryPoint, unless the calling thread is the host's.
STRICT_INTERNAL void RequireHostThread(const char* entryPoint);
// The calling thread becomes the host's.
STRICT_INTERNAL void BindHostThread();
// Aborts with a message naming entryPoint: the caller broke the framework's contract.
[[noreturn]] STRICT_INTERNAL void Fail(const char* entryPoint, const char* what);
}  // namespace strict_internal
