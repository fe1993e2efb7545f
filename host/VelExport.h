// Symbol visibility for the host's shared libraries and the plug-in. Everything is built with
// hidden visibility; these mark what a library exports.
#pragma once

#define VEL_EXPORT __attribute__((visibility("default")))
// Keeps a member of an exported class out of the library's exports (helpers that no host calls).
#define VEL_HIDDEN __attribute__((visibility("hidden")))
