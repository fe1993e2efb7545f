// One writer per project at a time. A writer that reads, changes and writes a project holds this
// lock for all of it, so that a second writer cannot read the old file and later replace what the
// first one wrote.
//
// The lock is flock on "<folder>/.<name>.lock" beside the project, not on the project: a save
// renames a new file over the project, so a lock on the project's old inode would no longer
// guard the name. The lock file holds the holder's pid and command, and is removed when the
// lock is let go; a writer that locked a lock file that was removed meanwhile tries again.
// The lock is advisory: programs that do not take it are not kept out (the editor checks for
// such changes when it saves).
#pragma once

#include <memory>
#include <string>

#include "VelExport.h"

namespace velfiles {

class VEL_EXPORT ProjectLock {
public:
    // Locks the project at `path` (a symbolic link is followed: the lock is the linked file's).
    // `holder` names this writer for others ("verdurescaper paint"). Without `wait`, a project
    // another writer holds is refused: null and "NAME is being changed by HOLDER (pid N); try
    // again, or pass --wait" in *error; with `wait` the call blocks until the lock is free.
    static std::unique_ptr<ProjectLock> Acquire(const std::string& path, const std::string& holder, bool wait,
                                                std::string* error);
    // Lets the lock go.
    ~ProjectLock();
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;

    // "<folder>/.<name>.lock": where the lock of the project at `path` lives.
    static std::string LockFilePath(const std::string& path);

private:
    ProjectLock(std::string lockPath, int fd) : m_lockPath(std::move(lockPath)), m_fd(fd) {}
    std::string m_lockPath;
    int m_fd;
};

}  // namespace velfiles
