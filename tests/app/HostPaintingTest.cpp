// The host's painting over a generator's whole life: painting a second time after painting
// ended, painting a project loaded with the paint tool settings it was saved with, painting
// without pictures, and the count of items laid exactly on items already there.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "AppTestSupport.h"
#include "ProjectFile.h"
#include "SmallDemo.h"
#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"
#include "scene/DemoScene.h"
#include "scene/HostSession.h"
#include "scene/Painting.h"

namespace {

using apptest::SmallDemo;

// One brush of 30 items on open ground of the demo's terrain; the items it adds.
int Brush(scene::HostSession& session, CollisionObject& target, Obn_DX8_NatureGenerator* trees, float x, float z,
          int seed) {
    scene::PaintAction brush;
    brush.generator = trees;
    brush.places = {D3DXVECTOR2(x, z)};
    brush.items = 30;
    brush.radius = 12.0f;
    brush.seed = seed;
    const int before = trees->GetNatureItemCount();
    scene::Paint(session, target, {brush}, nullptr);
    scene::EndPainting(session);
    return trees->GetNatureItemCount() - before;
}

TEST(HostPainting, PaintingAgainAfterPaintingEndedPlacesItems) {
    scene::DemoScene demo;
    auto session = SmallDemo(&demo);
    ASSERT_TRUE(session && demo.trees && demo.target);
    EXPECT_GT(Brush(*session, *demo.target, demo.trees, 0, -20, 3), 20);
    EXPECT_GT(Brush(*session, *demo.target, demo.trees, 10, -40, 4), 20) << "the second painting placed nothing";
}

TEST(HostPainting, AProjectSavedWithItsPaintToolPaintsWhenLoaded) {
    apptest::TempFolder folder("verdurescaper-host-painting-test");
    const std::string project = (folder / "painted.vproj").string();
    std::string error;
    {
        scene::DemoScene demo;
        auto session = SmallDemo(&demo);
        ASSERT_TRUE(session && demo.trees && demo.target);
        ASSERT_GT(Brush(*session, *demo.target, demo.trees, 0, -20, 3), 20);
        ASSERT_TRUE(SaveProjectFile(project, session->Host(), &error)) << error;
    }
    auto session = scene::HostSession::Open(64, 48, &error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->LoadProject(project, &error)) << error;
    scene::DemoScene demo;
    ASSERT_TRUE(scene::FindDemoScene(*session, &demo, &error)) << error;
    // Loading the saved settings made the tool, before any frame in paint mode.
    ASSERT_NE(demo.trees->GetNaturePaint(), nullptr);
    EXPECT_GT(Brush(*session, *demo.target, demo.trees, 10, -40, 4), 20);
    EXPECT_GT(Brush(*session, *demo.target, demo.trees, -10, -60, 5), 20);
}

scene::PaintAction Singles(Obn_DX8_NatureGenerator* generator, std::vector<D3DXVECTOR2> places, int seed) {
    scene::PaintAction singles;
    singles.kind = scene::StrokeMode::Single;
    singles.generator = generator;
    singles.places = std::move(places);
    singles.seed = seed;
    return singles;
}

// Every kind of stroke: brushes (one turned along the surface), single items in one view and
// too far apart for one, an eraser over part of the first brush, then more single items.
std::vector<scene::PaintAction> MixedStrokes(const scene::DemoScene& demo) {
    scene::PaintAction brush;
    brush.generator = demo.trees;
    brush.places = {D3DXVECTOR2(0, -20)};
    brush.items = 200;
    brush.radius = 12.0f;
    brush.seed = 3;
    brush.settings.randomScale[1] = 0.5f;
    scene::PaintAction turned = brush;
    turned.generator = demo.rocks;
    turned.places = {D3DXVECTOR2(10, -40)};
    turned.settings.rotationMode = 2;
    scene::PaintAction erase;
    erase.kind = scene::StrokeMode::Erase;
    erase.generator = demo.trees;
    erase.places = {D3DXVECTOR2(4, -20)};
    erase.radius = 5.0f;
    return {brush,
            turned,
            Singles(demo.trees, {{5, -60}, {9, -60}, {9, -58}, {5, -60}}, 11),
            Singles(demo.rocks, {{-40, -80}, {40, 60}}, 12),
            erase,
            Singles(demo.trees, {{0, -20}, {2, -21}}, 13)};
}

// Painting on a session that draws no pictures calls the paint tool without the rest of the
// generator's frame; the items saved, and the picture drawn afterwards, are the same.
TEST(HostPainting, StrokesWithoutPicturesLayTheItemsThatStrokesWithPicturesLay) {
    apptest::TempFolder folder("verdurescaper-host-painting-pictures");
    std::map<std::string, std::vector<D3DXMATRIX>> saved[2];
    std::vector<scene::PaintOutcome> outcomes[2];
    int drawn[2] = {0, 0};
    for (int pictures = 0; pictures < 2; ++pictures) {
        scene::DemoScene demo;
        auto session = SmallDemo(&demo);
        ASSERT_TRUE(session && demo.trees && demo.rocks && demo.target);
        session->SetDrawing(pictures == 1);
        // Rocks placed relative to a world matrix of their own: the tool is handed it either way.
        D3DXMATRIX moved;
        D3DXMatrixTranslation(&moved, 2.0f, 0.5f, -3.0f);
        demo.rocks->SetUseWorldMatrix(true);
        demo.rocks->SetWorldMatrix(moved);
        scene::Paint(*session, *demo.target, MixedStrokes(demo), nullptr, &outcomes[pictures]);
        // Straight after the strokes, before painting ends: every item the tree holds is drawn.
        session->SetDrawing(true);
        session->SetShowAll(true);
        drawn[pictures] = session->RenderFrame(scene::OverviewPose(demo.frame)).itemsDrawn;
        session->SetShowAll(false);
        scene::EndPainting(*session);

        std::string error;
        const std::string project = (folder / ("painted-" + std::to_string(pictures) + ".vproj")).string();
        ASSERT_TRUE(SaveProjectFile(project, session->Host(), &error)) << error;
        auto loaded = scene::HostSession::Open(32, 32, &error);
        ASSERT_TRUE(loaded) << error;
        ASSERT_TRUE(loaded->LoadProject(project, &error)) << error;
        saved[pictures] = loaded->ItemMatrices();
    }
    EXPECT_GT(saved[1]["Trees"].size(), 100u);
    EXPECT_GT(saved[1]["Rocks"].size(), 150u);
    EXPECT_TRUE(scene::SameItemMatrices(saved[0], saved[1]));
    EXPECT_EQ(drawn[0], drawn[1]);
    EXPECT_GT(drawn[0], 300);
    ASSERT_EQ(outcomes[0].size(), outcomes[1].size());
    for (size_t i = 0; i < outcomes[0].size(); ++i) {
        EXPECT_EQ(outcomes[0][i].itemsAfter, outcomes[1][i].itemsAfter) << "stroke " << i + 1;
        EXPECT_EQ(outcomes[0][i].itemsOnOthers, outcomes[1][i].itemsOnOthers) << "stroke " << i + 1;
    }
}

// A new item counts as laid on another only where an item stood before its stroke: items of
// the same stroke on one place do not count, and a new item on several counts once.
TEST(HostPainting, ItemsOnItemsAlreadyThereAreCountedOncePerNewItem) {
    for (const bool pictures : {true, false}) {
        scene::DemoScene demo;
        auto session = SmallDemo(&demo);
        ASSERT_TRUE(session && demo.trees && demo.target);
        session->SetDrawing(pictures);
        scene::PaintAction brush;
        brush.generator = demo.trees;
        brush.places = {D3DXVECTOR2(0, -20)};
        brush.items = 60;
        brush.radius = 10.0f;
        const D3DXVECTOR2 place(20, -30);
        const struct {
            scene::PaintAction action;
            int added;
            int onOthers;
        } cases[] = {
            {Singles(demo.trees, {place, place}, 1), 2, 0},  // on each other only
            {Singles(demo.trees, {place}, 2), 1, 1},         // on the two before
            {Singles(demo.trees, {place, place}, 3), 2, 2},  // on those before and on each other
            {Singles(demo.trees, {{26, -30}}, 4), 1, 0},     // elsewhere
            {brush, -1, 0},                                  // a brush on open ground
            {brush, -1, -1},                                 // the same brush again: all of it
        };
        for (const auto& c : cases) {
            std::vector<scene::PaintOutcome> outcome;
            scene::Paint(*session, *demo.target, {c.action}, nullptr, &outcome);
            ASSERT_EQ(outcome.size(), 1u);
            const int added = outcome[0].itemsAfter - outcome[0].itemsBefore;
            if (c.added >= 0) {
                EXPECT_EQ(added, c.added) << "pictures " << pictures;
            } else {
                EXPECT_GT(added, 40) << "pictures " << pictures;
            }
            EXPECT_EQ(outcome[0].itemsOnOthers, c.onOthers >= 0 ? c.onOthers : added) << "pictures " << pictures;
        }
    }
}

// A session made without pictures has nothing to draw with: asking it to draw is refused, and
// its frames still run.
TEST(HostPainting, ASessionWithoutPicturesRefusesToDraw) {
    std::string error;
    EXPECT_EQ(scene::HostSession::OpenWithoutPictures(0, 240, &error), nullptr);
    EXPECT_FALSE(error.empty());
    auto session = scene::HostSession::OpenWithoutPictures(320, 240, &error);
    ASSERT_TRUE(session) << error;
    EXPECT_FALSE(session->Drawing());
    EXPECT_FALSE(session->SetDrawing(true));
    EXPECT_TRUE(session->SetDrawing(false));
    EXPECT_FALSE(session->Resize(64, 48));
    scene::CameraPose pose;
    pose.eye = D3DXVECTOR3(0, 10, -10);
    pose.target = D3DXVECTOR3(0, 0, 0);
    int x = 0, y = 0;
    ASSERT_TRUE(session->ScreenPoint(pose, pose.target, &x, &y));
    // The middle of the frame: the size the session was made with.
    EXPECT_NEAR(x, 160, 1);
    EXPECT_NEAR(y, 120, 1);
    session->RenderFrame(pose);
    EXPECT_TRUE(session->Pixels().pixels.empty());
}

}  // namespace
