// `verdurescaper demo` end to end (its quick variant, so that the sanitizer build stays within
// minutes): the pictures exist and show terrain and items, the reloaded render equals the
// close-up pixel for pixel, and a project keeps every item matrix bit for bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <vector>

#include "AppTestSupport.h"
#include "ProjectFile.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"
#include "scene/ImageCompare.h"

namespace {

using apptest::Quoted;

// EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. After a
// failed read the test is marked as failed but goes on with the image as ReadPngFile left it.
RgbaImage Picture(const std::filesystem::path& path) {
    RgbaImage image;
    std::string error;
    EXPECT_TRUE(ReadPngFile(path.string(), &image, &error)) << error;
    return image;
}

// One run of the demo serves every check below: the run is the expensive part.
TEST(Demo, PaintsRendersSavesAndReloadsWithPicturesThatShowTheScene) {
    apptest::TempFolder folder("verdurescaper-demo-test");
    const std::filesystem::path out = folder / "out";
    const apptest::RunResult run = apptest::RunProgram("demo --quick --out " + Quoted(out), folder.Path());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    for (const char* file : {"01-paint.png", "02-overview.png", "03-closeup.png", "04-reloaded.png", "demo.vproj"})
        ASSERT_TRUE(std::filesystem::is_regular_file(out / file)) << file;
    // 17/17 is the end of the count, so finding it shows that painting reached the last stroke. A
    // change in the number of strokes the quick demo paints has to be followed here.
    EXPECT_NE(run.out.find("stroke 17/17"), std::string::npos) << "progress is shown while painting";
    EXPECT_NE(run.out.find("the same matrices, bit for bit"), std::string::npos) << run.out;

    {
        SCOPED_TRACE("the pictures show terrain and sky in the expected shares");
        // The limits are parts of the whole picture, from 0 to 1. A 480x270 picture has 129600
        // pixels, so the first row asks for 12960 to 51840 pixels of sky and at least 71280 of
        // green. Sky is bounded on both sides, since too much of it means missing terrain and too
        // little a view lost in the ground.
        const struct {
            const char* file;
            double minSky, maxSky, minGreen;
        } pictures[] = {
            {"01-paint.png", 0.1, 0.4, 0.55},
            {"02-overview.png", 0.3, 0.65, 0.35},
            {"03-closeup.png", 0.2, 0.55, 0.4},
        };
        for (const auto& p : pictures) {
            const RgbaImage image = Picture(out / p.file);
            EXPECT_EQ(image.width, 480) << p.file;
            EXPECT_EQ(image.height, 270) << p.file;
            const scene::Coverage c = scene::MeasureCoverage(image);
            EXPECT_GE(c.sky, p.minSky) << p.file;
            EXPECT_LE(c.sky, p.maxSky) << p.file;
            EXPECT_GE(c.green, p.minGreen) << p.file;
        }
    }
    const RgbaImage closeUp = Picture(out / "03-closeup.png");
    {
        SCOPED_TRACE("the reloaded project renders the close-up pixel for pixel");
        const scene::ImageDifference d = scene::CompareImages(closeUp, Picture(out / "04-reloaded.png"));
        EXPECT_TRUE(d.sameSize);
        EXPECT_EQ(d.differingPixels, 0);
    }

    SCOPED_TRACE("items cover a good part of the close-up and the terrain most of the rest");
    std::string error;
    // Opened at the size of the demo's pictures, so that its frames can be compared with the files
    // pixel by pixel.
    auto session = scene::HostSession::Open(480, 270, &error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->LoadProject((out / "demo.vproj").string(), &error)) << error;
    scene::DemoScene demo;
    // The poses are worked out from the DemoScene, so it has to be found in the loaded project
    // before CloseUpPose can be asked for the view.
    ASSERT_TRUE(scene::FindDemoScene(*session, &demo, &error)) << error;
    const scene::FrameStats batched = session->RenderFrame(scene::CloseUpPose(demo));
    const RgbaImage withItems = session->Pixels();
    // Another process drew the same picture: rendering is deterministic.
    EXPECT_EQ(scene::CompareImages(withItems, closeUp).differingPixels, 0);
    {
        SCOPED_TRACE("the device's batches draw the picture of drawing item by item with a tenth of the calls");
        session->Device().SetBatching(false);
        const scene::FrameStats oneByOne = session->RenderFrame(scene::CloseUpPose(demo));
        EXPECT_EQ(scene::CompareImages(session->Pixels(), withItems).differingPixels, 0);
        // Multiplying avoids the rounding of an integer division: if drawing one by one takes 1005
        // calls, 100 batched calls pass and 101 do not.
        EXPECT_LE(batched.drawCalls * 10, oneByOne.drawCalls);
        // Back on for the terrain frame below, which is compared with withItems, a batched frame.
        session->Device().SetBatching(true);
    }
    for (Obn_DX8_NatureGenerator* generator : session->Generators()) {
        // Asks for position 0 each time, because a detached source is gone from the link and the
        // next one takes its place; null ends the loop. Without sources the generators have
        // nothing to draw, so the next frame shows the terrain alone. The project file is not
        // touched.
        while (Vel_Channel* source = generator->GetChildFromLinkPosition(kSourceLink, 0))
            generator->DetachChild(kSourceLink, source);
    }
    session->RenderFrame(scene::CloseUpPose(demo));
    const RgbaImage terrainOnly = session->Pixels();
    const double pixels = 480.0 * 270.0;
    // A pixel belongs to an item if it differs between two frames of the same pose, with and
    // without the sources. The bounds of 0.25 and 0.6 stand for 32400 and 77760 of the 129600
    // pixels.
    const double itemShare = scene::CompareImages(withItems, terrainOnly, 2).differingPixels / pixels;
    // With the items gone, whatever is not sky is counted as terrain. This share includes ground
    // that items hid before, so it and itemShare overlap and need not add up to 1.
    const double terrainShare = 1.0 - scene::MeasureCoverage(terrainOnly).sky;
    EXPECT_GT(itemShare, 0.25);
    EXPECT_LT(itemShare, 0.6);
    EXPECT_GT(terrainShare, 0.45);
    EXPECT_LT(terrainShare, 0.8);
}

// The number in "wrote FILE: N items (was M)".
int ItemsWritten(const std::string& out) {
    // The last ": " is taken, so colons earlier in the text do no harm. For "wrote a.vproj: 512
    // items (was 300)" atoi starts at the 5 and stops at the space, giving 512. Text without ": "
    // gives -1, which no real count can be.
    const size_t at = out.rfind(": ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 2);
}

TEST(Demo, SavedProjectPaintsAndThePaintedProjectPaintsAgain) {
    apptest::TempFolder folder("verdurescaper-repaint-test");
    const std::filesystem::path out = folder / "out";
    const apptest::RunResult demo = apptest::RunProgram("demo --quick --out " + Quoted(out), folder.Path());
    ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;
    // The second painting brushes with another seed: a copy placed exactly on another would be
    // left out of the tree and not drawn.
    for (int seed : {7, 8}) {
        // The seed also moves the two single rocks: seed 7 puts them at z -67 and seed 8 at z -68,
        // so the second painting doesn't set its rocks on those of the first.
        const std::string n = std::to_string(seed), z = std::to_string(-60 - seed);
        // The stream is a temporary that closes at the end of the statement, so the whole file is
        // on disk before the program reads it.
        std::ofstream(folder / ("strokes-" + n + ".json"))
            << R"({"strokes": [{"generator": "Trees", "mode": "brush", "at": [10, -40], "items": 200, "radius": 20, )"
            << R"("seed": )" << n << R"(}, {"generator": "Rocks", "mode": "single", "points": [[0, )" << z << "], [4, "
            << z << "]]}]}";
    }
    std::filesystem::path project = out / "demo.vproj";
    // -1 marks the first round, which has no earlier count to compare with.
    int items = -1;
    for (int seed : {7, 8}) {
        const std::filesystem::path next = folder / ("painted-" + std::to_string(seed) + ".vproj");
        const apptest::RunResult paint = apptest::RunProgram(
            "paint " + Quoted(project) + " --strokes " +
                Quoted(folder / ("strokes-" + std::to_string(seed) + ".json")) + " --out " + Quoted(next),
            folder.Path());
        ASSERT_EQ(paint.exitCode, 0) << paint.out << paint.err;
        // Cuts the output down to its last "wrote ", which leaves any progress text out of the two
        // searches that follow. If there is no such text, substr throws and the test fails.
        const std::string summary = paint.out.substr(paint.out.rfind("wrote "));
        // "(was " is five characters long, so atoi starts at the first digit of the old count.
        const int was = std::atoi(summary.c_str() + summary.find("(was ") + 5);
        if (items >= 0) {
            EXPECT_EQ(was, items) << "the painted project is the one painted again";
        }
        items = ItemsWritten(summary);
        // Each round asks for 200 brushed trees and two rocks. Demanding more than 100 new items
        // leaves room for brush items that find no place.
        EXPECT_GT(items, was + 100) << next << ": " << paint.out;
        // Chains the rounds: the first reads demo.vproj and writes painted-7.vproj, which the
        // second reads to write painted-8.vproj.
        project = next;
    }
    // The README's overview: every item of the painted project, drawn.
    const apptest::RunResult overview =
        apptest::RunProgram("render " + Quoted(project) + " --camera overview --show-all --size 96x54 --out " +
                                Quoted(folder / "overview.png"),
                            folder.Path());
    ASSERT_EQ(overview.exitCode, 0) << overview.err;
    const std::string all = std::to_string(items);
    // The text around the numbers pins them down: with 512 items, neither 1512 drawn nor a total
    // of 5120 would match.
    EXPECT_NE(overview.out.find(": 96x54, " + all + " items drawn of " + all + ","), std::string::npos) << overview.out;
}

// ---------------------------------------------------------------------------------------------
// The README's examples, typed as a user types them.

// The first fenced block (of the given language, "" for a plain one) after `heading`.
std::string ReadmeBlock(const std::string& readme, const std::string& heading, const std::string& language = "") {
    // The heading may be any text of the README, and its first occurrence counts. An empty string
    // stands for a missing heading, opening fence or closing fence, so callers have to check that
    // they got something. With no language given, the search is for a bare fence followed by a
    // line end, so the plain block has to be the first one in its section.
    const size_t section = readme.find(heading);
    if (section == std::string::npos) return "";
    const size_t open = readme.find("```" + language + "\n", section);
    if (open == std::string::npos) return "";
    // Skips three backticks, the language and the line end: 4 characters for a plain block, 8 for
    // a json one. The text returned keeps its last line end and can therefore be compared with a
    // whole file.
    const size_t start = open + 4 + language.size();
    const size_t close = readme.find("```\n", start);
    return close == std::string::npos ? "" : readme.substr(start, close - start);
}

// The block's lines that run the program ("verdurescaper render ...", not an error message
// such as "verdurescaper new: ...").
std::vector<std::string> ProgramLines(const std::string& block) {
    std::vector<std::string> lines;
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);) {
        static const std::regex command(R"(^verdurescaper [a-z]+ .*)");
        // The program's name is dropped because the test puts the path of the built program in its
        // place: "verdurescaper render a.vproj" becomes "render a.vproj".
        if (std::regex_match(line, command)) lines.push_back(line.substr(std::strlen("verdurescaper ")));
    }
    return lines;
}

// What a command line writes: the file after --out, or after a shell's "> ".
std::vector<std::string> FilesWritten(const std::string& line) {
    std::vector<std::string> files;
    static const std::regex written(R"((--out |> )([^ ]+))");
    // Group 2 is the file name, which ends at the first space, so the README's examples can't use
    // names with spaces. "render a.vproj --out p.png" gives p.png, and "inspect a.vproj --json >
    // a.json" gives a.json.
    for (std::sregex_iterator m(line.begin(), line.end(), written), end; m != end; ++m) files.push_back((*m)[2]);
    return files;
}

TEST(Readme, EveryExampleCommandRunsAsWrittenOnTheDemosOutput) {
    const std::string readme = apptest::ReadText(std::string(VERDURE_SOURCE_DIR) + "/README.md");
    // The folder a user runs the demo in: its output folder, and the examples beside it.
    apptest::TempFolder folder("verdurescaper-readme-test");
    // The commands run on a copy, so what they write stays out of the source tree.
    std::filesystem::copy(std::string(VERDURE_SOURCE_DIR) + "/examples", folder / "examples",
                          std::filesystem::copy_options::recursive);
    const std::filesystem::path demoFolder = folder / "verdurescaper-demo";
    const apptest::RunResult demo = apptest::RunProgram("demo --quick --out " + Quoted(demoFolder), folder.Path());
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
    // The strokes file the README shows is the one shipped, and the second painting's is the same
    // with another seed.
    const std::string strokes = ReadmeBlock(readme, "A strokes file lists", "json");
    // Has to hold before the comparisons: without this text the replacement below would change
    // nothing, and the second file would be compared with an unchanged first one. It also stops
    // the test if the block was not found.
    ASSERT_NE(strokes.find("\"seed\": 7"), std::string::npos) << strokes;
    EXPECT_EQ(apptest::ReadText(folder / "examples/strokes.json"), strokes);
    EXPECT_EQ(apptest::ReadText(folder / "examples/more-strokes.json"),
              std::regex_replace(strokes, std::regex("\"seed\": 7"), "\"seed\": 8"));

    // commands is the number of lines each block must yield. Without it, a renamed heading would
    // give an empty block, and the loop would run nothing and still pass. The blocks share one
    // folder and run in order, so a command can use what an earlier one wrote.
    const struct {
        const char* heading;
        std::filesystem::path runsIn;
        size_t commands;
    } blocks[] = {
        {"### Saved projects", demoFolder, 4},
        {"### Your own project: a scene file", folder.Path(), 3},
        {"### Taking the scatter out", folder.Path(), 4},
    };
    for (const auto& block : blocks) {
        const std::vector<std::string> lines = ProgramLines(ReadmeBlock(readme, block.heading));
        EXPECT_EQ(lines.size(), block.commands) << block.heading;
        for (const std::string& line : lines) {
            SCOPED_TRACE(line);
            // Braces keep the line's own redirection and comment; the output goes to files beside.
            const std::filesystem::path out = folder / "stdout.txt", err = folder / "stderr.txt";
            // The line end before the closing brace ends a trailing # comment, which would
            // otherwise swallow the brace. A redirection inside the line takes that command's
            // output first, and the outer files get the rest. If cd fails, && skips the command
            // and the status is a failure.
            const std::string shell = "cd " + Quoted(block.runsIn) + " && { '" + VERDURE_BIN_DIR + "/verdurescaper' " +
                                      line + "\n} > " + Quoted(out) + " 2> " + Quoted(err);
            // std::system returns a wait status and not the exit code, so it has to be taken apart
            // with the macros; WIFEXITED rules out a shell ended by a signal.
            const int status = std::system(shell.c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << apptest::ReadText(out) << apptest::ReadText(err);
            for (const std::string& file : FilesWritten(line)) {
                // The README's file names are relative to the folder the block runs in. The size
                // is checked as well, because the shell creates the file after ">" even if the
                // command writes nothing.
                const std::filesystem::path written = block.runsIn / file;
                EXPECT_TRUE(std::filesystem::is_regular_file(written) && std::filesystem::file_size(written) > 0)
                    << file;
            }
        }
    }
    // The items' document has every key the README's shape of it names.
    const std::string document = apptest::ReadText(folder / "project.json");
    // accept checks the syntax alone. The keys are then looked for as text, so a key counts
    // wherever it stands in the document.
    ASSERT_TRUE(nlohmann::json::accept(document));
    const std::string shape = ReadmeBlock(readme, "`inspect --json` prints");
    static const std::regex key(R"re("([A-Za-z]+)":)re");
    size_t keys = 0;
    for (std::sregex_iterator m(shape.begin(), shape.end(), key), end; m != end; ++m, ++keys)
        EXPECT_NE(document.find("\"" + (*m)[1].str() + "\":"), std::string::npos) << (*m)[1];
    // Guards the loop above, which would pass without checking anything if the block were empty.
    EXPECT_GT(keys, 20u);
}

// The commands an example scene file's opening comment suggests, run as written from the
// repository's folder: each succeeds, and the picture they end with shows items.
TEST(Readme, TheGardenScenesSuggestedCommandsRunAndDrawItems) {
    apptest::TempFolder folder("verdurescaper-garden-comment-test");
    std::filesystem::copy(std::string(VERDURE_SOURCE_DIR) + "/examples", folder / "examples",
                          std::filesystem::copy_options::recursive);
    std::istringstream scene(apptest::ReadText(folder / "examples/garden.scene.json"));
    std::vector<std::string> lines;
    // Keeps the comment lines that hold a command, without the slashes and the program's name. The
    // match is copied into lines before the next getline overwrites the text it points into.
    for (std::string line; std::getline(scene, line);) {
        static const std::regex command(R"(^//\s+verdurescaper ([a-z]+ .*))");
        std::smatch m;
        if (std::regex_match(line, m, command)) lines.push_back(m[1]);
    }
    // Fails if the comment is reworded so that its commands are no longer recognised, where the
    // loop below would have nothing to run.
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        // Run in the folder, as a user in the repository's folder runs them.
        const apptest::RunResult run = apptest::RunProgram(line, folder.Path(), folder.Path());
        ASSERT_EQ(run.exitCode, 0) << line << "\n" << run.err;
        // rfind with position 0 looks at the start of the line and nowhere else, so this passes
        // over lines that don't begin with "render ".
        if (line.rfind("render ", 0) != 0) continue;
        std::smatch drawn;
        ASSERT_TRUE(std::regex_search(run.out, drawn, std::regex(R"(, (\d+) items drawn of)"))) << run.out;
        EXPECT_GT(std::stoi(drawn[1]), 20) << line << "\n" << run.out;
    }
}

// ---------------------------------------------------------------------------------------------

std::map<std::string, std::vector<D3DXMATRIX>> Matrices(scene::HostSession& session) {
    // Copies the matrices, so the lists outlive the session. A generator without items gets no
    // entry, since the map is touched inside the item loop, and generators that share a name share
    // one list.
    std::map<std::string, std::vector<D3DXMATRIX>> all;
    for (Obn_DX8_NatureGenerator* generator : session.Generators()) {
        for (int i = 0; i < generator->GetNatureItemCount(); ++i)
            all[generator->GetChannelName()].push_back(generator->GetNatureItem(i)->Matrix);
    }
    return all;
}

TEST(DemoProject, ReloadKeepsEveryItemMatrixBitForBit) {
    apptest::TempFolder folder("verdurescaper-reload-test");
    const std::string project = (folder / "painted.vproj").string();
    std::string error;
    std::map<std::string, std::vector<D3DXMATRIX>> before;
    {
        // The first session lives in this inner block and is gone before the second opens, so the
        // saved file is all that links them. The view and the terrain can be small, as no check
        // here looks at pixels.
        auto session = scene::HostSession::Open(96, 64, &error);
        ASSERT_TRUE(session) << error;
        scene::DemoOptions options;
        options.terrainResolution = 48;
        scene::DemoScene demo;
        ASSERT_TRUE(scene::BuildDemoScene(*session, options, &demo, &error)) << error;
        scene::PaintStrokes(*session, demo, scene::DemoStrokes(), 0.04f, nullptr);
        scene::EndPainting(*session);
        before = Matrices(*session);
        // Three names in the map also means that each of them has at least one item.
        ASSERT_EQ(before.size(), 3u);
        ASSERT_GT(before["Trees"].size(), 100u);
        ASSERT_TRUE(SaveProjectFile(project, session->Host(), &error)) << error;
    }
    auto reloaded = scene::HostSession::Open(96, 64, &error);
    ASSERT_TRUE(reloaded) << error;
    ASSERT_TRUE(reloaded->LoadProject(project, &error)) << error;
    const auto after = Matrices(*reloaded);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, list] : before) {
        // Sizes first: the memcmp below reads list.size() matrices from both lists and would run
        // past a shorter one. at() throws for a name that was lost in reloading.
        ASSERT_EQ(after.at(name).size(), list.size()) << name;
        // Comparing bytes is stricter than comparing floats, where 0.0 equals -0.0. The order of
        // the items counts too.
        EXPECT_EQ(std::memcmp(after.at(name).data(), list.data(), list.size() * sizeof(D3DXMATRIX)), 0) << name;
    }
}

}  // namespace
