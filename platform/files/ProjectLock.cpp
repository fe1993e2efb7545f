#include "ProjectLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OutputTarget.h"

namespace velfiles {
namespace {

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a write of `path` replaces; `path` itself when it cannot be resolved (the write
// will then say why).
std::string ProjectTarget(const std::string& path) {
    std::string target, ignored;
    return ResolveOutput(path, &target, &ignored) ? target : path;
}

std::string ReadHolder(int fd) {
    char buffer[512];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// "verdurescaper paint (pid 1234)" from the lock file's "1234 verdurescaper paint".
std::string DescribeHolder(const std::string& text) {
    const size_t space = text.find(' ');
    if (text.empty() || space == std::string::npos) return "another writer";
    std::string command = text.substr(space + 1);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\0')) command.pop_back();
    return command + " (pid " + text.substr(0, space) + ")";
}

bool SameFile(int fd, const std::string& path) {
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
           opened.st_dev == named.st_dev;
}

}  // namespace

std::string ProjectLock::LockFilePath(const std::string& path) {
    const std::string target = ProjectTarget(path);
    return FolderOf(target) + "/." + FileNameOf(target) + ".lock";
}

std::unique_ptr<ProjectLock> ProjectLock::Acquire(const std::string& path, const std::string& holder, bool wait,
                                                  std::string* error) {
    const std::string lockPath = LockFilePath(path);
    for (;;) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (error) *error = "cannot lock " + path + ": open " + lockPath + ": " + std::strerror(errno);
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                if (error) *error = "cannot lock " + path + ": flock: " + std::strerror(errno);
                ::close(fd);
                return nullptr;
            }
            if (!wait) {
                if (error)
                    *error =
                        path + " is being changed by " + DescribeHolder(ReadHolder(fd)) + "; try again, or pass --wait";
                ::close(fd);
                return nullptr;
            }
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        // The holder before us removes the lock file as it lets go: a lock on that removed file
        // guards nothing, so take the one now at the name.
        if (!SameFile(fd, lockPath)) {
            ::close(fd);
            continue;
        }
        const std::string text = std::to_string(::getpid()) + " " + holder + "\n";
        // Without its note the lock still holds; others then say only "another writer".
        if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
        return std::unique_ptr<ProjectLock>(new ProjectLock(lockPath, fd));
    }
}

ProjectLock::~ProjectLock() {
    // Removed while still locked, so that no one locks the name in between and loses it.
    ::unlink(m_lockPath.c_str());
    ::close(m_fd);
}

}  // namespace velfiles
