// Meshes wound inside out: found by the share of their surface facing inward, warned of by `new`
// and `demo --source`, turned round by the scene file's "flip_winding" key.
#include <gtest/gtest.h>

#include <fstream>

#include "AppTestSupport.h"
#include "MeshChannel.h"
#include "scene/MeshFiles.h"
#include "scene/MeshWinding.h"
#include "scene/SceneFile.h"

namespace {

using apptest::Quoted;

// An absolute starting point for the example meshes, so that the test does not depend on the
// folder it is run from.
const std::string kSource = VERDURE_SOURCE_DIR;

// A unit cube as OBJ writes it: counter-clockwise seen from outside (right-handed).
const char* kCubeObj = R"(v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 0 0 1
v 1 0 1
v 1 1 1
v 0 1 1
f 1 4 3 2
f 5 6 7 8
f 1 2 6 5
f 4 8 7 3
f 1 5 8 4
f 2 3 7 6
)";

// The same faces listed the other way round.
std::string ReversedFaces(const std::string& obj) {
    std::istringstream in(obj);
    std::string line, out;
    while (std::getline(in, line)) {
        // Only lines that begin with "f " are rewritten; vertex lines pass through, so the corner
        // numbers keep their meaning. Inserting each corner at the front reverses the list: "f 1 4
        // 3 2" becomes "f 2 3 4 1".
        if (line.rfind("f ", 0) == 0) {
            std::istringstream face(line.substr(2));
            std::vector<std::string> corners;
            for (std::string c; face >> c;) corners.insert(corners.begin(), c);
            line = "f";
            for (const std::string& c : corners) line += " " + c;
        }
        out += line + "\n";
    }
    return out;
}

MeshData Parsed(const std::string& obj) {
    MeshData mesh;
    std::string error;
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns a mesh. After a failed parse the caller still gets whatever the mesh holds.
    EXPECT_TRUE(scene::ParseObj(obj, "test.obj", &mesh, &error)) << error;
    return mesh;
}

TEST(MeshWinding, FindsTheMeshesWoundInsideOutAndFlippingTurnsThemRound) {
    // Loaded before the table, which takes its own copy of the mesh.
    MeshData boulder;
    std::string error;
    ASSERT_TRUE(scene::LoadMeshFile(kSource + "/examples/meshes/boulder.obj", &boulder, &error)) << error;
    const struct {
        const char* name;
        MeshData mesh;
        bool insideOut;
    } cases[] = {
        {"cube as written", Parsed(kCubeObj), false},
        {"cube with its faces reversed", Parsed(ReversedFaces(kCubeObj)), true},
        {"the example boulder", boulder, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scene::LooksInsideOut(c.mesh), c.insideOut);
        // Each case is wound one way throughout, so the share has to be at one end of its range,
        // not merely on the right side of the threshold.
        EXPECT_NEAR(scene::InwardFacingShare(c.mesh), c.insideOut ? 1.0 : 0.0, 1e-6);
        // FlipWinding works in place and the table is const; the original is also needed below for
        // comparing normals.
        MeshData flipped = c.mesh;
        scene::FlipWinding(flipped);
        EXPECT_EQ(scene::LooksInsideOut(flipped), !c.insideOut);
        // The normals the reader made from the winding turn with it.
        ASSERT_EQ(flipped.normals.size(), c.mesh.normals.size());
        // Negating a float is exact, so no tolerance is needed, and a zero component still matches
        // because 0 and -0 compare equal.
        for (size_t i = 0; i < flipped.normals.size(); ++i) EXPECT_EQ(flipped.normals[i], -c.mesh.normals[i]);
    }
    // A mesh without surface must give a plain 0; a division of zero by zero would yield NaN and
    // fail this comparison.
    EXPECT_EQ(scene::InwardFacingShare(MeshData{}), 0.0);
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a program started next reads it. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
}

std::string SceneWithMesh(const std::string& meshKeys) {
    // The keys land inside the "Stone" object right after its "file" value, so they must be empty
    // or start with a comma. Stone is the second mesh, which is why the warning is expected to
    // name meshes[1].
    return R"({"version": 1, "meshes": [
        {"name": "Ground", "generate": "terrain", "size": 40, "resolution": 8},
        {"name": "Stone", "file": "stone.obj")" +
           meshKeys + R"(}],
      "collision_objects": [{"name": "Ground shape", "mesh": "Ground"}],
      "generators": [{"name": "Stones", "source": "Stone", "targets": ["Ground shape"]}]})";
}

TEST(MeshWinding, NewWarnsOfAnInsideOutMeshAndTheSceneKeyTurnsItRound) {
    apptest::TempFolder folder("verdurescaper-winding-test");
    WriteText(folder / "stone.obj", ReversedFaces(kCubeObj));
    const std::filesystem::path project = folder / "out.vproj";

    WriteText(folder / "plain.json", SceneWithMesh(""));
    apptest::RunResult run =
        apptest::RunProgram("new " + Quoted(folder / "plain.json") + " --out " + Quoted(project), folder.Path());
    // An inside-out mesh is only warned of: the command must still succeed.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("warning: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("meshes[1]"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\"flip_winding\": true"), std::string::npos) << run.err;

    WriteText(folder / "flipped.json", SceneWithMesh(R"(, "flip_winding": true)"));
    // The first run already left a project at this path, hence --force.
    run = apptest::RunProgram("new " + Quoted(folder / "flipped.json") + " --out " + Quoted(project) + " --force",
                              folder.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Stricter than looking for the winding message: no warning of any kind may appear.
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;

    // The project keeps the mesh turned round.
    std::string error;
    scene::SceneDescription d;
    auto session = scene::HostSession::Open(32, 32, &error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->LoadProject(project.string(), &error)) << error;
    // The cast gives null both for a missing name and for a channel of another type, so the check
    // below covers the two before the mesh is read.
    auto* stone = dynamic_cast<MeshChannel*>(session->FindByName("Stone"));
    ASSERT_NE(stone, nullptr);
    // The faces in stone.obj are still reversed, so an outward-facing mesh here can only come from
    // the flip having been saved with the project.
    EXPECT_FALSE(scene::LooksInsideOut(stone->GetMesh()));
}

TEST(MeshWinding, DemoWarnsOfAnInsideOutSourceUnlessToldToFlipIt) {
    apptest::TempFolder folder("verdurescaper-winding-demo-test");
    WriteText(folder / "stone.obj", ReversedFaces(kCubeObj));
    // The text ends with "--out " so that each run adds its own folder and neither finds the
    // other's output.
    const std::string demo = "demo --quick --size 64x36 --source " + Quoted(folder / "stone.obj") + " --out ";
    apptest::RunResult run = apptest::RunProgram(demo + Quoted(folder / "a"), folder.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("looks wound inside out"), std::string::npos) << run.err;
    // The message has to name the option that cures the problem, the same one the second run
    // passes.
    EXPECT_NE(run.err.find("--flip-winding"), std::string::npos) << run.err;

    run = apptest::RunProgram(demo + Quoted(folder / "b") + " --flip-winding", folder.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Only the winding message is ruled out here; the demo may print other things to its error
    // stream.
    EXPECT_EQ(run.err.find("inside out"), std::string::npos) << run.err;
}

}  // namespace
