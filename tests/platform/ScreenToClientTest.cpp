// ScreenToClient over the platform's window record.

#include <gtest/gtest.h>

#include "Window.h"

namespace {

TEST(ScreenToClient, SubtractsTheClientOriginOnTheScreen) {
    // The first two fields, 100 and 50, are the client origin on the screen.
    HWND__ window{100, 50, 800, 600};
    struct Case {
        POINT screen;
        POINT client;
    };
    // Results are not clamped: a point left of and above the origin turns negative, as 20 - 100 =
    // -80.
    const Case cases[] = {
        {{100, 50}, {0, 0}}, {{500, 350}, {400, 300}}, {{20, 10}, {-80, -40}}, {{1000, 900}, {900, 850}}};
    for (const Case& c : cases) {
        POINT p = c.screen;
        EXPECT_EQ(ScreenToClient(&window, &p), TRUE);
        EXPECT_EQ(p.x, c.client.x);
        EXPECT_EQ(p.y, c.client.y);
    }
}

TEST(ScreenToClient, NullWindowOrPointFailsAndLeavesThePointAlone) {
    // Non-zero coordinates, so that a cleared point would be noticed.
    POINT p{7, 9};
    EXPECT_EQ(ScreenToClient(nullptr, &p), FALSE);
    EXPECT_EQ(p.x, 7);
    EXPECT_EQ(p.y, 9);
    HWND__ window{1, 2, 3, 4};
    EXPECT_EQ(ScreenToClient(&window, nullptr), FALSE);
}

}  // namespace
