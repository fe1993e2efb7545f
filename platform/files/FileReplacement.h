// Replacing one output file so that a reader sees the old file or the new one, whole, never a
// part: the bytes go into a temporary beside the target, which is flushed, synced and renamed
// over it (and the folder synced, so that the rename survives a crash).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "VelExport.h"

namespace velfiles {

class VEL_EXPORT FileReplacement {
public:
    FileReplacement() = default;
    // Removes the temporary unless Commit succeeded.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Checks the target as ResolveOutput does (a symbolic link is followed: the file it names is
    // replaced), removes temporaries that killed writers of it left, and creates a new one. "-"
    // writes standard output instead, when `allowStandardOutput`. False and "cannot write PATH:
    // REASON" in *error.
    bool Open(const std::string& path, std::string* error, bool allowStandardOutput = false);

    // Appends the bytes. False once any write failed; the first failure is kept for Commit.
    bool Write(const void* data, size_t size);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Writes the bytes at `offset`; several threads may call it at once.
    bool WriteAt(const void* data, size_t size, uint64_t offset);
    // For a caller that writes to Descriptor() itself: records its failure, `call` naming the
    // call that failed ("write") and `reason` the system's reason.
    void Fail(const std::string& call, const std::string& reason);
    bool Failed() const { return m_failed.load(); }
    int Descriptor() const { return m_fd; }

    // Syncs the temporary, gives it the replaced file's permissions and, when run as root, its
    // owner (a new file gets the mode that the umask leaves of 0666), renames it over the target
    // and syncs the folder. False and "cannot write PATH: CALL: REASON" when this or an earlier
    // write failed; the old file is then whole and the temporary removed.
    bool Commit(std::string* error);
    // Commit under another name in the target's folder (a name known only once the bytes are
    // written, such as one derived from them). `name` is a file name, without a folder.
    bool CommitAs(const std::string& name, std::string* error);
    // Removes the temporary: nothing is replaced.
    void Discard();

    const std::string& Path() const { return m_path; }      // as given
    const std::string& Target() const { return m_target; }  // the file replaced

private:
    bool Record(const char* call, int errnum);
    bool Finish();
    bool Report(std::string* error);

    std::string m_path, m_target, m_temporary;
    int m_fd = -1;
    bool m_standardOutput = false;
    std::atomic<bool> m_failed{false};
    std::atomic_flag m_failureTaken = ATOMIC_FLAG_INIT;
    std::string m_failure;
};

}  // namespace velfiles
