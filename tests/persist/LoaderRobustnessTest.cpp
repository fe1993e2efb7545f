// Loaders fed damaged project files: cut at every length, every chunk's size and every other
// size or count field replaced by values around and far from the truth. Each load either fails
// with one line and leaves the scene empty, or gives a scene whose generators hold consistent
// items and run frames; never a crash (the sanitizer build runs these).

#include <gtest/gtest.h>

#include <cstring>

#include "ChunkFile.h"
#include "ProjectScene.h"
#include "generator/ItemScales.h"
#include "generator/NatureLinks.h"

namespace {

// A small scene with every kind of generator chunk: items, a paint tool, linked channels.
std::vector<uint8_t> SampleProject() {
    ProjectScene scene;
    scene.host.AddChannel(GUID_PaintGateChannel, "Gate");
    Vel_Channel* mesh = scene.host.AddChannel(GUID_ObjectDataChannel, "Mesh");
    Vel_Channel* cull = scene.host.AddChannel(GUID_ValueChannel, "Cull");
    Obn_DX8_NatureGenerator* generator = scene.AddGenerator();
    generator->AttachChild(kSourceLink, mesh);
    generator->AttachChild(kCullDistanceLink, cull);
    for (int i = 0; i < 4; ++i) {
        NatureItemInfo info{};
        D3DXMatrixScaling(&info.Matrix, 1.0f + static_cast<float>(i), 2.0f, 3.0f);
        info.Matrix._41 = static_cast<float>(i);
        generator->AddNatureItem(&info, false);
    }
    generator->SetPaintMode(true);
    generator->CallChannel();
    generator->SetPaintMode(false);
    return SavedBytes(scene);
}

constexpr int kSampleItems = 4;

// Loads bytes into a fresh scene and checks that the outcome is clean either way.
void ExpectCleanOutcome(const std::vector<uint8_t>& bytes, size_t size) {
    ProjectScene scene;
    std::string error;
    const bool ok = LoadProjectFromMemory(bytes.data(), size, scene.host, &error);
    if (!ok) {
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(scene.host.Channels().empty());
        return;
    }
    for (int g = 0; Obn_DX8_NatureGenerator* generator = scene.Generator(g); ++g) {
        const int count = generator->GetNatureItemCount();
        EXPECT_TRUE(count == 0 || count == kSampleItems) << count;
        for (int i = 0; i < count; ++i) {
            NatureItemInfo expected = *generator->GetNatureItem(i);
            ComputeItemScales(expected);
            EXPECT_EQ(std::memcmp(&expected, generator->GetNatureItem(i), sizeof expected), 0);
        }
        for (int frame = 0; frame < 2; ++frame) generator->CallChannel();
        Vel_List found;
        D3DXVECTOR3 centre(0, 0, 0);
        generator->GetNatureItemsInSphere(&found, &centre, 1e9f, nullptr);
        EXPECT_LE(found.GetItemCount(), count);
    }
}

TEST(LoaderRobustness, EveryTruncationFailsCleanly) {
    const std::vector<uint8_t> bytes = SampleProject();
    for (size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        ProjectScene scene;
        std::string error;
        EXPECT_FALSE(LoadProjectFromMemory(bytes.data(), size, scene.host, &error));
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_TRUE(scene.host.Channels().empty());
    }
    ExpectCleanOutcome(bytes, bytes.size());
}

TEST(LoaderRobustness, TruncationSaysWhereTheFileEnds) {
    const std::vector<uint8_t> bytes = SampleProject();
    ProjectScene scene;
    std::string error;
    EXPECT_FALSE(LoadProjectFromMemory(bytes.data(), 100, scene.host, &error));
    EXPECT_EQ(error.rfind("truncated at byte 100: ", 0), 0u) << error;
}

// Values written over a size field: near the truth and far from it.
std::vector<uint64_t> Replacements(uint64_t truth) {
    return {0, truth - 1, truth + 1, truth * 2, uint64_t{1} << 31, uint64_t{1} << 32, uint64_t{1} << 63, ~uint64_t{0}};
}

TEST(LoaderRobustness, EveryCorruptedChunkSizeGivesACleanOutcome) {
    const std::vector<uint8_t> bytes = SampleProject();
    ProjectLayout layout;
    ASSERT_TRUE(ReadProjectLayout(bytes.data(), bytes.size(), &layout, nullptr));
    for (const ProjectChannelRecord& channel : layout.channels) {
        for (const ChunkEntry& chunk : channel.chunks) {
            const size_t field = static_cast<size_t>(channel.chunksOffset + chunk.offset - 8);
            for (uint64_t value : Replacements(chunk.size)) {
                SCOPED_TRACE(PrintableTag(chunk.tag) + " size " + std::to_string(value));
                std::vector<uint8_t> damaged = bytes;
                std::memcpy(&damaged[field], &value, sizeof value);
                ExpectCleanOutcome(damaged, damaged.size());
            }
        }
    }
}

TEST(LoaderRobustness, EveryCorruptedCountOrSectionSizeGivesACleanOutcome) {
    const std::vector<uint8_t> bytes = SampleProject();
    ProjectLayout layout;
    ASSERT_TRUE(ReadProjectLayout(bytes.data(), bytes.size(), &layout, nullptr));
    struct Field {
        size_t at;
        size_t width;
        uint64_t truth;
    };
    std::vector<Field> fields = {{8, 4, layout.version}, {12, 4, layout.channels.size()}};
    for (const ProjectChannelRecord& channel : layout.channels) {
        fields.push_back({static_cast<size_t>(channel.chunksOffset - 8), 8, channel.chunksSize});
    }
    const size_t linkCountAt = bytes.size() - 4 - 12 * layout.links.size();
    fields.push_back({linkCountAt, 4, layout.links.size()});
    for (size_t i = 0; i < layout.links.size() * 3; ++i) {
        uint32_t value;
        std::memcpy(&value, &bytes[linkCountAt + 4 + 4 * i], 4);
        fields.push_back({linkCountAt + 4 + 4 * i, 4, value});
    }
    for (const Field& f : fields) {
        for (uint64_t value : Replacements(f.truth)) {
            SCOPED_TRACE("field at " + std::to_string(f.at) + " := " + std::to_string(value));
            std::vector<uint8_t> damaged = bytes;
            std::memcpy(&damaged[f.at], &value, f.width);
            ExpectCleanOutcome(damaged, damaged.size());
        }
    }
}

TEST(LoaderRobustness, ItemCountTheFileCannotHoldAllocatesNothing) {
    // A count of 2^31 - 1 with a matching-looking chunk would need 128 GiB: refused by size.
    ChunkBytes chunks;
    const int32_t count = 0x7FFFFFFF;
    const D3DXMATRIX m{};
    chunks.Add("FSIC", count).Add("FSII", m);
    ChunkLoader loader(chunks.bytes.data(), chunks.bytes.size());
    Obn_DX8_NatureGenerator generator;
    EXPECT_TRUE(generator.LoadChannel(loader, nullptr));
    EXPECT_EQ(generator.GetNatureItemCount(), 0);
}

}  // namespace
