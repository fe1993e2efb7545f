// Strokes files and the paint tool settings: a stroke takes what it leaves out from the settings
// the project saved and leaves them saved, unless it asks to save its own; strokes files and
// scene files read the tool's settings alike (one schema fragment, degrees, lines in messages);
// files of the first format get a line saying what changed; a strokes file run again leaves out
// the copies it would lay on its first run's items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "AppTestSupport.h"
#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"
#include "scene/HostSession.h"
#include "scene/Painting.h"
#include "scene/SceneFile.h"
#include "scene/SchemaReading.h"
#include "scene/StrokesFile.h"

namespace {

using apptest::Quoted;

const std::string kSource = VERDURE_SOURCE_DIR;

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The lowest and highest y scale of each generator's items in a saved project, and its tool's
// saved settings.
struct GeneratorState {
    float lowestScaleY = 0, highestScaleY = 0;
    int items = 0;
    bool hasTool = false;
    scene::ToolSettings tool;
};
std::map<std::string, GeneratorState> StateOf(const std::filesystem::path& project) {
    std::string error;
    auto session = scene::HostSession::OpenWithoutPictures(32, 32, &error);
    EXPECT_TRUE(session) << error;
    std::map<std::string, GeneratorState> states;
    if (!session || !session->LoadProject(project.string(), &error)) {
        ADD_FAILURE() << error;
        return states;
    }
    for (Obn_DX8_NatureGenerator* g : session->Generators()) {
        GeneratorState& s = states[g->GetChannelName()];
        s.items = g->GetNatureItemCount();
        s.lowestScaleY = 1e9f;
        s.highestScaleY = -1e9f;
        for (int i = 0; i < s.items; ++i) {
            s.lowestScaleY = std::min(s.lowestScaleY, g->GetNatureItem(i)->ScaleY);
            s.highestScaleY = std::max(s.highestScaleY, g->GetNatureItem(i)->ScaleY);
        }
        if (NaturePaintTool* tool = g->GetNaturePaint()) {
            s.hasTool = true;
            s.tool = scene::SettingsOf(*tool);
        }
    }
    return states;
}

class GardenPainting : public ::testing::Test {
protected:
    void SetUp() override {
        const apptest::RunResult made = apptest::RunProgram(
            "new " + Quoted(kSource + "/examples/garden.scene.json") + " --out " + Quoted(project), folder.Path());
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    apptest::RunResult Paint(const std::string& strokes, const std::string& options = "") {
        WriteText(folder / "strokes.json", strokes);
        return apptest::RunProgram(
            "paint " + Quoted(project) + " --strokes " + Quoted(folder / "strokes.json") + " " + options,
            folder.Path());
    }
    apptest::TempFolder folder{"verdurescaper-strokes-test"};
    std::filesystem::path project = folder / "garden.vproj";
};

// The garden scene gives the bushes random scale (0.3, 0.5, 0.3) with uniform 0.4 and the
// boulders base scale (1, 0.8, 1) with random (0.6, 0.4, 0.6); its strokes file gives neither.
TEST_F(GardenPainting, StrokesTakeTheSavedSettingsTheyLeaveOutAndLeaveThemSaved) {
    const auto before = StateOf(project);
    ASSERT_TRUE(before.at("Bushes").hasTool && before.at("Boulders").hasTool);
    const apptest::RunResult painted = apptest::RunProgram(
        "paint " + Quoted(project) + " --strokes " + Quoted(kSource + "/examples/garden.strokes.json"), folder.Path());
    ASSERT_EQ(painted.exitCode, 0) << painted.err;
    const auto after = StateOf(project);
    const GeneratorState& bushes = after.at("Bushes");
    const GeneratorState& boulders = after.at("Boulders");
    ASSERT_GT(bushes.items, 20);
    ASSERT_GT(boulders.items, 5);
    // Scales drawn from the saved bands: the base, give or take half the random and uniform scales.
    EXPECT_GE(bushes.lowestScaleY, 1.0f - 0.25f - 0.2f - 1e-4f);
    EXPECT_LE(bushes.highestScaleY, 1.0f + 0.25f + 0.2f + 1e-4f);
    EXPECT_GT(bushes.highestScaleY - bushes.lowestScaleY, 0.2f);
    EXPECT_GE(boulders.lowestScaleY, 0.8f - 0.2f - 1e-4f);
    EXPECT_LE(boulders.highestScaleY, 0.8f + 0.2f + 1e-4f);
    EXPECT_GT(boulders.highestScaleY - boulders.lowestScaleY, 0.05f);
    // The Grass stroke's own random scale did not become the grass tool's saved one.
    for (const char* name : {"Bushes", "Boulders", "Grass"}) {
        SCOPED_TRACE(name);
        const scene::ToolSettings& was = before.at(name).tool;
        const scene::ToolSettings& is = after.at(name).tool;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(is.baseScale[axis], was.baseScale[axis]);
            EXPECT_EQ(is.randomScale[axis], was.randomScale[axis]);
        }
        EXPECT_EQ(is.yOffset, was.yOffset);
        EXPECT_EQ(is.uniformRandomScale, was.uniformRandomScale);
    }
}

TEST_F(GardenPainting, AStrokeGivesItsOwnSettingsAndSavesThemOnlyWhenAsked) {
    // The stroke's base scale wins; the saved random band still applies on top of it.
    ASSERT_EQ(Paint(R"({"strokes": [{"generator": "Bushes", "mode": "brush", "at": [-8, 6], "items": 60,
                                     "radius": 9, "base_scale": [2, 2, 2]}]})")
                  .exitCode,
              0);
    GeneratorState bushes = StateOf(project).at("Bushes");
    EXPECT_GE(bushes.lowestScaleY, 2.0f - 0.45f - 1e-4f);
    EXPECT_LE(bushes.highestScaleY, 2.0f + 0.45f + 1e-4f);
    EXPECT_EQ(bushes.tool.baseScale[1], 1.0f);

    ASSERT_EQ(Paint(R"({"strokes": [
        // Saved: a later stroke of the same run, and the project, take these.
        {"generator": "Bushes", "mode": "single", "points": [[6, -4]], "random_scale": [0, 0, 0],
         "uniform_random_scale": 0, "base_scale": [3, 3, 3], "save_settings": true},
        {"generator": "Bushes", "mode": "single", "points": [[9, -2]], "seed": 4}]})")
                  .exitCode,
              0);
    bushes = StateOf(project).at("Bushes");
    EXPECT_EQ(bushes.tool.baseScale[1], 3.0f);
    EXPECT_EQ(bushes.tool.randomScale[1], 0.0f);
    EXPECT_NEAR(bushes.highestScaleY, 3.0f, 1e-4f);
}

TEST_F(GardenPainting, AStrokesFileRunAgainLeavesOutTheCopiesOfItsFirstRun) {
    const std::string strokes = apptest::ReadText(kSource + "/examples/garden.strokes.json");
    ASSERT_EQ(Paint(strokes).exitCode, 0);
    const auto first = StateOf(project);
    const apptest::RunResult again = Paint(strokes);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const auto second = StateOf(project);
    for (const char* name : {"Bushes", "Boulders"}) EXPECT_EQ(second.at(name).items, first.at(name).items) << name;
    EXPECT_NE(again.err.find("warning: stroke 1: "), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("were left out (--keep-duplicates lays them)"), std::string::npos) << again.err;
    // Asked to, it lays them.
    ASSERT_EQ(Paint(strokes, "--keep-duplicates").exitCode, 0);
    EXPECT_GT(StateOf(project).at("Bushes").items, first.at("Bushes").items + 20);
}

// ---------------------------------------------------------------------------------------------
// One reader of the tool's settings.

std::vector<scene::StrokeRequest> ReadStrokes(const std::string& text, std::string* error) {
    std::vector<scene::StrokeRequest> strokes;
    if (!scene::ReadStrokesText(text, "s.json", &strokes, error)) strokes.clear();
    return strokes;
}

TEST(StrokesFile, ReadsTheToolSettingsAsSceneFilesDoInDegrees) {
    std::string error;
    const auto strokes = ReadStrokes(R"({"version": 2, "strokes": [
        // Comments are allowed, as in scene files.
        {"generator": "Trees", "mode": "brush", "at": [1, 2], "rotation_mode": 1, "rotation": [0, 90, 0],
         "base_scale": [1, 2, 3], "y_offset": -0.5, "seed": 7}]})",
                                     &error);
    ASSERT_EQ(strokes.size(), 1u) << error;
    const scene::ToolSettings s = scene::WithGiven(scene::ToolSettings{}, strokes[0].given);
    EXPECT_NEAR(s.rotation[1], 3.14159265f / 2, 1e-6f);
    EXPECT_EQ(s.rotationMode, scene::ToolValue(scene::RotationMode::FixedTurns));
    EXPECT_EQ(s.baseScale[2], 3.0f);
    EXPECT_EQ(*strokes[0].given.seed, 7);

    // A scene file's "paint" with the same keys reads to the same settings.
    scene::SceneDescription description;
    ASSERT_TRUE(scene::ReadSceneText(R"({"version": 1,
        "meshes": [{"name": "M", "generate": "rock"}],
        "generators": [{"name": "G", "source": "M", "paint": {"rotation_mode": 1, "rotation": [0, 90, 0],
                        "base_scale": [1, 2, 3], "y_offset": -0.5, "seed": 7}}]})",
                                     "scene.json", ".", &description, &error))
        << error;
    const scene::PaintSettings& p = description.generators[0].paint;
    EXPECT_EQ(p.rotationDegrees, strokes[0].given.rotationDegrees);
    EXPECT_EQ(p.baseScale, strokes[0].given.baseScale);
    EXPECT_EQ(p.yOffset, strokes[0].given.yOffset);
    EXPECT_EQ(p.rotationMode, strokes[0].given.rotationMode);
}

TEST(StrokesFile, EveryProblemIsOneLineWithTheFileTheLineAndTheKey) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        // The first format: turns in radians, the base scale as "scale".
        {"{\"strokes\": [\n{\"generator\": \"T\", \"mode\": \"brush\", \"at\": [0, 0], \"rotation\": [0, 1.5, 0]}]}",
         "s.json:2: strokes[0].rotation: turns are in degrees now (they were radians); give them in degrees with "
         "\"version\": 2 at the top of the file"},
        {"{\"version\": 2, \"strokes\": [\n{\"generator\": \"T\", \"mode\": \"single\", \"points\": [[0, 0]],\n"
         "\"scale\": [1, 1, 1]}]}",
         "s.json:3: strokes[0].scale: the base scale is \"base_scale\" now, as in scene files"},
        // The shared fragment's ranges and the stroke's own.
        {"{\"strokes\": [{\"generator\": \"T\", \"mode\": \"brush\", \"at\": [0, 0],\n\"rotation_mode\": 4}]}",
         "s.json:2: strokes[0].rotation_mode: must be at least 0 and at most 3"},
        {"{\"strokes\": [{\"generator\": \"T\", \"mode\": \"brush\", \"at\": [0, 0],\n\"random_scale\": [1, -1, 1]}]}",
         "s.json:2: strokes[0].random_scale[1]: must be at least 0 and at most 1e+06"},
        {"{\"strokes\": [{\"generator\": \"T\", \"mode\": \"single\",\n\"points\": [[0, 0], [1]]}]}",
         "s.json:2: strokes[0].points[1]: must hold exactly 2 entries"},
        {"{\"strokes\": [{\"generator\": \"T\", \"mode\": \"brush\", \"at\": [0, 0], \"save_settings\": 1}]}",
         "s.json:1: strokes[0].save_settings: must be true or false"},
        {"{\"version\": 3, \"strokes\": []}", "s.json:1: version: must be 2"},
        {"{\"strokes\": [{\"generator\": \"T\", \"mode\": \"erase\", \"at\": [0, 0], \"seed\": 2}]}",
         "s.json:1: strokes[0].seed: not a key of an erase stroke (it takes generator, mode, at, radius)"},
        {"{\"strokes\": [{\"generator\": \"T\", \"mode\": \"brush\",\n\"at\": [0, 0], \"at\": [1, 1]}]}",
         "s.json:2: strokes[0].at: the key is given twice"},
        {"{\"strokes\": [\n{\"generator\": \"T\", \"mode\": \"brush\", \"at\": [0, 0]},\n]}", "s.json:3: not JSON: "},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(ReadStrokes(c.text, &error).empty()) << c.text;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.text << "\n" << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The strokes schema and the scene schema's "paint" each name every key of the shared fragment,
// and nothing of the tool besides: a key added to the fragment is taken by both files.
TEST(StrokesFile, BothSchemasTakeEveryKeyOfTheToolsFragment) {
    const nlohmann::json scene = nlohmann::json::parse(scene::PublishedSchemaText("scene.schema.json"));
    const nlohmann::json strokes = nlohmann::json::parse(scene::PublishedSchemaText("strokes.schema.json"));
    const nlohmann::json& paint = scene["definitions"]["generator"]["properties"]["paint"]["properties"];
    const nlohmann::json& stroke = strokes["definitions"]["stroke"]["properties"];
    ASSERT_FALSE(scene::PaintToolKeys().empty());
    for (const std::string& key : scene::PaintToolKeys()) {
        EXPECT_EQ(paint.value(key, nlohmann::json()), true) << key;
        EXPECT_EQ(stroke.value(key, nlohmann::json()), true) << key;
    }
}

}  // namespace
