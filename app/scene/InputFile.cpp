/*
 * Answers whether a path can serve as an input file, and reads such a file whole into memory. One
 * route only asks the file system and returns a phrase. The other opens the path first, then
 * checks type and size through the descriptor, and only then allocates and reads. Problems travel
 * up as phrases without the path, which the outermost reader puts in front.
 */
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Status.h"

namespace scene {

std::string InputFileProblem(const std::string& path) {
    std::error_code ec;
    // The error_code overload reports a failed lookup through the returned status instead of
    // throwing.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::is_regular_file(status)) return "";
    if (std::filesystem::is_directory(status)) return "is a folder, not a file";
    if (!std::filesystem::exists(status)) return "no such file";
    return "is not a regular file";
}

namespace {

// Closes the descriptor when the reading ends, whichever way it ends.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads exactly `size` bytes, so anything appended meanwhile is ignored; a size of 0 succeeds with
// an empty string. `*bytes` is assigned only on success.
bool ReadAll(int fd, uint64_t size, std::string* bytes, std::string* problem) {
    std::string read(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < read.size()) {
        // One read may return less than asked: with size 10 and 6 bytes got, the next call asks
        // for 4 at offset 6.
        const ssize_t got = ::read(fd, read.data() + done, read.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *problem = std::string("cannot be read (") + std::strerror(errno) + ")";
            return false;
        }
        // End of file before `size` bytes; without this exit the loop would never advance.
        if (got == 0) {
            *problem = "became shorter while it was read";
            return false;
        }
        done += static_cast<size_t>(got);
    }
    *bytes = std::move(read);
    return true;
}

}  // namespace

bool ReadRegularFile(const std::string& path, const FileLimits& limits, std::string* bytes, std::string* problem) {
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of waiting for one.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (limits.followLinks ? 0 : O_NOFOLLOW);
    const Descriptor file{::open(path.c_str(), flags)};
    if (file.fd < 0) {
        // With O_NOFOLLOW a final link fails as ELOOP; when links are followed, ELOOP means too
        // many links and gets the general message.
        if (errno == ELOOP && !limits.followLinks) {
            *problem = "is a link, which is not followed";
        } else if (errno == ENOENT) {
            *problem = "no such file";
        } else {
            *problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
        }
        return false;
    }
    struct stat info;
    if (::fstat(file.fd, &info) != 0) {
        *problem = std::string("cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    // Opening a folder read-only succeeds, so it has to be caught here.
    if (S_ISDIR(info.st_mode)) {
        *problem = "is a folder, not a file";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *problem = "is not a regular file";
        return false;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    // A file of exactly maxBytes passes.
    if (size > limits.maxBytes) {
        *problem = "is larger than " + std::to_string(limits.maxBytes) + " bytes";
        return false;
    }
    return ReadAll(file.fd, size, bytes, problem);
}

bool ReadInputFile(const std::string& path, std::string* text, std::string* error) {
    std::string problem;
    if (ReadRegularFile(path, FileLimits{}, text, &problem)) return true;
    return vel::Fail(error, path + ": " + problem);
}

}  // namespace scene
