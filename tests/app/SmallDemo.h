// The small unpainted demo scene several suites build their projects from.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scene/DemoScene.h"
#include "scene/HostSession.h"

namespace apptest {

// A 64x48 session holding the demo's scene on a coarse terrain, nothing painted; null (with a
// test failure) when the session or the scene cannot be made.
inline std::unique_ptr<scene::HostSession> SmallDemo(scene::DemoScene* demo) {
    std::string error;
    auto session = scene::HostSession::Open(64, 48, &error);
    EXPECT_TRUE(session) << error;
    if (!session) return nullptr;
    scene::DemoOptions options;
    options.terrainResolution = 24;
    EXPECT_TRUE(scene::BuildDemoScene(*session, options, demo, &error)) << error;
    return session;
}

}  // namespace apptest
