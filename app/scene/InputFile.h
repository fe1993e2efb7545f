// Why a path given as input cannot be opened as a file, in words for a one-line message.
#pragma once

#include <string>

namespace scene {

// Empty when `path` names a regular file (or a link to one); otherwise "no such file", "is a
// folder, not a file" or "is not a regular file", for the caller to put after the path.
std::string InputFileProblem(const std::string& path);

// The whole file as bytes. False, with "<path>: <problem>" in *error (when given), when it is
// not a file to read or cannot be read.
bool ReadInputFile(const std::string& path, std::string* text, std::string* error);

}  // namespace scene
