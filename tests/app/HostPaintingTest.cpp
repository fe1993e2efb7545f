// The host's painting over a generator's whole life: painting a second time after painting
// ended, and painting a project loaded with the paint tool settings it was saved with.
#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
