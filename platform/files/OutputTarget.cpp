/*
 * Finds the file an output path really stands for and checks that it can be replaced, without
 * creating or changing anything. ResolveOutput follows links one at a time, then examines the
 * folder, because replacing by rename needs write access to the folder rather than to the old
 * file. FileReplacement::Open takes its result as the target, while OutputProblem runs the same
 * checks and keeps only the message.
 */
#include "OutputTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "Status.h"

namespace velfiles {
namespace {

// The kernel follows at most 40 links in one name; so do we.
constexpr int kMaxLinks = 40;

// Messages name the path as given, even when the obstacle is a file that its links lead to.
bool CannotWrite(std::string* error, const std::string& path, const std::string& reason) {
    return vel::Fail(error, "cannot write " + path + ": " + reason);
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

bool ReadLink(const std::string& path, std::string* text) {
    // readlink adds no terminator and cuts long text silently, so a completely filled buffer
    // counts as failure.
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return false;
    text->assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

}  // namespace

bool IsStandardOutput(const std::string& path) { return path == "-"; }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // Handled apart because the general case would return an empty string for "/a.png".
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool ResolveOutput(const std::string& path, std::string* target, std::string* error) {
    if (path.empty()) return CannotWrite(error, "\"\"", "no file named");
    std::string name = path;
    struct stat info;
    for (int links = 0;; ++links) {
        // lstat looks at the link itself, where stat would jump to its end and hide the name
        // needed here.
        if (::lstat(name.c_str(), &info) != 0) {
            if (errno != ENOENT) return CannotWrite(error, path, std::string("lstat: ") + std::strerror(errno));
            break;  // a new file
        }
        if (!S_ISLNK(info.st_mode)) {
            if (!S_ISREG(info.st_mode))
                return CannotWrite(error, path, std::string("it is ") + KindOf(info.st_mode) + ", not a regular file");
            break;
        }
        // links counts those already followed: 40 are allowed and a 41st is refused, which also
        // ends a cycle.
        if (links == kMaxLinks) return CannotWrite(error, path, "too many levels of symbolic links");
        std::string linked;
        if (!ReadLink(name, &linked)) return CannotWrite(error, path, std::string("readlink: ") + std::strerror(errno));
        // A relative link starts from the folder holding it: "out/a.png" linking to "../b.png"
        // becomes "out/../b.png". The ".." stays for the kernel to resolve, since "out" may itself
        // be a link.
        name = linked.front() == '/' ? linked : FolderOf(name) + "/" + linked;
    }
    const std::string folder = FolderOf(name);
    struct stat folderInfo;
    // Unlike the walk above, this follows links, so a folder reached through one is accepted.
    if (::stat(folder.c_str(), &folderInfo) != 0) {
        if (errno == ENOENT) return CannotWrite(error, path, "no folder " + folder);
        return CannotWrite(error, path, "folder " + folder + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(folderInfo.st_mode)) return CannotWrite(error, path, folder + " is not a folder");
    // Also refuses a read-only file system to root, who may write any folder otherwise.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return CannotWrite(error, path, "folder " + folder + ": " + std::strerror(errno));
    *target = name;
    return true;
}

// Reserves nothing: the answer holds for the moment of the call, and opening the output resolves
// the path again.
std::string OutputProblem(const std::string& path, bool allowStandardOutput) {
    if (allowStandardOutput && IsStandardOutput(path)) return {};
    std::string target, error;
    return ResolveOutput(path, &target, &error) ? std::string() : error;
}

}  // namespace velfiles
