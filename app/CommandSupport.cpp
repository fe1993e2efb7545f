/*
 * Turns the failures of lower layers (a problem text, an error code, a null pointer) into a Status
 * or false, so that a command can return at the first one. The checks are meant to run before the
 * work: export, for instance, passes its output and then its input through here before it loads
 * anything. The two parsers write their results only after every test has passed, so a refused
 * text leaves the caller's values as they were. Nothing is kept between calls; only the standard
 * output check depends on shared state, the C stream and errno.
 */
#include "CommandSupport.h"

#include "OutputTarget.h"
#include "scene/InputFile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

namespace app {

Status RequireInputFile(const std::string& path) {
    const std::string problem = scene::InputFileProblem(path);
    if (!problem.empty()) return Status::Error(path + ": " + problem);
    return {};
}

Status RefuseToOverwriteInput(const std::string& out, const std::string& input, const std::string& what) {
    std::error_code ec;
    // Given an error code, equivalent returns false instead of throwing when it cannot compare the
    // paths, so an output that does not exist yet passes.
    if (std::filesystem::equivalent(out, input, ec))
        return Status::Error("--out " + out + " is " + what + " " + input + "; writing there would replace it");
    return {};
}

Status RequireWritableOutput(const std::string& path, bool allowStandardOutput) {
    const std::string problem = velfiles::OutputProblem(path, allowStandardOutput);
    if (!problem.empty()) return Status::Error(problem);
    return {};
}

Status LockProject(const std::string& command, const std::string& path, bool wait,
                   std::unique_ptr<velfiles::ProjectLock>* lock) {
    const std::string holder = "verdurescaper " + command;
    std::string error;
    *lock = velfiles::ProjectLock::Acquire(path, holder, false, &error);
    if (*lock) return {};
    // Only a project held by another writer is worth waiting for; other failures end here even
    // with `wait`. The message's wording tells the cases apart, so this text must match what
    // Acquire writes.
    if (!wait || error.find(" is being changed by ") == std::string::npos) return Status::Error(error);
    const std::string busy = error.substr(0, error.find("; try again"));
    std::fprintf(stderr, "verdurescaper %s: waiting: %s\n", command.c_str(), busy.c_str());
    *lock = velfiles::ProjectLock::Acquire(path, holder, true, &error);
    if (!*lock) return Status::Error(error);
    return {};
}

Status FinishStandardOutput() {
    // A write that failed earlier left its reason in errno, unless a later call replaced it.
    const int earlier = errno;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int reason = flushed ? earlier : errno;
    // The stream's error flag outlasts the failed write, so a flush that succeeds now does not
    // hide an earlier loss.
    if (flushed && !std::ferror(stdout)) return {};
    return Status::Error(std::string("cannot write standard output: write: ") +
                         (reason != 0 ? std::strerror(reason) : "an earlier write failed"));
}

std::string Count(size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool ParseSize(const std::string& text, int* width, int* height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    char* end = nullptr;
    const long w = std::strtol(text.c_str(), &end, 10);
    // The number must end exactly at the x: "12ax50" stops at the a and is refused.
    if (end != text.c_str() + x) return false;
    const long h = std::strtol(text.c_str() + x + 1, &end, 10);
    if (*end != '\0' || w < 1 || h < 1 || w > 8192 || h > 8192) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

bool ParseCamera(const std::string& text, scene::CameraPose* pose) {
    std::vector<float> numbers;
    std::stringstream in(text);
    std::string field;
    while (std::getline(in, field, ',')) {
        char* end = nullptr;
        const float value = std::strtof(field.c_str(), &end);
        // strtof also reads "nan" and "inf", which would pass the comparisons below, so they are
        // refused here.
        if (field.empty() || *end != '\0' || !std::isfinite(value)) return false;
        numbers.push_back(value);
    }
    if (numbers.size() != 6 && numbers.size() != 7) return false;
    scene::CameraPose p;
    p.eye = D3DXVECTOR3(numbers[0], numbers[1], numbers[2]);
    p.target = D3DXVECTOR3(numbers[3], numbers[4], numbers[5]);
    if (numbers.size() == 7) {
        if (numbers[6] < 1.0f || numbers[6] > 179.0f) return false;
        p.fovY = numbers[6] * 3.14159265f / 180.0f;
    }
    const D3DXVECTOR3 d = p.target - p.eye;
    if (D3DXVec3Length(&d) < 1e-4f) return false;
    // A view straight up or down has no horizon to keep level.
    if (std::fabs(d.x) < 1e-6f && std::fabs(d.z) < 1e-6f) return false;
    *pose = p;
    return true;
}

bool EnsureFolder(const std::string& folder, std::string* error) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    std::filesystem::create_directories(folder, ec);
    // The error code decides, not the return value, which is also false when there was nothing to
    // create.
    if (ec) return vel::Fail(error, "cannot make the folder " + folder + ": " + ec.message());
    return true;
}

}  // namespace app
