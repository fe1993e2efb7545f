/*
 * Compares the kernel's address-space limit with what is mapped now, and forks a child to try a
 * call that might end the process.
 */
#include "AddressSpace.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace scene {

bool AddressSpaceLimit(size_t* bytes) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    *bytes = static_cast<size_t>(limit.rlim_cur);
    return true;
}

size_t MappedBytes() {
    unsigned long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    // A failed read counts as 0 mapped bytes, so AddressSpaceRoom then reports the whole limit as
    // room.
    if (!statm) return 0;
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
    // statm counts in pages: 1000 pages of 4096 bytes give 4096000.
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

bool AddressSpaceRoom(size_t* bytes) {
    size_t limit = 0;
    if (!AddressSpaceLimit(&limit)) return false;
    const size_t mapped = MappedBytes();
    *bytes = limit > mapped ? limit - mapped : 0;
    return true;
}

int ExitOfAttemptInChild(const std::function<int()>& attempt) {
    // Text still buffered at the fork would be copied into the child and printed twice if the
    // attempt flushes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        ::_exit(attempt());
    }
    int status = 0;
    // A signal can interrupt the wait, so EINTR waits again and the child is still reaped.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace scene
