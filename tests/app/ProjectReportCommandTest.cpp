// The project report command: the report of a good project, and one line with a non-zero exit code
// and nothing on stdout for a damaged one.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <limits>

#include "ChunkFile.h"
#include "ProjectScene.h"
#include "Vel_ValueChannel.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "support/ProjectChecksums.h"

namespace {

// The exit code is -1 when the command did not end by itself, for example through a signal, so a
// crash matches neither the expected 0 nor 1.
struct CommandRun {
    int exitCode;
    std::string out;
    std::string err;
};

// The command's name, as users type it and as its messages begin.
const std::string kCommand = "inspect";

// Runs the real program through the shell and keeps its two streams apart. The path stands in
// single quotes and so must not contain one; the options are left unquoted, so the shell splits
// them into words.
CommandRun RunReport(const std::string& path, const std::string& options = "") {
    const std::string out = TestFilePath("stdout.txt"), err = TestFilePath("stderr.txt");
    const std::string command = std::string(VERDURE_BIN_DIR) + "/verdurescaper " + kCommand + " " + options + " '" +
                                path + "' >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    CommandRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, {}};
    // The output is read as bytes, so control characters and broken UTF-8 reach the tests
    // unchanged.
    const std::vector<uint8_t> o = ReadBytes(out), e = ReadBytes(err);
    run.out.assign(o.begin(), o.end());
    run.err.assign(e.begin(), e.end());
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

// The numbers in these tests follow from this scene: the mesh is added first and is channel 0, the
// generator is channel 1, and its three items take 3 × 64 = 192 bytes.
std::vector<uint8_t> SampleProject() {
    ProjectScene scene;
    Vel_Channel* mesh = scene.host.AddChannel(GUID_ObjectDataChannel, "Bush mesh");
    Obn_DX8_NatureGenerator* generator = scene.AddGenerator("Bushes");
    generator->AttachChild(kSourceLink, mesh);
    generator->SetFadingDistance(12.5f);
    for (int i = 0; i < 3; ++i) {
        NatureItemInfo info{};
        // The items stand at (0, 1, 0), (1, 1, -1) and (2, 1, -2), which gives the box from (0, 1,
        // -2) to (2, 1, 0). The minus is applied to the integer, so the first z is a plain 0;
        // negating a float would give -0, which can be printed with its sign.
        D3DXMatrixTranslation(&info.Matrix, static_cast<float>(i), 1.0f, static_cast<float>(-i));
        generator->AddNatureItem(&info, false);
    }
    return SavedBytes(scene);
}

TEST(ProjectReportCommand, ReportsChannelsSettingsItemsAndBox) {
    const std::string path = TestFilePath("good.vproj");
    WriteBytes(path, SampleProject());
    const CommandRun run = RunReport(path);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Each line is searched for on its own, so the report may gain lines or change their order,
    // but the wording and indentation of these must stay.
    for (const char* line : {"channel 0: \"Bush mesh\", Mesh (7C3F9A02-D41E-4B6A-8E25-19F0C7B3A654)\n",
                             "channel 1: \"Bushes\", Verdurescaper (5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71)\n",
                             "  link 0 \"Source Objectdata\": channel 0\n", "  fading distance: 12.5\n", "  items: 3\n",
                             "  bounding box: (0, 1, -2) to (2, 1, 0)\n", "  paint tool: none saved\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "in\n" << run.out;
    }
    std::remove(path.c_str());
}

TEST(ProjectReportCommand, MentionsALinkedValueOnlyWhenOneIsLinked) {
    ProjectScene scene;
    Obn_DX8_NatureGenerator* unlinked = scene.AddGenerator("Unlinked");
    // NaN is unequal even to itself. A report that compared the generator's own value with the
    // effective one would see a difference here and mention a link that does not exist.
    unlinked->SetCullingDistance(std::numeric_limits<float>::quiet_NaN());
    Obn_DX8_NatureGenerator* linked = scene.AddGenerator("Linked");
    auto* cull = static_cast<Vel_ValueChannel*>(scene.host.AddChannel(GUID_ValueChannel, "Cull"));
    ASSERT_TRUE(linked->AttachChild(kCullDistanceLink, cull));
    cull->SetValue(42.0f);  // the generator's own field keeps its 50
    const std::string path = TestFilePath("distances.vproj");
    WriteBytes(path, SavedBytes(scene));
    const CommandRun run = RunReport(path);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Cuts the report into the two generators. The opening quote is part of the search, so
    // "Unlinked", which was added first, does not match and stays in the first half.
    const size_t split = run.out.find("\"Linked\"");
    ASSERT_NE(split, std::string::npos) << run.out;
    EXPECT_NE(run.out.substr(0, split).find("  culling distance: nan\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.substr(split).find("  culling distance: 50 (a linked value gives 42)\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("gives nan"), std::string::npos) << run.out;
    std::remove(path.c_str());
}

// Names are bytes from the file: printed raw, an escape sequence in one would steer the terminal.
TEST(ProjectReportCommand, ControlCharactersInNamesAreEscapedInTextAndJson) {
    ProjectScene scene;
    // The literal is split before "2J" because a hex escape takes all hex digits that follow it,
    // so \x9b2 would be read as one value. The bytes C2 9B are the UTF-8 form of U+009B, a single
    // character that terminals can take as the start of a control sequence.
    scene.host.AddChannel(GUID_ObjectDataChannel,
                          "red\x1b[31m bell\a del\x7f csi\xc2\x9b"
                          "2J");
    const std::string path = TestFilePath("controls.vproj");
    WriteBytes(path, SavedBytes(scene));
    const struct {
        const char* options;
        const char* shown;
    } cases[] = {
        {"", "\"red\\x1b[31m bell\\x07 del\\x7f csi\\u009b2J\""},
        {"--json", "\"red\\u001b[31m bell\\u0007 del\\u007f csi\\u009b2J\""},
        {"--force", "\"red?[31m bell? del? csi??2J\""},
    };
    for (const auto& c : cases) {
        const CommandRun run = RunReport(path, c.options);
        ASSERT_EQ(run.exitCode, 0) << c.options << run.err;
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.options << ":\n" << run.out;
        // The escaped form could be printed beside a raw copy elsewhere in the report, so the
        // whole output is searched for the bytes themselves.
        for (const char raw : {'\x1b', '\a', '\x7f', '\x9b'})
            EXPECT_EQ(run.out.find(raw), std::string::npos) << c.options << ": byte " << int{raw};
    }
    std::remove(path.c_str());
}

// The host accepts the same child twice at one link, so the saved file holds the link twice. That
// is no damage: the command still exits with 0 and reports it on stderr only.
TEST(ProjectReportCommand, ARepeatedLinkIsShownOnceWithAWarning) {
    ProjectScene scene;
    Vel_Channel* mesh = scene.host.AddChannel(GUID_ObjectDataChannel, "Bush mesh");
    Obn_DX8_NatureGenerator* generator = scene.AddGenerator("Bushes");
    ASSERT_TRUE(generator->AttachChild(kSourceLink, mesh));
    ASSERT_TRUE(generator->AttachChild(kSourceLink, mesh));
    const std::string path = TestFilePath("repeated.vproj");
    WriteBytes(path, SavedBytes(scene));
    const CommandRun run = RunReport(path);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("  link 0 \"Source Objectdata\": channel 0\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "verdurescaper: warning: " + path +
                           ": 1 of its 2 links repeat an earlier one (the same channel at the same link); loaded once "
                           "each, and saved once\n");
    std::remove(path.c_str());
}

// The byte offset of the generator's chunk with this tag, in the sample project.
size_t ChunkSizeField(const std::vector<uint8_t>& bytes, const char* tag) {
    ProjectLayout layout;
    EXPECT_TRUE(ReadProjectLayout(bytes.data(), bytes.size(), &layout, nullptr));
    // In the file a chunk is a 4-byte tag, an 8-byte size and then its data. The layout gives the
    // start of the data, so going back 8 lands on the size; callers add 8 to reach the data and
    // subtract 4 to reach the tag.
    for (const ChunkEntry& entry : layout.channels[1].chunks) {
        if (std::memcmp(entry.tag, tag, 4) == 0)
            return static_cast<size_t>(layout.channels[1].chunksOffset + entry.offset - 8);
    }
    ADD_FAILURE() << tag;
    return 0;
}

TEST(ProjectReportCommand, DamagedFilesGetOneLineAndExitCodeOne) {
    const std::vector<uint8_t> good = SampleProject();
    std::vector<uint8_t> wrongCount = good;
    const int32_t four = 4;
    // Raises the stored item count from 3 to 4 while the item data keeps its 192 bytes, so the two
    // chunks contradict each other: 4 × 64 would be 256.
    std::memcpy(&wrongCount[ChunkSizeField(good, "FSIC") + 8], &four, 4);
    // The checksums are made to fit the changed bytes, as the command would otherwise stop at the
    // checksum and never reach the count.
    ASSERT_TRUE(testsupport::ResealChecksums(&wrongCount));
    std::vector<uint8_t> wideFlag = good;
    // "FSDC" is the last chunk of the generator: grow it by taking the link count's bytes.
    const uint64_t two = 2;
    std::memcpy(&wideFlag[ChunkSizeField(good, "FSDC")], &two, 8);

    std::vector<uint8_t> noItems = good;
    // With its tag changed, the item chunk is no longer found, while the count chunk still
    // promises three items.
    std::memcpy(&noItems[ChunkSizeField(good, "FSII") - 4], "XXII", 4);
    ASSERT_TRUE(testsupport::ResealChecksums(&noItems));

    // An empty error means that only the form is checked: exit code 1, nothing on stdout and a
    // single line on stderr.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // The first case keeps 30 bytes, which ends inside the first channel's header. The
    // multiplication sign in the second is written as its UTF-8 bytes C3 97.
    const std::vector<Case> cases = {
        {"Cut", std::vector<uint8_t>(good.begin(), good.begin() + 30),
         "truncated at byte 30: channel 0 of 2 needs a 24-byte header"},
        {"ItemCount", wrongCount, "channel 1 (\"Bushes\"): chunk \"FSII\" has size 192 where 4 \xC3\x97 64 = 256"},
        {"FlagSize", wideFlag, ""},
        {"NoItems", noItems, "channel 1 (\"Bushes\"): chunk \"FSIC\" counts 3 items, but there is no \"FSII\""},
        {"NotAProject",
         {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'},
         "not a project file: it does not start with the project magic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TestFilePath(std::string(c.name) + ".vproj");
        WriteBytes(path, c.bytes);
        const CommandRun run = RunReport(path);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        // For an empty text, find gives npos and size() - 1 wraps round to the same value, so the
        // next check would pass without any message.
        ASSERT_FALSE(run.err.empty());
        // The first line break has to be the last character, which means exactly one line that is
        // properly ended.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        if (!c.error.empty()) {
            EXPECT_EQ(run.err, "verdurescaper " + kCommand + ": " + path + ": " + c.error + "\n");
        }
        std::remove(path.c_str());
    }
}

}  // namespace

TEST(ProjectReportCommand, ForceShowsWhatIsReadableOfAChannelWhoseChecksumFails) {
    std::vector<uint8_t> damaged = SampleProject();
    // 8 bytes past the size field the first matrix begins, and byte 20 lies in its sixth float.
    // The checksum is not renewed, and no tag or size changes, so the channel fails its check but
    // can still be taken apart by --force.
    damaged[ChunkSizeField(damaged, "FSII") + 8 + 20] ^= 0x01;  // a bit of an item's matrix
    const std::string path = TestFilePath("damaged.vproj");
    WriteBytes(path, damaged);

    CommandRun run = RunReport(path);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("channel 1 of 2 (\"Bushes\", type 5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71) is damaged: its "
                           "checksum does not match (" +
                           kCommand + " --force shows what is readable)"),
              std::string::npos)
        << run.err;

    run = RunReport(path, "--force");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // With --force the report shows raw chunks and their sizes instead of settings and items. The
    // damaged channel's chunks and its links are still listed.
    for (const char* line :
         {"channel 0: \"Bush mesh\", type 7C3F9A02-D41E-4B6A-8E25-19F0C7B3A654, ",
          "\"Bushes\", type 5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71, ", "bytes, DAMAGED: its checksum does not match\n",
          "  chunk \"FSII\": 192 bytes\n", "  channel 1 link 0: channel 0\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
    }
    // Damage is judged for each channel separately: the changed bit lies in channel 1, so the mesh
    // in channel 0 must not be marked.
    EXPECT_EQ(run.out.find(
                  "channel 0: \"Bush mesh\", type 7C3F9A02-D41E-4B6A-8E25-19F0C7B3A654, 1 chunks, 13 bytes, DAMAGED"),
              std::string::npos);
    EXPECT_EQ(run.err, "verdurescaper " + kCommand + ": warning: 1 of 2 channels are damaged; shown as read\n");
    std::remove(path.c_str());
}
