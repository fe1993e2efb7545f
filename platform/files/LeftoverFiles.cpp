/*
 * Creates the temporaries that outputs are written to, and deletes those whose writer died. The
 * flock ties the two together: a writer holds it through its open descriptor and the kernel drops
 * it when the process ends, so a lock that can be taken marks an abandoned file. Both sides build
 * names from the same infix and length.
 */
#include "LeftoverFiles.h"

#include "OutputTarget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace velfiles {
namespace {

constexpr char kSavingInfix[] = ".saving-";
// Equals the run of X characters that mkostemp requires and replaces.
constexpr size_t kUniqueLength = 6;

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For target a.png, "a.png.saving-Ab3dE9" matches; "a.png.saving-Ab3" is too short and
// "b.png.saving-Ab3dE9" belongs to another target.
bool IsTemporaryOf(const std::string& entry, const std::string& targetName) {
    const std::string prefix = targetName + kSavingInfix;
    if (entry.size() != prefix.size() + kUniqueLength || entry.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

// Best effort: whatever cannot be opened, locked or removed is passed over without an error.
void RemoveLeftoverTemporaries(const std::string& target) {
    const std::string folder = FolderOf(target), targetName = FileNameOf(target);
    // Closed however the loop ends, an allocation failing in it too.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!IsTemporaryOf(entry->d_name, targetName)) continue;
        const std::string candidate = folder + "/" + entry->d_name;
        // O_NOFOLLOW refuses a symbolic link under a matching name, and O_NONBLOCK keeps a pipe
        // from hanging the open.
        const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat opened, named;
        // The name must still be the file we locked: a writer may have renamed it meanwhile.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(candidate.c_str(), &named) == 0 &&
            named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
            ::unlink(candidate.c_str());
        }
        ::close(fd);
    }
}

int CreateTemporaryBeside(const std::string& target, std::string* temporary) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        *temporary = target + kSavingInfix + std::string(kUniqueLength, 'X');
        // The X characters are overwritten in place, which is why each attempt rebuilds the name.
        // The caller must keep the returned descriptor open while writing, since closing it gives
        // up the lock.
        const int fd = ::mkostemp(temporary->data(), O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat info;
        // A cleaner running between mkstemp and flock may have taken the new file for a leftover.
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) return fd;
        ::close(fd);
    }
    // Set explicitly because callers put errno into their message.
    errno = EAGAIN;
    return -1;
}

}  // namespace velfiles
