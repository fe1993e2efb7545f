// Where an output goes: the file a write will replace, checked before a command does any work.
#pragma once

#include <string>

#include "VelExport.h"

namespace velfiles {

// "-": the output is standard output (for the formats that allow it).
VEL_EXPORT bool IsStandardOutput(const std::string& path);

// The folder part of a path: "." for a bare name, "/" for a name in the root.
VEL_EXPORT std::string FolderOf(const std::string& path);

// Follows symbolic links (a dangling one to the name it holds) to the file a write replaces, and
// checks that it can be replaced: missing or a regular file, in a folder that exists and can be
// written. On success *target is that file's path (relative when the path given is). False and
// "cannot write PATH: REASON" in *error otherwise ("it is a character device, not a regular
// file", "no folder ./out", "folder ./ro: Read-only file system").
VEL_EXPORT bool ResolveOutput(const std::string& path, std::string* target, std::string* error);

// ResolveOutput for a command's outputs before it loads or renders anything: the one-line
// reason when an output cannot be written, empty when it can. "-" passes when `allowStandardOutput`.
VEL_EXPORT std::string OutputProblem(const std::string& path, bool allowStandardOutput = false);

}  // namespace velfiles
