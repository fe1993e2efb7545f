// Scene files and `verdurescaper new`: every example builds a project that paints and renders
// like its checked-in picture, the demo's scene file makes the demo's scene channel for channel,
// each class of bad scene file gets one line that names the key and its line and writes nothing,
// and the demo scales every asset to its target.
// Set VERDURE_UPDATE_GOLDEN=1 to write the pictures anew after an intended change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "AppTestSupport.h"
#include "ChunkFile.h"
#include "CollisionObject.h"
#include "GuidText.h"
#include "MeshChannel.h"
#include "ProjectFile.h"
#include "ValueChannels.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "scene/DemoScene.h"
#include "scene/ImageCompare.h"
#include "scene/SceneContent.h"
#include "scene/SceneFile.h"

namespace {

using apptest::Quoted;

// Root for the examples, the golden pictures and the README, all of which are read from the source
// tree.
const std::string kSource = VERDURE_SOURCE_DIR;

// Binary mode keeps line breaks and bytes exactly as given on every platform. The file is closed
// when the function returns, so a program run next sees all of it.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
}

// ---------------------------------------------------------------------------------------------
// Examples: new, paint, render, as the README shows them.

TEST(SceneFileExamples, EachBuildsAProjectThatPaintsAndRendersLikeItsPicture) {
    apptest::TempFolder folder("verdurescaper-examples-test");
    const std::string demoStrokes = R"({"strokes": [
        {"generator": "Trees", "mode": "brush", "at": [-6, -55], "items": 200, "radius": 18, "seed": 4},
        {"generator": "Rocks", "mode": "brush", "at": [12, -75], "items": 80, "radius": 12, "seed": 5},
        {"generator": "Grass", "mode": "brush", "at": [-8, -85], "items": 400, "radius": 8, "seed": 6}]})";
    WriteText(folder / "demo.strokes.json", demoStrokes);
    // `strokes` is a std::string because both paths are put together at run time; a bare pointer
    // into such a temporary would dangle. The other two fields are literals.
    const struct {
        const char* scene;
        std::string strokes;
        const char* golden;
    } examples[] = {
        {"examples/demo.scene.json", (folder / "demo.strokes.json").string(), "example-demo.png"},
        {"examples/garden.scene.json", kSource + "/examples/garden.strokes.json", "example-garden.png"},
    };
    for (const auto& example : examples) {
        SCOPED_TRACE(example.scene);
        const std::filesystem::path project = folder / "project.vproj", picture = folder / "picture.png";
        // Both examples use the same project path, and `new` refuses to replace an existing file
        // without --force, so the project of the previous example has to go first.
        std::filesystem::remove(project);
        apptest::RunResult run = apptest::RunProgram(
            "new " + Quoted(kSource + "/" + example.scene) + " --out " + Quoted(project), folder.Path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // No --out is given here: the strokes have to end up in the project file itself, as the
        // render step reads the same path.
        run = apptest::RunProgram("paint " + Quoted(project) + " --strokes " + Quoted(example.strokes), folder.Path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        run = apptest::RunProgram(
            "render " + Quoted(project) + " --camera closeup --size 160x120 --out " + Quoted(picture), folder.Path());
        ASSERT_EQ(run.exitCode, 0) << run.err;

        RgbaImage image;
        std::string error;
        ASSERT_TRUE(ReadPngFile(picture.string(), &image, &error)) << error;
        const std::string golden = kSource + "/tests/app/golden/" + example.golden;
        // With the variable set, the picture just rendered becomes the golden one and the
        // comparison is skipped. Such a run only shows that the three commands succeed.
        if (std::getenv("VERDURE_UPDATE_GOLDEN")) {
            ASSERT_TRUE(WritePngFile(golden, image, &error)) << error;
            continue;
        }
        RgbaImage expected;
        ASSERT_TRUE(ReadPngFile(golden, &expected, &error)) << error;
        const scene::ImageDifference d = scene::CompareImages(image, expected, 6);
        ASSERT_TRUE(d.sameSize);
        // 0.005 of 160 * 120 = 19200 pixels allows 96 of them to differ, which leaves room for
        // small rendering differences but not for a missing group of plants.
        EXPECT_LE(d.differingPixels, static_cast<long>(0.005 * 160 * 120))
            << "largest channel difference " << d.maxChannelDifference;
        // This does not depend on the golden picture. If that had been written anew from a bare
        // scene, the comparison above would still pass, but this check would not.
        EXPECT_GT(scene::MeasureCoverage(image).green, 0.3);
    }
}

// ---------------------------------------------------------------------------------------------
// The demo's scene file against the demo's scene.

// What a project keeps of a channel: its type, name, chunks and links (by the children's names).
struct ChannelRecord {
    std::string type, name;
    // The bytes the channel saves, compared whole, so a difference in any saved setting shows even
    // if no getter is known for it here.
    std::vector<uint8_t> chunks;
    // Pairs of link index and child name, in link order. Names are used because the two sessions
    // hold different objects, so pointers could never be equal.
    std::vector<std::pair<int, std::string>> links;
    bool operator==(const ChannelRecord&) const = default;
};

// The records keep the order of the host's channel list, so comparing two results index by index
// also compares the order in which the channels stand.
std::vector<ChannelRecord> Records(scene::HostSession& session) {
    std::vector<ChannelRecord> records;
    for (Vel_Channel* channel : session.Host().Channels()) {
        ChannelRecord r{GuidToString(channel->GetChannelType().TypeGuid), channel->GetChannelName(), {}, {}};
        MemorySink sink;
        ChunkSaver saver(sink);
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns one. The saver is finished before the bytes are taken from the sink.
        EXPECT_TRUE(channel->SaveChannel(saver) && saver.Finish(nullptr)) << r.name;
        r.chunks = sink.Bytes();
        // A link can hold several children, and their positions carry meaning: at the source link
        // the first is the source and the rest are its levels of detail. So every position is
        // recorded, in order.
        for (int link = 0; link < channel->GetDeclaredLinkCount(); ++link) {
            for (int i = 0; i < channel->GetChildLinkPositionCount(link); ++i)
                r.links.push_back({link, channel->GetChildFromLinkPosition(link, i)->GetChannelName()});
        }
        records.push_back(r);
    }
    return records;
}

// One session is filled by the demo's code with default options, the other from the example file.
// A change to either that is not made in the other fails here, and the message names the channel.
TEST(DemoSceneFile, BuildsTheDemosSceneChannelForChannel) {
    std::string error;
    auto demo = scene::HostSession::Open(32, 32, &error);
    auto fromFile = scene::HostSession::Open(32, 32, &error);
    ASSERT_TRUE(demo && fromFile) << error;
    scene::DemoScene built;
    ASSERT_TRUE(scene::BuildDemoScene(*demo, scene::DemoOptions{}, &built, &error)) << error;
    ASSERT_TRUE(scene::BuildSceneFile(*fromFile, kSource + "/examples/demo.scene.json", nullptr, &error)) << error;
    const std::vector<ChannelRecord> a = Records(*demo), b = Records(*fromFile);
    // Equal sizes keep b[i] in range in the loop below. The fixed count of 18 then catches a
    // channel lost or added on both sides alike, which the comparison alone would let through.
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), 18u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name) << "channel " << i;
        EXPECT_EQ(a[i].type, b[i].type) << a[i].name;
        EXPECT_EQ(a[i].links, b[i].links) << a[i].name;
        // Compared inside EXPECT_TRUE so that a failure prints the channel's name and not two long
        // lists of bytes.
        EXPECT_TRUE(a[i].chunks == b[i].chunks) << a[i].name << ": the saved chunks differ";
    }
}

// ---------------------------------------------------------------------------------------------
// Bad scene files.

TEST(BadSceneFiles, EachClassGetsOneLineNamingTheKeyAndWritesNothing) {
    apptest::TempFolder folder("verdurescaper-bad-scene-test");
    // The face asks for vertex 7 where only two exist. The file lies beside scene.json, so the
    // "damaged file" case can name it without a folder.
    WriteText(folder / "damaged.obj", "v 0 0 0\nv 1 0 0\nf 1 2 7\n");
    // A valid scene to break: the problem line is marked by the case.
    const std::string head =
        "{\"version\": 1,\n\"meshes\": [{\"name\": \"Ground\", \"generate\": \"terrain\", "
        "\"size\": 20, \"resolution\": 5},\n{\"name\": \"Rock\", \"generate\": \"rock\"}],\n"
        "\"collision_objects\": [{\"name\": \"Target\", \"mesh\": \"Ground\"}],\n"
        "\"values\": [{\"name\": \"Near\", \"value\": 5}],\n"
        "\"envelopes\": [{\"name\": \"Levels\", \"keys\": [[0, 0]]}],\n";
    const struct {
        const char* what;
        // A std::string, since many cases are joined to `head` and one is built from 40000 opening
        // and 40000 closing brackets, far past the 256 levels that the message allows.
        std::string text;
        // Compared as a beginning, so a case may stop early. "missing file" and "damaged file" end
        // after the key and leave the file reader's wording open, and "nested too deep" gives no
        // line number.
        const char* expected;  // the whole message after "FILE:"
    } cases[] = {
        {"not JSON", "{\"version\": 1,\n\"meshes\": [}", "2: not JSON: syntax error"},
        {"unknown key", head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\",\n \"setings\": {}}]}",
         "8: generators[0].setings: unknown key"},
        {"unknown setting",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\",\n \"settings\": {\n "
                "\"show_alll\": true}}]}",
         "9: generators[0].settings.show_alll: unknown key"},
        {"wrong type",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\",\n \"settings\": "
                "{\"facing\": 1}}]}",
         "8: generators[0].settings.facing: must be true or false"},
        {"out of range",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\",\n \"settings\": "
                "{\"culling_distance\": -4}}]}",
         "8: generators[0].settings.culling_distance: must be at least 0 and at most 1e+07"},
        {"unknown procedural mesh", "{\"version\": 1, \"meshes\": [\n{\"name\": \"A\", \"generate\": \"bush\"}]}",
         "2: meshes[0].generate: must be one of terrain, tree, rock, grass_tuft"},
        {"comments count as lines",
         "// a scene\n{\"version\": 1,\n/* two\nlines */ \"meshes\": [\n{\"name\": \"A\", "
         "\"generate\": \"bush\"}]}",
         "5: meshes[0].generate: must be one of"},
        {"file and generate",
         "{\"version\": 1, \"meshes\": [\n{\"name\": \"A\", \"generate\": \"rock\", \"file\": "
         "\"a.obj\"}]}",
         "2: meshes[0]: needs exactly one of \"file\" and \"generate\""},
        {"missing key", head + "\"generators\": [\n{\"name\": \"G\"}]}",
         "8: generators[0]: the key \"source\" is missing"},
        {"no version", "{\"meshes\": []}", "1: scene: the key \"version\" is missing"},
        {"unknown link name",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\",\n \"links\": "
                "{\"Fade\": \"Near\"}}]}",
         "8: generators[0].links.Fade: unknown key"},
        {"slash and tilde in a key",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\",\n \"links\": "
                "{\n\"Fade/Cull~2\": \"Near\"}}]}",
         "9: generators[0].links.Fade/Cull~2: unknown key"},
        {"line break in a key",
         "{\"version\": 1, \"meshes\": [\n{\"name\": \"A\", \"generate\": \"rock\", \"tra\\nsform\": 1}]}",
         "2: meshes[0].tra\\nsform: unknown key"},
        {"control characters in a name",
         head + "\"generators\": [{\"name\": \"G\",\n \"source\": \"T\\r\\n\\u0001\"}]}",
         "8: generators[0].source: no mesh or shader named \"T\\r\\n\\x01\""},
        {"duplicate name", head + "\"shaders\": [\n{\"name\": \"Rock\", \"mesh\": \"Rock\"}]}",
         "8: shaders[0].name: the name \"Rock\" is taken"},
        {"missing mesh", head + "\"generators\": [{\"name\": \"G\",\n \"source\": \"Tree\"}]}",
         "8: generators[0].source: no mesh or shader named \"Tree\""},
        {"wrong kind of channel",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\",\n \"targets\": "
                "[\"Ground\"]}]}",
         "8: generators[0].targets[0]: no collision object named \"Ground\" (it is a mesh)"},
        {"link cannot take the channel",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\", \"links\": "
                "{\n\"SLOD levels\": \"Near\"}}]}",
         "8: generators[0].links.SLOD levels: no envelope named \"Near\" (it is a value channel)"},
        {"link given an envelope for a value",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\", \"links\": "
                "{\n\"Cull distance\": \"Levels\"}}]}",
         "8: generators[0].links.Cull distance: no value channel named \"Levels\" (it is an envelope)"},
        {"missing file", "{\"version\": 1, \"meshes\": [{\"name\": \"A\",\n \"file\": \"gone.obj\"}]}",
         "2: meshes[0].file: "},
        {"damaged file", "{\"version\": 1, \"meshes\": [{\"name\": \"A\",\n \"file\": \"damaged.obj\"}]}",
         "2: meshes[0].file: "},
        {"nested too deep", "{\"version\": 1, \"x\": " + std::string(40000, '[') + std::string(40000, ']') + "}",
         " nested deeper than 256 levels"},
        {"repeated key",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\", \"links\": {\n\"Fade distance\": "
                "\"Near\",\n\"Fade distance\": \"Near\"}}]}",
         "8: generators[0].links.Fade distance: the key is given twice"},
        {"target twice",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\", \"targets\": [\"Target\",\n "
                "\"Target\"]}]}",
         "8: generators[0].targets[1]: \"Target\" is listed twice in the targets of generator \"G\"; each is linked "
         "once"},
        {"level ratio out of range",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\",\n \"lods\": [1.5]}]}",
         "8: generators[0].lods[0]: must be above 0 and at most 1"},
        {"level of the wrong type",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\",\n \"lods\": [true]}]}",
         "8: generators[0].lods[0]: must be a text, a number or an object"},
        {"level without a limit", head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\",\n \"lods\": [{}]}]}",
         "8: generators[0].lods[0]: give the level a \"ratio\", an \"error\" or both"},
        {"level with an unknown key",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\",\n \"lods\": [{\"ratoi\": 0.5}]}]}",
         "8: generators[0].lods[0].ratoi: unknown key"},
        {"same level twice",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\", \"lods\": [0.5,\n 0.5]}]}",
         "8: generators[0].lods[1]: \"Rock LOD 1\" is listed twice in the levels of detail of generator \"G\""},
        {"source as its own level of detail",
         head + "\"generators\": [{\"name\": \"G\", \"source\": \"Rock\",\n \"lods\": [\"Rock\"]}]}",
         "8: generators[0].lods[0]: \"Rock\" is the source of generator \"G\" already; each is linked once"},
    };
    // One output path serves every case, since no case may create it. A file left by one would
    // also fail those that follow.
    const std::filesystem::path out = folder / "out.vproj";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is rewritten for each case, which keeps the path in the expected message
        // the same and damaged.obj within reach.
        const std::filesystem::path scene = folder / "scene.json";
        WriteText(scene, c.text);
        const apptest::RunResult run =
            apptest::RunProgram("new " + Quoted(scene) + " --out " + Quoted(out), folder.Path());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(apptest::LineCount(run.err), 1u) << run.err;
        const std::string prefix = "verdurescaper new: " + scene.string() + ":" + c.expected;
        // substr cuts off at the end of a short text without throwing, so an empty or shorter
        // message simply compares unequal and is printed.
        EXPECT_EQ(run.err.substr(0, prefix.size()), prefix) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST(NewCommand, KeepsAnExistingProjectUnlessForced) {
    apptest::TempFolder folder("verdurescaper-new-force-test");
    const std::filesystem::path out = folder / "kept.vproj";
    // The content is no project at all, so the refusal has to come from the file being there and
    // not from what it holds.
    WriteText(out, "mine");
    const std::string scene = Quoted(kSource + "/examples/garden.scene.json");
    apptest::RunResult run = apptest::RunProgram("new " + scene + " --out " + Quoted(out), folder.Path());
    EXPECT_EQ(run.exitCode, 1);
    // The refusal must tell the user which option gets past it.
    EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
    // Checks that the file was not opened for writing before the refusal, as that would have
    // emptied it.
    EXPECT_EQ(apptest::ReadText(out), "mine");
    run = apptest::RunProgram("new " + scene + " --out " + Quoted(out) + " --force", folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(apptest::ReadText(out), "mine");
}

// ---------------------------------------------------------------------------------------------
// What a scene file's keys do.

std::unique_ptr<scene::HostSession> Build(const std::string& text, const std::string& folder, std::string* error,
                                          scene::SceneNotes* notes = nullptr) {
    // Opens a small session, reads the text and builds the scene, stopping at the first step that
    // fails. The result is then null and `error` holds the message.
    auto session = scene::HostSession::Open(32, 32, error);
    scene::SceneDescription d;
    // The text is read under the name "test.json", which is how messages begin that come back from
    // here. `folder` is where mesh files named in the text are looked for. `notes` may be null
    // when the caller does not want them.
    if (!session || !scene::ReadSceneText(text, "test.json", folder, &d, error) ||
        !scene::BuildScene(*session, d, notes, error))
        return nullptr;
    return session;
}

TEST(SceneFileKeys, UnitScaleThenScaleThenTurnsThenTranslation) {
    apptest::TempFolder folder("verdurescaper-transform-test");
    // One vertex on each axis, so a wrong order of steps shows in the positions. (100, 0, 0)
    // becomes (1, 0, 0), then (2, 0, 0), turns to (0, 0, -2) and moves to (10, 20, 28). Turned
    // before it is scaled, it would take the z factor 4 and end at (10, 20, 26).
    WriteText(folder / "tri.obj", "v 100 0 0\nv 0 100 0\nv 0 0 100\nf 1 2 3\n");
    std::string error;
    auto session = Build(R"({"version": 1, "meshes": [{"name": "T", "file": "tri.obj", "unit_scale": 0.01,
        "transform": {"scale": [2, 3, 4], "rotation": [0, 90, 0], "translation": [10, 20, 30]}}]})",
                         folder.Path().string(), &error);
    ASSERT_TRUE(session) << error;
    const MeshData mesh = dynamic_cast<MeshChannel*>(session->FindByName("T"))->GetMesh();
    // OBJ's z is mirrored into the host's frame: (0, 0, 100) arrives as (0, 0, -100). Scaled by
    // 0.01 and (2, 3, 4), turned 90 degrees about y (x -> -z, z -> x), moved by (10, 20, 30).
    const D3DXVECTOR3 expected[] = {{10, 20, 28}, {10, 23, 30}, {6, 20, 30}};
    // With exactly three vertices and three expected points lying units apart, finding each
    // expected point means that every vertex is accounted for.
    ASSERT_EQ(mesh.positions.size(), 3u);
    // Meshes are made in drawing order, so the vertices may come in another order than the file's.
    for (const D3DXVECTOR3& e : expected) {
        const bool found = std::any_of(mesh.positions.begin(), mesh.positions.end(), [&](const D3DXVECTOR3& p) {
            const D3DXVECTOR3 d = p - e;
            return D3DXVec3Length(&d) < 1e-4f;
        });
        EXPECT_TRUE(found) << e.x << ", " << e.y << ", " << e.z;
    }
    // The scale differs by axis, which would stretch the normals, so they have to come out at unit
    // length again.
    for (const D3DXVECTOR3& n : mesh.normals) EXPECT_NEAR(D3DXVec3Length(&n), 1.0f, 1e-5f);
}

// "Set" gives each setting a value other than its default, and "Defaults" gives none. The first
// shows that values arrive, the second that nothing leaks from one generator to the next.
TEST(SceneFileKeys, SettingsAndPaintSettingsReachTheProjectAndTheRestKeepDefaults) {
    apptest::TempFolder folder("verdurescaper-settings-test");
    std::string error;
    scene::SceneNotes notes;
    auto session = Build(R"({"version": 1,
        "meshes": [{"name": "Rock", "generate": "rock"}],
        "generators": [
          {"name": "Set", "source": "Rock",
           "settings": {"culling_distance": 80, "fading_distance": 20, "no_cull_distance": 3, "sizing_value": 2.5,
                        "object_type": 7, "facing": true, "limit_axis": false, "use_world_matrix": true,
                        "disable_viewport_culling": true, "show_all": true},
           "paint": {"base_scale": [1.5, 2, 2.5], "random_scale": [0.1, 0.2, 0.3], "uniform_random_scale": 0.4,
                     "y_offset": -0.25, "rotation_mode": 1, "rotation": [0, 90, 0], "brush_radius": 7,
                     "brush_items": 250, "seed": 9}},
          {"name": "Defaults", "source": "Rock"}]})",
                         "", &error, &notes);
    ASSERT_TRUE(session) << error;
    // One note for each of the two generator parts, settings and paint, that hold something a
    // saved project will not keep.
    ASSERT_EQ(notes.lines.size(), 2u);
    EXPECT_NE(notes.lines[0].find("show_all"), std::string::npos) << notes.lines[0];
    EXPECT_NE(notes.lines[1].find("rotation_mode"), std::string::npos) << notes.lines[1];
    {
        SCOPED_TRACE("the settings a project does not keep hold in the open scene");
        const NaturePaintTool* open = session->Generators()[0]->GetNaturePaint();
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->GetRotationMode(), 1);
        // The scene file gives degrees and the tool holds radians: 90 degrees is half of pi,
        // 1.5707964.
        EXPECT_NEAR(open->GetRotationY(), 1.5707964f, 1e-6f);
        EXPECT_EQ(open->GetBrushRadius(), 7.0f);
        // The tool reports one more than the file's "brush_items": 250 arrives as 251.
        EXPECT_EQ(open->GetBrushItemCount(), 251);
        EXPECT_EQ(open->GetRandomSeed(), 9);
    }
    const std::string project = (folder / "p.vproj").string();
    ASSERT_TRUE(SaveProjectFile(project, session->Host(), &error)) << error;
    // The first session is gone before the project is loaded, so the values checked below can only
    // come from the saved file.
    session.reset();

    auto loaded = scene::HostSession::Open(32, 32, &error);
    // The session is tested before it is used, so a failed open ends the test with its message.
    ASSERT_TRUE(loaded && loaded->LoadProject(project, &error)) << error;
    const auto generators = loaded->Generators();
    ASSERT_EQ(generators.size(), 2u);
    Obn_DX8_NatureGenerator& set = *generators[0];
    // Exact comparison is right here: a value is stored as a float and read back unchanged, with
    // no arithmetic in between.
    EXPECT_EQ(set.GetCullingDistance(), 80.0f);
    EXPECT_EQ(set.GetFadingDistance(), 20.0f);
    EXPECT_EQ(set.GetNoCullDistance(), 3.0f);
    EXPECT_EQ(set.GetSizingValue(), 2.5f);
    EXPECT_EQ(set.GetObjectType(), 7u);
    EXPECT_TRUE(set.GetUseFacing());
    // The limit axis is on by default, so false is the value that shows the setting arrived.
    EXPECT_FALSE(set.GetUseLimitAxis());
    EXPECT_TRUE(set.GetUseWorldMatrix());
    EXPECT_TRUE(set.GetDisableViewportCulling());
    // show_all was true in the scene file, but the loaded generator comes back with paint mode
    // off, in line with the note checked above.
    EXPECT_FALSE(set.GetPaintMode());
    NaturePaintTool* tool = set.GetNaturePaint();
    ASSERT_NE(tool, nullptr);
    const float base[] = {1.5f, 2.0f, 2.5f}, random[] = {0.1f, 0.2f, 0.3f};
    // Base and random scale hold a different number for each axis, so swapped axes would be
    // noticed.
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(tool->GetBaseScale(axis), base[axis]);
        EXPECT_EQ(tool->GetRandomScale(axis), random[axis]);
    }
    EXPECT_EQ(tool->GetUniformRandomScale(), 0.4f);
    EXPECT_EQ(tool->GetYOffset(), -0.25f);

    Obn_DX8_NatureGenerator& defaults = *generators[1];
    // These numbers are written out and not taken from a constant, so a changed default fails
    // here. A scene file that leaves the key out would otherwise change its look unnoticed.
    EXPECT_EQ(defaults.GetCullingDistance(), 50.0f);
    EXPECT_EQ(defaults.GetFadingDistance(), 30.0f);
    EXPECT_EQ(defaults.GetNoCullDistance(), 0.0f);
    EXPECT_EQ(defaults.GetSizingValue(), 1.0f);
    EXPECT_EQ(defaults.GetObjectType(), 0u);
    EXPECT_FALSE(defaults.GetUseFacing());
    EXPECT_TRUE(defaults.GetUseLimitAxis());
    EXPECT_FALSE(defaults.GetUseWorldMatrix());
    EXPECT_FALSE(defaults.GetDisableViewportCulling());
    // A generator without a "paint" object has no paint tool, even after loading, so callers have
    // to be ready for null.
    EXPECT_EQ(defaults.GetNaturePaint(), nullptr);
}

TEST(SceneFileKeys, AHeavySourceGetsANoteWithWhatToDo) {
    apptest::TempFolder folder("verdurescaper-heavy-test");
    std::string obj;
    const int n = 110;  // (n - 1)^2 * 2 = 23762 triangles
    // A flat grid of n * n vertices one unit apart, written row by row. The index arithmetic below
    // relies on this order.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) obj += "v " + std::to_string(i) + " 0 " + std::to_string(j) + "\n";
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            // OBJ counts vertices from 1, hence the + 1. For the first cell a = 1, b = 2, c = 111
            // and d = 112, which gives the faces 1 111 2 and 2 111 112, both wound the same way.
            const int a = j * n + i + 1, b = a + 1, c = a + n, d = c + 1;
            obj += "f " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(b) + "\n";
            obj += "f " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d) + "\n";
        }
    }
    WriteText(folder / "heavy.obj", obj);
    std::string error;
    scene::SceneNotes notes;
    auto session = Build(R"({"version": 1, "meshes": [{"name": "Heavy", "file": "heavy.obj"}],
        "generators": [{"name": "G", "source": "Heavy"}]})",
                         folder.Path().string(), &error, &notes);
    ASSERT_TRUE(session) << error;
    // Exactly one note: the mesh is heavy and its generator lists no levels of detail.
    ASSERT_EQ(notes.lines.size(), 1u);
    EXPECT_NE(notes.lines[0].find("23762 triangles"), std::string::npos) << notes.lines[0];
    // The note has to name the scene file key that helps, not just the problem.
    EXPECT_NE(notes.lines[0].find("lods"), std::string::npos) << notes.lines[0];

    scene::DemoOptions options;
    options.terrainResolution = 16;
    // The same heavy file now serves as the demo's source mesh. The demo has to accept it and
    // report its full triangle count.
    options.sourceMeshFile = (folder / "heavy.obj").string();
    auto demoSession = scene::HostSession::Open(32, 32, &error);
    scene::DemoScene demo;
    ASSERT_TRUE(scene::BuildDemoScene(*demoSession, options, &demo, &error)) << error;
    EXPECT_EQ(demo.sourceTriangles, 23762u);
}

// The meshes at a generator's source link after its source, by name and triangle count.
std::vector<std::pair<std::string, size_t>> Levels(scene::HostSession& session, const char* generator) {
    std::vector<std::pair<std::string, size_t>> levels;
    Vel_Channel* g = session.FindByName(generator);
    // Starts at 1 because position 0 holds the source itself. A generator without levels gives an
    // empty list.
    for (int i = 1; i < g->GetChildLinkPositionCount(kSourceLink); ++i) {
        // The cast's result is used at once, so this helper is for generators whose levels are all
        // meshes.
        auto* mesh = dynamic_cast<MeshChannel*>(g->GetChildFromLinkPosition(kSourceLink, i));
        levels.push_back({mesh->GetChannelName(), mesh->GetMesh().TriangleCount()});
    }
    return levels;
}

// Covers the three forms an entry in "lods" can take: a plain ratio, the name of a mesh and an
// object with limits. The levels must sit at the source link in the order listed.
TEST(SceneFileLevels, MadeLevelsAreLinkedInOrderBesideNamedOnesAndShared) {
    apptest::TempFolder folder("verdurescaper-levels-test");
    std::string error;
    scene::SceneNotes notes;
    // A name "Tree LOD 1" is taken already, so the made first level gets a number after it.
    auto session = Build(R"({"version": 1,
        "meshes": [{"name": "Tree", "generate": "tree", "level": 0}, {"name": "Tree LOD 1", "generate": "tree", "level": 2},
                   {"name": "Rock", "generate": "rock"}],
        "shaders": [{"name": "Rock shader", "mesh": "Rock"}],
        "generators": [
          {"name": "A", "source": "Tree", "lods": [0.5, "Tree LOD 1", {"ratio": 0.5, "error": 0.5}]},
          {"name": "B", "source": "Tree", "lods": [0.5]},
          {"name": "C", "source": "Rock shader", "lods": [{"error": 0.2}]}]})",
                         folder.Path().string(), &error, &notes);
    ASSERT_TRUE(session) << error;
    // The count comes from the same function that makes the scene's tree, so the test follows when
    // the tree's shape changes.
    const size_t tree = scene::MakeTree(0).TriangleCount();
    const auto a = Levels(*session, "A");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].first, "Tree LOD 1 (2)");
    // Reducing a mesh seldom hits a ratio exactly, so the result may be off by a tenth of the
    // source's count and two triangles more: roughly 40 to 60 percent passes.
    EXPECT_NEAR(static_cast<double>(a[0].second), tree * 0.5, tree * 0.1 + 2);
    // A named mesh is linked as it is, with the triangle count it was made with.
    EXPECT_EQ(a[1], std::make_pair(std::string("Tree LOD 1"), scene::MakeTree(2).TriangleCount()));
    // The number is the place in the list, not a count of the meshes made: this is the second made
    // level but the third entry.
    EXPECT_EQ(a[2].first, "Tree LOD 3");
    // Same ratio as the first entry with an error limit added. It may come out smaller than the
    // first, but not larger.
    EXPECT_LE(a[2].second, a[0].second);
    // The same request of the same source is one mesh for both generators.
    const std::vector<std::pair<std::string, size_t>> sharedLevel = {a[0]};
    // B asks for ratio 0.5 of the same tree, so it gets A's first level under the same name. A's
    // third entry also has an error limit, so it is another request and has a mesh of its own.
    EXPECT_EQ(Levels(*session, "B"), sharedLevel);
    // A shader's level is made from the shader's mesh.
    const auto c = Levels(*session, "C");
    ASSERT_EQ(c.size(), 1u);
    // The level is named after the shader, the generator's source, although its triangles come
    // from the rock mesh.
    EXPECT_EQ(c[0].first, "Rock shader LOD 1");
    EXPECT_LT(c[0].second, scene::MakeRock().TriangleCount());
    // One line for each mesh made: two for A, one for C and none for B, whose level was there
    // already.
    ASSERT_EQ(notes.levels.size(), 3u);
    EXPECT_NE(notes.levels[0].find("\"Tree LOD 1 (2)\" from \"Tree\": " + std::to_string(a[0].second) + " of " +
                                   std::to_string(tree) + " triangles"),
              std::string::npos)
        << notes.levels[0];
}

// Takes the levels through the program itself: `new` reports what it made, `paint` places trees
// and `render` draws them from the saved project.
TEST(SceneFileLevels, NewNamesTheTrianglesMadeAndTheProjectDrawsTheLevels) {
    apptest::TempFolder folder("verdurescaper-new-levels-test");
    WriteText(folder / "scene.json", R"({"version": 1,
        "meshes": [{"name": "Ground", "generate": "terrain", "size": 60, "resolution": 31},
                   {"name": "Tree", "generate": "tree", "level": 0}],
        "collision_objects": [{"name": "Target", "mesh": "Ground"}],
        "envelopes": [{"name": "Levels", "keys": [[0, 0], [10, 1], [20, 2]]}],
        "generators": [{"name": "Trees", "source": "Tree", "lods": [0.25, 0.06], "targets": ["Target"],
                        "links": {"SLOD levels": "Levels"}}]})");
    WriteText(folder / "strokes.json", R"({"strokes": [
        {"generator": "Trees", "mode": "brush", "at": [0, 0], "items": 300, "radius": 25, "seed": 3}]})");
    const apptest::RunResult made = apptest::RunProgram(
        "new " + Quoted(folder / "scene.json") + " --out " + Quoted(folder / "levels.vproj"), folder.Path());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string tree = std::to_string(scene::MakeTree(0).TriangleCount());
    for (const char* level : {"Tree LOD 1", "Tree LOD 2"})
        EXPECT_NE(made.out.find(std::string("made \"") + level + "\" from \"Tree\": "), std::string::npos) << made.out;
    // Each report gives the source's full count after "of", so the user can see how much was
    // saved.
    EXPECT_NE(made.out.find(" of " + tree + " triangles"), std::string::npos) << made.out;
    // The scene file places no trees itself, so without this step the render would have no levels
    // to draw.
    const apptest::RunResult painted = apptest::RunProgram(
        "paint " + Quoted(folder / "levels.vproj") + " --strokes " + Quoted(folder / "strokes.json"), folder.Path());
    ASSERT_EQ(painted.exitCode, 0) << painted.err;
    const apptest::RunResult rendered =
        apptest::RunProgram("render " + Quoted(folder / "levels.vproj") +
                                " --camera=0,12,-40,0,0,0 --size 160x90 --out " + Quoted(folder / "levels.png"),
                            folder.Path());
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    // Only that a picture was written is checked here, not what it shows.
    EXPECT_TRUE(std::filesystem::exists(folder / "levels.png"));
}

// Builds the README's text as it stands, so a change to the scene format that leaves the README
// behind fails here.
TEST(SceneFileExamples, TheReadmesSceneFileBuilds) {
    // The block after "A scene file in short", with its mesh file found beside the examples.
    const std::string readme = apptest::ReadText(kSource + "/README.md");
    // Each search begins where the one before it ended, so other JSON blocks earlier in the README
    // are passed over.
    const size_t section = readme.find("A scene file in short");
    ASSERT_NE(section, std::string::npos);
    // Eight is the length of the opening fence with its line break. Searching from behind it finds
    // the fence that closes this block.
    const size_t open = readme.find("```json\n", section), close = readme.find("```\n", open + 8);
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    const std::string block = readme.substr(open + 8, close - open - 8);
    std::string error;
    // The examples folder is passed as the base, as the block names its mesh file without a path.
    auto session = Build(block, kSource + "/examples", &error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(session->Generators().size(), 2u);

    // The message the README shows is the one its block gets with a value channel for an envelope.
    const std::string shown = "verdurescaper new: garden.json:";
    // Searched for from the end of the block on, since the README shows the message after it.
    const size_t message = readme.find(shown, close);
    ASSERT_NE(message, std::string::npos);
    // Takes what follows "garden.json:" up to the end of that line, which is the line number and
    // the message.
    const std::string expected =
        readme.substr(message + shown.size(), readme.find('\n', message) - message - shown.size());
    // A copy with one link changed. The replacement has no line break, so the line number the
    // README shows still fits the block.
    std::string wrong = block;
    const std::string link = "\"SLOD levels\": \"Bush levels\"";
    // If the README's link were renamed, find would return npos and replace would throw. Asserting
    // first gives a plain failure.
    ASSERT_NE(wrong.find(link), std::string::npos);
    wrong.replace(wrong.find(link), link.size(), "\"SLOD levels\": \"Bush cull\"");
    EXPECT_FALSE(Build(wrong, kSource + "/examples", &error));
    // The whole message is compared. Only the file's name differs, because Build reads its text as
    // "test.json" and the README shows garden.json.
    EXPECT_EQ("test.json:" + expected, error);
}

// ---------------------------------------------------------------------------------------------
// The demo on a target of another size.

D3DXVECTOR3 Extent(const MeshData& mesh) {
    const scene::SceneFrame f = scene::FrameOfMesh(mesh);
    // Starts from the first vertex, so the mesh must have at least one. Width and depth come from
    // the frame's half sizes doubled, while the height is measured over the vertices.
    float lo = mesh.positions[0].y, hi = lo;
    for (const D3DXVECTOR3& p : mesh.positions) lo = std::min(lo, p.y), hi = std::max(hi, p.y);
    return D3DXVECTOR3(2 * f.halfX, hi - lo, 2 * f.halfZ);
}

// Builds the demo twice, on its own terrain and on a square a hundredth as wide, and expects each
// length in the second to be a hundredth of the first.
TEST(DemoScaling, EveryAssetAndDistanceScalesToTheTarget) {
    apptest::TempFolder folder("verdurescaper-demo-scale-test");
    // A 2.4-unit square: a hundredth of the demo's terrain.
    WriteText(folder / "small.obj", "v -1.2 0 -1.2\nv 1.2 0 -1.2\nv 1.2 0 1.2\nv -1.2 0 1.2\nf 1 2 3\nf 1 3 4\n");
    std::string error;
    auto reference = scene::HostSession::Open(32, 32, &error);
    auto small = scene::HostSession::Open(32, 32, &error);
    ASSERT_TRUE(reference && small) << error;
    scene::DemoOptions options;
    options.terrainResolution = 16;
    scene::DemoScene a, b;
    ASSERT_TRUE(scene::BuildDemoScene(*reference, options, &a, &error)) << error;
    // The same options are used again with only the target changed, so any difference between the
    // two scenes comes from the target's size.
    options.targetMeshFile = (folder / "small.obj").string();
    ASSERT_TRUE(scene::BuildDemoScene(*small, options, &b, &error)) << error;

    // The levels of detail are listed beside the full tree because they are meshes of their own.
    // One left unscaled would show as a giant tree in the distance.
    for (const char* mesh : {"Tree", "Tree LOD 1", "Tree LOD 2", "Rock", "Grass tuft"}) {
        SCOPED_TRACE(mesh);
        const D3DXVECTOR3 big = Extent(dynamic_cast<MeshChannel*>(reference->FindByName(mesh))->GetMesh());
        const D3DXVECTOR3 scaled = Extent(dynamic_cast<MeshChannel*>(small->FindByName(mesh))->GetMesh());
        // The allowed error is a hundredth of the scaled size: for a width of 5 the result must
        // lie within 0.0005 of 0.05.
        EXPECT_NEAR(scaled.x, big.x * 0.01f, big.x * 1e-4f);
        EXPECT_NEAR(scaled.y, big.y * 0.01f, big.y * 1e-4f);
    }
    for (const char* value : {"Tree fade distance", "Tree cull distance", "Tree no-cull distance"}) {
        const float big = dynamic_cast<ValueChannel*>(reference->FindByName(value))->GetValue();
        // Distances are held to a thousandth of the scaled value, ten times closer than the
        // meshes.
        EXPECT_NEAR(dynamic_cast<ValueChannel*>(small->FindByName(value))->GetValue(), big * 0.01f, big * 1e-5f)
            << value;
    }
    EXPECT_EQ(dynamic_cast<ValueChannel*>(small->FindByName("Tree cull angle"))->GetValue(), -0.3f)
        << "a cosine does not scale";
    // The rocks and the grass are checked through their generators' own getters, the trees above
    // through value channels, so both ways of holding a distance are covered.
    EXPECT_NEAR(b.rocks->GetCullingDistance(), a.rocks->GetCullingDistance() * 0.01f, 1e-4f);
    EXPECT_NEAR(b.grass->GetFadingDistance(), a.grass->GetFadingDistance() * 0.01f, 1e-4f);
    const auto& keys = dynamic_cast<EnvelopeChannel*>(small->FindByName("Tree levels of detail"))->Keys();
    ASSERT_EQ(keys.size(), 4u);
    // A key's position is a distance and shrinks with the target, so 0.25 stands for 25 at full
    // size. Its value is the number of a level and has to stay 1.
    EXPECT_NEAR(keys[1].position, 0.25f, 1e-5f);
    EXPECT_EQ(keys[1].value, 1.0f);
}

}  // namespace
