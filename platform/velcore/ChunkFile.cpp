/*
 * Writes and reads tagged chunks (4-byte tag, u64 size, payload) and reads the project layout that
 * holds channel records of such chunks and a link table. ChunkSaver enforces the order tag, size,
 * data and passes the bytes to a ByteSink in memory or on a descriptor. For reading, a ByteSource
 * serves bounded reads, IndexRegion splits a region into entries, ReadLayout collects the records,
 * and ChunkLoader copies payloads by tag. Record checksums are verified while the layout is read
 * or, for loading, as ChunkLoader copies; FinishRecordCheck must then follow the last copy to give
 * the verdict.
 */
#include "ChunkFile.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "Checksum.h"
#include "GuidText.h"
#include "Status.h"

// SaveBlockSize writes its u64 straight from memory and IndexRegion copies it straight back, so a
// big-endian build would disagree with the format about every size.
static_assert(std::endian::native == std::endian::little, "chunk files are written as they lie in memory");

// ---------------------------------------------------------------------------------------------
// Sinks

bool MemorySink::Write(const void* data, size_t size) {
    // Returns before touching data, so an empty write may pass a null pointer.
    if (size == 0) return true;
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    return true;
}

bool MemorySink::Patch(uint64_t position, const void* data, size_t size) {
    // Subtracts instead of adding so that a huge size cannot wrap. With 10 bytes stored, 4 bytes
    // at position 8 are refused because only 2 remain; a patch overwrites and does not extend.
    if (position > m_bytes.size() || size > m_bytes.size() - position) return false;
    std::memcpy(m_bytes.data() + position, data, size);
    return true;
}

// The reason in brackets is optional: a sink whose FailureReason is empty gets the plain sentence.
std::string ByteSink::WriteFailureMessage() const {
    const std::string reason = FailureReason();
    return "the file could not be written" + (reason.empty() ? std::string() : " (" + reason + ")");
}

// Write keeps the buffer within kBufferSize, so this one reservation spares it from growing later.
FileSink::FileSink(int fd) : m_fd(fd) { m_buffer.reserve(kBufferSize); }

// Must be called right after the system call, while errno still belongs to it. The failure is
// final: from then on Write, Flush and Patch return false at once.
bool FileSink::Fail(const char* call) {
    // A write that returns 0 sets no errno: the device took nothing, as when it is full.
    m_failure = std::string(call) + ": " + (errno != 0 ? std::strerror(errno) : "nothing was written");
    m_failed = true;
    return false;
}

// Loops because write may take only part of the data. m_flushed grows with every accepted piece,
// so it matches what reached the file even if a later piece fails.
bool FileSink::WriteOut(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Cleared so that a call that returns 0 without setting errno is not reported with an
        // older error.
        errno = 0;
        const ssize_t n = ::write(m_fd, bytes, size);
        // An interrupted call wrote nothing, so it is repeated with the same pointer and size.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail("write");
        bytes += n;
        size -= static_cast<size_t>(n);
        m_flushed += static_cast<uint64_t>(n);
    }
    return true;
}

bool FileSink::Write(const void* data, size_t size) {
    if (m_failed) return false;
    if (m_buffer.size() + size <= kBufferSize) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_buffer.insert(m_buffer.end(), bytes, bytes + size);
        return true;
    }
    // The buffered bytes come earlier in the file, so they must go out before a large piece is
    // written directly.
    if (!Flush()) return false;
    // Large pieces go straight to the file rather than through the buffer.
    if (size >= kBufferSize) return WriteOut(data, size);
    // The buffer is empty now and size is below kBufferSize, so the piece fits.
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), bytes, bytes + size);
    return true;
}

bool FileSink::Flush() {
    if (m_failed) return false;
    if (m_buffer.empty()) return true;
    const bool ok = WriteOut(m_buffer.data(), m_buffer.size());
    // Cleared after a failure too. WriteOut has then marked the sink failed, so no later call
    // tries to write these bytes.
    m_buffer.clear();
    return ok;
}

bool FileSink::Patch(uint64_t position, const void* data, size_t size) {
    // Limits the patch to bytes already given to Write, whether they are in the file or still in
    // the buffer.
    if (m_failed || position > Position() || size > Position() - position) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The part that is still buffered is patched in place, the rest in the file.
    while (size > 0 && position < m_flushed) {
        errno = 0;
        // pwrite leaves the descriptor's offset alone, so the next write still appends. With 100
        // bytes flushed, a patch of 8 at 96 puts 4 bytes in the file here and the other 4 at the
        // start of the buffer below.
        const ssize_t n = ::pwrite(m_fd, bytes, static_cast<size_t>(std::min<uint64_t>(size, m_flushed - position)),
                                   static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail("pwrite");
        bytes += n;
        size -= static_cast<size_t>(n);
        position += static_cast<uint64_t>(n);
    }
    // The loop ends with position at or beyond m_flushed when bytes remain, so the buffer index
    // cannot go negative.
    if (size > 0) std::memcpy(m_buffer.data() + (position - m_flushed), bytes, size);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Saver

std::string PrintableTag(const char* tag) {
    // Reads exactly four bytes and needs no NUL, so it suits a tag taken raw from a file: 'A',
    // 'B', 0x01, 'C' becomes "AB?C".
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = tag[i];
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

ChunkSaver::ChunkSaver(ByteSink& sink) : m_sink(sink) {}

bool ChunkSaver::Fail(std::string reason) {
    // Keeps the first reason, so Finish reports what went wrong first and not a consequence of it.
    if (m_error.empty()) m_error = std::move(reason);
    return false;
}

bool ChunkSaver::FailToWrite() { return Fail(m_sink.WriteFailureMessage()); }

// Chunks have no explicit end: the next SaveTag or Finish closes the open one through this check.
// Too many bytes cannot show up here, because SaveDataToFile refuses them beforehand.
bool ChunkSaver::EndChunk() {
    if (m_state == State::AfterTag) return Fail("chunk \"" + std::string(m_tag) + "\" has no block size");
    if (m_state == State::InPayload && m_written != m_declared) {
        return Fail("chunk \"" + std::string(m_tag) + "\" got " + std::to_string(m_written) + " of its " +
                    std::to_string(m_declared) + " bytes");
    }
    m_state = State::BetweenChunks;
    return true;
}

bool ChunkSaver::SaveTag(const char* tag) {
    // The previous chunk must be complete before any byte of the new tag is written.
    if (Failed() || !EndChunk()) return false;
    // strlen needs a NUL-terminated tag, and the length check keeps the copy into m_tag at four
    // characters plus the terminator set below.
    if (!tag || std::strlen(tag) != 4) return Fail("a chunk tag is not four characters");
    std::memcpy(m_tag, tag, 4);
    m_tag[4] = '\0';
    if (!m_sink.Write(tag, 4)) return FailToWrite();
    // Set only after the write succeeded; from here SaveBlockSize is the one step accepted next.
    m_state = State::AfterTag;
    return true;
}

bool ChunkSaver::SaveBlockSize(uint64_t size) {
    if (Failed()) return false;
    if (m_state != State::AfterTag) return Fail("a block size came without its tag");
    if (!m_sink.Write(&size, sizeof size)) return FailToWrite();
    m_declared = size;
    // Starts the count for this chunk. A declared size of 0 is complete at once, so the next tag
    // may follow without any data call.
    m_written = 0;
    m_state = State::InPayload;
    return true;
}

bool ChunkSaver::SaveDataToFile(const void* data, uint64_t size) {
    if (Failed()) return false;
    if (m_state != State::InPayload) return Fail("data came before a tag and block size");
    // m_written does not exceed m_declared, so the subtraction cannot wrap. With 10 bytes declared
    // and 6 written, a piece of 5 is refused whole, before any of it reaches the sink.
    if (size > m_declared - m_written) {
        return Fail("chunk \"" + std::string(m_tag) + "\" got more than its " + std::to_string(m_declared) + " bytes");
    }
    // Stands before the null check, so an empty piece may come with a null pointer.
    if (size == 0) return true;
    if (!data) return Fail("chunk \"" + std::string(m_tag) + "\" got data from a null pointer");
    if (!m_sink.Write(data, static_cast<size_t>(size))) return FailToWrite();
    // A payload may arrive in several calls; this running total is what EndChunk compares with the
    // declared size.
    m_written += size;
    return true;
}

bool ChunkSaver::Finish(std::string* error) {
    // Closes the last chunk, which no further SaveTag would do. The sink is not flushed here, so a
    // FileSink may still hold bytes in its buffer.
    if (!Failed()) EndChunk();
    if (Failed()) {
        if (error) *error = m_error;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sources

bool MemorySource::Read(uint64_t offset, void* destination, size_t size) {
    if (offset > m_size || size > m_size - offset) return false;
    // Skips memcpy for empty reads, where either pointer could be null.
    if (size > 0) std::memcpy(destination, m_data + offset, size);
    return true;
}

bool FileSource::Read(uint64_t offset, void* destination, size_t size) {
    if (offset > m_size || size > m_size - offset) return false;
    auto* bytes = static_cast<uint8_t*>(destination);
    while (size > 0) {
        // pread takes an explicit offset and leaves the descriptor's own position alone. It may
        // return fewer bytes than asked, hence the loop.
        const ssize_t n = ::pread(m_fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return m_failed = true, false;  // shorter than it was: the file changed
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Loader

namespace {
// Tag and u64 size. IndexRegion steps by it, and HashUpTo uses it to find where a chunk's header
// begins.
constexpr uint64_t kChunkHeaderSize = 4 + 8;

std::string Truncated(uint64_t at, const std::string& what) {
    return "truncated at byte " + std::to_string(at) + ": " + what;
}

// Used when a read fails although the bounds were checked, as opposed to Truncated, where the
// recorded size is too small for what is declared.
std::string Changed(uint64_t at) { return "the file changed while it was read, at byte " + std::to_string(at); }

// Chunks of size bytes of source from start on; messages count bytes from messageBase.
bool IndexRegion(ByteSource& source, uint64_t start, uint64_t size, uint64_t messageBase,
                 std::vector<ChunkEntry>* chunks, std::string* error) {
    chunks->clear();
    uint64_t at = 0;
    // Each pass advances by at least the 12 header bytes, so the loop ends even when every chunk
    // is empty. An empty region is valid and gives no entries.
    while (at < size) {
        const uint64_t left = size - at;
        if (left < kChunkHeaderSize) {
            return vel::Fail(error, Truncated(messageBase + size,
                                              "a chunk header needs 12 bytes, " + std::to_string(left) + " are left"));
        }
        uint8_t header[kChunkHeaderSize];
        if (!source.Read(start + at, header, sizeof header)) {
            return vel::Fail(error, Changed(start + at));
        }
        ChunkEntry entry;
        std::memcpy(entry.tag, header, 4);
        std::memcpy(&entry.size, header + 4, 8);
        // Offsets count from the region's start, not from the file's, so readers add the start
        // again. A first chunk of 5 bytes has its payload at 12, the next header at 17 and the
        // next payload at 29.
        entry.offset = at + kChunkHeaderSize;
        // Compared with the remaining bytes rather than added to the offset, so a huge declared
        // size cannot wrap around. On failure the entries found so far stay in *chunks, and
        // callers that must not use them clear them.
        if (entry.size > left - kChunkHeaderSize) {
            return vel::Fail(error,
                             Truncated(messageBase + size, "chunk \"" + PrintableTag(entry.tag) + "\" at byte " +
                                                               std::to_string(messageBase + at) + " declares " +
                                                               std::to_string(entry.size) + " bytes, " +
                                                               std::to_string(left - kChunkHeaderSize) + " are left"));
        }
        chunks->push_back(entry);
        at = entry.offset + entry.size;
    }
    return true;
}
}  // namespace

bool IndexChunks(const uint8_t* data, size_t size, uint64_t baseOffset, std::vector<ChunkEntry>* chunks,
                 std::string* error) {
    // baseOffset shifts only the positions named in messages; the entries still count from data.
    MemorySource source(data, size);
    return IndexRegion(source, 0, size, baseOffset, chunks, error);
}

bool IndexChunks(ByteSource& source, uint64_t start, uint64_t size, std::vector<ChunkEntry>* chunks,
                 std::string* error) {
    // Checks the start first so that the subtraction cannot wrap.
    if (start > source.Size() || size > source.Size() - start) {
        return vel::Fail(error, Truncated(source.Size(), "the chunks reach beyond the end"));
    }
    return IndexRegion(source, start, size, start, chunks, error);
}

ChunkLoader::ChunkLoader(const uint8_t* data, size_t size) : m_memory(data, size), m_source(m_memory), m_start(0) {
    m_valid = IndexChunks(data, size, 0, &m_chunks, &m_error);
    // Drops a partial index, so that lookups by tag find nothing in malformed data.
    if (!m_valid) m_chunks.clear();
}

// Takes an index made earlier and neither reads nor checks anything here. Entry offsets must be
// relative to start, as IndexChunks produces them.
ChunkLoader::ChunkLoader(ByteSource& source, uint64_t start, std::vector<ChunkEntry> chunks)
    : m_memory(nullptr, 0), m_source(source), m_start(start), m_chunks(std::move(chunks)) {}

// The hash of a record being checked as it is read: the bytes from the first chunk up to hashedTo
// have been fed to the stream, in file order.
struct ChunkLoader::RecordHash {
    Xxh3Stream stream;
    // Type and size form the 24-byte header that ChannelRecordChecksum hashes, seeded with the
    // hash of the chunks.
    GUID type;
    uint64_t size;  // of the record's chunks
    uint64_t stored;
    uint64_t hashedTo = 0;
    size_t chunk = 0;  // the first chunk that ends beyond hashedTo
    // Holds payload bytes that are read for the hash alone; HashUpTo asks for at most kHashPiece
    // at a time.
    std::vector<uint8_t> scratch;
    // Stays set once a read for the hash fails, so that FinishRecordCheck reports Unreadable and
    // not Damaged.
    bool unreadable = false;
};

ChunkLoader::ChunkLoader(ByteSource& source, const ProjectChannelRecord& record)
    : ChunkLoader(source, record.chunksOffset, record.chunks) {
    // Without this flag m_hash stays null: Copy then reads directly and FinishRecordCheck has
    // nothing to verify.
    if (!record.checkedAsRead) return;
    m_hash = std::make_unique<RecordHash>();
    m_hash->type = record.type;
    m_hash->size = record.chunksSize;
    m_hash->stored = record.storedChecksum;
}

// Defined here because destroying m_hash needs the complete RecordHash type, which only this file
// has.
ChunkLoader::~ChunkLoader() = default;

namespace {
// Bytes copied and hashed at a time: a piece is hashed while the copy still has it in the cache.
constexpr size_t kHashPiece = size_t{256} << 10;
}  // namespace

// Feeds the bytes from hashedTo up to offset to the hash: chunk headers from the index (they are
// the bytes the index was read from), payloads that no one asked for read from the source.
bool ChunkLoader::HashUpTo(uint64_t offset) {
    RecordHash& h = *m_hash;
    while (h.hashedTo < offset) {
        while (h.chunk < m_chunks.size() && m_chunks[h.chunk].offset + m_chunks[h.chunk].size <= h.hashedTo) ++h.chunk;
        // Running out of entries before offset means the index does not cover the record's size,
        // so no valid hash can be formed.
        if (h.chunk == m_chunks.size()) return h.unreadable = true, false;  // not the record's index
        const ChunkEntry& entry = m_chunks[h.chunk];
        const uint64_t headerAt = entry.offset - kChunkHeaderSize;
        if (h.hashedTo < entry.offset) {
            uint8_t header[kChunkHeaderSize];
            std::memcpy(header, entry.tag, 4);
            std::memcpy(header + 4, &entry.size, 8);
            // A target may fall inside a header. With the header at 17, hashedTo 17 and offset 20,
            // bytes 0 to 3 are fed now, and the next call goes on from byte 3.
            const uint64_t from = h.hashedTo - headerAt;
            const uint64_t to = std::min<uint64_t>(kChunkHeaderSize, offset - headerAt);
            h.stream.Update(header + from, static_cast<size_t>(to - from));
            h.hashedTo = headerAt + to;
            continue;
        }
        // Takes the nearest of the target, the chunk's end and one piece. Stopping at the chunk's
        // end lets the next pass take the following header from the index.
        const size_t n = static_cast<size_t>(
            std::min<uint64_t>({offset, entry.offset + entry.size, h.hashedTo + kHashPiece}) - h.hashedTo);
        if (h.scratch.size() < n) h.scratch.resize(n);
        if (!m_source.Read(m_start + h.hashedTo, h.scratch.data(), n)) return h.unreadable = true, false;
        h.stream.Update(h.scratch.data(), n);
        h.hashedTo += n;
    }
    return true;
}

// Offsets are relative to the record's first chunk header, as in the index. With a hash active,
// each byte must enter the stream once and in file order, whatever order the caller reads in.
bool ChunkLoader::Copy(uint64_t offset, void* destination, size_t size) {
    if (!m_hash) return m_source.Read(m_start + offset, destination, size);
    RecordHash& h = *m_hash;
    auto* bytes = static_cast<uint8_t*>(destination);
    // Bytes before hashedTo were hashed when they were first read.
    if (offset < h.hashedTo) {
        // Splits a request that straddles hashedTo. With hashedTo at 50, a read of 20 bytes at 40
        // takes 10 here without hashing and 10 below with hashing.
        const size_t before = static_cast<size_t>(std::min<uint64_t>(size, h.hashedTo - offset));
        if (!m_source.Read(m_start + offset, bytes, before)) return false;
        offset += before;
        bytes += before;
        size -= before;
    }
    if (size == 0) return true;
    // Feeds the gap between the last hashed byte and this request, such as chunk headers and
    // skipped payloads. Afterwards hashedTo equals offset.
    if (!HashUpTo(offset)) return false;
    while (size > 0) {
        const size_t n = std::min(size, kHashPiece);
        if (!m_source.Read(m_start + offset, bytes, n)) return h.unreadable = true, false;
        h.stream.Update(bytes, n);
        offset += n;
        bytes += n;
        size -= n;
        // Moved after each piece, so that a failure part way leaves hashedTo at the end of what
        // the stream has received.
        h.hashedTo = offset;
    }
    return true;
}

// Call it after the last copy. It hashes whatever nobody asked for, so the verdict covers the
// whole record and not just the chunks that were read.
RecordCheck ChunkLoader::FinishRecordCheck() {
    if (!m_hash) return RecordCheck::Intact;
    RecordHash& h = *m_hash;
    // An unallocated stream gives digest 0 and would look like damage, so it is sorted out first,
    // along with failed reads.
    if (!h.stream.Valid() || !HashUpTo(h.size) || h.unreadable) return RecordCheck::Unreadable;
    return h.stored == ChannelRecordChecksum(h.type, h.size, h.stream.Digest()) ? RecordCheck::Intact
                                                                                : RecordCheck::Damaged;
}

bool ChunkLoader::GetInfoIfTag(const char* tag) {
    // Reset first, so that after a failed lookup the copy methods return false and the size is 0
    // instead of describing the previous chunk.
    m_current = nullptr;
    if (!tag || std::strlen(tag) != 4) return false;
    // When a tag occurs more than once, the first chunk in file order is selected.
    for (const ChunkEntry& entry : m_chunks) {
        if (std::memcmp(entry.tag, tag, 4) == 0) {
            // Points into m_chunks, so that vector must not change while a chunk is selected.
            m_current = &entry;
            return true;
        }
    }
    return false;
}

// The destination must have room for GetCurrentTagSize() bytes; the size is not passed in and
// cannot be checked here.
bool ChunkLoader::CopyTagDataToPointer(void* destination) {
    if (!m_current || !destination) return false;
    return Copy(m_current->offset, destination, static_cast<size_t>(m_current->size));
}

bool ChunkLoader::CopyTagDataPiece(uint64_t offset, void* destination, uint64_t size) {
    // offset counts from the start of the payload. Subtracting keeps the test from wrapping, and
    // an empty piece exactly at the end is accepted.
    if (!m_current || !destination || offset > m_current->size || size > m_current->size - offset) return false;
    return Copy(m_current->offset + offset, destination, static_cast<size_t>(size));
}

// Returns 0 both for an empty chunk and when no chunk is selected; the result of GetInfoIfTag
// tells the two apart.
uint64_t ChunkLoader::GetCurrentTagSize() { return m_current ? m_current->size : 0; }

SizedFileLoader::~SizedFileLoader() = default;

bool CurrentChunkSize(VelFileLoader& loader, uint64_t* size) {
    // Asks at run time whether this loader can report sizes. If it cannot, the function returns
    // false and leaves *size alone.
    auto* sized = dynamic_cast<SizedFileLoader*>(&loader);
    if (!sized) return false;
    *size = sized->GetCurrentTagSize();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Project layout

namespace {
// A forward cursor over a source. Read returns false both for too few bytes and for a failed read;
// Changed() is true only for the second, which lets ReadLayout choose the right message.
class Reader {
public:
    explicit Reader(ByteSource& source) : m_source(source), m_size(source.Size()) {}
    uint64_t At() const { return m_at; }
    uint64_t Left() const { return m_size - m_at; }
    bool Changed() const { return m_changed; }
    template <class T>
    bool Read(T* value) {
        if (Left() < sizeof(T)) return false;
        if (!m_source.Read(m_at, value, sizeof(T))) return m_changed = true, false;
        m_at += sizeof(T);
        return true;
    }
    // Does not check n. The caller must have compared it with Left() first, or the subtraction in
    // Left() would wrap.
    void Skip(uint64_t n) { m_at += n; }

private:
    ByteSource& m_source;
    uint64_t m_size;
    uint64_t m_at = 0;
    bool m_changed = false;
};

constexpr uint64_t kChannelHeaderSize = 16 + 8;
constexpr uint64_t kLinkSize = 12;
constexpr uint64_t kChecksumSize = 8;

// XXH3-64 of size bytes of source from start on, read in pieces; false when they cannot be read.
bool HashRegion(ByteSource& source, uint64_t start, uint64_t size, uint64_t* hash) {
    Xxh3Stream stream;
    if (!stream.Valid()) return false;
    // Holds at most 1 MiB, less for a smaller region. For size 0 it is empty, the loop does not
    // run, and the result is the hash of no bytes.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, uint64_t{1} << 20)));
    for (uint64_t at = 0; at < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
        if (!source.Read(start + at, piece.data(), n)) return false;
        stream.Update(piece.data(), n);
        at += n;
    }
    *hash = stream.Digest();
    return true;
}

// The index counts from 0, so the last of three channels reads "channel 2 of 3".
std::string Which(size_t index, size_t count) {
    return "channel " + std::to_string(index) + " of " + std::to_string(count);
}

// The record's checksum over its chunks hashed whole.
RecordCheck CheckWholeRecord(ByteSource& source, const ProjectChannelRecord& record, uint64_t stored) {
    uint64_t chunksHash = 0;
    // Bytes that cannot be read say nothing about damage, so this case is kept apart from a
    // checksum that does not match.
    if (!HashRegion(source, record.chunksOffset, record.chunksSize, &chunksHash)) return RecordCheck::Unreadable;
    return stored == ChannelRecordChecksum(record.type, record.chunksSize, chunksHash) ? RecordCheck::Intact
                                                                                       : RecordCheck::Damaged;
}

// forLoading: leave the records' checksums to be checked as they are read (see
// ReadProjectLayoutForLoading). *declared is the channel count of the header.
bool ReadLayout(ByteSource& source, ProjectLayout* layout, std::string* error, DamagedRecords damaged, bool forLoading,
                uint32_t* declared) {
    *layout = ProjectLayout{};
    const uint64_t size = source.Size();
    Reader in(source);
    char magic[8];
    // The 16 header bytes are the 8 of the magic followed by the version and the channel count.
    if (!in.Read(&magic)) return vel::Fail(error, Truncated(size, "the header needs 16 bytes"));
    if (std::memcmp(magic, kProjectMagic, sizeof magic) != 0) {
        return vel::Fail(error, "not a project file: it does not start with the project magic");
    }
    uint32_t channelCount = 0;
    if (!in.Read(&layout->version) || !in.Read(&channelCount)) {
        return vel::Fail(error, Truncated(size, "the header needs 16 bytes"));
    }
    *declared = channelCount;
    if (layout->version != kProjectFormatVersion && layout->version != kProjectFormatVersionWithoutChecksums) {
        return vel::Fail(error, "format version " + std::to_string(layout->version) +
                                    " is not supported (this build reads versions " +
                                    std::to_string(kProjectFormatVersionWithoutChecksums) + " and " +
                                    std::to_string(kProjectFormatVersion) + ")");
    }
    const bool checksummed = layout->version >= kProjectFormatVersion;
    // A version without checksums gets a trailer of 0, so the size checks below serve both
    // versions.
    const uint64_t trailer = checksummed ? kChecksumSize : 0;
    // Reserve no more than the bytes left could hold.
    layout->channels.reserve(static_cast<size_t>(std::min<uint64_t>(channelCount, in.Left() / kChannelHeaderSize)));
    for (uint32_t i = 0; i < channelCount; ++i) {
        const std::string which = Which(i, channelCount);
        ProjectChannelRecord record;
        if (!in.Read(&record.type) || !in.Read(&record.chunksSize)) {
            return vel::Fail(error, Truncated(size, which + " needs a 24-byte header"));
        }
        // The trailer is tested first so that the subtraction cannot wrap. With 20 bytes left and
        // an 8-byte checksum, chunks of up to 12 bytes fit.
        if (in.Left() < trailer || record.chunksSize > in.Left() - trailer) {
            return vel::Fail(error, Truncated(size, which + " declares " + std::to_string(record.chunksSize) +
                                                        " bytes of chunks" + (checksummed ? " and a checksum" : "") +
                                                        ", " + std::to_string(in.Left()) + " are left"));
        }
        record.chunksOffset = in.At();
        uint64_t stored = 0;
        // Reads past the chunks through the source and not the cursor, which stays at the first
        // chunk until the Skip at the end of the pass.
        if (checksummed && !source.Read(record.chunksOffset + record.chunksSize, &stored, sizeof stored)) {
            return vel::Fail(error, Changed(record.chunksOffset));
        }
        // The checksum first: a damaged record is named as such, whatever else its bytes say.
        if (checksummed && !forLoading) {
            const RecordCheck check = CheckWholeRecord(source, record, stored);
            if (check == RecordCheck::Unreadable) return vel::Fail(error, Changed(record.chunksOffset));
            record.intact = check == RecordCheck::Intact;
        }
        std::string chunkError;
        // Runs even if the checksum failed, because the damage message takes the channel's name
        // from this index.
        const bool indexed = IndexChunks(source, record.chunksOffset, record.chunksSize, &record.chunks, &chunkError);
        if (checksummed && forLoading) {
            record.checkedAsRead = true;
            record.storedChecksum = stored;
            // A record whose chunks do not even split is not read: its checksum decides now.
            if (!indexed) {
                const RecordCheck check = CheckWholeRecord(source, record, stored);
                if (check == RecordCheck::Unreadable) return vel::Fail(error, Changed(record.chunksOffset));
                record.intact = check == RecordCheck::Intact;
            }
        }
        if (!record.intact && damaged == DamagedRecords::Refuse) {
            // A partial index is dropped, so the message leaves out the name rather than taking it
            // from chunks that did not split properly.
            if (!indexed) record.chunks.clear();
            return vel::Fail(error, DamagedRecordMessage(source, record, i, channelCount));
        }
        // A record that does not split ends the read even when damaged records are let through,
        // since there is no index to go on with.
        if (!indexed) return vel::Fail(error, chunkError + " (in " + which + ")");
        in.Skip(record.chunksSize + trailer);
        layout->channels.push_back(std::move(record));
    }
    uint32_t linkCount = 0;
    // Marks the position before the count, so that the table's checksum covers the count as well
    // as the links.
    const uint64_t linksAt = in.At();
    if (!in.Read(&linkCount)) return vel::Fail(error, Truncated(size, "the link count needs 4 bytes"));
    // Divides the space instead of multiplying the count. With 32 bytes left and an 8-byte
    // checksum, 24 / 12 allows 2 links.
    if (in.Left() < trailer || linkCount > (in.Left() - trailer) / kLinkSize) {
        return vel::Fail(error, Truncated(size, std::to_string(linkCount) + " links need " +
                                                    std::to_string(uint64_t{linkCount} * kLinkSize) + " bytes, " +
                                                    std::to_string(in.Left()) + " are left"));
    }
    // Sized only after the count was checked against the bytes present, so a false count cannot
    // ask for a huge table.
    layout->links.resize(linkCount);
    for (uint32_t i = 0; i < linkCount; ++i) {
        ProjectLinkRecord& link = layout->links[i];
        // The table's length was checked above, so a failed read here means the source changed;
        // the Changed() test after the loop reports it.
        if (!in.Read(&link.parent) || !in.Read(&link.link) || !in.Read(&link.child)) break;
        // Both ends are indices into layout->channels, which holds exactly channelCount records by
        // now, so later lookups stay in range.
        if (link.parent >= channelCount || link.child >= channelCount) {
            return vel::Fail(error, "link " + std::to_string(i) + " names channel " +
                                        std::to_string(std::max(link.parent, link.child)) + ", but the file holds " +
                                        std::to_string(channelCount) + " channels");
        }
    }
    if (in.Changed()) return vel::Fail(error, Changed(in.At()));
    if (checksummed) {
        uint64_t hash = 0, stored = 0;
        // Reads the table a second time for the hash, 4 + 12 * linkCount bytes, and then takes the
        // stored checksum that follows it.
        if (!HashRegion(source, linksAt, in.At() - linksAt, &hash) || !in.Read(&stored)) {
            return vel::Fail(error, Changed(in.At()));
        }
        // When damage is not refused, reading goes on and linksIntact tells the caller not to rely
        // on the links.
        layout->linksIntact = stored == hash;
        if (!layout->linksIntact && damaged == DamagedRecords::Refuse) {
            return vel::Fail(error,
                             "the link table is damaged: its checksum does not match (inspect --force shows "
                             "what is readable)");
        }
    }
    // Anything after the table is refused, so the declared contents must account for the whole
    // file.
    if (in.Left() > 0) {
        return vel::Fail(error, std::to_string(in.Left()) + " unexpected bytes after the last link, at byte " +
                                    std::to_string(in.At()));
    }
    return true;
}
}  // namespace

std::string DamagedRecordMessage(ByteSource& source, const ProjectChannelRecord& record, size_t index, size_t count) {
    std::string text = Which(index, count) + " (";
    // The name may come from damaged bytes or be absent; an empty one is left out, and the type is
    // given either way.
    const std::string name = RecordedChannelName(source, record);
    if (!name.empty()) text += "\"" + name + "\", ";
    return text + "type " + GuidToString(record.type) +
           ") is damaged: its checksum does not match (inspect --force shows what is readable)";
}

bool ReadProjectLayout(ByteSource& source, ProjectLayout* layout, std::string* error, DamagedRecords damaged) {
    uint32_t declared = 0;
    return ReadLayout(source, layout, error, damaged, false, &declared);
}

bool ReadProjectLayout(const uint8_t* data, size_t size, ProjectLayout* layout, std::string* error,
                       DamagedRecords damaged) {
    // The temporary source ends with this call. Offsets in the layout count from data, so the
    // caller needs the same bytes to read the chunks.
    MemorySource source(data, size);
    return ReadProjectLayout(source, layout, error, damaged);
}

bool ReadProjectLayoutForLoading(ByteSource& source, ProjectLayout* layout, std::string* error) {
    uint32_t declared = 0;
    if (ReadLayout(source, layout, error, DamagedRecords::Refuse, true, &declared)) return true;
    // Earlier records have not been verified yet, and a damaged one may be the real cause of a
    // later error. If one is found, its message replaces the first error; otherwise that error
    // stands.
    FirstDamagedRecord(source, layout->channels, 0, declared, error);
    return false;
}

// True means a bad record was found and error is set, the reverse of the usual result. count
// serves only the message and may exceed records.size() when reading stopped early.
bool FirstDamagedRecord(ByteSource& source, const std::vector<ProjectChannelRecord>& records, size_t from, size_t count,
                        std::string* error) {
    for (size_t i = from; i < records.size(); ++i) {
        const ProjectChannelRecord& record = records[i];
        // A record without this flag has no stored checksum set for a later check, so there is
        // nothing to compare.
        if (!record.checkedAsRead) continue;
        switch (CheckWholeRecord(source, record, record.storedChecksum)) {
            case RecordCheck::Intact:
                continue;
            case RecordCheck::Damaged:
                // The comma drops the false that Fail returns, so the caller gets true for
                // "found".
                return vel::Fail(error, DamagedRecordMessage(source, record, i, count)), true;
            case RecordCheck::Unreadable:
                return vel::Fail(error, Changed(record.chunksOffset)), true;
        }
    }
    return false;
}

std::string RecordedChannelName(ByteSource& source, const ProjectChannelRecord& record) {
    for (const ChunkEntry& entry : record.chunks) {
        if (std::memcmp(entry.tag, kChannelNameTag, 4) != 0) continue;
        char name[64];
        // Takes at most 64 bytes, so a damaged size cannot make the message long or overrun the
        // buffer.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(entry.size, sizeof name));
        if (!source.Read(record.chunksOffset + entry.offset, name, n)) return {};
        std::string text;
        // Bytes outside printable ASCII, a NUL included, become '?', which keeps the message on
        // one line.
        for (size_t i = 0; i < n; ++i) text += (name[i] >= 0x20 && name[i] < 0x7F) ? name[i] : '?';
        return text;
    }
    // Without a name chunk the result is empty, the same as for a name that cannot be read.
    return {};
}
