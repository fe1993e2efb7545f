// The subcommands share these helpers: they check inputs and outputs, parse sizes and cameras,
// and fail with one line.
#pragma once

#include <memory>
#include <string>

#include "ProjectLock.h"
#include "Status.h"
#include "scene/SceneContent.h"

namespace app {

// A command's outcome: main prints a failure's one line as "verdurescaper <command>: <problem>" on
// stderr and ends the program with exit code 1.
using vel::Status;

// Fails with "<path>: no such file" (or why else it is not a file to read) unless `path` names a
// regular file.
Status RequireInputFile(const std::string& path);

// Fails when `out` is the file `input` (any path to it): writing would replace what the command
// reads, and `what` names that ("the scene file").
Status RefuseToOverwriteInput(const std::string& out, const std::string& input, const std::string& what);

// Fails with one line ("cannot write out.png: it is a character device, not a regular file") when
// the output cannot be written; commands call it for every output before any work. "-" (standard
// output) passes when `allowStandardOutput`.
Status RequireWritableOutput(const std::string& path, bool allowStandardOutput = false);

// Takes the project's lock for the command's whole read, change and write (see
// velfiles::ProjectLock) into *lock. A project another writer holds fails with one line naming
// it, or with `wait` is waited for (saying so first, as `command`).
Status LockProject(const std::string& command, const std::string& path, bool wait,
                   std::unique_ptr<velfiles::ProjectLock>* lock);

// Fails with "cannot write standard output: REASON" when what the command printed could not all
// be written (a full disk, a closed pipe).
Status FinishStandardOutput();

// Returns the count and the word for it: "1 target", "3 targets".
std::string Count(size_t n, const std::string& one, const std::string& many);

// Parses "WxH" with both between 1 and 8192; returns false for anything else.
bool ParseSize(const std::string& text, int* width, int* height);
inline constexpr const char* kSizeProblem = "--size must be WxH, each from 1 to 8192, for example 1280x720";

// Parses "ex,ey,ez,tx,ty,tz", or with a seventh number the vertical field of view in degrees
// (1 to 179); returns false for anything else.
bool ParseCamera(const std::string& text, scene::CameraPose* pose);
inline constexpr const char* kCameraProblem =
    "--camera must be closeup, overview, paint or ex,ey,ez,tx,ty,tz[,fov], with the eye apart from the target and "
    "not straight above or below it, and a fov from 1 to 179 degrees";

// Creates the folder (and its parents) when missing; returns false and a reason when it cannot.
bool EnsureFolder(const std::string& folder, std::string* error);

}  // namespace app
