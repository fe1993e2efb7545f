// Scatter files: what a good one gives, and the one line each kind of mistake gets.
#include <gtest/gtest.h>

#include <string>

#include "ScatterFile.h"

namespace {

// Parses one text holding two rule sets and six operations, whose regions are left out, a
// rectangle, a circle or a polygon, then samples the result rather than checking each key. The //
// line inside the text also shows that the parser accepts comments, which plain JSON does not
// have.
TEST(ScatterFile, ReadsRulesAndOperationsWithEveryRegionShape) {
    const char* text = R"({
      // Rocks first: they keep the grass out.
      "rules": {
        "Rocks": {"density": 0.05, "spacing": 2, "priority": 1, "exclusions": [{"generator": "Grass", "radius": 0.5}],
                  "slope": [0, 40], "slope_soft": 5, "altitude": [-10, 30], "altitude_soft": 2, "alignment": 1,
                  "scale": [1, 2, 1], "random_scale": [0.1, 0.2, 0.3], "uniform_random_scale": 0.5,
                  "turn": [0, 360], "height_offset": -0.2, "seed": 4000000000},
        "Grass": {"density": 3, "mask": "meadow.png", "mask_threshold": 0.25}},
      "operations": [
        {"op": "fill", "generator": "Rocks"},
        {"op": "fill", "generator": "Grass", "rectangle": [10, 20, -10, -20]},
        {"op": "brush", "generator": "Grass", "circle": [1, 2, 3]},
        {"op": "erase_to_density", "generator": "Grass", "circle": [1, 2, 3]},
        {"op": "erase", "polygon": [[0, 0], [1, 0], [0, 1]]},
        {"op": "reapply", "generator": "Rocks", "circle": [0, 0, 9]}]})";
    scatter::ScatterFile file;
    std::string problem;
    ASSERT_TRUE(scatter::ParseScatterFile(text, "scenes/valley.json", &file, &problem)) << problem;
    ASSERT_EQ(file.rules.size(), 2u);
    // The rule sets are picked by generator name, so the test does not depend on their order. The
    // operations below are indexed directly, so their order in the file must be kept.
    const scatter::Rules& rocks = file.rules[0].generator == "Rocks" ? file.rules[0] : file.rules[1];
    const scatter::Rules& grass = file.rules[0].generator == "Grass" ? file.rules[0] : file.rules[1];
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so a seed read through a
    // signed int would fail here.
    EXPECT_EQ(rocks.seed, 4000000000u);
    EXPECT_EQ(rocks.exclusions.at(0).generator, "Grass");
    EXPECT_FLOAT_EQ(rocks.turnDegrees.high, 360.0f);
    EXPECT_FLOAT_EQ(rocks.baseScale[1], 2.0f);
    // The mask is named relative to the scatter file: the directory of scenes/valley.json goes
    // before meadow.png.
    EXPECT_EQ(grass.maskFile, "scenes/meadow.png");
    ASSERT_EQ(file.operations.size(), 6u);
    EXPECT_EQ(file.operations[0].region.shape, scatter::Region::Shape::Whole);
    // From [10, 20, -10, -20] the rectangle must come out as x from -10 to 10 and z from -20 to
    // 20. With the corners left unsorted, no x could lie between 10 and -10.
    EXPECT_TRUE(file.operations[1].region.Contains(-5.0f, 0.0f));  // corners in either order
    EXPECT_EQ(file.operations[2].kind, scatter::Operation::Kind::Brush);
    // An erase may leave out its generator, which is read as an empty name.
    EXPECT_EQ(file.operations[4].generator, "");
    EXPECT_EQ(file.operations[4].region.corners.size(), 3u);
}

// Each case must fail to parse, with a message that contains the expected fragment. Matching a
// fragment leaves the rest of the wording free to change.
TEST(ScatterFile, MistakesAreRefusedWithWhatIsWrong) {
    // The brackets balance, so the depth of 100 is what brings out the nesting message, not a
    // syntax error. The string must outlive the table, which holds its c_str().
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"[1]", "needs {\"rules\""},
        {"{\"rules\": {}, \"operations\": [], \"extra\": 1}", "\"extra\" is not a key of a scatter file"},
        {"{\"rules\": {\"G\": {\"density\": -1}}}", "rules for \"G\": \"density\" must be a number from 0"},
        {"{\"rules\": {\"G\": {\"densty\": 1}}}", "\"densty\" is not a key of scatter rules"},
        {"{\"rules\": {\"G\": {\"slope\": [30, 10]}}}", "\"slope\" must go from low to high"},
        {"{\"rules\": {\"G\": {\"slope\": [0, 100]}}}", "\"slope\" must be 2 numbers from 0 to 90"},
        {"{\"rules\": {\"G\": {\"seed\": 1.5}}}", "\"seed\" must be a whole number"},
        {"{\"rules\": {\"G\": {\"exclusions\": [{\"generator\": \"R\", \"radius\": 1}]}}}",
         "the exclusion names \"R\", which has no rules here"},
        {"{\"rules\": {\"G\": {\"exclusions\": [{\"generator\": \"G\", \"radius\": 1}]}}}",
         "names the generator itself"},
        {"{\"rules\": {\"G\": {}}, \"operations\": [{\"op\": \"paint\", \"generator\": \"G\"}]}",
         "operation 1: \"op\" must be fill, brush"},
        {"{\"rules\": {\"G\": {}}, \"operations\": [{\"op\": \"fill\", \"generator\": \"H\"}]}",
         "\"H\" has no rules in the file"},
        {"{\"rules\": {\"G\": {}}, \"operations\": [{\"op\": \"brush\", \"generator\": \"G\"}]}",
         "a brush needs \"circle\""},
        {"{\"rules\": {\"G\": {}}, \"operations\": [{\"op\": \"fill\", \"generator\": \"G\", \"circle\": [0, 0, 0]}]}",
         "radius must be more than 0"},
        {"{\"rules\": {\"G\": {}}, \"operations\": [{\"op\": \"fill\", \"generator\": \"G\", \"circle\": [0, 0, 1], "
         "\"rectangle\": [0, 0, 1, 1]}]}",
         "give one of"},
        {"{\"rules\": {\"G\": {}}, \"operations\": [{\"op\": \"fill\", \"generator\": \"G\", \"polygon\": [[0, 0], [1, "
         "1]]}]}",
         "\"polygon\" must be a list of 3"},
        {"{\"rules\": {\"G\": {\"density\": 1e999}}}", "too large"},
        {"{\"rules\": ", "not valid JSON"},
        {deep.c_str(), "nested deeper than"},
    };
    for (const Case& c : cases) {
        // Fresh results for each case, so a message left by the previous one cannot satisfy the
        // checks.
        scatter::ScatterFile file;
        std::string problem;
        EXPECT_FALSE(scatter::ParseScatterFile(c.text, "s.json", &file, &problem)) << c.text;
        EXPECT_NE(problem.find(c.says), std::string::npos) << c.text << "\n  said: " << problem;
        // rfind from position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(problem.rfind("s.json: ", 0), 0u) << problem;
    }
}

}  // namespace
