/*
 * Checks a generator's rules and answers the geometric questions the scatter operations ask.
 * Scatterer's constructor passes each layer through RulesProblem, and a non-empty text keeps its
 * operations from running. ExclusionRadius feeds the tile size and the clearances between layers.
 * For regions, Bounds gives the box that tiles are laid over, and Contains then decides point by
 * point. Everything here works on plain values and keeps no state.
 */
#include "ScatterRules.h"

#include <algorithm>
#include <cmath>

namespace scatter {

namespace {

bool Finite(float v) { return std::isfinite(v); }

std::string RangeProblem(const char* what, const Range& r, float lo, float hi) {
    // Finiteness is tested explicitly because a NaN compares false with every limit and would pass
    // the other tests. Equal ends are accepted.
    if (!Finite(r.low) || !Finite(r.high) || r.low < lo || r.high > hi || r.low > r.high)
        return std::string(what) + " must be two numbers from low to high";
    return {};
}

}  // namespace

// Stops at the first broken rule, so one text is returned even if several rules fail.
std::string RulesProblem(const Rules& r) {
    if (!Finite(r.density) || r.density < 0.0f || r.density > 1e4f)
        return "density must lie between 0 and 10000 items per square unit";
    if (!Finite(r.spacing) || r.spacing < 0.0f || r.spacing > 1e4f) return "spacing must lie between 0 and 10000";
    for (const Exclusion& e : r.exclusions) {
        if (!Finite(e.radius) || e.radius < 0.0f || e.radius > 1e4f)
            return "the exclusion radius for \"" + e.generator + "\" must lie between 0 and 10000";
        // Two items of one generator are kept apart by spacing, and ExclusionRadius expects
        // entries that name the other generator.
        if (e.generator == r.generator) return "an exclusion names the generator itself; its spacing does that";
    }
    if (std::string p = RangeProblem("slope", r.slopeDegrees, 0.0f, 90.0f); !p.empty()) return p + " (0 to 90 degrees)";
    // The limits are the whole float range, so only order and finiteness are really tested, and
    // the default open range passes.
    if (std::string p =
            RangeProblem("altitude", r.altitude, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
        !p.empty())
        return p;
    if (!Finite(r.slopeSoft) || r.slopeSoft < 0.0f || !Finite(r.altitudeSoft) || r.altitudeSoft < 0.0f)
        return "soft edge widths must be 0 or more";
    if (!Finite(r.maskThreshold) || r.maskThreshold < 0.0f || r.maskThreshold > 1.0f)
        return "mask threshold must lie between 0 and 1";
    if (!Finite(r.alignment) || r.alignment < 0.0f || r.alignment > 1.0f) return "alignment must lie between 0 and 1";
    // A base scale may be zero or negative; only the random part, a width, has a sign to keep.
    for (int k = 0; k < 3; ++k) {
        if (!Finite(r.baseScale[k]) || !Finite(r.randomScale[k]) || r.randomScale[k] < 0.0f)
            return "scales must be finite, random scales 0 or more";
    }
    if (!Finite(r.uniformRandomScale) || r.uniformRandomScale < 0.0f) return "uniform random scale must be 0 or more";
    if (std::string p = RangeProblem("turn", r.turnDegrees, -3600.0f, 3600.0f); !p.empty()) return p;
    if (!Finite(r.heightOffset) || std::fabs(r.heightOffset) > 1e6f) return "height offset must lie within 1000000";
    return {};
}

float HighestDensityForSpacing(float spacing) {
    // Random sequential placement of discs of diameter s jams at about 0.547 of the plane covered,
    // 0.70 / s^2 items; the fill's bounded attempts reliably reach 0.6 / s^2.
    if (spacing <= 0.0f) return std::numeric_limits<float>::infinity();
    // Spacing 0.5 gives 0.6 / 0.25 = 2.4 items per square unit.
    return 0.6f / (spacing * spacing);
}

// Symmetric in a and b. If a names b at 0.5 and b names a at 0.8, both orders give 0.8; repeated
// entries also yield the largest. 0 means no exclusion, and a fill skips that pair.
float ExclusionRadius(const Rules& a, const Rules& b) {
    float radius = 0.0f;
    for (const Exclusion& e : a.exclusions) {
        if (e.generator == b.generator) radius = std::max(radius, e.radius);
    }
    for (const Exclusion& e : b.exclusions) {
        if (e.generator == a.generator) radius = std::max(radius, e.radius);
    }
    return radius;
}

Region Region::Rectangle(Point2 a, Point2 b) {
    Region r;
    r.shape = Shape::Rectangle;
    // Sorting each axis lets the caller pass any two opposite corners; Contains needs low below
    // high.
    r.low = {std::min(a.x, b.x), std::min(a.z, b.z)};
    r.high = {std::max(a.x, b.x), std::max(a.z, b.z)};
    return r;
}

Region Region::Circle(Point2 centre, float radius) {
    Region r;
    r.shape = Shape::Circle;
    r.centre = centre;
    r.radius = radius;
    return r;
}

Region Region::Polygon(std::vector<Point2> corners) {
    Region r;
    r.shape = Shape::Polygon;
    r.corners = std::move(corners);
    return r;
}

bool Region::Contains(float x, float z) const {
    switch (shape) {
        case Shape::Whole:
            return true;
        case Shape::Rectangle:
            // Half-open, so of two rectangles meeting at x = 5 only the right one holds a point
            // there.
            return x >= low.x && x < high.x && z >= low.z && z < high.z;
        case Shape::Circle: {
            const float dx = x - centre.x, dz = z - centre.z;
            return dx * dx + dz * dz < radius * radius;
        }
        case Shape::Polygon: {
            // Even-odd rule: a ray toward +x crosses the edges an odd number of times inside.
            bool inside = false;
            const size_t n = corners.size();
            // j trails i by one corner and starts at the last, which closes the outline. With no
            // corners the loop never runs and nothing is inside.
            for (size_t i = 0, j = n - 1; i < n; j = i++) {
                const Point2& a = corners[i];
                const Point2& b = corners[j];
                // The z test must come first: it skips level edges, which would divide by zero,
                // and counts a shared corner consistently. For an edge from (0, 0) to (4, 2) and z
                // = 1 the crossing is at x = 2, so a point at x = 1 flips.
                if ((a.z > z) != (b.z > z) && x < (b.x - a.x) * (z - a.z) / (b.z - a.z) + a.x) inside = !inside;
            }
            return inside;
        }
    }
    return false;
}

// A region wholly outside gives a reversed box: x 10 to 12 clipped to 0 to 8 yields low 10, high
// 8. Fill and EraseToDensity test for this before laying out tiles.
void Region::Bounds(const Point2& withinLow, const Point2& withinHigh, Point2* outLow, Point2* outHigh) const {
    Point2 lo = withinLow, hi = withinHigh;
    if (shape == Shape::Rectangle) {
        lo = low;
        hi = high;
    } else if (shape == Shape::Circle) {
        lo = {centre.x - radius, centre.z - radius};
        hi = {centre.x + radius, centre.z + radius};
    } else if (shape == Shape::Polygon && !corners.empty()) {
        // Starts from a real corner, so the box isn't stretched to the clip limits.
        lo = hi = corners[0];
        for (const Point2& c : corners) {
            lo = {std::min(lo.x, c.x), std::min(lo.z, c.z)};
            hi = {std::max(hi.x, c.x), std::max(hi.z, c.z)};
        }
    }
    *outLow = {std::max(lo.x, withinLow.x), std::max(lo.z, withinLow.z)};
    *outHigh = {std::min(hi.x, withinHigh.x), std::min(hi.z, withinHigh.z)};
}

}  // namespace scatter
