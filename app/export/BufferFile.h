// An exported .gltf keeps its buffer in a .bin file beside it. The name comes from its bytes, "<stem>-<16 hex
// digits of their XXH3>.bin", so that a new export never writes over the buffer the old .gltf
// still names: the new buffer is put in place first, the new .gltf renamed over the old one
// last, and only then the old buffer removed. A reader that opens the .gltf thus finds the
// buffer it names, old or new, never one beside the other.
#pragma once

#include <cstdint>
#include <string>

namespace exporter {

// Returns a file name as a relative URI, with every byte outside the unreserved set
// percent-encoded.
std::string UriOfName(const std::string& name);

// Names the buffer's file after the `size` bytes at the start of the open file `fd`. Returns
// false and the system's reason in *reason when they cannot be read back.
bool BufferFileName(const std::string& stem, int fd, uint64_t size, std::string* name, std::string* reason);

// Returns the buffer file that the .gltf at `gltfPath` names, when an export of `stem` made it
// ("<stem>.bin" or "<stem>-<16 hex digits>.bin", in the same folder). It returns an empty name
// for anything else, so that no file of the user's is ever taken for an old buffer.
std::string ExportedBufferOf(const std::string& gltfPath, const std::string& stem);

}  // namespace exporter
