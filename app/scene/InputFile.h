// Why a path given as input cannot be opened as a file, in words for a one-line message.
#pragma once

#include <cstdint>
#include <string>

namespace scene {

// Empty when `path` names a regular file (or a link to one); otherwise "no such file", "is a
// folder, not a file" or "is not a regular file", for the caller to put after the path.
std::string InputFileProblem(const std::string& path);

// The whole file as bytes. False, with "<path>: <problem>" in *error (when given), when it is
// not a file to read or cannot be read.
bool ReadInputFile(const std::string& path, std::string* text, std::string* error);

// How a file is to be opened by ReadRegularFile.
struct FileLimits {
    uint64_t maxBytes = UINT64_MAX;  // larger files are refused before a byte is read
    bool followLinks = true;         // false: a link as the last part of the path is refused
};

// The bytes of a regular file, checked on the opened descriptor itself so that nothing can be
// swapped in after the check; a FIFO or device never blocks the read. False and the problem in
// words ("is not a regular file", "is larger than ...") in *problem otherwise.
bool ReadRegularFile(const std::string& path, const FileLimits& limits, std::string* bytes, std::string* problem);

}  // namespace scene
