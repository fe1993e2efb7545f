#include "FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "LeftoverFiles.h"
#include "OutputTarget.h"

namespace velfiles {
namespace {

// The owner first: changing it may clear the set-id bits that the mode then gives back. Only
// root may give a file away; for anyone else the owner is already the writer.
void GiveModeOf(const std::string& target, int fd) {
    struct stat existing;
    if (::stat(target.c_str(), &existing) == 0) {
        if (::geteuid() == 0) (void)!::fchown(fd, existing.st_uid, existing.st_gid);
        ::fchmod(fd, existing.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

FileReplacement::~FileReplacement() { Discard(); }

bool FileReplacement::Open(const std::string& path, std::string* error, bool allowStandardOutput) {
    m_path = path;
    if (allowStandardOutput && IsStandardOutput(path)) {
        m_standardOutput = true;
        m_fd = STDOUT_FILENO;
        return true;
    }
    if (!ResolveOutput(path, &m_target, error)) return false;
    RemoveLeftoverTemporaries(m_target);
    m_fd = CreateTemporaryBeside(m_target, &m_temporary);
    if (m_fd < 0) {
        if (error) *error = "cannot write " + path + ": mkstemp: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool FileReplacement::Record(const char* call, int errnum) {
    Fail(call, std::strerror(errnum));
    return false;
}

void FileReplacement::Fail(const std::string& call, const std::string& reason) {
    // The first failure is the one to tell; later ones follow from it.
    if (m_failureTaken.test_and_set()) return;
    m_failure = call + ": " + reason;
    m_failed.store(true);
}

bool FileReplacement::Write(const void* data, size_t size) {
    if (m_fd < 0 || Failed()) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Record("write", n < 0 ? errno : ENOSPC);
        p += n, size -= static_cast<size_t>(n);
    }
    return true;
}

bool FileReplacement::WriteAt(const void* data, size_t size, uint64_t offset) {
    if (m_fd < 0 || Failed()) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Record("write", n < 0 ? errno : ENOSPC);
        p += n, size -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool FileReplacement::Finish() {
    if (m_standardOutput) {
        // A pipe or terminal cannot be synced; a file standing for standard output can.
        if (!Failed() && ::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) Record("fsync", errno);
        return !Failed();
    }
    // Named before the rename: nothing after it may fail to allocate, or a save that replaced
    // the file would be reported as failed.
    const std::string folder = FolderOf(m_target);
    if (!Failed() && ::fsync(m_fd) != 0) Record("fsync", errno);
    if (!Failed()) GiveModeOf(m_target, m_fd);
    if (::close(m_fd) != 0 && !Failed()) Record("close", errno);
    m_fd = -1;
    if (!Failed() && ::rename(m_temporary.c_str(), m_target.c_str()) != 0) Record("rename", errno);
    if (Failed()) return false;
    m_temporary.clear();
    // The rename reaches the disk only with the folder. A failure here leaves nothing to undo:
    // a reader finds the old file or the new one, whole, on every path.
    SyncFolder(folder);
    return true;
}

bool FileReplacement::Report(std::string* error) {
    if (error)
        *error = "cannot write " + (m_standardOutput ? std::string("standard output") : m_path) + ": " + m_failure;
    Discard();
    return false;
}

bool FileReplacement::Commit(std::string* error) {
    if (m_fd < 0 && !m_standardOutput) {
        if (error) *error = "cannot write " + m_path + ": not opened";
        return false;
    }
    return Finish() || Report(error);
}

bool FileReplacement::CommitAs(const std::string& name, std::string* error) {
    if (m_standardOutput || m_fd < 0 || name.find('/') != std::string::npos) {
        if (error) *error = "cannot write " + name + ": not a file beside " + m_path;
        return false;
    }
    const std::string folder = FolderOf(m_target);
    m_target = folder + "/" + name;
    const size_t slash = m_path.find_last_of('/');
    m_path = slash == std::string::npos ? name : m_path.substr(0, slash + 1) + name;
    return Finish() || Report(error);
}

void FileReplacement::Discard() {
    if (m_standardOutput) {
        m_fd = -1;
        return;
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

}  // namespace velfiles
