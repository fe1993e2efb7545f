// ScatterRules: how one generator's items are scattered over a target, and the regions the
// operations work on. Plain values; ScatterRulesFile.h reads them from JSON.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "VelExport.h"

namespace scatter {

struct Range {
    float low = 0.0f;
    float high = 0.0f;
};

// Items of this generator and of `generator` never stand closer than `radius` to each other.
// Where they meet, the generator of higher priority keeps its items: a fill of the higher one
// removes the lower one's items within the radius, a fill of the lower one (or of an equal
// priority) places nothing there.
struct Exclusion {
    std::string generator;
    float radius = 0.0f;
};

struct Rules {
    std::string generator;  // the generator's channel name
    float density = 1.0f;   // items per square unit of surface area (not of its x/z projection)
    float spacing = 0.0f;   // no two items of the generator closer than this (0: no limit)
    int priority = 0;
    std::vector<Exclusion> exclusions;
    // Degrees from up, and heights of the surface; inside the range, the density ramps from 0 at
    // each end to full over the soft width, so nothing is ever placed outside it.
    Range slopeDegrees{0.0f, 90.0f};
    float slopeSoft = 0.0f;
    Range altitude{-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    float altitudeSoft = 0.0f;
    // A greyscale image over the target's x/z extent (left column at the lowest x, top row at the
    // highest z) that scales the density; below the threshold (0 to 1) nothing is placed.
    std::string maskFile;
    float maskThreshold = 0.0f;
    float alignment = 0.0f;  // 0 upright, 1 along the surface normal, blended in between
    // Scales drawn as the paint tool draws them: each axis within base ± random / 2, plus one
    // amount within ± uniform / 2 common to the three.
    std::array<float, 3> baseScale{1.0f, 1.0f, 1.0f};
    std::array<float, 3> randomScale{0.0f, 0.0f, 0.0f};
    float uniformRandomScale = 0.0f;
    Range turnDegrees{0.0f, 180.0f};  // turn about the item's up axis
    float heightOffset = 0.0f;
    uint32_t seed = 1;
};

// Empty when the rules are usable; otherwise what is wrong ("spacing must be 0 or more").
VEL_EXPORT std::string RulesProblem(const Rules& rules);

// The highest density (items per square unit) that a fill reaches with this spacing: random
// placement with a minimum distance jams well below the densest packing. Infinity for spacing 0.
VEL_EXPORT float HighestDensityForSpacing(float spacing);

// The largest exclusion radius between the two generators' rules, whichever names the other.
VEL_EXPORT float ExclusionRadius(const Rules& a, const Rules& b);

struct Point2 {
    float x = 0.0f;
    float z = 0.0f;
};

// Where an operation works, in world x and z.
struct VEL_EXPORT Region {
    enum class Shape { Whole, Rectangle, Circle, Polygon };
    Shape shape = Shape::Whole;
    Point2 low, high;             // Rectangle: the corners
    Point2 centre;                // Circle
    float radius = 0.0f;          // Circle
    std::vector<Point2> corners;  // Polygon, in order (either winding), at least three

    static Region Whole() { return {}; }
    static Region Rectangle(Point2 a, Point2 b);
    static Region Circle(Point2 centre, float radius);
    static Region Polygon(std::vector<Point2> corners);

    bool Contains(float x, float z) const;
    // The region's x/z box clipped to `within` (low/high); Whole gives `within` itself.
    void Bounds(const Point2& withinLow, const Point2& withinHigh, Point2* low, Point2* high) const;
};

}  // namespace scatter
