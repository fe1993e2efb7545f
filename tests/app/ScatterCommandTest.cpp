// The flows a user runs with placement rules: a scene file whose generators are filled by rules
// when the project is made, then the scatter command over the saved project.
#include <gtest/gtest.h>

#include <fstream>

#include "AppTestSupport.h"

namespace {

using apptest::Quoted;

// Both tests read the checked-in examples below this folder and write their own files into a
// temporary one, so a run leaves the source tree as it was.
const std::string kSource = VERDURE_SOURCE_DIR;

// The stream is a temporary that ends with the statement, which flushes and closes the file. A
// program started on the next line therefore reads the whole text.
void WriteText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// "  items: N" lines of inspect, in generator order.
std::vector<int> ItemCounts(const std::string& report) {
    std::vector<int> counts;
    size_t at = 0;
    while ((at = report.find("  items: ", at)) != std::string::npos) {
        // Nine is the length of "  items: ", so `at` lands on the first digit. For "  items: 120"
        // the number parsed is 120, as stoi stops at the first character that is no digit. The
        // next search starts past this match, which is what lets the loop end.
        at += 9;
        counts.push_back(std::stoi(report.substr(at)));
    }
    return counts;
}

// `filled`, the counts right after the project is made, is what the later steps are measured
// against. Both scatter runs read valley.vproj and save to another file, so the second starts from
// the same filled valley and not from the result of the first.
TEST(ScatterCommand, TheValleyIsFilledByItsRulesThenThinnedErasedAndReplaced) {
    apptest::TempFolder folder("verdurescaper-scatter-test");
    const std::filesystem::path project = folder / "valley.vproj";
    apptest::RunResult made = apptest::RunProgram(
        "new " + Quoted(kSource + "/examples/valley.scene.json") + " --out " + Quoted(project), folder.Path());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<int> filled = ItemCounts(apptest::RunProgram("inspect " + Quoted(project), folder.Path()).out);
    // Asserted, not just expected, because the lines below index the three counts. Generators are
    // told apart by position alone: trees, rocks, grass.
    ASSERT_EQ(filled.size(), 3u);
    EXPECT_GT(filled[0], 50);     // trees
    EXPECT_GT(filled[1], 50);     // rocks
    EXPECT_GT(filled[2], 10000);  // grass

    // The example's operations: a path erased through the grass, the rocks re-placed.
    const std::filesystem::path path = folder / "path.vproj";
    apptest::RunResult ran =
        apptest::RunProgram("scatter " + Quoted(project) + " --rules " +
                                Quoted(kSource + "/examples/valley.scatter.json") + " --out " + Quoted(path),
                            folder.Path());
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    const std::vector<int> after = ItemCounts(apptest::RunProgram("inspect " + Quoted(path), folder.Path()).out);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], filled[0]);
    // The rocks are placed anew in this run, and the count must come out the same as when the
    // project was made.
    EXPECT_EQ(after[1], filled[1]);
    EXPECT_LT(after[2], filled[2]);

    // A brush over grass already at its density, by the rules it was filled with, adds nothing; a spacing too wide for
    // the density is said with the highest density it allows, and the fill still runs.
    WriteText(folder / "more.json", R"({"rules": {"Grass": {"density": 2.5, "spacing": 0.3, "slope": [0, 25],
        "slope_soft": 6, "mask": ")" + kSource +
                                        R"(/examples/valley-meadow.png", "mask_threshold": 0.15,
        "alignment": 0.7, "random_scale": [0.4, 0.6, 0.4], "turn": [0, 360], "seed": 13},
        "Rocks": {"density": 0.01, "spacing": 2.5, "priority": 1, "slope": [10, 60], "slope_soft": 3,
                  "exclusions": [{"generator": "Grass", "radius": 0.8}]},
        "Trees": {"density": 0.5, "spacing": 4}},
      "operations": [{"op": "brush", "generator": "Grass", "circle": [-10, 5, 15]},
                     {"op": "fill", "generator": "Trees", "circle": [-10, 5, 20]}]})");
    ran = apptest::RunProgram("scatter " + Quoted(project) + " --rules " + Quoted(folder / "more.json") + " --out " +
                                  Quoted(folder / "more.vproj"),
                              folder.Path());
    // The warning about the trees goes to the error stream, yet the run must still end with 0.
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_NE(ran.out.find("brush \"Grass\": 0 added"), std::string::npos) << ran.out << ran.err;
    // At spacing 4 the limit of 0.0375 comes to 0.0375 * 16 = 0.6 items in a square one spacing
    // wide, while the 0.5 asked for would be 8.
    EXPECT_NE(ran.err.find("\"Trees\" asks for 0.5 items per square unit, but its spacing 4 allows at most 0.0375"),
              std::string::npos)
        << ran.err;
}

TEST(ScatterCommand, MistakesEndWithOneLineAndWriteNothing) {
    apptest::TempFolder folder("verdurescaper-scatter-errors");
    const std::filesystem::path project = folder / "valley.vproj";
    // The project is made once from a good scene and shared by the cases, so what fails afterwards
    // is down to the rules file alone.
    ASSERT_EQ(apptest::RunProgram(
                  "new " + Quoted(kSource + "/examples/valley.scene.json") + " --out " + Quoted(project), folder.Path())
                  .exitCode,
              0);
    struct Case {
        const char* rules;
        // Searched for anywhere in the error output, so it need only be the telling part of the
        // message.
        const char* says;
    };
    // One case each for an unknown generator, an unreadable mask and a number out of range. The
    // last two list no operations, so a rule has to be checked even when nothing uses it.
    const Case cases[] = {
        {R"({"rules": {"Ferns": {}}, "operations": [{"op": "fill", "generator": "Ferns"}]})",
         "the project has no generator named \"Ferns\""},
        {R"({"rules": {"Grass": {"mask": "no-such.png"}}})", "no-such.png: not an image that can be read"},
        {R"({"rules": {"Grass": {"spacing": -1}}})", "\"spacing\" must be a number from 0"},
    };
    for (const Case& c : cases) {
        WriteText(folder / "rules.json", c.rules);
        const apptest::RunResult run =
            apptest::RunProgram("scatter " + Quoted(project) + " --rules " + Quoted(folder / "rules.json") + " --out " +
                                    Quoted(folder / "out.vproj"),
                                folder.Path());
        EXPECT_EQ(run.exitCode, 1) << c.rules;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(apptest::LineCount(run.err), 1u) << run.err;
        // The output name is the same for each case and is not removed in between, so a file
        // written by one case would fail those after it too.
        EXPECT_FALSE(std::filesystem::exists(folder / "out.vproj"));
    }
    // A scene file's rules are checked with the scene: the line names the key.
    WriteText(folder / "bad.scene.json", R"({"version": 1,
      "meshes": [{"name": "Ground", "generate": "terrain", "size": 50, "resolution": 20},
                 {"name": "Rock", "generate": "rock"}],
      "collision_objects": [{"name": "Ground target", "mesh": "Ground"}],
      "generators": [{"name": "Rocks", "source": "Rock", "targets": ["Ground target"],
                      "scatter": {"fill": true, "slope": [40, 10]}}]})");
    const apptest::RunResult bad = apptest::RunProgram(
        "new " + Quoted(folder / "bad.scene.json") + " --out " + Quoted(folder / "bad.vproj"), folder.Path());
    EXPECT_EQ(bad.exitCode, 1);
    // The "scatter" key stands on the sixth line of the text and its generator starts on the
    // fifth, so this also checks that the inner key's line is reported.
    EXPECT_NE(bad.err.find("bad.scene.json:6: generators[0].scatter: \"slope\" must go from low to high"),
              std::string::npos)
        << bad.err;
}

}  // namespace
