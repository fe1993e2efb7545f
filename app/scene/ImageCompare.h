// Comparing rendered images: per-pixel differences, and how much of a frame shows a colour.
#pragma once

#include <cstdint>

#include "GLDevice.h"

namespace scene {

// What pictures of the same scene and camera from two renders may differ by: channel differences
// up to kGoldenChannelTolerance count as equal (the software rasterizer's results may move by a
// step between Mesa versions), and kGoldenPixelShare of the pixels may differ by more (edges
// that round the other way).
inline constexpr int kGoldenChannelTolerance = 6;
inline constexpr double kGoldenPixelShare = 0.005;

struct ImageDifference {
    bool sameSize = false;
    int maxChannelDifference = 0;  // largest difference of one colour channel, 0..255
    long differingPixels = 0;      // pixels with any channel differing by more than the tolerance
};

// Compares two images channel by channel; `tolerance` is the channel difference still counted
// as equal.
ImageDifference CompareImages(const RgbaImage& a, const RgbaImage& b, int tolerance = 0);

// Fractions of the frame by what they show: the sky's clear colour, and green-dominated pixels
// (grass and leaves).
struct Coverage {
    double sky = 0.0;
    double green = 0.0;
};
Coverage MeasureCoverage(const RgbaImage& image);

}  // namespace scene
