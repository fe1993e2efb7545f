// Symbol visibility for the host's shared libraries and the plug-in. Everything is built with
// hidden visibility; these mark what a library exports.
#pragma once

#define VEL_EXPORT __attribute__((visibility("default")))
