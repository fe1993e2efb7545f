// Bad input to every subcommand gives one line on stderr naming the problem, a non-zero exit,
// and writes nothing; good input to render and paint does what it says.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "AppTestSupport.h"
#include "ChannelTypeGuids.h"
#include "ChunkFile.h"
#include "CollisionObject.h"
#include "ProjectFile.h"
#include "SmallDemo.h"
#include "generator/NatureGenerator.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"
#include "scene/ProjectCheck.h"
#include "support/ProjectChecksums.h"

namespace {

using apptest::Quoted;

class Commands : public ::testing::Test {
protected:
    // A small demo project without painting, a truncated copy of it, and stroke files.
    static void SetUpTestSuite() {
        // Path and Write both go through this pointer, so the folder must exist before anything
        // else here runs. Its name ends in the process id, which keeps two runs of the tests at
        // once out of each other's files.
        folder = new apptest::TempFolder("verdurescaper-commands-test");
        std::string error;
        scene::DemoScene demo;
        auto session = apptest::SmallDemo(&demo);
        ASSERT_TRUE(session && demo.target);
        // Saved before the scene is altered, so this project holds the plain target and none of
        // the trees added further down. Most tests load it.
        ASSERT_TRUE(SaveProjectFile(Path("small.vproj"), session->Host(), &error)) << error;
        // The same with a target the host cannot frame: one vertex far out, or a world matrix
        // scaling past the float range.
        const MeshData mesh = demo.target->GetMesh();
        // The changed vertex goes into a copy, so that the untouched mesh can be put back once
        // this project is saved.
        MeshData farOut = mesh;
        // 1e38 still fits a float, whose largest value is about 3.4e38, so the vertex itself is
        // finite. Its square is not, nor is any sum of squares that holds it.
        farOut.positions[0].y = 1e38f;
        ASSERT_TRUE(demo.target->SetMesh(farOut));
        ASSERT_TRUE(SaveProjectFile(Path("far-vertex.vproj"), session->Host(), &error)) << error;
        // Puts the true mesh back, so that the next project differs from the small one by its
        // world matrix alone.
        ASSERT_TRUE(demo.target->SetMesh(mesh));
        D3DXMATRIX huge;
        // The factor 1e37 is finite too. A coordinate passes the float range once scaled if it is
        // larger than about 34, since 34 x 1e37 is 3.4e38.
        D3DXMatrixScaling(&huge, 1e37f, 1e37f, 1e37f);
        // Nothing resets this matrix, so miscounted.vproj, saved later from the same session,
        // carries it too. Its cases expect the message about the item count, not the one about the
        // extent.
        demo.target->SetWorldMatrix(huge);
        ASSERT_TRUE(SaveProjectFile(Path("huge-world.vproj"), session->Host(), &error)) << error;
        const std::string bytes = apptest::ReadText(Path("small.vproj"));
        // Half of a valid file: its beginning is intact and the rest is gone.
        Write("truncated.vproj", bytes.substr(0, bytes.size() / 2));
        WriteMiscounted(*session, demo);
        // The good strokes give at most 42 items: 40 attempts of the brush and one item for each
        // of the two single points. PaintAddsTheStrokesItemsAndRenderDrawsThem takes its upper
        // bound from here.
        Write("good.json", R"({"strokes": [{"generator": "Trees", "mode": "brush", "at": [0, -20], "items": 40,
                             "radius": 15, "seed": 3},
                            {"generator": "Trees", "mode": "single", "points": [[5, -60], [9, -60]]}]})");
        Write("malformed.json", R"({"strokes": [{"generator": "Trees", )");
        // The 40,000 brackets are all closed, so this is well-formed JSON and only its depth can
        // be refused. The case expects a limit of 256 levels to stop it.
        Write("deep.json", "{\"strokes\": " + std::string(40000, '[') + std::string(40000, ']') + "}");
        // %2e is a percent-encoded dot, so the URI reads ../x.bin once decoded. It shows that the
        // folder check looks at the decoded path and not at the text as written.
        Write("outside.gltf",
              R"({"asset": {"version": "2.0"}, "buffers": [{"byteLength": 42, "uri": "%2e%2e/x.bin"}]})");
        // From here on each stroke file has one thing wrong with it, so that the message expected
        // for it can have only one cause.
        Write("no-generator.json", R"({"strokes": [{"generator": "Palms", "mode": "brush", "at": [0, 0]}]})");
        Write("bad-mode.json", R"({"strokes": [{"generator": "Trees", "mode": "spray", "at": [0, 0]}]})");
        // Zero lies just below the accepted range of 1 to 9999.
        Write("bad-items.json", R"({"strokes": [{"generator": "Trees", "mode": "brush", "at": [0, 0], "items": 0}]})");
        Write("no-place.json", R"({"strokes": [{"generator": "Trees", "mode": "erase"}]})");
        Write("not-strokes.json", R"([1, 2, 3])");
        // 1e999 is valid JSON but beyond even a double, which ends near 1.8e308. The same goes for
        // the 1e400 in the next file.
        Write("huge-place.json", R"({"strokes": [{"generator": "Trees", "mode": "brush", "at": [1e999, 0]}]})");
        Write("huge-radius.json",
              R"({"strokes": [{"generator": "Trees", "mode": "brush", "at": [0, 0], "radius": 1e400}]})");
        Write("typo.json", R"({"strokes": [{"generator": "Trees", "mode": "brush", "at": [0, 0], "raduis": 5}]})");
        // The key items is right for a brush and wrong for an eraser, as radius is for a single
        // stroke in the next file. The check of keys therefore has to depend on the mode.
        Write("items-erase.json",
              R"({"strokes": [{"generator": "Trees", "mode": "erase", "at": [0, 0], "items": 5}]})");
        Write("radius-single.json",
              R"({"strokes": [{"generator": "Trees", "mode": "single", "points": [[0, 0]], "radius": 5}]})");
        Write("mesh.xyz", "not a mesh");
        Write("broken.obj", "v 1 2\nf 1 2 3\n");
        // A finite vertex, as in far-vertex.vproj, but arriving through a mesh file, so that demo
        // has to notice the extent while it imports.
        Write("far.obj", "v 0 0 0\nv 1 0 0\nv 0 0 1e38\nf 1 2 3\n");
        // A triangle with an infinite x.
        Write("infinite.gltf", R"({"asset": {"version": "2.0"},
            "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAfwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],
            "bufferViews": [{"buffer": 0, "byteLength": 36}],
            "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}]})");
    }
    // Deleting the object removes the folder with everything that the tests and the program wrote
    // there.
    static void TearDownTestSuite() { delete folder; }

    // "miscounted.vproj": the small project with four trees, whose saved item count says five.
    static void WriteMiscounted(scene::HostSession& session, scene::DemoScene& demo) {
        // Each item takes 64 bytes in the saved list, so four of them make the 256 bytes that the
        // expected message quotes. The fifth, which the changed count claims, would need 320.
        for (int i = 0; i < 4; ++i) {
            NatureItemInfo item{};
            D3DXMatrixTranslation(&item.Matrix, static_cast<float>(i), 0.0f, -20.0f);
            demo.trees->AddNatureItem(&item, false);
        }
        std::string error;
        ASSERT_TRUE(SaveProjectFile(Path("miscounted.vproj"), session.Host(), &error)) << error;
        std::string bytes = apptest::ReadText(Path("miscounted.vproj"));
        ProjectLayout layout;
        // The layout gives the position of each channel's chunks in the file, so that the count
        // can be changed in place without writing the project anew.
        ASSERT_TRUE(ReadProjectLayout(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &layout, &error));
        for (const ProjectChannelRecord& channel : layout.channels) {
            const ChunkEntry* count = scene::FindChunk(channel, "FSIC");
            // Passes over channels of other types, generators without the chunk, and generators
            // whose count does not begin with the byte 4. That leaves the one holding the four
            // trees added above.
            if (channel.type != GUID_NatureGenerator || !count || bytes[channel.chunksOffset + count->offset] != 4)
                continue;
            // One byte changes and the file keeps its length, so every offset in the layout stays
            // right and only the count disagrees with the list.
            bytes[channel.chunksOffset + count->offset] = 5;
        }
        std::vector<uint8_t> sealed(bytes.begin(), bytes.end());
        // The changed byte no longer agrees with the checksums saved over it. They are computed
        // again so that loading gets as far as comparing the count with the list, which is what
        // the cases are about.
        ASSERT_TRUE(testsupport::ResealChecksums(&sealed));
        Write("miscounted.vproj", std::string(sealed.begin(), sealed.end()));
    }

    static std::string Path(const std::string& name) { return (*folder / name).string(); }
    // Replaces a file of the same name. Binary mode keeps the bytes as given, which the project
    // files need, and the temporary stream closes at the end of the statement, so the file is
    // complete before a program reads it.
    static void Write(const std::string& name, const std::string& text) {
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    // Static because the test framework makes a new fixture object for each test, while the files
    // are made once for all of them.
    static apptest::TempFolder* folder;
};
apptest::TempFolder* Commands::folder = nullptr;

// Runs a table of commands, each with one thing wrong, and applies the same checks to every row.
// To cover another kind of bad input, add a row, with a file from SetUpTestSuite if it needs one.
TEST_F(Commands, BadInputGivesOneLineNamingTheProblemAndWritesNothing) {
    // Every command that loads a project refuses a damaged generator the same way.
    const std::string kMiscounted = "(\"Trees\"): chunk \"FSII\" has size 256 where 5 \xC3\x97 64 = 320";
    const std::string kNotFramable = "the target \"Terrain target\" has an extent that is not finite";
    const struct {
        std::string arguments;
        // A part of the line on stderr, not the whole of it, so that a row can leave out the
        // folder's path, which changes from run to run.
        std::string mentions;
        // The output the command would have made, as a name in the shared folder; empty where the
        // row names no output. Some rows share a name, so a file written wrongly by one of them
        // also fails the later ones.
        std::string mustNotExist;
    } cases[] = {
        {"render " + Path("missing.vproj") + " --out " + Path("a.png"), "missing.vproj: no such file", "a.png"},
        {"render " + Path("truncated.vproj") + " --out " + Path("b.png"), "truncated.vproj: ", "b.png"},
        {"render " + Path("small.vproj") + " --out " + Path("c.jpg"), "--out must name a .png file", "c.jpg"},
        {"render " + Path("small.vproj") + " --size 0x5 --out " + Path("d.png"), "--size", "d.png"},
        {"render " + Path("small.vproj") + " --camera 1,2 --out " + Path("e.png"), "--camera", "e.png"},
        {"--threads 0 render " + Path("small.vproj") + " --out " + Path("t.png"), "--threads", "t.png"},
        {"paint " + Path("missing.vproj") + " --strokes " + Path("good.json") + " --out " + Path("f.vproj"),
         "missing.vproj: no such file", "f.vproj"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("none.json") + " --out " + Path("g.vproj"),
         "none.json: no such file", "g.vproj"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("malformed.json") + " --out " + Path("h.vproj"),
         "malformed.json:1: not JSON: ", "h.vproj"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("deep.json") + " --out " + Path("h2.vproj"),
         "deep.json: nested deeper than 256 levels", "h2.vproj"},
        {"demo --quick --target " + Path("outside.gltf") + " --out " + Path("demo-f"),
         "outside.gltf: buffer 0 ('%2e%2e/x.bin'): lies outside the glTF file's folder", "demo-f"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("no-generator.json") + " --out " + Path("i.vproj"),
         "no-generator.json:1: strokes[0].generator: the project has no generator named \"Palms\"", "i.vproj"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("bad-mode.json") + " --out " + Path("j.vproj"),
         "bad-mode.json:1: strokes[0].mode: must be one of brush, single, erase", "j.vproj"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("bad-items.json") + " --out " + Path("k.vproj"),
         "bad-items.json:1: strokes[0].items: must be at least 1 and at most 9999", "k.vproj"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("no-place.json") + " --out " + Path("l.vproj"),
         "no-place.json:1: strokes[0]: an erase stroke needs \"at\"", "l.vproj"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("not-strokes.json") + " --out " + Path("m.vproj"),
         "needs {\"strokes\"", "m.vproj"},
        {"paint " + Path("truncated.vproj") + " --strokes " + Path("good.json") + " --out " + Path("n.vproj"),
         "truncated.vproj: ", "n.vproj"},
        {"render " + Path("miscounted.vproj") + " --out " + Path("o.png"), kMiscounted, "o.png"},
        {"paint " + Path("miscounted.vproj") + " --strokes " + Path("good.json") + " --out " + Path("p.vproj"),
         kMiscounted, "p.vproj"},
        {"inspect " + Path("miscounted.vproj"), kMiscounted, ""},
        {"render " + Path("far-vertex.vproj") + " --out " + Path("q.png"), kNotFramable, "q.png"},
        {"render " + Path("huge-world.vproj") + " --camera overview --out " + Path("r.png"), kNotFramable, "r.png"},
        {"paint " + Path("far-vertex.vproj") + " --strokes " + Path("good.json") + " --out " + Path("s.vproj"),
         kNotFramable, "s.vproj"},
        {"paint " + Path("huge-world.vproj") + " --strokes " + Path("good.json") + " --out " + Path("t.vproj"),
         kNotFramable, "t.vproj"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("huge-place.json") + " --out " + Path("q.vproj"),
         "huge-place.json: a number is too large (1e999)", "q.vproj"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("huge-radius.json") + " --out " + Path("r.vproj"),
         "huge-radius.json: a number is too large (1e400)", "r.vproj"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("typo.json") + " --out " + Path("s.vproj"),
         "typo.json:1: strokes[0].raduis: not a key of a brush stroke (it takes generator, mode, at, items, radius,",
         "s.vproj"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("items-erase.json") + " --out " + Path("t.vproj"),
         "strokes[0].items: not a key of an erase stroke (it takes generator, mode, at, radius)", "t.vproj"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("radius-single.json") + " --out " + Path("u.vproj"),
         "strokes[0].radius: not a key of a single stroke", "u.vproj"},
        {"demo --quick --source " + Path("missing.obj") + " --out " + Path("demo-a"), "missing.obj: no such file",
         "demo-a"},
        {"demo --quick --source " + Path("mesh.xyz") + " --out " + Path("demo-b"), "unknown mesh format '.xyz'",
         "demo-b"},
        {"demo --quick --target " + Path("broken.obj") + " --out " + Path("demo-c"), "broken.obj:1: expected three",
         "demo-c"},
        {"demo --size 12 --out " + Path("demo-d"), "--size must be WxH", "demo-d"},
        {"demo --quick --target " + Path("far.obj") + " --out " + Path("demo-e"),
         "far.obj has an extent that is not finite", "demo-e"},
        {"demo --quick --target " + Path("infinite.gltf") + " --out " + Path("demo-e"),
         "infinite.gltf: mesh 0, primitive 0: POSITION of vertex 1 is not a finite number", "demo-e"},
        // A folder where a file belongs is named as such, by every command that reads one.
        {"render " + folder->Path().string() + " --out " + Path("v.png"), ": is a folder, not a file", "v.png"},
        {"paint " + Path("small.vproj") + " --strokes " + folder->Path().string() + " --out " + Path("w.vproj"),
         ": is a folder, not a file", "w.vproj"},
        {"inspect --force " + folder->Path().string(), ": is a folder, not a file", ""},
        {"export " + folder->Path().string() + " --out " + Path("x.glb"), ": is a folder, not a file", "x.glb"},
        {"new " + folder->Path().string() + " --out " + Path("y.vproj"), ": is a folder, not a file", "y.vproj"},
        {"edit " + folder->Path().string(), ": is a folder, not a file", ""},
        {"demo --quick --source " + folder->Path().string() + " --out " + Path("demo-f"), ": is a folder, not a file",
         "demo-f"},
        {"render " + Path("small.vproj") + " --size 9000x10 --out " + Path("z.png"), "each from 1 to 8192", "z.png"},
        {"render " + Path("small.vproj") + " --camera=0,5,0,0,0,0 --out " + Path("z.png"),
         "not straight above or below it", "z.png"},
        {"render " + Path("small.vproj") + " --show-al --out " + Path("z.png"),
         "verdurescaper render: The following argument was not expected: --show-al", "z.png"},
        {"paint " + Path("small.vproj"), "verdurescaper paint: --strokes is required", ""},
        {"--threads 2 rendr " + Path("small.vproj") + " --out " + Path("z.png"), "no command named \"rendr\"", "z.png"},
        {"rendr " + Path("small.vproj") + " --out " + Path("z.png"), "no command named \"rendr\" (the commands: demo,",
         "z.png"},
    };
    for (const auto& c : cases) {
        const apptest::RunResult r = apptest::RunProgram(c.arguments, folder->Path());
        // A crash gives a code other than zero as well. It is the single line and its text,
        // checked next, that tell a refusal from a crash.
        EXPECT_NE(r.exitCode, 0) << c.arguments;
        // LineCount counts newline characters, so this also fails for a message that does not end
        // its line.
        EXPECT_EQ(apptest::LineCount(r.err), 1u) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.arguments << "\n" << r.err;
        if (!c.mustNotExist.empty()) {
            EXPECT_FALSE(std::filesystem::exists(Path(c.mustNotExist))) << c.arguments;
        }
    }
}

TEST_F(Commands, StrokesThatChangeNothingWarnAndThePaintingIsStillSaved) {
    // Strokes 3 and 6 do paint, and are here to show that they draw no warning. Stroke 7 repeats
    // stroke 6 exactly, so its one item would land on the item already there; stroke 2 erases in a
    // project that has no items yet.
    Write("idle.json", R"({"strokes": [
        {"generator": "Trees", "mode": "brush", "at": [5000, 0]},
        {"generator": "Trees", "mode": "erase", "at": [0, -20], "radius": 5},
        {"generator": "Trees", "mode": "brush", "at": [0, -20], "radius": 900, "items": 3000},
        {"generator": "Trees", "mode": "single", "points": [[0, -60], [9000, 0]]},
        {"generator": "Trees", "mode": "brush", "at": [0, -20], "radius": 1000000, "items": 20},
        {"generator": "Trees", "mode": "single", "points": [[20, -30]]},
        {"generator": "Trees", "mode": "single", "points": [[20, -30]]}]})");
    const apptest::RunResult r = apptest::RunProgram(
        "paint " + Path("small.vproj") + " --strokes " + Path("idle.json") + " --out " + Path("idle.vproj"),
        folder->Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(Path("idle.vproj")));
    // The warnings count strokes from 1, whereas the errors of the test above name them from 0, as
    // in strokes[0].
    for (const char* warning : {
             "verdurescaper paint: warning: stroke 1: [5000, 0] lies off the target \"Terrain target\"; nothing "
             "was painted\n",
             "verdurescaper paint: warning: stroke 2: the eraser found no items within 5 of [0, -20]\n",
             "verdurescaper paint: warning: stroke 4: 1 of its 2 points lie off the target \"Terrain target\" and "
             "were skipped\n",
             "verdurescaper paint: warning: stroke 5: the brush placed no items: no drop within 1e+06 of [0, -20] "
             "met the target\n",
             "verdurescaper paint: warning: stroke 7: 1 of its 1 items would lie exactly on items already there (the "
             "same seed at the same place) and were left out (--keep-duplicates lays them)\n",
         }) {
        EXPECT_NE(r.err.find(warning), std::string::npos) << warning << "in\n" << r.err;
    }
    // One line each for strokes 1, 2, 4, 5 and 7, so no other stroke warned and no warning came
    // twice.
    EXPECT_EQ(apptest::LineCount(r.err), 5u) << r.err;
    // An empty list is not an error: the command succeeds and only warns.
    Write("empty.json", R"({"strokes": []})");
    const apptest::RunResult empty = apptest::RunProgram(
        "paint " + Path("small.vproj") + " --strokes " + Path("empty.json") + " --out " + Path("empty.vproj"),
        folder->Path());
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_NE(empty.err.find("warning: " + Path("empty.json") + ": holds no strokes"), std::string::npos) << empty.err;
    // A radius far beyond the size of the view still paints: the camera stays within the tool's reach.
    const size_t at = r.out.find("stroke 3/7: ");
    // Must be an assertion that ends the test, since the next line uses the position to step into
    // the text.
    ASSERT_NE(at, std::string::npos) << r.out;
    // The 12 is the length of "stroke 3/7: ", so the number is read from just behind it. Without
    // digits there atoi gives 0, which fails the check.
    EXPECT_GT(std::atoi(r.out.c_str() + at + 12), 10) << r.out;
}

// Past the file size limit the program is not ended by SIGXFSZ: the save fails and says why.
TEST_F(Commands, PaintPastTheFileSizeLimitFailsWithTheReason) {
    const std::string out = Path("limited.vproj");
    // The limit has to be set in a shell that then becomes the program, which RunProgram cannot
    // do. A POSIX shell counts it in blocks of 512 bytes, so 8 blocks are 4 KiB. With exec, the
    // status is that of the program itself.
    const std::string command = "sh -c \"ulimit -f 8; exec '" + std::string(VERDURE_BIN_DIR) +
                                "/verdurescaper' paint '" + Path("small.vproj") + "' --strokes '" + Path("good.json") +
                                "' --out '" + out + "'\" 2> '" + Path("limited.txt") + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // Death by a signal would show as a status that is no normal exit, or as 128 plus the signal's
    // number from the shell. Neither passes for 1.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = apptest::ReadText(Path("limited.txt"));
    // The expected reason is the C library's own text for the error, so the test does not fix its
    // wording.
    EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;
    // Not even a part of the project may be left under the output's name.
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
}

// Without a display, set or empty, edit says so in one line (an empty DISPLAY once let the window
// toolkit try other displays and print their complaints first); a display named that no server
// answers is named as such, in one line too.
TEST_F(Commands, EditWithoutADisplayGivesOneLine) {
    const struct {
        // Pasted into the env command line as it stands, so it can be an option that unsets the
        // variable or an assignment that sets it.
        const char* display;
        const char* message;
    } cases[] = {
        {"-u DISPLAY", "verdurescaper edit: cannot open a window: no display (DISPLAY is not set)\n"},
        {"DISPLAY=", "verdurescaper edit: cannot open a window: no display (DISPLAY is not set)\n"},
        {"DISPLAY=:31999", "verdurescaper edit: cannot open a window: the display :31999 (DISPLAY) cannot be opened\n"},
    };
    // The third case needs a display that no server answers. A socket of this name would mean that
    // one may be running.
    ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X31999"));
    for (const auto& c : cases) {
        // Also clears the variables that could lead the window toolkit to a Wayland session or
        // another video driver, so that the outcome depends on DISPLAY alone, even on a desktop.
        const std::string command = std::string("env -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ") +
                                    c.display + " '" + VERDURE_BIN_DIR + "/verdurescaper' edit '" +
                                    Path("small.vproj") + "' 2> '" + Path("edit.txt") + "'";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.display;
        // Compares all of stderr, so a line added by a library fails the test too.
        EXPECT_EQ(apptest::ReadText(Path("edit.txt")), c.message) << c.display;
    }
}

// A heavy source gets a warning with what to do; --quick, when given, is not what to do.
TEST_F(Commands, TheHeavySourceWarningSuggestsOnlyWhatWasNotDone) {
    std::string obj;
    constexpr int kSide = 102;  // 2 x 101 x 101 = 20,402 triangles
    // Lays out 102 x 102 points row by row on a flat grid, so the point at x, z is number z x 102
    // + x, counted from 0.
    for (int z = 0; z < kSide; ++z)
        for (int x = 0; x < kSide; ++x) obj += "v " + std::to_string(x) + " 0 " + std::to_string(z) + "\n";
    // Both loops stop one short, because a cell needs the next row and the next column: 101 x 101
    // cells.
    for (int z = 0; z + 1 < kSide; ++z) {
        for (int x = 0; x + 1 < kSide; ++x) {
            // OBJ files number vertices from 1, hence the + 1. The cell at x = 0, z = 1 has a =
            // 103, b = 104, c = 205 and d = 206.
            const int a = z * kSide + x + 1, b = a + 1, c = a + kSide, d = c + 1;
            // The two triangles share the edge from b to c and wind the same way, so the whole
            // sheet faces one side.
            obj += "f " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(b) + "\nf " +
                   std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d) + "\n";
        }
    }
    Write("heavy.obj", obj);
    const apptest::RunResult r = apptest::RunProgram(
        "demo --quick --source " + Path("heavy.obj") + " --out " + Path("heavy-demo"), folder->Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("has 20,402 triangles per copy"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Use a simplified mesh."), std::string::npos) << r.err;
    // The command was already given --quick, so the warning must not propose it.
    EXPECT_EQ(r.err.find("--quick"), std::string::npos) << r.err;
}

// Gives paint no --out, in which case it saves over the project it loaded. The refused stroke must
// therefore come before any writing.
TEST_F(Commands, FailedPaintLeavesTheProjectAsItWas) {
    const std::string before = apptest::ReadText(Path("small.vproj"));
    const apptest::RunResult r =
        apptest::RunProgram("paint " + Path("small.vproj") + " --strokes " + Path("bad-mode.json"), folder->Path());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(apptest::ReadText(Path("small.vproj")), before);
}

// An --out that names the file the command reads (here through another path to it) is refused,
// --force or not, and the file is left as it was.
TEST_F(Commands, NoCommandWritesItsOutputOverTheFileItReads) {
    // Works on a copy in the temporary folder, so that a failing check cannot damage the example
    // in the source tree.
    Write("scene.json", apptest::ReadText(std::string(VERDURE_SOURCE_DIR) + "/examples/demo.scene.json"));
    const struct {
        std::string arguments;
        std::string input;
    } cases[] = {
        {"new " + Path("scene.json") + " --force --out " + folder->Path().string() + "/./scene.json", "scene.json"},
        {"paint " + Path("small.vproj") + " --strokes " + Path("good.json") + " --out " + Path("good.json"),
         "good.json"},
    };
    for (const auto& c : cases) {
        // Read anew for each case, just before its run, so the comparison sees only what that
        // command did.
        const std::string before = apptest::ReadText(Path(c.input));
        const apptest::RunResult r = apptest::RunProgram(c.arguments, folder->Path());
        EXPECT_NE(r.exitCode, 0) << c.arguments;
        EXPECT_EQ(apptest::LineCount(r.err), 1u) << r.err;
        // The second case has no --force and its output exists already, so checking the text shows
        // that it was refused for being an input, not merely for existing.
        EXPECT_NE(r.err.find("; writing there would replace it"), std::string::npos) << r.err;
        EXPECT_EQ(apptest::ReadText(Path(c.input)), before) << c.arguments;
    }
}

// The paint tool settings a project saved (here from a scene file) survive an eraser.
TEST_F(Commands, AnEraserKeepsThePaintToolSettingsTheProjectSaved) {
    const std::string garden = Path("garden.vproj");
    ASSERT_EQ(
        apptest::RunProgram("new " + std::string(VERDURE_SOURCE_DIR) + "/examples/garden.scene.json --out " + garden,
                            folder->Path())
            .exitCode,
        0);
    // Gathers the lines about paint tools from what inspect prints, one for each place the label
    // occurs, so that the settings of all generators can be compared as one string.
    const auto toolLines = [&] {
        const std::string out = apptest::RunProgram("inspect " + garden, folder->Path()).out;
        std::string lines;
        // Searching on from at + 1 moves past the label just found. If the last line has no
        // newline, the length becomes huge and substr stops at the end of the text.
        for (size_t at = out.find("paint tool:"); at != std::string::npos; at = out.find("paint tool:", at + 1))
            lines += out.substr(at, out.find('\n', at) - at) + "\n";
        return lines;
    };
    const std::string before = toolLines();
    // Without this the final comparison could pass on two empty strings. It also shows that
    // settings from the scene file reached the project.
    ASSERT_NE(before.find("random scale (0.3, 0.5, 0.3)"), std::string::npos) << before;
    // One eraser names a radius and the other leaves it out, so both ways of arriving at a radius
    // are covered.
    Write("erase.json", R"({"strokes": [{"generator": "Bushes", "mode": "erase", "at": [0, 0], "radius": 3},
                                       {"generator": "Boulders", "mode": "erase", "at": [5, 5]}]})");
    const apptest::RunResult erased =
        apptest::RunProgram("paint " + garden + " --strokes " + Path("erase.json"), folder->Path());
    ASSERT_EQ(erased.exitCode, 0) << erased.err;
    EXPECT_EQ(toolLines(), before);
}

TEST_F(Commands, PaintAddsTheStrokesItemsAndRenderDrawsThem) {
    const apptest::RunResult painted = apptest::RunProgram(
        "paint " + Path("small.vproj") + " --strokes " + Path("good.json") + " --out " + Path("painted.vproj"),
        folder->Path());
    ASSERT_EQ(painted.exitCode, 0) << painted.err;
    std::string error;
    // Loads the result in the test's own process, to count the items themselves instead of
    // trusting what the command printed.
    auto session = scene::HostSession::Open(32, 32, &error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->LoadProject(Path("painted.vproj"), &error)) << error;
    scene::DemoScene demo;
    ASSERT_TRUE(scene::FindDemoScene(*session, &demo, &error)) << error;
    // A brush of 40 attempts on open ground, then two single items.
    EXPECT_GT(demo.trees->GetNatureItemCount(), 30);
    // 40 attempts and 2 single items. The lower bound of 30 leaves room for attempts that place
    // nothing.
    EXPECT_LE(demo.trees->GetNatureItemCount(), 42);

    const apptest::RunResult rendered = apptest::RunProgram(
        "render " + Path("painted.vproj") + " --camera=0,30,-90,0,0,-20,50 --size 64x48 --out " + Path("view.png"),
        folder->Path());
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    RgbaImage image;
    ASSERT_TRUE(ReadPngFile(Path("view.png"), &image, &error)) << error;
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 48);
    EXPECT_NE(rendered.out.find("items drawn"), std::string::npos);
}

// The command draws no pictures; a session that draws them, playing the same strokes on the same
// project, saves the same items.
TEST_F(Commands, PaintSavesTheItemsThatPaintingWithPicturesSaves) {
    // The strokes depend on one another: a point repeated within one stroke, an eraser over part
    // of the brush's circle, and a new item where the eraser has been. The actions built below
    // must match them value for value.
    Write("mixed.json", R"({"strokes": [
        {"generator": "Trees", "mode": "brush", "at": [0, -20], "items": 300, "radius": 15, "seed": 3},
        {"generator": "Trees", "mode": "single", "points": [[5, -60], [9, -60], [5, -60]], "seed": 8},
        {"generator": "Trees", "mode": "erase", "at": [4, -20], "radius": 6},
        {"generator": "Trees", "mode": "single", "points": [[0, -20], [40, 60]], "seed": 9}]})");
    const apptest::RunResult painted = apptest::RunProgram(
        "paint " + Path("small.vproj") + " --strokes " + Path("mixed.json") + " --out " + Path("mixed.vproj"),
        folder->Path());
    ASSERT_EQ(painted.exitCode, 0) << painted.err;

    std::string error;
    auto pictured = scene::HostSession::Open(320, 240, &error);
    ASSERT_TRUE(pictured) << error;
    // If this session did not draw, the test would compare two runs without pictures and show
    // nothing.
    ASSERT_TRUE(pictured->Drawing());
    ASSERT_TRUE(pictured->LoadProject(Path("small.vproj"), &error)) << error;
    scene::DemoScene demo;
    ASSERT_TRUE(scene::FindDemoScene(*pictured, &demo, &error)) << error;
    // Takes the generator from demo, so it can be used only after FindDemoScene has filled that
    // in.
    auto action = [&](scene::StrokeMode kind, std::vector<D3DXVECTOR2> places, int seed) {
        scene::PaintAction a;
        a.kind = kind;
        a.generator = demo.trees;
        a.places = std::move(places);
        a.seed = seed;
        return a;
    };
    using Kind = scene::StrokeMode;
    scene::PaintAction brush = action(Kind::Brush, {{0, -20}}, 3);
    brush.items = 300;
    brush.radius = 15.0f;
    // An eraser stroke has no seed key in the file, so the 100 has no counterpart there.
    scene::PaintAction erase = action(Kind::Erase, {{4, -20}}, 100);
    erase.radius = 6.0f;
    // The order must be that of the file. The eraser at [4, -20] reaches 6 and the last stroke's
    // item at [0, -20] lies 4 away, so it survives only because it is placed afterwards.
    scene::Paint(*pictured, *demo.target,
                 {brush, action(Kind::Single, {{5, -60}, {9, -60}, {5, -60}}, 8), erase,
                  action(Kind::Single, {{0, -20}, {40, 60}}, 9)},
                 nullptr);
    scene::EndPainting(*pictured);

    auto loaded = scene::HostSession::Open(32, 32, &error);
    ASSERT_TRUE(loaded) << error;
    ASSERT_TRUE(loaded->LoadProject(Path("mixed.vproj"), &error)) << error;
    // Guards the comparison below, which two empty projects would pass as well.
    EXPECT_GT(loaded->ItemCount(), 200);
    EXPECT_TRUE(scene::SameItemMatrices(loaded->ItemMatrices(), pictured->ItemMatrices()));
}

}  // namespace
