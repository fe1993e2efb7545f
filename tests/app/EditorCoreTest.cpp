// The editor's core without a window: the stroke history against real generators (undo and redo
// put the item lists back exactly, order included), and the painter driving the plug-in's paint
// tool through the GL device headless (held buttons, erasing, undoing an erase).
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "CollisionObject.h"
#include "EditorDocument.h"
#include "GLDevice.h"
#include "OrbitCamera.h"
#include "Painter.h"
#include "PanelLayout.h"
#include "ProjectFile.h"
#include "StrokeHistory.h"
#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"

namespace {

using editor::ItemChange;

NatureItemInfo ItemAt(float x, float z) {
    // The braces zero the fields that the lines below don't set, so no record carries stray
    // values.
    NatureItemInfo item{};
    D3DXMatrixTranslation(&item.Matrix, x, 0.0f, z);
    // For x = 4 this gives 1.04, so two items that changed places are told apart by more than
    // their position.
    item.Matrix._11 = 1.0f + 0.01f * x;  // every item's matrix its own
    return item;
}

std::vector<D3DXMATRIX> Matrices(Obn_DX8_NatureGenerator& g) {
    std::vector<D3DXMATRIX> list;
    for (int i = 0; i < g.GetNatureItemCount(); ++i) list.push_back(g.GetNatureItem(i)->Matrix);
    return list;
}

bool Same(const std::vector<D3DXMATRIX>& a, const std::vector<D3DXMATRIX>& b) {
    // Empty lists are settled before memcmp, because data() of an empty vector may be null and
    // memcmp must not be given a null pointer, even for zero bytes.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(D3DXMATRIX)) == 0);
}

// Starts each test with ten items at x = 0 to 9, whose matrices are kept in original. The helpers
// change the generator themselves and then tell the history what was done, as recording a change
// does not carry it out.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 10; ++i) {
            NatureItemInfo item = ItemAt(static_cast<float>(i), 0.0f);
            generator.AddNatureItem(&item, false);
        }
        original = Matrices(generator);
    }
    // A stroke that adds `count` items, as the painter records it.
    void AddStroke(int count) {
        ItemChange change;
        change.generator = &generator;
        // New items go to the end of the list, so the run starts at the old count: with 10 items
        // and count 5, first and countBefore are 10 and the records belong to indices 10 to 14.
        change.first = change.countBefore = generator.GetNatureItemCount();
        for (int k = 0; k < count; ++k) {
            // The count grows with each item added, so every x differs: a first stroke of five
            // gets 110 to 114.
            NatureItemInfo item = ItemAt(100.0f + generator.GetNatureItemCount(), 5.0f);
            generator.AddNatureItem(&item, false);
            change.records.push_back(item);
        }
        history.BeginStroke("brush");
        history.Record(change);
        history.EndStroke();
    }
    // A stroke that removes the items at the indices (ascending), as the tool would.
    void EraseStroke(const std::vector<int>& indices) {
        ItemChange change;
        change.generator = &generator;
        change.kind = ItemChange::Kind::Removed;
        change.countBefore = generator.GetNatureItemCount();
        change.indices = indices;
        // The records have to be copied before the removal below, since afterwards the items can't
        // be read from the generator.
        for (int i : indices) change.records.push_back(*generator.GetNatureItem(i));
        // From the highest index down, so that the indices still to come keep their meaning. Going
        // up through {1, 4}, removing 1 would move item 4 to index 3, and the wrong item would go
        // next.
        for (auto it = indices.rbegin(); it != indices.rend(); ++it) generator.RemoveNatureItem(*it);
        history.BeginStroke("erase");
        history.Record(change);
        history.EndStroke();
    }

    Obn_DX8_NatureGenerator generator;
    editor::StrokeHistory history;
    std::vector<D3DXMATRIX> original;
};

TEST_F(HistoryTest, RemovingAndInsertingAtIndicesRestoresTheListInOrder) {
    // The first item, the last, one in the middle, a run, scattered ones, both ends and the whole
    // list. Each case relies on the one before it having restored the list.
    const std::vector<std::vector<int>> cases = {
        {0}, {9}, {4}, {0, 1, 2}, {3, 7}, {0, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
    for (const std::vector<int>& indices : cases) {
        std::vector<NatureItemInfo> records;
        for (int i : indices) records.push_back(*generator.GetNatureItem(i));
        editor::RemoveItems(generator, indices);
        ASSERT_EQ(generator.GetNatureItemCount(), 10 - static_cast<int>(indices.size()));
        // k counts the removed indices passed so far, so survivor i is now at i - k. With {3, 7}
        // removed, item 5 is at index 4 and item 9 at index 7.
        for (int i = 0, k = 0; i < 10; ++i) {
            if (k < static_cast<int>(indices.size()) && indices[k] == i) {
                ++k;
                continue;
            }
            EXPECT_EQ(generator.GetNatureItem(i - k)->Matrix._41, original[i]._41) << "survivor " << i;
        }
        // The indices are positions in the full list, as it was before the removal, and not in the
        // shortened one.
        editor::InsertItems(generator, indices, records);
        EXPECT_TRUE(Same(Matrices(generator), original)) << "indices from " << indices.front();
    }
}

TEST_F(HistoryTest, UndoAndRedoOfAddsAndErasesGiveBackTheSameMatrices) {
    AddStroke(5);
    const std::vector<D3DXMATRIX> afterAdd = Matrices(generator);
    // Of the 15 items, 1 and 4 are original and 12 and 14 come from the added stroke. Undoing the
    // erase therefore has to fill gaps in both parts before the undo of the add can take away its
    // run of five.
    EraseStroke({1, 4, 12, 14});
    const std::vector<D3DXMATRIX> afterErase = Matrices(generator);
    ASSERT_EQ(afterErase.size(), 11u);

    ASSERT_TRUE(history.Undo());
    EXPECT_TRUE(Same(Matrices(generator), afterAdd));
    ASSERT_TRUE(history.Undo());
    EXPECT_TRUE(Same(Matrices(generator), original));
    // With nothing left to undo the call returns false and changes nothing.
    EXPECT_FALSE(history.Undo());
    ASSERT_TRUE(history.Redo());
    ASSERT_TRUE(history.Redo());
    EXPECT_TRUE(Same(Matrices(generator), afterErase));
    EXPECT_FALSE(history.Redo());
}

TEST_F(HistoryTest, KeepsMoreThanAHundredStrokesAndANewStrokeEndsRedo) {
    for (int s = 0; s < 150; ++s) AddStroke(2);
    EXPECT_EQ(history.UndoCount(), 150u);
    while (history.Undo()) {
    }
    EXPECT_TRUE(Same(Matrices(generator), original));
    history.Redo();
    // One redo brings back the first stroke, making 12 items, and this adds the thirteenth. The
    // other 149 undone strokes followed a list that no longer exists, so they can't be redone.
    AddStroke(1);
    EXPECT_FALSE(history.CanRedo());
    EXPECT_EQ(generator.GetNatureItemCount(), 13);
}

TEST_F(HistoryTest, TheStateIdTellsASavedStateFromAChangedOne) {
    const unsigned long start = history.StateId();
    history.BeginStroke("nothing");
    history.EndStroke();  // changed nothing: no stroke, no new state
    EXPECT_EQ(history.StateId(), start);
    AddStroke(1);
    const unsigned long saved = history.StateId();
    EXPECT_NE(saved, start);
    history.Undo();
    // The id belongs to the state and not to the step: going back gives the old id again, and
    // redoing gives the saved one. Comparing it with the id at the last save is enough to tell
    // whether anything differs.
    EXPECT_EQ(history.StateId(), start);
    history.Redo();
    EXPECT_EQ(history.StateId(), saved);
}

TEST_F(HistoryTest, AListChangedBehindTheHistorysBackIsRefusedAndTheHistoryCleared) {
    AddStroke(3);
    NatureItemInfo stray = ItemAt(-50.0f, -50.0f);
    // Added without telling the history: the stroke left 13 items and the list now has 14, so
    // taking the stroke back could remove the wrong ones.
    generator.AddNatureItem(&stray, false);
    const std::vector<D3DXMATRIX> before = Matrices(generator);
    std::string problem;
    EXPECT_FALSE(history.Undo(&problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_TRUE(Same(Matrices(generator), before)) << "nothing is changed by a refused undo";
    EXPECT_FALSE(history.CanUndo());
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d);
}

TEST(OrbitCamera, KeepsAPoseAndItsMovesStayUsable) {
    struct Case {
        D3DXVECTOR3 eye, target;
    };
    // A level view, one from low down, one from high above, and an eye just 0.73 from its target.
    const Case cases[] = {{{0, 50, -80}, {0, 0, 0}},
                          {{30, 5, 10}, {-4, 2, 60}},
                          {{-100, 300, 100}, {20, -10, -20}},
                          {{1, 1, 1}, {1.5f, 0.5f, 1.2f}}};
    for (const Case& c : cases) {
        editor::OrbitCamera camera;
        scene::CameraPose pose;
        pose.eye = c.eye;
        pose.target = c.target;
        camera.SetPose(pose);
        // The tolerance grows with the distance: about 0.095 for the first case, whose eye is 94.3
        // from its target. The target itself gets a fixed, much tighter one.
        EXPECT_LT(Distance(camera.Pose().eye, c.eye), 1e-3f * (1 + Distance(c.eye, c.target)));
        EXPECT_LT(Distance(camera.Pose().target, c.target), 1e-5f);

        // Zooming far in never reaches or passes the target; orbiting far up never looks
        // straight down, where the view would lose its horizon.
        camera.Zoom(500.0f);
        const D3DXVECTOR3 in = camera.Pose().eye;
        EXPECT_GE(Distance(in, c.target), 0.49f);
        camera.Orbit(0.0f, 10000.0f);
        const scene::CameraPose up = camera.Pose();
        // Measures the horizontal offset alone, which would be 0 for an eye straight above its
        // target.
        EXPECT_GT(std::hypot(up.eye.x - up.target.x, up.eye.z - up.target.z), 1e-4f);

        camera.Frame(D3DXVECTOR3(5, 6, 7), 40.0f);
        // A sphere of radius r just touches the top and bottom of the view when distance *
        // sin(fovY / 2) equals r. With a fovY of 60 degrees the sine is 0.5, so radius 40 needs a
        // distance of 80. The factor 0.999 allows for rounding.
        EXPECT_GE(camera.Distance() * std::sin(camera.Pose().fovY * 0.5f), 40.0f * 0.999f);
        EXPECT_LT(Distance(camera.Pose().target, D3DXVECTOR3(5, 6, 7)), 1e-5f);
    }
}

// The painter on the demo's scene, painting Trees at the middle of a headless 320x240 view.
class PainterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        session = scene::HostSession::Open(320, 240, &error);
        ASSERT_TRUE(session) << error;
        scene::DemoOptions options;
        options.terrainResolution = 48;
        ASSERT_TRUE(scene::BuildDemoScene(*session, options, &demo, &error)) << error;
        pose = scene::PaintPose(demo);
        painter = std::make_unique<editor::Painter>(*session, history);
        // Comes before the settings below, because choosing a generator can replace settings with
        // those of its existing tool.
        painter->SetGenerator(demo.trees);
        painter->Settings().items = 30;
        painter->Settings().radius = 6.0f;
    }
    // `frames` frames with the pointer at (x, y) and the button as given.
    void Frames(int x, int y, bool down, int frames = 1) {
        editor::Pointer p;
        p.x = x;
        p.y = y;
        p.overScene = true;
        p.leftDown = down;
        for (int f = 0; f < frames; ++f) painter->Frame(pose, p);
    }

    // Members are destroyed in reverse order, so the painter goes before the history and the
    // session it was given.
    std::unique_ptr<scene::HostSession> session;
    scene::DemoScene demo;
    editor::StrokeHistory history;
    std::unique_ptr<editor::Painter> painter;
    scene::CameraPose pose;
};

TEST_F(PainterTest, ABrushHeldStillCommitsOnceAndMovingByTheRadiusCommitsAgain) {
    Frames(160, 120, false);
    Frames(160, 120, true, 8);
    const int oneDab = demo.trees->GetNatureItemCount();
    EXPECT_GT(oneDab, 0);
    // At most the 30 items of one dab after eight held frames; a commit on each frame could have
    // left up to 240.
    EXPECT_LE(oneDab, 30);
    EXPECT_TRUE(painter->StrokeOpen());
    Frames(240, 120, true, 3);  // far more than the radius across the view
    EXPECT_GT(demo.trees->GetNatureItemCount(), oneDab);
    Frames(240, 120, false);
    EXPECT_FALSE(painter->StrokeOpen());
    ASSERT_EQ(history.UndoCount(), 1u) << "press to release is one stroke";
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(demo.trees->GetNatureItemCount(), 0);
}

TEST_F(PainterTest, AnEraseIsRecordedWholeAndItsUndoPutsTheItemsBackInOrder) {
    // Paints a patch of radius 12 and then erases with radius 4 in its middle, so that some items
    // go and others stay, as the two size checks ask.
    painter->Settings().items = 200;
    painter->Settings().radius = 12.0f;
    Frames(160, 120, true);
    Frames(160, 120, false);
    const std::vector<D3DXMATRIX> painted = Matrices(*demo.trees);
    ASSERT_GT(painted.size(), 20u);

    painter->Settings().mode = editor::PaintMode::Erase;
    painter->Settings().radius = 4.0f;
    Frames(160, 120, true, 3);
    Frames(160, 120, false);
    const std::vector<D3DXMATRIX> erased = Matrices(*demo.trees);
    ASSERT_LT(erased.size(), painted.size());
    ASSERT_GT(erased.size(), 0u);
    EXPECT_TRUE(painter->Problem().empty()) << painter->Problem();

    ASSERT_TRUE(history.Undo());
    EXPECT_TRUE(Same(Matrices(*demo.trees), painted));
    ASSERT_TRUE(history.Redo());
    EXPECT_TRUE(Same(Matrices(*demo.trees), erased));
}

// A tool that already has settings (a scene file's, or a loaded project's) shows them, its seed
// among them.
TEST_F(PainterTest, TakesTheSeedOfAGeneratorsExistingTool) {
    // Gives the rocks a tool of their own first. The painter has worked on the trees until now, so
    // the seed it shows afterwards can come from nowhere but this tool.
    NaturePaintTool* tool = scene::StartPainting(*session, demo.rocks, pose);
    ASSERT_NE(tool, nullptr);
    tool->SetRandomSeed(3);
    painter->SetGenerator(demo.rocks);
    EXPECT_EQ(painter->Settings().seed, 3);
}

TEST_F(PainterTest, NothingIsPaintedOverAPanelOrWithTheButtonUp) {
    // overScene is left unset while the button is down. The frames after it are the reverse, over
    // the scene with the button up, so each condition is tested without the other.
    editor::Pointer overPanel;
    overPanel.x = 160;
    overPanel.y = 120;
    overPanel.leftDown = true;
    painter->Frame(pose, overPanel);
    Frames(160, 120, false, 3);
    EXPECT_EQ(demo.trees->GetNatureItemCount(), 0);
    EXPECT_FALSE(history.CanUndo());
}

// Bytes the heap holds for the program now, large blocks included.
size_t HeapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    // glibc counts blocks from its arenas in uordblks and those mapped straight from the system in
    // hblkhd. Large allocations take the second way, so one number alone would miss part of the
    // growth.
    return info.uordblks + info.hblkhd;
}

// Painting over a forest of copies drawn one by one: what a frame takes, it gives back. The heap
// after many painted frames stays near what it held once the first frames had warmed up.
TEST_F(PainterTest, ManyPaintedFramesOverAForestKeepTheHeapBounded) {
    for (int i = 0; i < 20000; ++i) {
        NatureItemInfo item{};
        D3DXMatrixIdentity(&item.Matrix);
        const float scale = 0.5f + 0.002f * static_cast<float>(i % 300);  // no two runs alike
        item.Matrix._11 = item.Matrix._22 = item.Matrix._33 = scale;
        // Lays the items out in rows of 140, one unit apart: item 141 is at x -69, z -69. The
        // division by 140 below is meant to be a whole-number one, giving the row.
        item.Matrix._41 = static_cast<float>(i % 140) - 70.0f;
        item.Matrix._43 = static_cast<float>(i / 140) - 70.0f;
        demo.trees->AddNatureItem(&item, false);
    }
    painter->Settings().items = 20;
    auto strokes = [&](int count) {
        for (int s = 0; s < count; ++s) {
            // The pointer wanders but stays well inside the 320x240 view, with x from 120 to 199
            // and y from 100 to 139. Stroke 10 is at (170, 130).
            Frames(120 + (s * 13) % 80, 100 + (s * 7) % 40, true, 3);
            Frames(120 + (s * 13) % 80, 100 + (s * 7) % 40, false, 2);
        }
    };
    strokes(4);
    const size_t warm = HeapInUse();
    strokes(30);
    // The 30 strokes are 150 frames. Losing one list of 20000 matrices of 64 bytes per frame would
    // add about 183 MiB, far above the 64 MiB allowed here.
    EXPECT_LT(HeapInUse(), warm + (size_t{64} << 20)) << "the heap grew from " << (warm >> 20) << " MiB";
    // Shows that the strokes really painted, without which the heap check would mean little.
    EXPECT_GT(demo.trees->GetNatureItemCount(), 20000);
}

// The editor's document headless: what it refuses, what saving and the recovery file do.
TEST(EditorDocument, RefusesUnreadableFilesAndSavesAndRecoversWhatItOpened) {
    // The process id in the name keeps test runs at the same time out of each other's files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("verdurescaper-document-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string project = (folder / "p.vproj").string(), broken = (folder / "broken.vproj").string();
    std::ofstream(broken, std::ios::binary) << "VPRJ but not really";
    // The document takes over the device. If no device could be made, the result is null and error
    // holds the reason from GLDevice::Create.
    auto open = [](const std::string& path, std::string* error) {
        std::unique_ptr<GLDevice> device = GLDevice::Create(64, 48, error);
        return device ? editor::EditorDocument::Open(std::move(device), path, path, error) : nullptr;
    };
    // For a damaged file and a missing one alike, the error has to name the path and fit on one
    // line.
    for (const std::string& bad : {broken, (folder / "missing.vproj").string()}) {
        std::string error;
        EXPECT_FALSE(open(bad, &error));
        EXPECT_NE(error.find(bad), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }

    std::string error;
    {
        std::unique_ptr<GLDevice> device = GLDevice::Create(64, 48, &error);
        ASSERT_TRUE(device) << error;
        // Empty paths open a new scene. Saving it makes the project that the rest of the test
        // opens.
        auto fresh = editor::EditorDocument::Open(std::move(device), "", "", &error);
        ASSERT_TRUE(fresh) << error;
        EXPECT_TRUE(fresh->Dirty()) << "a new scene is unsaved";
        ASSERT_TRUE(fresh->Save(project, &error)) << error;
        EXPECT_FALSE(fresh->Dirty());
    }
    auto doc = open(project, &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_FALSE(doc->Dirty());
    doc->MarkSettingsChanged();
    EXPECT_TRUE(doc->Dirty());
    // Not when the changes begin, but once the interval has passed with them unsaved.
    EXPECT_FALSE(doc->WriteRecoveryIfDue(std::chrono::seconds(1), &error));
    EXPECT_FALSE(std::filesystem::exists(editor::RecoveryPath(project)));
    // 100 ms longer than the interval of one second, so the next call is due.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(doc->WriteRecoveryIfDue(std::chrono::seconds(1), &error)) << error;
    EXPECT_TRUE(std::filesystem::exists(editor::RecoveryPath(project)));
    const RgbaImage picture = doc->CleanPicture();
    EXPECT_EQ(picture.width, 64);
    ASSERT_TRUE(doc->Save(project, &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(editor::RecoveryPath(project))) << "a save removes the recovery file";
    EXPECT_FALSE(doc->Dirty());
    // An interval of zero is due at once, so a false result here can come from nothing but the
    // lack of unsaved changes.
    EXPECT_FALSE(doc->WriteRecoveryIfDue(std::chrono::seconds(0), &error)) << "nothing unsaved, nothing to keep";
    std::filesystem::remove_all(folder);
}

}  // namespace

// The editor frames its view by the target: a target reaching past the float range (one damaged
// vertex) is refused when the project opens, naming it.
TEST(EditorDocument, RefusesAProjectWhoseTargetCannotBeFramed) {
    std::string error;
    auto session = scene::HostSession::Open(64, 48, &error);
    ASSERT_TRUE(session) << error;
    scene::DemoOptions options;
    options.terrainResolution = 16;
    scene::DemoScene demo;
    ASSERT_TRUE(scene::BuildDemoScene(*session, options, &demo, &error)) << error;
    MeshData mesh = demo.target->GetMesh();
    // 1e38 still fits a float, whose largest value is about 3.4e38, so the mesh is accepted and
    // saved. Its square is far past that range, so a length worked out from it in floats becomes
    // infinite.
    mesh.positions[0].y = 1e38f;
    ASSERT_TRUE(demo.target->SetMesh(mesh));
    const std::string path =
        (std::filesystem::temp_directory_path() / ("editor-far-vertex-" + std::to_string(::getpid()) + ".vproj"))
            .string();
    ASSERT_TRUE(SaveProjectFile(path, session->Host(), &error)) << error;

    auto device = GLDevice::Create(64, 48, &error);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(editor::EditorDocument::Open(std::move(device), path, path, &error), nullptr);
    EXPECT_NE(error.find(path + ": the target \"Terrain target\" has an extent that is not finite"), std::string::npos)
        << error;
    std::filesystem::remove(path);
}

// The two panels stand between the menu bar and the status line at every window height, the
// paint panel with room for all its rows while the window leaves a few for the generators.
TEST(PanelLayout, KeepsBothPanelsInsideTheWindow) {
    const float menu = 19.0f, status = 42.0f, paintNeed = 265.0f;
    for (float height : {1080.0f, 720.0f, 560.0f, 480.0f, 300.0f, 120.0f}) {
        SCOPED_TRACE(height);
        const editor::PanelLayout l = editor::LayOutPanels(height, menu, status, paintNeed);
        // The checks form a chain from top to bottom: menu bar, generators, paint panel, status
        // line. Together they rule out any overlap, while the two height checks keep a panel from
        // shrinking to nothing.
        EXPECT_GE(l.generators.y, menu);
        EXPECT_GT(l.generators.height, 0.0f);
        EXPECT_GT(l.paint.height, 0.0f);
        EXPECT_LE(l.generators.Bottom(), l.paint.y);
        EXPECT_LE(l.paint.Bottom(), height - status);
        // At 480 there are 480 - 19 - 42 = 419 units between the bars, which leaves 154 for the
        // generators after the 265 the paint panel needs. At 300 there are just 239, so the paint
        // panel can't have its full height.
        if (height >= 480.0f) {
            EXPECT_GE(l.paint.height, paintNeed);
        }
    }
}
