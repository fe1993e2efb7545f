#include "AddressSpace.h"

#include <sys/resource.h>
#include <unistd.h>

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
    if (!statm) return 0;
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

bool AddressSpaceRoom(size_t* bytes) {
    size_t limit = 0;
    if (!AddressSpaceLimit(&limit)) return false;
    const size_t mapped = MappedBytes();
    *bytes = limit > mapped ? limit - mapped : 0;
    return true;
}

}  // namespace scene
