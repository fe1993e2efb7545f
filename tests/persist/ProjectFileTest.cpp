// Project files: channels, names and links survive a save and a load; a save never damages the
// file it replaces; a load refuses a damaged file with one line and leaves the scene empty.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>

#include "ChunkFile.h"
#include "ProjectScene.h"
#include "ValueChannels.h"
#include "generator/ItemPool.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"

namespace {

// The two ids differ only in their third field. That is enough to tell them apart when the
// failed-save test registers both types in one scene.
constexpr GUID kRefusingType = {0x0BADF00D, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kSloppyType = {0x0BADF00D, 0x1, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};

// A channel whose save fails.
struct RefusingChannel : Vel_Channel {
    // Returns without touching the saver, so the return value is the one sign of failure. The save
    // has to turn it into a "refused to save" message that names the channel.
    bool SaveChannel(VelFileSaver&) override { return false; }
};
// A channel that declares more bytes than it writes.
struct SloppyChannel : Vel_Channel {
    bool SaveChannel(VelFileSaver& saver) override {
        // Announces 8 bytes, writes 4 and still reports success, so the fault can come to light
        // only if the save compares the bytes written with the declared size. The expected message
        // is "got 4 of its 8 bytes".
        saver.SaveTag("HALF");
        saver.SaveBlockSize(8);
        saver.SaveDataToFile("abcd", 4);
        return true;
    }
};

ChannelType TestType(const char* name, const GUID& guid) {
    ChannelType type;
    // A name shorter than the field is padded with zeros by strncpy; a longer one is cut to one
    // byte less than the field.
    std::strncpy(type.TypeName, name, sizeof type.TypeName - 1);
    type.TypeGuid = guid;
    return type;
}

// Returns bare file names without the folder, in whatever order readdir gives them. A folder that
// cannot be opened yields an empty list, so callers compare against an exact count instead of just
// looking for the absence of extra files.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            // With a start position of 0, rfind can match only at the beginning of the name, so a
            // prefix found further along does not count.
            if (std::string(entry->d_name).rfind(prefix, 0) == 0) names.push_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

TEST(ProjectFile, RestoresChannelsNamesAndLinks) {
    ProjectScene scene;
    // This channel takes part in no link. It sits first so that the linked channels have indexes 1
    // and 2, and a load that miscounted from the start of the list would link the wrong ones.
    scene.host.AddChannel(GUID_PaintGateChannel, "Gate");
    auto* mesh = static_cast<Obn_DX8_ObjectDataChannel*>(scene.host.AddChannel(GUID_ObjectDataChannel, "Bush"));
    auto* cull = static_cast<ValueChannel*>(scene.host.AddChannel(GUID_ValueChannel, "Cull"));
    cull->SetValue(42.0f);
    Obn_DX8_NatureGenerator* generator = scene.AddGenerator("Bushes");
    ASSERT_TRUE(generator->AttachChild(kSourceLink, mesh));
    ASSERT_TRUE(generator->AttachChild(kCullDistanceLink, cull));
    const std::string path = TestFilePath("scene.vproj");
    std::string error;
    ASSERT_TRUE(SaveProjectFile(path, scene.host, &error)) << error;

    ProjectScene loaded;
    ASSERT_TRUE(LoadProjectFile(path, loaded.host, &error)) << error;
    const auto& channels = loaded.host.Channels();
    // Fatal on purpose: the loop below indexes a table of four names, and the link checks after it
    // use channels 1 and 2.
    ASSERT_EQ(channels.size(), 4u);
    const char* names[] = {"Gate", "Bush", "Cull", "Bushes"};
    for (size_t i = 0; i < channels.size(); ++i) {
        EXPECT_STREQ(channels[i]->GetChannelName(), names[i]);
        EXPECT_EQ(channels[i]->GetChannelType().TypeGuid, scene.host.Channels()[i]->GetChannelType().TypeGuid);
        // A loaded channel must belong to the scene it was loaded into, not to the one that was
        // saved; both scenes are alive here.
        EXPECT_EQ(channels[i]->GetChannelHost(), &loaded.host);
    }
    Obn_DX8_NatureGenerator* copy = loaded.Generator();
    // The links are compared with the loaded scene's own channel pointers, so a link that still
    // led into the first scene would fail.
    EXPECT_EQ(copy->GetChildFromLinkPosition(kSourceLink, 0), channels[1]);
    EXPECT_EQ(copy->GetChildFromLinkPosition(kCullDistanceLink, 0), channels[2]);
    // The 42 was set on the "Cull" channel, never on the generator itself, so this shows that the
    // restored link is used and that the value came along with it.
    EXPECT_EQ(copy->GetCullingDistance(), 42.0f);
    EXPECT_EQ(copy->GetChildLinkPositionCount(kTargetLink), 0);
    std::remove(path.c_str());
}

// Earlier saves could store the same child at the same link twice: the load links it once, and the
// next save stores it once.
TEST(ProjectFile, ARepeatedLinkIsLoadedOnceAndSavedOnce) {
    ProjectScene scene;
    auto* mesh = static_cast<Obn_DX8_ObjectDataChannel*>(scene.host.AddChannel(GUID_ObjectDataChannel, "Bush"));
    auto* other = static_cast<Obn_DX8_ObjectDataChannel*>(scene.host.AddChannel(GUID_ObjectDataChannel, "Twig"));
    Obn_DX8_NatureGenerator* generator = scene.AddGenerator("Bushes");
    // Bush goes in three times and Twig once. That makes four links, of which the second and third
    // Bush count as repeats, hence the 4 and 2 expected from the layout below.
    for (Obn_DX8_ObjectDataChannel* child : {mesh, other, mesh, mesh})
        ASSERT_TRUE(generator->AttachChild(kSourceLink, child));
    std::vector<uint8_t> bytes = SavedBytes(scene);
    ProjectLayout layout;
    ASSERT_TRUE(ReadProjectLayout(bytes.data(), bytes.size(), &layout, nullptr));
    ASSERT_EQ(layout.links.size(), 4u);
    EXPECT_EQ(CountRepeatedLinks(layout.links), 2u);

    ProjectScene loaded;
    std::string error;
    ASSERT_TRUE(LoadProjectFromMemory(bytes.data(), bytes.size(), loaded.host, &error)) << error;
    Obn_DX8_NatureGenerator* copy = loaded.Generator();
    // The first appearance of a child decides its position: Bush, Twig, Bush, Bush becomes Bush at
    // 0 and Twig at 1.
    ASSERT_EQ(copy->GetChildLinkPositionCount(kSourceLink), 2);
    EXPECT_EQ(copy->GetChildFromLinkPosition(kSourceLink, 0), loaded.host.Channels()[0]);
    EXPECT_EQ(copy->GetChildFromLinkPosition(kSourceLink, 1), loaded.host.Channels()[1]);
    // The loaded scene is saved again to show that the repeats are gone from the scene itself and
    // are not merely hidden when the links are counted.
    bytes = SavedBytes(loaded);
    ASSERT_TRUE(ReadProjectLayout(bytes.data(), bytes.size(), &layout, nullptr));
    EXPECT_EQ(layout.links.size(), 2u);
    EXPECT_EQ(CountRepeatedLinks(layout.links), 0u);
}

// Every channel record and the link table carry a checksum: no single flipped bit anywhere in a
// saved project loads unnoticed.
TEST(ProjectFile, EveryFlippedBitIsRefusedAndADamagedChannelIsNamed) {
    ProjectScene scene;
    Vel_Channel* mesh = scene.host.AddChannel(GUID_ObjectDataChannel, "Bush");
    Obn_DX8_NatureGenerator* generator = scene.AddGenerator("Bushes");
    ASSERT_TRUE(generator->AttachChild(kSourceLink, mesh));
    // The items give the generator's record a real payload, so the flips below also land in item
    // data and not just in names and settings.
    for (int i = 0; i < 5; ++i) {
        NatureItemInfo info{};
        D3DXMatrixTranslation(&info.Matrix, static_cast<float>(i), 0.0f, 2.0f);
        generator->AddNatureItem(&info, false);
    }
    const std::vector<uint8_t> good = SavedBytes(scene);
    ProjectLayout layout;
    ASSERT_TRUE(ReadProjectLayout(good.data(), good.size(), &layout, nullptr));
    ASSERT_EQ(layout.version, kProjectFormatVersion);
    // Refers into layout, so it is used before layout is read again at the end of the test.
    const ProjectChannelRecord& record = layout.channels[1];
    for (size_t at = 0; at < good.size(); ++at) {
        std::vector<uint8_t> bytes = good;
        // One bit is flipped in each byte, and its position moves on with the offset: bit 0 in
        // byte 0, bit 1 in byte 9. All eight positions are tried across the file with one load per
        // byte instead of eight.
        bytes[at] ^= static_cast<uint8_t>(1u << (at % 8));
        ProjectScene loaded;
        std::string error;
        ASSERT_FALSE(LoadProjectFromMemory(bytes.data(), bytes.size(), loaded.host, &error)) << "byte " << at;
        EXPECT_TRUE(loaded.host.Channels().empty());
        // The wording is checked only past the first 12 bytes of the generator's chunks, which
        // hold the first chunk's header, and only if the loader reports damage. Elsewhere a flip
        // may be refused for another reason, such as a bad magic, and the refusal with an empty
        // scene is enough.
        const bool inChunks = at >= record.chunksOffset + 12 && at < record.chunksOffset + record.chunksSize;
        if (inChunks && error.find("is damaged") != std::string::npos) {
            // The index counts from 0 and the total is the number of channels, so the generator,
            // added second, is "channel 1 of 2".
            EXPECT_EQ(error.rfind("channel 1 of 2 (", 0), 0u) << error;
            EXPECT_NE(error.find("type 5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71) is damaged: its checksum does not match"),
                      std::string::npos)
                << error;
        }
    }
    // With damaged records kept, the layout marks the one that fails and reads on.
    std::vector<uint8_t> bytes = good;
    // The last byte of the record's chunks is changed and the record's size is left alone, so the
    // reader can still find the link table that follows it.
    bytes[record.chunksOffset + record.chunksSize - 1] ^= 0x10;
    // With Keep the call succeeds in spite of the bad checksum. The damage shows only in the
    // intact flags, which a caller using this mode has to look at.
    ASSERT_TRUE(ReadProjectLayout(bytes.data(), bytes.size(), &layout, nullptr, DamagedRecords::Keep));
    EXPECT_TRUE(layout.channels[0].intact);
    EXPECT_FALSE(layout.channels[1].intact);
    EXPECT_TRUE(layout.linksIntact);
}

// The loader checks each record's checksum as the record's channel reads it, not before. However
// a channel reads its chunks (in order, backwards, some of them, twice, in overlapping pieces),
// the check finds the record intact, and finds it damaged wherever one of its bytes is flipped.
TEST(ProjectFile, ARecordCheckedAsItIsReadIsIntactOrDamagedWhateverTheChannelReads) {
    ProjectScene scene;
    Obn_DX8_NatureGenerator* generator = scene.AddGenerator("Trees");
    for (int i = 0; i < 3; ++i) {
        NatureItemInfo info{};
        D3DXMatrixTranslation(&info.Matrix, static_cast<float>(i), 1.0f, 2.0f);
        generator->AddNatureItem(&info, false);
    }
    const std::vector<uint8_t> good = SavedBytes(scene);
    ProjectLayout layout;
    ASSERT_TRUE(ReadProjectLayout(good.data(), good.size(), &layout, nullptr));
    // A copy, not a reference. It describes the undamaged record and serves as the map for the
    // reads that are later made from damaged bytes.
    const ProjectChannelRecord record = layout.channels[0];
    const size_t chunkCount = record.chunks.size();
    // Guards the plans below: with only a chunk or two, reading in order, backwards and every
    // other chunk would hardly differ.
    ASSERT_GT(chunkCount, 10u);
    using Plan = std::vector<std::pair<size_t, std::pair<uint64_t, uint64_t>>>;  // chunk, piece
    // A length with all bits set stands for the whole chunk. The real length is looked up at the
    // time of reading, because a flipped byte may have changed it.
    auto wholeChunk = [&](size_t chunk) { return std::make_pair(chunk, std::make_pair(uint64_t{0}, ~uint64_t{0})); };
    std::vector<std::pair<const char*, Plan>> plans = {{"nothing", {}}};
    Plan inOrder, backwards, everyOther, twice, pieces;
    for (size_t c = 0; c < chunkCount; ++c) {
        inOrder.push_back(wholeChunk(c));
        backwards.push_back(wholeChunk(chunkCount - 1 - c));
        // Takes the odd indexes, so the first chunk is among those skipped and the check cannot
        // count on the reads starting at the front of the record.
        if (c % 2 == 1) everyOther.push_back(wholeChunk(c));
        twice.push_back(wholeChunk(c));
        twice.push_back(wholeChunk(c));
    }
    // Three items of 64 bytes fill 192 bytes. The pieces below cover bytes 100-159, 0-119, 150-191
    // and 60-159, so the first read starts past unread bytes, the next two overlap earlier ones,
    // and the last brings nothing new. Hashing bytes simply as they arrive would give a wrong sum.
    size_t items = 0;
    while (std::memcmp(record.chunks[items].tag, "FSII", 4) != 0) ++items;
    // The items' chunk in pieces: from its middle, then overlapping the start, then the rest.
    pieces = {{items, {100, 60}}, {items, {0, 120}}, {items, {150, 42}}, {items, {60, 100}}};
    plans.insert(plans.end(), {{"in order", inOrder},
                               {"backwards", backwards},
                               {"every other", everyOther},
                               {"twice", twice},
                               {"pieces", pieces}});
    // The layout the loader reads from the bytes, and what the check finds after the plan's reads.
    auto check = [&](const std::vector<uint8_t>& bytes, const Plan& plan) {
        MemorySource source(bytes.data(), bytes.size());
        ProjectLayout read;
        std::string error;
        if (!ReadProjectLayoutForLoading(source, &read, &error)) {
            // Chunks that no longer split: the whole record is checked at once.
            EXPECT_NE(error.find("is damaged"), std::string::npos) << error;
            return RecordCheck::Damaged;
        }
        const ProjectChannelRecord& checked = read.channels[0];
        // Confirms that this reader left the checksum to the loader. Had it been checked up front,
        // the plans would prove nothing about checking while reading.
        EXPECT_TRUE(checked.checkedAsRead);
        ChunkLoader loader(source, checked);
        for (const auto& [chunk, piece] : plan) {
            // The tag comes from the undamaged record, since in the damaged bytes the chunk may go
            // by another name or have moved.
            const std::string tag(record.chunks[chunk].tag, 4);
            if (!loader.GetInfoIfTag(tag.c_str())) continue;  // its tag was flipped
            // Dereferenced without comparing with the end, which relies on GetInfoIfTag having
            // just found this tag in the same record.
            const ChunkEntry& entry = *std::find_if(checked.chunks.begin(), checked.chunks.end(),
                                                    [&](const ChunkEntry& e) { return tag == std::string(e.tag, 4); });
            const bool whole = piece.second == ~uint64_t{0};
            const uint64_t at = whole ? 0 : piece.first;
            // For a whole chunk the size comes from the bytes under test; for a piece it comes
            // from the plan.
            std::vector<uint8_t> copy(static_cast<size_t>(whole ? entry.size : piece.second));
            const bool copied = whole ? loader.CopyTagDataToPointer(copy.data())
                                      : loader.CopyTagDataPiece(at, copy.data(), copy.size());
            if (!copied) continue;  // its size was flipped
            // The comparison is with the bytes as given, flipped bit included. Copying has to
            // deliver what the file holds, and judging it is left to the final check.
            const uint8_t* inFile = bytes.data() + checked.chunksOffset + entry.offset + at;
            // An empty chunk is let through first, because data() of an empty vector may be null
            // and memcmp must not be given a null pointer.
            EXPECT_TRUE(copy.empty() || std::memcmp(copy.data(), inFile, copy.size()) == 0);
        }
        // Must come after the reads. It also has to account for bytes the plan left alone: the
        // "nothing" plan reads no chunk, yet a flip anywhere in the record has to be found.
        return loader.FinishRecordCheck();
    };
    for (const auto& [name, plan] : plans) {
        SCOPED_TRACE(name);
        EXPECT_EQ(check(good, plan), RecordCheck::Intact);
        // Every byte of the record, its stored checksum included.
        for (uint64_t at = record.chunksOffset; at < record.chunksOffset + record.chunksSize + 8; ++at) {
            std::vector<uint8_t> bytes = good;
            bytes[at] ^= 0x04;
            EXPECT_EQ(check(bytes, plan), RecordCheck::Damaged) << "byte " << at;
        }
    }
    // A piece beyond the chunk is refused.
    MemorySource source(good.data(), good.size());
    ChunkLoader loader(source, record);
    ASSERT_TRUE(loader.GetInfoIfTag("FSII"));
    uint8_t piece[64];
    // The limit to the byte: in a chunk of 192 bytes, 64 bytes from 128 end exactly at 192 and are
    // copied, while 64 from 129 would end at 193 and are refused.
    EXPECT_TRUE(loader.CopyTagDataPiece(loader.GetCurrentTagSize() - 64, piece, 64));
    EXPECT_FALSE(loader.CopyTagDataPiece(loader.GetCurrentTagSize() - 63, piece, 64));
    // The offset plus 2 wraps round to 1 in 64 bits, so a bounds check that simply added the two
    // would let this through.
    EXPECT_FALSE(loader.CopyTagDataPiece(~uint64_t{0}, piece, 2));
    EXPECT_EQ(loader.FinishRecordCheck(), RecordCheck::Intact);  // a record not checked as read
}

// A large record is read once: hashed piece by piece as its channel copies it. Whatever is
// damaged, and wherever else the file is wrong after it, the load is refused with the words the
// layout reader, which checks every record before anything is read, gives, from memory and from
// a file alike, and the scene stays empty.
TEST(ProjectFile, ALargeDamagedRecordIsRefusedAsWhenEveryRecordIsCheckedFirst) {
    ProjectScene scene;
    // The small channel comes before the generator and the mesh after it, so damage can be placed
    // ahead of the large record, inside it and behind it.
    auto* cull = static_cast<ValueChannel*>(scene.host.AddChannel(GUID_ValueChannel, "Cull"));
    cull->SetValue(7.0f);
    Obn_DX8_NatureGenerator* generator = scene.AddGenerator("Trees");
    // Many pieces of the loader's and of the generator's, and more items than a large slab holds:
    // where the task arena has threads, the generator makes its records on workers.
    const int itemCount = static_cast<int>(NatureItemPool::kLargeSlabCapacity) + 20000;
    for (int i = 0; i < itemCount; ++i) {
        NatureItemInfo info{};
        // Items lie on a grid 1000 wide, item 20001 at x 1 and z 20. No two matrices are equal, so
        // the comparison at the end notices items that were swapped, repeated or lost.
        D3DXMatrixTranslation(&info.Matrix, static_cast<float>(i % 1000), 0.5f, static_cast<float>(i / 1000));
        generator->AddNatureItem(&info, false);
    }
    Vel_Channel* mesh = scene.host.AddChannel(GUID_ObjectDataChannel, "Bush");
    ASSERT_TRUE(generator->AttachChild(kSourceLink, mesh));
    ASSERT_TRUE(generator->AttachChild(kCullDistanceLink, cull));
    const std::vector<uint8_t> good = SavedBytes(scene);
    ProjectLayout layout;
    ASSERT_TRUE(ReadProjectLayout(good.data(), good.size(), &layout, nullptr));
    // Both refer into layout, which the loop below fills again for each damaged file. The offsets
    // are therefore worked out and stored in the table before that loop starts.
    const ProjectChannelRecord& trees = layout.channels[1];
    const ProjectChannelRecord& bush = layout.channels[2];
    // Gives the payload's offset from the start of the file: the chunk's own offset counts from
    // where its record's chunks begin. A tag that is absent fails the test and gives 0.
    auto payloadOf = [](const ProjectChannelRecord& record, const char* tag) {
        for (const ChunkEntry& e : record.chunks) {
            if (std::memcmp(e.tag, tag, 4) == 0) return record.chunksOffset + e.offset;
        }
        ADD_FAILURE() << tag;
        return uint64_t{0};
    };
    const uint64_t items = payloadOf(trees, "FSII");
    const uint64_t itemBytes = uint64_t{itemCount} * 64;
    // Bush is the last channel, so the link count follows directly after its chunks and their
    // 8-byte checksum.
    const uint64_t linkCountAt = bush.chunksOffset + bush.chunksSize + 8;
    // The offsets are positions in the whole file. A case with two of them has two faults, which
    // tests which one gets reported.
    struct Damage {
        const char* name;
        std::vector<uint64_t> flipped;
    };
    // A chunk's tag starts 12 bytes before its payload, hence the subtraction for the tag case. In
    // the cases with two faults the loader may already be past the items when it meets the second,
    // and must still report what a reader checking in file order would.
    const std::vector<Damage> damages = {
        {"name", {payloadOf(trees, "VCNM")}},
        {"first item", {items}},
        {"an item in a later piece", {items + itemBytes / 2 + 3}},
        {"last item", {items + itemBytes - 1}},
        {"a chunk's tag after the items", {payloadOf(trees, "FSFI") - 12}},
        {"a chunk's size", {payloadOf(trees, "FSST") - 4}},
        {"a setting after the items", {payloadOf(trees, "FSDC")}},
        {"the stored checksum", {trees.chunksOffset + trees.chunksSize + 2}},
        {"the items and the next record", {items + 5, payloadOf(bush, "VCNM")}},
        {"the items and the link count", {items + 7, linkCountAt + 3}},
        {"the items and the links' checksum", {items + 9, good.size() - 1}},
        {"the next record only", {payloadOf(bush, "VCNM")}},
        {"the first record and the items", {layout.channels[0].chunksOffset + 12, items}},
    };
    const std::string path = TestFilePath("damaged.vproj");
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::vector<uint8_t> bytes = good;
        for (uint64_t at : damage.flipped) bytes[at] ^= 0x20;
        std::string expected;
        // The expected words come from the layout reader instead of being written out here, so
        // this test holds the two paths to the same message whatever that message says.
        ASSERT_FALSE(ReadProjectLayout(bytes.data(), bytes.size(), &layout, &expected));
        ProjectScene fromMemory;
        std::string error;
        EXPECT_FALSE(LoadProjectFromMemory(bytes.data(), bytes.size(), fromMemory.host, &error));
        EXPECT_EQ(error, expected);
        EXPECT_TRUE(fromMemory.host.Channels().empty());
        // The same bytes go through a file as well, because the loader then reads from another
        // source and must not word its refusal differently.
        WriteBytes(path, bytes);
        ProjectScene fromFile;
        EXPECT_FALSE(LoadProjectFile(path, fromFile.host, &error));
        EXPECT_EQ(error, expected);
        EXPECT_TRUE(fromFile.host.Channels().empty());
    }
    std::remove(path.c_str());
    ProjectScene loaded;
    std::string error;
    ASSERT_TRUE(LoadProjectFromMemory(good.data(), good.size(), loaded.host, &error)) << error;
    Obn_DX8_NatureGenerator* copy = loaded.Generator();
    ASSERT_EQ(copy->GetNatureItemCount(), itemCount);
    for (int i = 0; i < itemCount; ++i) {
        // Compares the 64 bytes of the matrix bit for bit, with no tolerance: saving and loading
        // must not round anything.
        ASSERT_EQ(std::memcmp(&copy->GetNatureItem(i)->Matrix, &generator->GetNatureItem(i)->Matrix, 64), 0) << i;
    }
}

// A file of the format before checksums, saved by the build of that time, still loads; saved
// again it gets the current format with the same content.
TEST(ProjectFile, AFrozenFileWithoutChecksumsStillLoads) {
    const std::vector<uint8_t> frozen = ReadBytes(VERDURE_SOURCE_DIR "/tests/persist/fixtures/format-v1-sample.vproj");
    // Pins the fixture itself, so a replaced or altered file is noticed here and not as a puzzling
    // failure further down.
    ASSERT_EQ(frozen.size(), 3447u);
    // Used for the old file and for its resaved form, so both are held to the same content. A
    // failed ASSERT inside leaves only this lambda, not the test.
    auto check = [](ProjectScene& loaded) {
        const auto& channels = loaded.host.Channels();
        ASSERT_EQ(channels.size(), 5u);
        const char* names[] = {"Gate", "Trees", "Tree", "Cull", "Ground"};
        for (size_t i = 0; i < channels.size(); ++i) EXPECT_STREQ(channels[i]->GetChannelName(), names[i]);
        Obn_DX8_NatureGenerator* trees = loaded.Generator();
        EXPECT_EQ(trees->GetNatureItemCount(), 40);
        // Trees is channel 1 but links to channels 2 and 4, which come later in the file. Links
        // can thus be made only once the channels they name exist.
        EXPECT_EQ(trees->GetChildFromLinkPosition(kSourceLink, 0), channels[2]);
        EXPECT_EQ(trees->GetChildFromLinkPosition(kTargetLink, 0), channels[4]);
        EXPECT_EQ(static_cast<ValueChannel*>(channels[3])->GetValue(), 80.0f);
        EXPECT_FLOAT_EQ(trees->GetSizingValue(), 1.5f);
        // Fatal, because the next line goes through this pointer.
        ASSERT_NE(trees->GetNaturePaint(), nullptr);
        EXPECT_FLOAT_EQ(trees->GetNaturePaint()->GetBaseScale(1), 2.0f);
    };
    ProjectScene loaded;
    std::string error;
    ASSERT_TRUE(LoadProjectFromMemory(frozen.data(), frozen.size(), loaded.host, &error)) << error;
    check(loaded);
    // Loading alone does not show an upgrade. The new bytes are read back for their version and
    // then loaded into a fresh scene, so nothing can be left over from the first load.
    const std::vector<uint8_t> resaved = SavedBytes(loaded);
    ProjectLayout layout;
    ASSERT_TRUE(ReadProjectLayout(resaved.data(), resaved.size(), &layout, &error)) << error;
    EXPECT_EQ(layout.version, kProjectFormatVersion);
    ProjectScene again;
    ASSERT_TRUE(LoadProjectFromMemory(resaved.data(), resaved.size(), again.host, &error)) << error;
    check(again);
}

TEST(ProjectFile, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    const std::string path = TestFilePath("kept.vproj");
    // Three bytes that are no project at all: saving over them shows that the target's old content
    // is neither needed nor touched when the save fails.
    WriteBytes(path, {'o', 'l', 'd'});
    const std::string folder = path.substr(0, path.find_last_of('/'));
    const std::string name = path.substr(path.find_last_of('/') + 1);
    struct Case {
        GUID type;
        const char* error;
    };
    for (const Case& c : {Case{kRefusingType, "refused to save"},
                          Case{kSloppyType, "was not saved: chunk \"HALF\" got 4 of its 8 bytes"}}) {
        ProjectScene scene;
        scene.registry.RegisterType(TestType("Refusing", kRefusingType), [] { return new RefusingChannel(); });
        scene.registry.RegisterType(TestType("Sloppy", kSloppyType), [] { return new SloppyChannel(); });
        // A good channel goes first, so the failure comes at channel 1, after part of the project
        // has already been handled.
        scene.AddGenerator();
        scene.host.AddChannel(c.type, "Bad");
        std::string error;
        EXPECT_FALSE(SaveProjectFile(path, scene.host, &error));
        EXPECT_NE(error.find("channel 1 (\"Bad\""), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
        // The target's name is also the start of its temporaries' names, so a count of 1 means the
        // target is still there and no temporary is left beside it.
        EXPECT_EQ(FilesStartingWith(folder, name).size(), 1u);
    }
    std::remove(path.c_str());
}

TEST(ProjectFile, SaveRemovesOnlyTheTemporariesThatKilledSavesOfTheSameTargetLeft) {
    const std::string path = TestFilePath("target.vproj");
    const std::string folder = path.substr(0, path.find_last_of('/'));
    // The leftovers begin as a real save would, with the project magic, and break off there.
    const std::vector<uint8_t> partial(std::begin(kProjectMagic), std::end(kProjectMagic));
    // A temporary is named after its target, followed by ".saving-" and six characters. Both names
    // fit that pattern and no process holds a lock on them.
    const std::vector<std::string> leftovers = {path + ".saving-AbC123", path + ".saving-000000"};
    const std::vector<std::string> kept = {
        path + ".saving-Busy00",   // a save still running holds its lock
        path + ".backup",          // the user's
        path + ".saving-ab",       // not a temporary's name
        path + "2.saving-AbC123",  // another target's
    };
    for (const std::string& file : leftovers) WriteBytes(file, partial);
    for (const std::string& file : kept) WriteBytes(file, partial);
    const int busy = ::open(kept[0].c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    // A flock lock belongs to the open file, not to the process, so the save running in this same
    // process meets it just as it would meet another program's. The descriptor stays open until
    // the checks are done, since closing it would release the lock.
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    ProjectScene scene;
    scene.AddGenerator();
    std::string error;
    ASSERT_TRUE(SaveProjectFile(path, scene.host, &error)) << error;
    // A nonzero result from access means the file is gone.
    for (const std::string& file : leftovers) EXPECT_NE(::access(file.c_str(), F_OK), 0) << file;
    for (const std::string& file : kept) EXPECT_EQ(::access(file.c_str(), F_OK), 0) << file;
    ::close(busy);
    for (const std::string& file : kept) std::remove(file.c_str());
    std::remove(path.c_str());
}

// Past the file size limit, with SIGXFSZ ignored as the program does, the write fails and the
// message names the call and the system's reason. Run in a child: the limit is the process's.
TEST(ProjectFile, SavePastTheFileSizeLimitSaysWhichCallFailedAndWhy) {
    const std::string path = TestFilePath("limited.vproj");
    const std::string folder = path.substr(0, path.find_last_of('/'));
    const std::string name = path.substr(path.find_last_of('/') + 1);
    WriteBytes(path, {'o', 'l', 'd'});
    int pipeFds[2];
    // Carries the error text back from the child, whose memory the parent cannot see.
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // The signal's default action would end the child at the first write past the limit. Once
        // it is ignored, write returns an error with EFBIG and the save gets to report it.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ProjectScene scene;
        // 60000 characters are well past the 4096 bytes allowed for the file yet below the 65536
        // that a name may have, so the save fails on the write and not on the name.
        scene.AddGenerator(std::string(60000, 'n').c_str());  // a name chunk past the limit
        std::string error;
        // The result becomes the exit status: 0 for the expected failure, 2 if the save went
        // through. The child leaves by _exit, so it does not run the test program's exit handlers
        // or go on with further tests.
        const bool saved = SaveProjectFile(path, scene.host, &error);
        (void)!::write(pipeFds[1], error.data(), error.size());
        ::_exit(saved ? 2 : 0);
    }
    ::close(pipeFds[1]);
    std::string error;
    char buffer[512];
    // Reads until the child's end of the pipe is closed. The parent closed its own write end just
    // before, as otherwise this loop would never see the end. Reading comes before waiting, so the
    // child cannot get stuck on a full pipe.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked before the exit status, which has no meaning if a signal ended the child.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save succeeded";
    EXPECT_NE(error.find("write: " + std::string(std::strerror(EFBIG))), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(FilesStartingWith(folder, name).size(), 1u);
    std::remove(path.c_str());
}

TEST(ProjectFile, NameTooLongToLoadIsRefusedWhenSaving) {
    ProjectScene scene;
    scene.AddGenerator(std::string(70000, 'n').c_str());
    std::string error;
    // Saving is where this has to be caught: a file holding such a name would be refused by the
    // load, and the user would have lost the scene.
    EXPECT_FALSE(SaveProjectFile(TestFilePath("long.vproj"), scene.host, &error));
    EXPECT_NE(error.find("refused to save"), std::string::npos) << error;
    // A name of 65536 characters is still accepted, both by the save and by the load, so the two
    // sides agree on that length.
    scene.host.Channels()[0]->SetChannelName(std::string(65536, 'n').c_str());
    const std::vector<uint8_t> bytes = SavedBytes(scene);
    ProjectScene loaded;
    ASSERT_TRUE(LoadProjectFromMemory(bytes.data(), bytes.size(), loaded.host, &error)) << error;
    EXPECT_EQ(std::strlen(loaded.host.Channels()[0]->GetChannelName()), 65536u);
}

TEST(ProjectFile, SaveKeepsTheReplacedFilesMode) {
    const std::string path = TestFilePath("mode.vproj");
    WriteBytes(path, {'o', 'l', 'd'});
    // Set by chmod after the file exists, so the process's umask has no say in the mode the test
    // starts from.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ProjectScene scene;
    scene.AddGenerator();
    // A caller with no use for the message may pass null for it.
    ASSERT_TRUE(SaveProjectFile(path, scene.host, nullptr));
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    std::remove(path.c_str());
}

TEST(ProjectFile, SaveIntoAMissingFolderSaysSo) {
    ProjectScene scene;
    std::string error;
    EXPECT_FALSE(SaveProjectFile("/nonexistent-folder/scene.vproj", scene.host, &error));
    // Compared in full: the message gives the target and the folder that is absent.
    EXPECT_EQ(error, "cannot write /nonexistent-folder/scene.vproj: no folder /nonexistent-folder") << error;
}

TEST(ProjectFile, LoadIntoAFilledSceneIsRefused) {
    ProjectScene scene;
    scene.AddGenerator();
    const std::vector<uint8_t> bytes = SavedBytes(scene);
    std::string error;
    EXPECT_FALSE(LoadProjectFromMemory(bytes.data(), bytes.size(), scene.host, &error));
    EXPECT_EQ(error, "the scene already holds channels");
    // The refusal must leave the existing channel alone. Emptying the scene after a failed load is
    // right only when the load began with an empty one.
    EXPECT_EQ(scene.host.Channels().size(), 1u);
}

TEST(ProjectFile, MissingFolderOrCutFileSaysSo) {
    ProjectScene scene;
    std::string error;
    // The one scene serves three failing loads in a row, so each of them has to leave it fit for
    // the next.
    EXPECT_FALSE(LoadProjectFile(TestFilePath("absent.vproj"), scene.host, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    EXPECT_FALSE(LoadProjectFile(::testing::TempDir(), scene.host, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

    ProjectScene saved;
    saved.AddGenerator();
    std::vector<uint8_t> bytes = SavedBytes(saved);
    bytes.resize(bytes.size() - 10);
    const std::string path = TestFilePath("cut.vproj");
    WriteBytes(path, bytes);
    EXPECT_FALSE(LoadProjectFile(path, scene.host, &error));
    // The position in the message is the length of the shortened file, the point where the bytes
    // run out.
    EXPECT_EQ(error.rfind("truncated at byte " + std::to_string(bytes.size()) + ": ", 0), 0u) << error;
    EXPECT_TRUE(scene.host.Channels().empty());
    std::remove(path.c_str());
}

// Builds the chunk that carries a channel's name. The name goes in without a terminating zero, as
// its length comes from the chunk's size.
std::vector<uint8_t> NameChunk(const std::string& name) {
    ChunkBytes chunk;
    chunk.AddRaw("VCNM", name.data(), name.size());
    return chunk.bytes;
}

// A null error means that any message will do as long as there is one.
struct DamagedProject {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
};

std::vector<DamagedProject> DamagedProjects() {
    // An id that no test registers, so the loader cannot create a channel for it.
    const GUID unknown = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Returns the builder instead of the bytes, so that a case can still append its own links.
    auto valueAndMesh = [](uint32_t count) {
        ProjectBytes p;
        p.Header(1, count).Channel(GUID_ValueChannel, NameChunk("v")).Channel(GUID_ObjectDataChannel, NameChunk("m"));
        return p;
    };
    // A link is written as parent, link, child. Here channel 0 holds 1 and channel 1 holds 0. Each
    // link is acceptable alone, so only a look at the links together finds the loop.
    auto twoGenerators = ProjectBytes()
                             .Header(1, 2)
                             .Channel(GUID_NatureGenerator, NameChunk("a"))
                             .Channel(GUID_NatureGenerator, NameChunk("b"))
                             .Links({{0, 0, 1}, {1, 0, 0}})
                             .bytes;
    std::vector<uint8_t> badMagic = ProjectBytes().Header().Links({}).bytes;
    badMagic[0] = 'X';
    std::vector<uint8_t> trailing = ProjectBytes().Header().Links({}).bytes;
    // The header takes 16 bytes and the link count 4, so the extra byte sits at 20, as the
    // expected message says.
    trailing.push_back(0);
    // The files are built by hand, with version 1 wherever channels are added. That format has no
    // checksums, so faulty content reaches the checks behind them. Positions add up from a 16-byte
    // header and 24 bytes per channel header: the refused channel's chunks start at 40. Indexes
    // count from 0, so with 2 channels a link to channel 2 is already one too far.
    return {
        {"Empty", {}, "truncated at byte 0: the header needs 16 bytes"},
        {"BadMagic", badMagic, "not a project file: it does not start with the project magic"},
        {"LaterVersion", ProjectBytes().Header(3).Links({}).bytes,
         "format version 3 is not supported (this build reads versions 1 and 2)"},
        {"NoLinkCount", ProjectBytes().Header().bytes, "truncated at byte 16: the link count needs 4 bytes"},
        {"TooManyChannels", ProjectBytes().Header(1, 1000).Links({}).bytes,
         "truncated at byte 20: channel 0 of 1000 needs a 24-byte header"},
        {"TooManyLinks", ProjectBytes().Header().Links({}).bytes, nullptr},  // replaced below
        {"TrailingBytes", trailing, "1 unexpected bytes after the last link, at byte 20"},
        {"LinkBeyondChannels", valueAndMesh(2).Links({{0, 3, 2}}).bytes,
         "link 0 names channel 2, but the file holds 2 channels"},
        {"LinkOfWrongType",
         ProjectBytes()
             .Header(1, 2)
             .Channel(GUID_ValueChannel, NameChunk("v"))
             .Channel(GUID_NatureGenerator, NameChunk("g"))
             .Links({{1, 0, 0}})
             .bytes,
         "link 0: channel 0 cannot be linked to channel 1 at link 0"},
        {"LinkToItself", ProjectBytes().Header(1, 1).Channel(GUID_NatureGenerator, {}).Links({{0, 0, 0}}).bytes,
         "the links form a cycle through channel 0"},
        {"LinksInACycle", twoGenerators, "the links form a cycle through channel 0"},
        {"UnknownType", ProjectBytes().Header(1, 1).Channel(unknown, {}).Links({}).bytes, nullptr},
        {"DamagedChannel",
         ProjectBytes().Header(1, 1).Channel(GUID_NatureGenerator, NameChunk(std::string(70000, 'n'))).Links({}).bytes,
         "channel 0 (\"Verdurescaper\", type 5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71) refused its chunks at byte 40"},
    };
}

TEST(ProjectFile, DamagedFilesAreRefusedWithOneLineAndAnEmptyScene) {
    // Taken by non-const reference because one case is completed inside the loop.
    for (DamagedProject& c : DamagedProjects()) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "TooManyLinks") {
            // Keeps the 16-byte header and drops the link count of zero, so that a huge count can
            // take its place. At 12 bytes a link, 1073741824 links need 12884901888 bytes, which
            // is exactly three times 2 to the 32nd. A product in 32 bits would come out as 0 and
            // seem to fit, so the size has to be worked out in 64 bits.
            c.bytes.resize(16);
            const uint32_t links = 0x40000000;
            ProjectBytes p;
            p.Put(links);
            c.bytes.insert(c.bytes.end(), p.bytes.begin(), p.bytes.end());
            c.error = "truncated at byte 20: 1073741824 links need 12884901888 bytes, 0 are left";
        }
        ProjectScene scene;
        std::string error;
        EXPECT_FALSE(LoadProjectFromMemory(c.bytes.data(), c.bytes.size(), scene.host, &error));
        if (c.error) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_FALSE(error.empty());
        }
        // The message is meant to be shown as one line, also where its exact wording is left open.
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_TRUE(scene.host.Channels().empty());
    }
}

}  // namespace

namespace {

// A host's hooks on a file load: each refusal leaves the scene empty, and a damaged record is
// still named before a hook's refusal.
TEST(ProjectFile, AHostsHooksRefuseTheWholeLoadButADamagedRecordIsNamedFirst) {
    ProjectScene scene;
    for (const char* name : {"First", "Second"}) {
        Obn_DX8_NatureGenerator* generator = scene.AddGenerator(name);
        NatureItemInfo info{};
        D3DXMatrixTranslation(&info.Matrix, 1.0f, 0.0f, 2.0f);
        generator->AddNatureItem(&info, false);
    }
    const std::vector<uint8_t> good = SavedBytes(scene);
    ProjectLayout layout;
    ASSERT_TRUE(ReadProjectLayout(good.data(), good.size(), &layout, nullptr));
    std::vector<uint8_t> damaged = good;
    // Damages the last byte of the second generator's chunks and leaves the first intact, so the
    // refusal has to name channel 1.
    damaged[layout.channels[1].chunksOffset + layout.channels[1].chunksSize - 1] ^= 0x10;
    // The file is well formed, but its name of 70000 characters makes the channel itself refuse.
    // This is the case in which the describing hook gets asked.
    const std::vector<uint8_t> refusedName =
        ProjectBytes().Header(1, 1).Channel(GUID_NatureGenerator, NameChunk(std::string(70000, 'n'))).Links({}).bytes;

    // Gets the layout without a host, so it can judge a file only by its records and links.
    auto refuseLayout = [](ByteSource&, const ProjectLayout&, std::string* error) {
        *error = "refused by the layout hook";
        return false;
    };
    // Runs once the channels are in the scene, as the count shows. Its refusal therefore comes
    // when there is something to undo, and the load has to empty the scene again.
    auto refuseLoaded = [](ByteSource&, const ProjectLayout& seen, SceneHost& host, std::string* error) {
        EXPECT_EQ(host.Channels().size(), seen.channels.size());
        *error = "refused by the loaded hook";
        return false;
    };
    // Words the refusal of a single channel in place of the loader's own text; it does not decide
    // whether to refuse.
    auto describe = [](ByteSource&, const ProjectLayout&, uint32_t index) {
        return "channel " + std::to_string(index) + " described by the host";
    };
    struct Case {
        const char* name;
        // A reference, so the byte vectors above have to outlive the table.
        const std::vector<uint8_t>& bytes;
        ProjectLoadHooks hooks;
        const char* expected;  // the start of the refusal
    };
    // The hooks stand in the order layout, describe, loaded, and an empty one is skipped.
    // "RefusalDescribed" also sets the loaded hook, but the channel's refusal ends the load before
    // that hook has its turn. An empty description makes the loader fall back to its own words.
    const Case cases[] = {
        {"LayoutRefused", good, {refuseLayout, {}, {}}, "refused by the layout hook"},
        {"LayoutRefusedOfADamagedFile", damaged, {refuseLayout, {}, {}}, "channel 1 of 2 (\"Second\""},
        {"LoadedRefused", good, {{}, {}, refuseLoaded}, "refused by the loaded hook"},
        {"RefusalDescribed", refusedName, {{}, describe, refuseLoaded}, "channel 0 described by the host"},
        {"RefusalNotDescribed",
         refusedName,
         {{}, [](ByteSource&, const ProjectLayout&, uint32_t) { return std::string(); }, {}},
         "channel 0 (\"Verdurescaper\", type"},
    };
    const std::string path = TestFilePath("hooked.vproj");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, c.bytes);
        ProjectScene loaded;
        std::string error;
        EXPECT_FALSE(LoadProjectFile(path, loaded.host, c.hooks, &error));
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
        EXPECT_TRUE(loaded.host.Channels().empty());
    }
    // Hooks that find nothing wrong change nothing.
    WriteBytes(path, good);
    ProjectScene loaded;
    std::string error;
    // The describing hook is set here too, although no channel refuses: its mere presence must not
    // disturb a good load.
    ProjectLoadHooks accepting{[](ByteSource&, const ProjectLayout&, std::string*) { return true; }, describe,
                               [](ByteSource&, const ProjectLayout&, SceneHost&, std::string*) { return true; }};
    ASSERT_TRUE(LoadProjectFile(path, loaded.host, accepting, &error)) << error;
    // Saving the loaded scene gives the very same bytes, a stricter test than comparing channels
    // and links one at a time.
    EXPECT_EQ(SavedBytes(loaded), good);
    std::remove(path.c_str());
}

}  // namespace
