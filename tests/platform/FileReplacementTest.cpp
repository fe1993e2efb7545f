// libVelFiles: replacing an output (links followed, modes kept, what is not a regular file
// refused before anything is written, failures named with the old file whole) and the project
// lock (the holder named, its lock file gone when it lets go, the lock kept across a rename).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FileReplacement.h"
#include "OutputTarget.h"
#include "ProjectLock.h"

namespace fs = std::filesystem;

namespace {

// The name holds only the process id, so two of these must not be alive at once in one process:
// the second would clear the first's files. Leftovers under the same name are removed first,
// because the tests count entries.
class Folder {
public:
    Folder() : m_path(fs::temp_directory_path() / ("velfiles-" + std::to_string(::getpid()))) {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~Folder() {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        fs::remove_all(m_path, ec);
    }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    // Counts direct entries only, with a link counted as itself, so a temporary left behind raises
    // the number.
    size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(m_path), {})); }

private:
    fs::path m_path;
};

std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Writes in place, without the replacement under test, to set up the old content. The stream is a
// temporary, so the file is closed when the statement ends.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Write's outcome is not looked at here; a failed write has to come back through Commit, as the
// full disk test expects.
bool Replace(const std::string& path, const std::string& text, std::string* error) {
    velfiles::FileReplacement file;
    if (!file.Open(path, error)) return false;
    file.Write(text);
    return file.Commit(error);
}

TEST(FileReplacement, ReplacesTheFileALinkNamesAndKeepsItsMode) {
    Folder folder;
    WriteText(folder / "real.txt", "old");
    ::chmod((folder / "real.txt").c_str(), 0640);
    // Both link targets are relative, so they must be resolved from the link's folder and not from
    // the working directory. The second names a file that does not exist yet, which the
    // replacement must create.
    fs::create_symlink("real.txt", folder / "link.txt");
    fs::create_symlink("made.txt", folder / "dangling.txt");
    std::string error;
    ASSERT_TRUE(Replace(folder / "link.txt", "new", &error)) << error;
    ASSERT_TRUE(Replace(folder / "dangling.txt", "made", &error)) << error;
    // Renaming the new file onto the link's own path would have left a regular file here and
    // "real.txt" unchanged.
    EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
    EXPECT_EQ(Read(folder / "real.txt"), "new");
    EXPECT_EQ(Read(folder / "made.txt"), "made");
    struct stat info;
    ASSERT_EQ(::stat((folder / "real.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // A new file gets the mode the umask leaves.
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(Replace(folder / "fresh.txt", "x", &error)) << error;
    ::umask(mask);
    ASSERT_EQ(::stat((folder / "fresh.txt").c_str(), &info), 0);
    // A creation mode of 0666 under umask 027 leaves 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The five are real.txt, link.txt, dangling.txt, made.txt and fresh.txt.
    EXPECT_EQ(folder.Entries(), 5u) << "no temporary left";
}

TEST(FileReplacement, RefusesWhatIsNotARegularFileBeforeWritingAnything) {
    Folder folder;
    // A plain blocking open of a pipe for writing waits until a reader comes, and none does here,
    // so the kind of file has to be found out beforehand.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
    fs::create_directory(folder / "dir");
    fs::create_symlink("/dev/null", folder / "to-null");
    const struct {
        std::string path, message;
    } cases[] = {
        {folder / "pipe", "it is a pipe, not a regular file"},
        {folder / "dir", "it is a folder, not a regular file"},
        {folder / "to-null", "it is a character device, not a regular file"},
        {folder / "no/such.txt", "no folder " + (folder / "no")},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(Replace(c.path, "x", &error)) << c.path;
        // rfind from position 0 tests for a prefix. The message must give the path as the caller
        // wrote it, even where a link leads elsewhere.
        EXPECT_EQ(error.rfind("cannot write " + c.path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // Only the pipe, the folder and the link remain: no temporary, and the missing folder "no" was
    // not created.
    EXPECT_EQ(folder.Entries(), 3u);
    struct stat info;
    // With enough rights, a rename onto the link's target would have put a regular file in place
    // of the device.
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A full file system: the write fails with the system's reason and the old file stays whole.
TEST(FileReplacement, AFullDiskFailsNamingTheCallAndKeepsTheOldFile) {
    Folder folder;
    const std::string mountPoint = folder / "small";
    fs::create_directory(mountPoint);
    // Mounting needs privileges that an ordinary user lacks, so the test is skipped then and not
    // failed.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
    const std::string path = mountPoint + "/kept.txt";
    WriteText(path, "old");
    std::string error;
    // 200000 bytes cannot fit in 64k (65536 bytes), while the 3 bytes of old text did.
    EXPECT_FALSE(Replace(path, std::string(200000, 'x'), &error));
    EXPECT_EQ(error, "cannot write " + path + ": write: " + std::strerror(ENOSPC));
    EXPECT_EQ(Read(path), "old");
    // The one entry is kept.txt; the half-written temporary must be gone after the failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(mountPoint), {}), 1);
    ::umount(mountPoint.c_str());
}

TEST(ProjectLock, ASecondWriterIsToldTheHolderAndTheLockFileGoesWithTheLock) {
    Folder folder;
    const std::string project = folder / "conc.vproj";
    WriteText(project, "p");
    std::string error;
    auto first = velfiles::ProjectLock::Acquire(project, "verdurescaper paint", false, &error);
    ASSERT_TRUE(first) << error;
    // A save renames a new file over the project: the lock still holds.
    ASSERT_TRUE(Replace(project, "q", &error)) << error;
    // Another process, as a second writer is.
    const pid_t child = ::fork();
    // The child reports by exit status, since a failed expectation in it would not reach the
    // parent's results. Leaving by _exit also skips Folder's destructor, which would delete the
    // folder the parent still uses.
    if (child == 0) {
        std::string why;
        auto second = velfiles::ProjectLock::Acquire(project, "verdurescaper edit", false, &why);
        const std::string expected = project + " is being changed by verdurescaper paint (pid " +
                                     std::to_string(::getppid()) + "); try again, or pass --wait";
        ::_exit(!second && why == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Through a link to it, the project's lock is the same one.
    fs::create_symlink("conc.vproj", folder / "link.vproj");
    EXPECT_EQ(velfiles::ProjectLock::LockFilePath(folder / "link.vproj"), velfiles::ProjectLock::LockFilePath(project));
    // Letting go must remove the lock file, and the next Acquire must then succeed by making it
    // anew.
    first.reset();
    EXPECT_FALSE(fs::exists(velfiles::ProjectLock::LockFilePath(project)));
    auto again = velfiles::ProjectLock::Acquire(project, "verdurescaper paint", false, &error);
    EXPECT_TRUE(again) << error;
}

}  // namespace
