// The chunk saver's checks of the calling order, the loader's index, and the file sink's patches.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "ChunkFile.h"
#include "ProjectScene.h"

namespace {

// One row drives one fresh saver through `calls`. A non-null `error` is compared with the whole
// message, so a change to the saver's wording has to be made here too.
struct SaverCase {
    const char* name;
    std::function<void(ChunkSaver&)> calls;
    const char* error;  // null: Finish succeeds
};

const SaverCase kSaverCases[] = {
    {"WholeChunks",
     [](ChunkSaver& s) {
         // A payload may arrive in pieces: 3 + 3 bytes fill the declared 6. A declared size of 0
         // is already complete, so "EMPT" needs no data call.
         s.SaveTag("ABCD");
         s.SaveBlockSize(6);
         s.SaveDataToFile("abc", 3);
         s.SaveDataToFile("def", 3);
         s.SaveTag("EMPT");
         s.SaveBlockSize(0);
     },
     nullptr},
    {"ShortPayload",
     [](ChunkSaver& s) {
         s.SaveTag("FSII");
         s.SaveBlockSize(192);
         s.SaveDataToFile("x", 1);
         // Starting the next chunk is what ends "FSII", 191 bytes short. "NEXT" then breaks a rule
         // of its own by having no size, but the earlier error must be the one kept.
         s.SaveTag("NEXT");
     },
     "chunk \"FSII\" got 1 of its 192 bytes"},
    {"LongPayload",
     [](ChunkSaver& s) {
         s.SaveTag("ABCD");
         s.SaveBlockSize(2);
         s.SaveDataToFile("abc", 3);
     },
     "chunk \"ABCD\" got more than its 2 bytes"},
    {"ShortLastPayload",
     [](ChunkSaver& s) {
         // No tag follows to end this chunk, so the shortfall can only come to light in Finish.
         s.SaveTag("LAST");
         s.SaveBlockSize(4);
     },
     "chunk \"LAST\" got 0 of its 4 bytes"},
    {"TagWithoutSize",
     [](ChunkSaver& s) {
         // Neither tag gets a size; the message must name "ABCD", the first at fault.
         s.SaveTag("ABCD");
         s.SaveTag("EFGH");
     },
     "chunk \"ABCD\" has no block size"},
    {"ThreeCharacterTag", [](ChunkSaver& s) { s.SaveTag("ABC"); }, "a chunk tag is not four characters"},
    {"NullTag", [](ChunkSaver& s) { s.SaveTag(nullptr); }, "a chunk tag is not four characters"},
    {"SizeWithoutTag", [](ChunkSaver& s) { s.SaveBlockSize(4); }, "a block size came without its tag"},
    {"DataWithoutSize", [](ChunkSaver& s) { s.SaveDataToFile("a", 1); }, "data came before a tag and block size"},
    {"NullData",
     [](ChunkSaver& s) {
         // The length matches the declared 4 bytes, which leaves the null pointer as the only
         // broken rule.
         s.SaveTag("ABCD");
         s.SaveBlockSize(4);
         s.SaveDataToFile(nullptr, 4);
     },
     "chunk \"ABCD\" got data from a null pointer"},
};

class SaverOrder : public ::testing::TestWithParam<SaverCase> {};

// The calls themselves are not checked one by one: a broken rule has to stay recorded in the saver
// until Finish returns false and hands out its text.
TEST_P(SaverOrder, FinishReportsTheFirstBrokenRule) {
    MemorySink sink;
    ChunkSaver saver(sink);
    GetParam().calls(saver);
    std::string error;
    const bool ok = saver.Finish(&error);
    if (GetParam().error) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, GetParam().error);
    } else {
        EXPECT_TRUE(ok) << error;
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, SaverOrder, ::testing::ValuesIn(kSaverCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The header is 12 bytes: 4 of tag, then a 64-bit size with its low byte first. The payload is
// copied as it lies in memory, so 0x01020304 comes out as 4, 3, 2, 1 on a little-endian machine.
TEST(ChunkSaver, WritesTagLittleEndianSizeAndPayload) {
    MemorySink sink;
    ChunkSaver saver(sink);
    saver.SaveTag("FSIC");
    saver.SaveBlockSize(4);
    const int32_t n = 0x01020304;
    saver.SaveDataToFile(&n, 4);
    ASSERT_TRUE(saver.Finish(nullptr));
    const std::vector<uint8_t> expected = {'F', 'S', 'I', 'C', 4, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1};
    EXPECT_EQ(sink.Bytes(), expected);
}

TEST(ChunkLoader, FindsFirstChunkOfATagAndTellsItsSize) {
    const uint32_t first = 1, second = 2;
    ChunkBytes bytes;
    // The repeated tag stays in the index, which therefore counts 3 chunks, but a lookup by tag
    // stops at the first, so the value read is 1 and not 2.
    bytes.Add("AAAA", first).AddRaw("EMPT", nullptr, 0).Add("AAAA", second);
    ChunkLoader loader(bytes.bytes.data(), bytes.bytes.size());
    ASSERT_TRUE(loader.Valid());
    EXPECT_EQ(loader.Chunks().size(), 3u);
    ASSERT_TRUE(loader.GetInfoIfTag("AAAA"));
    EXPECT_EQ(loader.GetCurrentTagSize(), 4u);
    uint32_t value = 0;
    // The copy is given no buffer size; the caller must have room for GetCurrentTagSize() bytes,
    // here 4.
    ASSERT_TRUE(loader.CopyTagDataToPointer(&value));
    EXPECT_EQ(value, first);
    ASSERT_TRUE(loader.GetInfoIfTag("EMPT"));
    EXPECT_EQ(loader.GetCurrentTagSize(), 0u);
    // A missing tag leaves no current chunk.
    EXPECT_FALSE(loader.GetInfoIfTag("NONE"));
    EXPECT_EQ(loader.GetCurrentTagSize(), 0u);
    EXPECT_FALSE(loader.CopyTagDataToPointer(&value));
    // A tag that is null or not four characters long is answered as not found.
    EXPECT_FALSE(loader.GetInfoIfTag("AAA"));
    EXPECT_FALSE(loader.GetInfoIfTag(nullptr));
}

// An empty input counts as a valid index without chunks, which keeps "nothing saved" apart from
// damaged data.
TEST(ChunkLoader, NoBytesAreNoChunks) {
    ChunkLoader loader(nullptr, 0);
    EXPECT_TRUE(loader.Valid());
    EXPECT_FALSE(loader.GetInfoIfTag("FSST"));
}

// The second chunk starts at byte 16 and its payload at 28, so keeping 30 bytes leaves 2 of the
// declared 8. The huge size guards the arithmetic: 28 + (2^64 - 1) wraps round to 27, which would
// look as if it fitted, so the size has to be compared with the bytes left.
struct IndexCase {
    const char* name;
    size_t keep;         // bytes of the two chunks below kept
    uint64_t sizeField;  // replaces the second chunk's size (0: as written)
    const char* error;
};

// Two chunks: "AAAA" with 4 bytes (16 in all), then "BBBB" with 8 (20 in all).
const IndexCase kIndexCases[] = {
    {"CutInSecondHeader", 20, 0, "truncated at byte 20: a chunk header needs 12 bytes, 4 are left"},
    {"CutInSecondPayload", 30, 0, "truncated at byte 30: chunk \"BBBB\" at byte 16 declares 8 bytes, 2 are left"},
    {"SizeBeyondTheEnd", 36, 9, "truncated at byte 36: chunk \"BBBB\" at byte 16 declares 9 bytes, 8 are left"},
    {"HugeSize", 36, ~uint64_t{0},
     "truncated at byte 36: chunk \"BBBB\" at byte 16 declares 18446744073709551615 bytes, 8 are left"},
};

class IndexDamage : public ::testing::TestWithParam<IndexCase> {};

TEST_P(IndexDamage, SaysWhereTheChunksStopFitting) {
    const IndexCase& c = GetParam();
    const uint32_t a = 7;
    const uint64_t b = 9;
    ChunkBytes bytes;
    bytes.Add("AAAA", a).Add("BBBB", b);
    // Byte 20 is the second chunk's start at 16 plus its 4 tag bytes, where its size field lies.
    if (c.sizeField) std::memcpy(bytes.bytes.data() + 20, &c.sizeField, 8);
    std::vector<ChunkEntry> chunks;
    std::string error;
    EXPECT_FALSE(IndexChunks(bytes.bytes.data(), c.keep, 0, &chunks, &error));
    EXPECT_EQ(error, c.error);
    // "AAAA" lies whole before the damage in each case, yet the loader must not offer it: a caller
    // has to ask Valid() to tell damage from a missing chunk.
    ChunkLoader loader(bytes.bytes.data(), c.keep);
    EXPECT_FALSE(loader.Valid());
    EXPECT_FALSE(loader.GetInfoIfTag("AAAA"));  // an invalid index offers nothing
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexDamage, ::testing::ValuesIn(kIndexCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(FileSource, ReadsChunksFromTheFileAndNoticesAFileThatShrank) {
    const std::string path = TestFilePath("source.bin");
    const uint64_t payload = 0x0102030405060708ull;
    ChunkBytes bytes;
    bytes.Add("HEAD", payload).Add("TAIL", payload);
    WriteBytes(path, bytes.bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileSource source(fd, bytes.bytes.size());
    std::vector<ChunkEntry> chunks;
    ASSERT_TRUE(IndexChunks(source, 0, bytes.bytes.size(), &chunks, nullptr));
    // The loader gets only the index; payloads are read from the file when they are copied, which
    // is why a later change to the file matters.
    ChunkLoader loader(source, 0, chunks);
    uint64_t value = 0;
    ASSERT_TRUE(loader.GetInfoIfTag("TAIL"));
    ASSERT_TRUE(loader.CopyTagDataToPointer(&value));
    EXPECT_EQ(value, payload);
    // The file loses its last chunk's payload after it was indexed.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.bytes.size() - 4)), 0);
    // "TAIL" is still the current chunk. Of the file's 40 bytes 36 remain, so its payload,
    // starting at 32, has only 4 of its 8 bytes, and the short read must fail the copy and mark
    // the source.
    EXPECT_FALSE(loader.CopyTagDataToPointer(&value));
    EXPECT_TRUE(source.Failed());
    ::close(fd);
    std::remove(path.c_str());
}

TEST(FileSink, PatchesBothWrittenAndBufferedBytes) {
    const std::string path = TestFilePath("sink.bin");
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> expected(3 << 20);
    // As 7 is odd, the pattern runs through 256 different values before it repeats, so bytes
    // shifted by anything but a multiple of 256 show up in the comparison.
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 7);
    {
        FileSink sink(fd);
        // Small pieces, a piece larger than the buffer, small pieces again.
        for (size_t i = 0; i < (1u << 20) + 5; ++i) ASSERT_TRUE(sink.Write(&expected[i], 1));
        ASSERT_TRUE(sink.Write(&expected[(1u << 20) + 5], 1u << 20));
        ASSERT_TRUE(sink.Write(&expected[(2u << 20) + 5], expected.size() - (2u << 20) - 5));
        const uint64_t patch = 0x1122334455667788ull;
        // The three places are the very start, 8 bytes lying across the 1 MiB mark (1048573 to
        // 1048580), and the last 8 bytes written.
        for (uint64_t at : {uint64_t{0}, uint64_t{(1u << 20) - 3}, uint64_t{expected.size() - 8}}) {
            ASSERT_TRUE(sink.Patch(at, &patch, 8));
            std::memcpy(&expected[at], &patch, 8);
        }
        // The patch would end 4 bytes past the end. It must be refused as a whole, since half of
        // it would spoil the final comparison, and the sink must still flush afterwards.
        EXPECT_FALSE(sink.Patch(expected.size() - 4, &patch, 8));  // beyond what was written
        ASSERT_TRUE(sink.Flush());
        // Patches overwrite in place and do not count towards the position.
        EXPECT_EQ(sink.Position(), expected.size());
    }
    ::close(fd);
    EXPECT_TRUE(ReadBytes(path) == expected);
    std::remove(path.c_str());
}

}  // namespace
