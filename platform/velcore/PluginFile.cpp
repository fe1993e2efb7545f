/*
 * Examines a plug-in file before the dynamic loader maps it. ResolvePluginPath follows links and
 * accepts only a result inside the given folders; OpenCheckedPlugin opens a path and keeps the
 * descriptor it examined, which DescriptorPath turns into a name the loader can open. CheckImage
 * is the ELF test shared by both file checks and by NeededLibraries, which runs it before walking
 * the program headers again. The functions that take an error string report refusals through
 * vel::Fail, while NeededLibraries just returns an empty list.
 */
#include "PluginFile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Status.h"

namespace {

bool RealPath(const std::string& path, std::string* real) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return false;
    *real = buffer;
    return true;
}

bool IsInside(const std::string& path, const std::string& folder) {
    // The root folder already ends in a slash, so the general test below would look for a second
    // one at index 1 and reject "/lib/a.so".
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    // Requiring a slash right after the folder's name keeps "/opt/plug" from matching
    // "/opt/plugins/a.so". The size comparison comes first so that this index exists.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
#error "the machine type of this build's shared objects is not known here"
#endif

// Whether count records of entrySize bytes from offset on fit in size bytes, without overflow.
bool TableFits(uint64_t offset, uint64_t count, uint64_t entrySize, uint64_t size) {
    if (offset > size) return false;
    // Dividing avoids a product that could overflow, and a zero entrySize is answered before the
    // division. With size 1000, offset 900 and 56-byte entries, 100 / 56 gives 1, so one record
    // fits and two do not.
    return count == 0 || entrySize == 0 || count <= (size - offset) / entrySize;
}

// Reads a file's bytes at an offset.
class FileBytes {
public:
    explicit FileBytes(int fd) : m_fd(fd) {}
    bool Read(uint64_t offset, void* out, size_t n) {
        auto* bytes = static_cast<uint8_t*>(out);
        while (n > 0) {
            // pread takes its own offset and leaves the descriptor's file position alone. It may
            // deliver fewer bytes than asked, so the loop goes on from where it stopped.
            const ssize_t got = ::pread(m_fd, bytes, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            // Zero means the file ended before n bytes arrived. That is a failure too, though out
            // may be partly filled by then.
            if (got <= 0) return false;
            bytes += got;
            n -= static_cast<size_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    // Borrowed: whoever opened the descriptor closes it, and it must stay open while this object
    // reads.
    int m_fd;
};

// The tests build on each other: the header must be whole before its fields are used, and the
// program header table must lie inside the file before its entries are read. The reasons leave out
// the path, which CheckOpenImage puts in front.
bool CheckImage(FileBytes& bytes, uint64_t size, std::string* error) {
    Elf64_Ehdr header;
    if (size < sizeof header || !bytes.Read(0, &header, sizeof header)) {
        return vel::Fail(error, "it is too short for an ELF header (" + std::to_string(size) + " bytes)");
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return vel::Fail(error, "it is not an ELF file");
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != kMachine) {
        return vel::Fail(error, "it is an ELF file for another kind of machine");
    }
    if (header.e_type != ET_DYN) return vel::Fail(error, "it is an ELF file but not a shared object");
    // The loops over program headers step by sizeof(Elf64_Phdr), so a table with another entry
    // size would be read at the wrong places.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0) {
        return vel::Fail(error, "its ELF header describes no usable program headers");
    }
    if (!TableFits(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr), size)) {
        return vel::Fail(error, "its program headers lie beyond the end of the file (" + std::to_string(size) +
                                    " bytes): the file is cut short");
    }
    // A file may have no section headers at all. When it has some, only their place is checked,
    // not their contents.
    if (header.e_shnum > 0 && !TableFits(header.e_shoff, header.e_shnum, header.e_shentsize, size)) {
        return vel::Fail(error, "its section headers lie beyond the end of the file (" + std::to_string(size) +
                                    " bytes): the file is cut short");
    }
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (!bytes.Read(header.e_phoff + uint64_t{i} * sizeof segment, &segment, sizeof segment)) {
            return vel::Fail(error, "its program headers cannot be read");
        }
        // Compares without adding, since the sum of two values from the file could wrap. With size
        // 4096 and p_offset 4000, p_filesz may be at most 96.
        if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) {
            return vel::Fail(error, "program header " + std::to_string(i) + " needs bytes " +
                                        std::to_string(segment.p_offset) + " to " +
                                        std::to_string(segment.p_offset + segment.p_filesz) + ", the file has " +
                                        std::to_string(size) + ": the file is cut short");
        }
    }
    return true;
}

}  // namespace

bool ResolvePluginPath(const std::string& path, const std::vector<std::string>& folders, std::string* realPath,
                       std::string* error) {
    std::string real;
    if (!RealPath(path, &real)) return vel::Fail(error, "cannot resolve " + path + ": " + std::strerror(errno));
    struct stat info;
    if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return vel::Fail(error, path + " is not a regular file");
    }
    for (const std::string& folder : folders) {
        std::string realFolder;
        // Both paths are canonical here, so a plug-in folder that is itself a link still matches
        // its files. A folder that cannot be resolved is passed over, and an empty list refuses
        // every path.
        if (RealPath(folder, &realFolder) && IsInside(real, realFolder)) {
            *realPath = real;
            return true;
        }
    }
    return vel::Fail(error, path + " leads to " + real + ", outside the plug-in folders: not loaded");
}

namespace {

// Checks the descriptor's file as CheckSharedObjectFile does.
bool CheckOpenImage(int fd, const std::string& path, const struct stat& info, std::string* error) {
    // Comes first because st_size is the length of the contents only for a regular file, and
    // CheckImage measures everything against it.
    if (!S_ISREG(info.st_mode)) return vel::Fail(error, "cannot load " + path + ": it is not a regular file");
    FileBytes bytes(fd);
    std::string reason;
    if (!CheckImage(bytes, static_cast<uint64_t>(info.st_size), &reason))
        return vel::Fail(error, "cannot load " + path + ": " + reason);
    return true;
}

bool OwnedByRootOrUs(const struct stat& info) { return info.st_uid == 0 || info.st_uid == ::geteuid(); }

// Empty when no user but root and this one can put another file in the place of the plug-in:
// the file is theirs and not writable by all, and no folder on its path lets all users rename
// its entries (writable by all without the sticky bit). Otherwise why not, in words.
std::string ReplaceableBy(const std::string& path, const struct stat& file) {
    if (!OwnedByRootOrUs(file)) return "it belongs to another user";
    if (file.st_mode & S_IWOTH) return "every user may write to it";
    std::string folder = path.substr(0, path.rfind('/'));
    while (true) {
        // Cutting at the last slash takes "/opt/p/a.so" through "/opt/p" and "/opt" to an empty
        // string, which stands for the root, the last folder examined.
        if (folder.empty()) folder = "/";
        struct stat info;
        if (::stat(folder.c_str(), &info) != 0) return "its folder " + folder + " cannot be examined";
        if ((info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX))
            return "every user may replace files in its folder " + folder;
        if (folder == "/") return "";
        folder = folder.substr(0, folder.rfind('/'));
    }
}

}  // namespace

bool CheckSharedObjectFile(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return vel::Fail(error, "cannot open " + path + ": " + std::strerror(errno));
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok) {
        vel::Fail(error, "cannot read " + path + ": " + std::strerror(errno));
    } else {
        ok = CheckOpenImage(fd, path, info, error);
    }
    ::close(fd);
    return ok;
}

int OpenCheckedPlugin(const std::string& path, std::string* error) {
    // O_NONBLOCK: a FIFO put in the file's place cannot hold the open up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        vel::Fail(error, "cannot open " + path + ": " + std::strerror(errno));
        return -1;
    }
    struct stat info;
    std::string unsafe;
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok) {
        vel::Fail(error, "cannot read " + path + ": " + std::strerror(errno));
    } else if (ok = CheckOpenImage(fd, path, info, error); ok) {
        // The file's owner and mode come from fstat on the open descriptor, so they describe the
        // file whose bytes were checked. Only the folders are looked up through the path.
        unsafe = ReplaceableBy(path, info);
        ok = unsafe.empty();
        if (!ok) vel::Fail(error, "not loading " + path + ": " + unsafe);
    }
    // Every failure after the open ends here with its reason already given, so the descriptor is
    // closed once. On success it passes to the caller.
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The name works only inside this process and while fd stays open.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

namespace {

// The file offset of a virtual address, through the segment that loads it; false when none does.
bool FileOffsetOf(FileBytes& bytes, const Elf64_Ehdr& header, uint64_t address, uint64_t* offset) {
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (!bytes.Read(header.e_phoff + uint64_t{i} * sizeof segment, &segment, sizeof segment)) return false;
        // Only bytes stored in the file count, so zero-filled memory past p_filesz has no offset.
        // For a segment at address 0x2000 with offset 0x1000 and p_filesz 0x500, address 0x2100
        // gives 0x1100 and 0x2500 gives nothing.
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz) {
            *offset = segment.p_offset + (address - segment.p_vaddr);
            return true;
        }
    }
    return false;
}

// A NUL-terminated name of at most 255 bytes at the offset.
std::string NameAt(FileBytes& bytes, uint64_t offset, uint64_t size) {
    std::string name;
    char c = 0;
    while (name.size() < 256 && offset < size && bytes.Read(offset++, &c, 1) && c != '\0') name += c;
    // c is still the last character when the name was too long, ran to the end of the file or
    // could not be read, and the partial name is then dropped.
    return c == '\0' ? name : std::string();
}

}  // namespace

std::vector<std::string> NeededLibraries(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return {};
    const auto size = static_cast<uint64_t>(info.st_size);
    FileBytes bytes(fd);
    Elf64_Ehdr header;
    std::string ignored;
    if (!CheckImage(bytes, size, &ignored) || !bytes.Read(0, &header, sizeof header)) return {};
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (!bytes.Read(header.e_phoff + uint64_t{i} * sizeof segment, &segment, sizeof segment)) return {};
        if (segment.p_type != PT_DYNAMIC) continue;
        // The dynamic entries: the string table's address, and the offsets of the needed names in it.
        std::vector<uint64_t> needed;
        uint64_t strtab = 0;
        // Stops at DT_NULL or when no whole entry is left: 40 bytes hold the 16-byte entries at 0
        // and 16, and the last 8 bytes are ignored.
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= segment.p_filesz; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            if (!bytes.Read(segment.p_offset + at, &entry, sizeof entry) || entry.d_tag == DT_NULL) break;
            // Only the offset is kept for now, because DT_STRTAB may follow the DT_NEEDED entries.
            if (entry.d_tag == DT_NEEDED) needed.push_back(entry.d_un.d_val);
            if (entry.d_tag == DT_STRTAB) strtab = entry.d_un.d_ptr;
        }
        uint64_t strings = 0;
        // DT_STRTAB holds a virtual address, which must become a file offset before anything can
        // be read there.
        if (!FileOffsetOf(bytes, header, strtab, &strings)) return {};
        std::vector<std::string> names;
        for (uint64_t name : needed) {
            // The subtraction cannot wrap: strings lies within a segment that CheckImage found
            // inside the file. A bad offset loses only its own name.
            if (name > size - strings) continue;
            if (std::string text = NameAt(bytes, strings + name, size); !text.empty()) names.push_back(text);
        }
        return names;
    }
    return {};
}
