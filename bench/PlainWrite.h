// The plain write that the file benchmarks measure a save or an export against: the same number
// of bytes from one buffer, with nothing of ours in between.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace benchio {

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `size` bytes that no file system compresses away.
inline std::vector<uint8_t> PlainBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131);
    return bytes;
}

// Open, write, (fsync when the writer measured against syncs too), close; the seconds it took.
inline double TimePlainWrite(const std::string& path, const std::vector<uint8_t>& bytes, bool sync) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    if (sync) ::fsync(fd);
    ::close(fd);
    return SecondsSince(start);
}

}  // namespace benchio
