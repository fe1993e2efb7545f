// Chunked channel files: the host's VelFileSaver and VelFileLoader over bytes, and the layout of a
// project file.
//
// A channel's data is a sequence of chunks, each a 4-byte tag, a 64-bit little-endian payload
// size and that many payload bytes. A project file is
//
//   magic "VELPROJ\x1A" | u32 format version (2) | u32 channel count
//   per channel: type GUID (16 bytes, Windows layout) | u64 size of its chunks | its chunks |
//                u64 checksum of the record
//   u32 link count | per link: u32 parent channel index, u32 link number, u32 child channel index |
//   u64 checksum of the link table
//
// all integers little-endian. A record's checksum is XXH3-64 of its 24 header bytes seeded with
// XXH3-64 of its chunks; the link table's is XXH3-64 of its count and records. Version 1 files
// are the same without the two kinds of checksum, and are still read. Readers check every size
// against what is left of the bytes before anything is allocated or copied, and say what is
// wrong with the byte offset where it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GUID.h"
#include "VelExport.h"
#include "VelFile.h"

// Every channel's first chunk, written by Vel_Channel itself: the channel's name, its bytes without
// a terminator.
inline constexpr char kChannelNameTag[] = "VCNM";

// Where a ChunkSaver's bytes go.
class VEL_EXPORT ByteSink {
public:
    virtual ~ByteSink() = default;
    // Appends size bytes; false when they could not be written (the sink stays failed).
    virtual bool Write(const void* data, size_t size) = 0;
    // Bytes appended so far.
    virtual uint64_t Position() const = 0;
    // Overwrites size bytes already appended at position (a size field written ahead).
    virtual bool Patch(uint64_t position, const void* data, size_t size) = 0;
    // After a failure: which call failed and why ("write: No space left on device"), or empty.
    virtual std::string FailureReason() const { return {}; }
    // The refusal of a save whose bytes could not be written: "the file could not be written",
    // with FailureReason in brackets when there is one.
    std::string WriteFailureMessage() const;
};

// Collects the bytes in memory.
class VEL_EXPORT MemorySink : public ByteSink {
public:
    bool Write(const void* data, size_t size) override;
    uint64_t Position() const override { return m_bytes.size(); }
    bool Patch(uint64_t position, const void* data, size_t size) override;
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::vector<uint8_t> TakeBytes() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

// Writes to an open file descriptor through a buffer of its own. The descriptor stays the
// caller's; Flush writes out what is buffered.
class VEL_EXPORT FileSink : public ByteSink {
public:
    explicit FileSink(int fd);
    bool Write(const void* data, size_t size) override;
    uint64_t Position() const override { return m_flushed + m_buffer.size(); }
    bool Patch(uint64_t position, const void* data, size_t size) override;
    // False when a write failed now or earlier; FailureReason tells which call and why.
    bool Flush();
    bool Failed() const { return m_failed; }
    std::string FailureReason() const override { return m_failure; }

private:
    static constexpr size_t kBufferSize = size_t{1} << 20;
    bool WriteOut(const void* data, size_t size);
    bool Fail(const char* call);

    int m_fd;
    uint64_t m_flushed = 0;
    std::vector<uint8_t> m_buffer;
    bool m_failed = false;
    std::string m_failure;
};

// A VelFileSaver that writes one channel's chunks to a sink. It checks the host's calling order
// (tag, block size, pieces adding up to it): a channel that breaks it would leave a file that no
// reader can split, so the saver marks itself failed and Finish says why.
class VEL_EXPORT ChunkSaver final : public VelFileSaver {
public:
    explicit ChunkSaver(ByteSink& sink);
    // tag must be exactly four characters.
    bool SaveTag(const char* tag) override;
    bool SaveBlockSize(uint64_t size) override;
    bool SaveDataToFile(const void* data, uint64_t size) override;
    // Ends the last chunk. False, and a one-line reason in *error when given, when a chunk was
    // malformed or the sink failed.
    bool Finish(std::string* error);
    bool Failed() const { return !m_error.empty(); }

private:
    enum class State { BetweenChunks, AfterTag, InPayload };
    bool Fail(std::string reason);
    bool FailToWrite();
    bool EndChunk();

    ByteSink& m_sink;
    State m_state = State::BetweenChunks;
    char m_tag[5] = {};
    uint64_t m_declared = 0;
    uint64_t m_written = 0;
    std::string m_error;
};

// Where a loader's bytes come from: memory, or a file read piece by piece, so that a large chunk
// is read straight into its target.
class VEL_EXPORT ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Copies size bytes at offset to destination; false when they cannot be had.
    virtual bool Read(uint64_t offset, void* destination, size_t size) = 0;
};

// Bytes in memory; they must outlive the source.
class VEL_EXPORT MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool Read(uint64_t offset, void* destination, size_t size) override;

private:
    const uint8_t* m_data;
    size_t m_size;
};

// A file's bytes, read with pread from an open descriptor (the caller's), as long as it was when
// the source was made. Failed() tells whether some read came up short: the file changed.
class VEL_EXPORT FileSource : public ByteSource {
public:
    FileSource(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool Read(uint64_t offset, void* destination, size_t size) override;
    bool Failed() const { return m_failed; }

private:
    int m_fd;
    uint64_t m_size;
    bool m_failed = false;
};

// One chunk of an index: its tag and where its payload lies in the indexed bytes.
struct ChunkEntry {
    char tag[4];
    uint64_t offset;  // of the payload, from the start of the indexed bytes
    uint64_t size;
};

// Splits size bytes into chunks. False, and a reason ("truncated at byte N: ...", N counted from
// baseOffset) in *error when given, when a chunk does not fit in what is left.
VEL_EXPORT bool IndexChunks(const uint8_t* data, size_t size, uint64_t baseOffset, std::vector<ChunkEntry>* chunks,
                            std::string* error);
// The same for size bytes of source from start on; byte offsets in messages count from 0 of
// the source.
VEL_EXPORT bool IndexChunks(ByteSource& source, uint64_t start, uint64_t size, std::vector<ChunkEntry>* chunks,
                            std::string* error);

struct ProjectChannelRecord;

// What checking a channel record's checksum found.
enum class RecordCheck { Intact, Damaged, Unreadable };

// A loader of the framework's own: the chunk size and piece copy that the extension table
// (HostExtensions.h) offers work on loaders of this kind only; for any other VelFileLoader they
// answer false. A test may derive its own loader from it to stand for the framework's.
class VEL_EXPORT SizedFileLoader : public VelFileLoader {
public:
    virtual ~SizedFileLoader();
    // The payload size of the current chunk (0 when there is none).
    virtual uint64_t GetCurrentTagSize() = 0;
    // Copies size bytes of the current chunk's payload, from offset on, to destination; false
    // when there is no current chunk, the bytes lie outside its payload or cannot be had.
    virtual bool CopyTagDataPiece(uint64_t offset, void* destination, uint64_t size) = 0;
};

// The payload size of the loader's current chunk, when the loader is one that can tell it.
VEL_EXPORT bool CurrentChunkSize(VelFileLoader& loader, uint64_t* size);

// A VelFileLoader over one channel's chunks. The chunks are indexed once, at construction; the
// bytes (or the source) must outlive the loader. GetInfoIfTag finds the first chunk with the tag.
class VEL_EXPORT ChunkLoader : public SizedFileLoader {
public:
    // Indexes data; check Valid().
    ChunkLoader(const uint8_t* data, size_t size);
    // Takes an index already made by IndexChunks over the source's bytes from start on.
    ChunkLoader(ByteSource& source, uint64_t start, std::vector<ChunkEntry> chunks);
    // Over a project's channel record. When its checksum is still to be checked
    // (record.checkedAsRead), the loader hashes the record in file order as its chunks are read:
    // each piece right after it is copied, while it is still in the cache, so that a record is
    // read once, not once for the check and again for the channel. FinishRecordCheck then tells
    // whether what the channel read was intact.
    ChunkLoader(ByteSource& source, const ProjectChannelRecord& record);
    ~ChunkLoader() override;

    bool Valid() const { return m_valid; }
    const std::string& Error() const { return m_error; }
    const std::vector<ChunkEntry>& Chunks() const { return m_chunks; }

    bool GetInfoIfTag(const char* tag) override;
    // False also when the source cannot give the bytes.
    bool CopyTagDataToPointer(void* destination) override;
    uint64_t GetCurrentTagSize() override;
    bool CopyTagDataPiece(uint64_t offset, void* destination, uint64_t size) override;

    // After the channel has read what it wanted: hashes the bytes it did not read and compares the
    // record's checksum with the one stored. Intact for a loader that checks nothing.
    RecordCheck FinishRecordCheck();

private:
    struct RecordHash;
    // Copies size bytes at offset (from the first chunk) to destination, hashing them when the
    // record is checked as read.
    bool Copy(uint64_t offset, void* destination, size_t size);
    bool HashUpTo(uint64_t offset);

    MemorySource m_memory;
    ByteSource& m_source;
    uint64_t m_start;
    std::vector<ChunkEntry> m_chunks;
    const ChunkEntry* m_current = nullptr;
    bool m_valid = true;
    std::string m_error;
    std::unique_ptr<RecordHash> m_hash;  // null when nothing is checked as read
};

// The structure of a project file, read without making any channel.
struct ProjectChannelRecord {
    GUID type;
    uint64_t chunksOffset;  // of the channel's first chunk, from the start of the file
    uint64_t chunksSize;
    std::vector<ChunkEntry> chunks;  // offsets from chunksOffset
    // False only when the record's checksum did not match and damaged records were kept.
    bool intact = true;
    // True when the layout was read for loading and the checksum is left to be checked as the
    // channel reads the record (ChunkLoader); storedChecksum is then the one the file holds.
    bool checkedAsRead = false;
    uint64_t storedChecksum = 0;
};
struct ProjectLinkRecord {
    uint32_t parent;
    uint32_t link;
    uint32_t child;
};
struct ProjectLayout {
    uint32_t version = 0;
    bool linksIntact = true;  // as ProjectChannelRecord::intact, for the link table
    std::vector<ProjectChannelRecord> channels;
    std::vector<ProjectLinkRecord> links;
};

inline constexpr char kProjectMagic[8] = {'V', 'E', 'L', 'P', 'R', 'O', 'J', '\x1A'};
// The version written; the one before it, without checksums, is still read.
inline constexpr uint32_t kProjectFormatVersion = 2;
inline constexpr uint32_t kProjectFormatVersionWithoutChecksums = 1;

// What a layout reader does with a record whose checksum does not match: refuse the file (the
// default), or keep the record marked as not intact, to show what is readable of it.
enum class DamagedRecords { Refuse, Keep };

// Reads and checks the layout: header, every channel's chunks and checksum, the links (channel
// indices within the file). False and a one-line reason in *error when given; a checksum that
// does not match is refused naming the channel (its index, type and the name its chunks hold).
VEL_EXPORT bool ReadProjectLayout(const uint8_t* data, size_t size, ProjectLayout* layout, std::string* error,
                                  DamagedRecords damaged = DamagedRecords::Refuse);
VEL_EXPORT bool ReadProjectLayout(ByteSource& source, ProjectLayout* layout, std::string* error,
                                  DamagedRecords damaged = DamagedRecords::Refuse);

// For the project loader: the layout as ReadProjectLayout reads it with damaged records refused,
// except that each channel record's checksum is left to be checked as its channel reads it
// (ChunkLoader over the record, FinishRecordCheck). Every other check is made here, and a failing
// one still names a damaged record before it first (FirstDamagedRecord), so that a file is refused
// with the words it would get if every record were checked before any channel were made.
VEL_EXPORT bool ReadProjectLayoutForLoading(ByteSource& source, ProjectLayout* layout, std::string* error);

// Checks the records from index `from` on whose checksums are left to be checked, in order, each
// hashed whole. True, with the refusal in *error, at the first damaged one (or one that can no
// longer be read); false when all are intact. count is the number of channels the file declares.
VEL_EXPORT bool FirstDamagedRecord(ByteSource& source, const std::vector<ProjectChannelRecord>& records, size_t from,
                                   size_t count, std::string* error);

// The refusal of a record whose checksum does not match: "channel i of n ("name", type ...) is
// damaged: ...".
VEL_EXPORT std::string DamagedRecordMessage(ByteSource& source, const ProjectChannelRecord& record, size_t index,
                                            size_t count);

// The name a channel record's own name chunk holds (printable, at most 64 characters), or empty.
VEL_EXPORT std::string RecordedChannelName(ByteSource& source, const ProjectChannelRecord& record);

// A tag as text for messages: its four characters, anything unprintable shown as '?'.
VEL_EXPORT std::string PrintableTag(const char* tag);
