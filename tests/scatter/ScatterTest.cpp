// Placement by rules on real collision objects (Embree casts) and real generators.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "CollisionObject.h"
#include "Mask.h"
#include "Placement.h"
#include "Scatterer.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "support/FakeMeshChannel.h"

namespace {

using scatter::Layer;
using scatter::Point2;
using scatter::Region;
using scatter::Rules;
using scatter::Scatterer;

// A height field over a square of side `size` centred on the origin, `cells` quads a side.
MeshData HeightField(float size, int cells, const std::function<float(float, float)>& height) {
    MeshData mesh;
    // The vertices number cells + 1 a side, so both edges are covered: size 260 with 20 cells
    // gives steps of 13 from -130 to 130.
    const float step = size / static_cast<float>(cells);
    for (int j = 0; j <= cells; ++j) {
        for (int i = 0; i <= cells; ++i) {
            const float x = -size / 2 + static_cast<float>(i) * step, z = -size / 2 + static_cast<float>(j) * step;
            mesh.positions.push_back(D3DXVECTOR3(x, height(x, z), z));
        }
    }
    // Vertices lie row by row along x, so with 20 cells a row has 21 of them and at(0, 1) is 21.
    const auto at = [cells](int i, int j) { return static_cast<uint32_t>(j * (cells + 1) + i); };
    for (int j = 0; j < cells; ++j) {
        for (int i = 0; i < cells; ++i) {
            // Both triangles run from +z towards +x, so the cross product of their edges points up
            // (+y). Keep the winding the same in both if the split of the quad changes.
            mesh.indices.insert(mesh.indices.end(), {at(i, j), at(i, j + 1), at(i + 1, j)});
            mesh.indices.insert(mesh.indices.end(), {at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)});
        }
    }
    return mesh;
}

// The sine part stays within 12 of zero and the last term adds 0.002 x², so a field 240 wide
// reaches at most about 12 + 28.8 = 40.8 and does not go below -12.
float Hills(float x, float z) { return 12.0f * std::sin(x * 0.05f) * std::cos(z * 0.04f) + 0.02f * x * x * 0.1f; }

// Owns what the layers point to, so it has to outlive their use. Members are destroyed in reverse
// order: the generators go first, while the source attached to them still exists.
struct Scene {
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    explicit Scene(const MeshData& mesh) { EXPECT_TRUE(target.SetMesh(mesh)); }
    Layer MakeLayer(const Rules& rules) {
        // Held by unique_ptr, so the raw pointer put in the layer stays valid when the vector
        // grows. The call order fixes the index: the first layer made belongs to generators[0].
        generators.push_back(std::make_unique<Obn_DX8_NatureGenerator>());
        EXPECT_TRUE(generators.back()->AttachChild(kSourceLink, &source));
        Layer layer;
        layer.generator = generators.back().get();
        layer.rules = rules;
        return layer;
    }
    CollisionObject target;
    FakeMeshChannel source{"source"};  // the generators build their trees only with a source
    std::vector<std::unique_ptr<Obn_DX8_NatureGenerator>> generators;
};

Rules MakeRules(const char* name, float density, float spacing) {
    Rules r;
    r.generator = name;
    r.density = density;
    r.spacing = spacing;
    return r;
}

// Takes the translation row of each item's matrix. These are copies, so they stay as they were
// when later fills or erases change the generator.
std::vector<D3DXVECTOR3> Positions(Obn_DX8_NatureGenerator& g) {
    std::vector<D3DXVECTOR3> out;
    for (int i = 0; i < g.GetNatureItemCount(); ++i) {
        const D3DXMATRIX& m = g.GetNatureItem(i)->Matrix;
        out.push_back(D3DXVECTOR3(m._41, m._42, m._43));
    }
    return out;
}

// Only x and z are tested, so a region acts as a column through the ground, whatever the height of
// the item.
int CountIn(const std::vector<D3DXVECTOR3>& points, const Region& region) {
    return static_cast<int>(
        std::count_if(points.begin(), points.end(), [&](const D3DXVECTOR3& p) { return region.Contains(p.x, p.z); }));
}

// Pairs of the points closer than `limit`, counted over every pair (a with b; with `same`, each
// pair of a once).
long PairsCloserThanBruteForce(const std::vector<D3DXVECTOR3>& a, const std::vector<D3DXVECTOR3>& b, bool same,
                               float limit) {
    // The coordinates are split into plain float arrays to keep the inner loop cheap: 100000
    // points already make about 5 billion pairs.
    std::vector<float> xs, ys, zs;
    for (const D3DXVECTOR3& p : b) {
        xs.push_back(p.x);
        ys.push_back(p.y);
        zs.push_back(p.z);
    }
    // Squares are compared, strictly: a pair exactly at the limit is not counted as closer.
    const float limit2 = limit * limit;
    std::atomic<long> total{0};
    oneapi::tbb::parallel_for(size_t{0}, a.size(), [&](size_t i) {
        long closer = 0;
        const float x = a[i].x, y = a[i].y, z = a[i].z;
        // Within one set the scan starts after i, which leaves out the point itself and the
        // mirrored pair. Between two sets it must start at 0.
        for (size_t j = same ? i + 1 : 0; j < xs.size(); ++j) {
            const float dx = x - xs[j], dy = y - ys[j], dz = z - zs[j];
            closer += dx * dx + dy * dy + dz * dz < limit2 ? 1 : 0;
        }
        // Each task counts locally and adds once, so the atomic is not contended for every pair.
        total += closer;
    });
    return total.load();
}

TEST(ScatterFill, DensityPerSurfaceAreaHoldsOverEvery50By50AreaAwayFromEdges) {
    // Flat ground, and a plane tilted 30 degrees: there the x/z density is the surface density
    // over cos 30.
    struct Case {
        const char* name;
        float slopeDegrees;
        float density;
        float spacing;
    };
    const Case cases[] = {{"flat, no spacing", 0.0f, 1.0f, 0.0f},
                          {"flat, spacing", 0.0f, 1.0f, 0.6f},
                          {"tilted, spacing", 30.0f, 0.8f, 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Height gained per unit of x: about 0.577 at 30 degrees.
        const float tilt = std::tan(c.slopeDegrees * 3.14159265f / 180.0f);
        Scene scene(HeightField(260.0f, 20, [tilt](float x, float) { return x * tilt; }));
        Scatterer scatterer(scene.target, {scene.MakeLayer(MakeRules("Grass", c.density, c.spacing))});
        ASSERT_EQ(scatterer.Problem(), "");
        const scatter::Outcome outcome = scatterer.Fill(0, Region::Whole());
        // These spacings leave room for the density asked for, so nothing may be left unplaced; a
        // shortfall would also upset the counts below.
        EXPECT_EQ(outcome.shortfall, 0);
        const std::vector<D3DXVECTOR3> points = Positions(*scene.generators[0]);
        // A window covers 2500 in x/z. Flat ground at density 1 expects 2500 items; the tilted
        // case expects 0.8 * 2500 / 0.866, about 2309, since more surface lies under the same
        // window.
        const float expected = c.density * 2500.0f / std::cos(c.slopeDegrees * 3.14159265f / 180.0f);
        // Nine overlapping positions each way, from -110 to 50, make 81 windows. They stay 20
        // inside the edge of the ground at 130, and each may be off by 2 percent, which is 50
        // items in 2500.
        for (float x = -110.0f; x + 50.0f <= 110.0f; x += 20.0f) {
            for (float z = -110.0f; z + 50.0f <= 110.0f; z += 20.0f) {
                const int n = CountIn(points, Region::Rectangle({x, z}, {x + 50.0f, z + 50.0f}));
                EXPECT_NEAR(static_cast<float>(n), expected, 0.02f * expected) << "at " << x << ", " << z;
            }
        }
    }
}

// Grass at a spacing, rocks keeping grass at 0.5 and filled after it with a higher priority.
struct MixedFill {
    MixedFill(float size, float grassDensity) : scene(HeightField(size, 64, Hills)) {
        Rules grass = MakeRules("Grass", grassDensity, 0.4f);
        Rules rocks = MakeRules("Rocks", grassDensity * 0.1f, 1.5f);
        rocks.priority = 1;
        rocks.exclusions.push_back({"Grass", 0.5f});
        // A braced list is evaluated left to right, so grass becomes layer 0 and generators[0],
        // and rocks 1. The fills and the tests rely on these numbers.
        scatterer = std::make_unique<Scatterer>(scene.target,
                                                std::vector<Layer>{scene.MakeLayer(grass), scene.MakeLayer(rocks)});
        EXPECT_EQ(scatterer->Problem(), "");
        scatterer->Fill(0, Region::Whole());
        // Rocks must come second: grass already stands where they want to go, so their higher
        // priority shows as removed grass. The positions are read only after both fills.
        removedByRocks = scatterer->Fill(1, Region::Whole()).removed;
        grassPoints = Positions(*scene.generators[0]);
        rockPoints = Positions(*scene.generators[1]);
    }
    // Declared before the scatterer, so it is built first and destroyed last; the scatterer's
    // layers point at its generators.
    Scene scene;
    std::unique_ptr<Scatterer> scatterer;
    int removedByRocks = 0;
    std::vector<D3DXVECTOR3> grassPoints, rockPoints;
};

TEST(ScatterFill, NoPairBreaksSpacingOrExclusionOverEveryPairOfA100kFill) {
    // 300 * 300 * 1.2 gives about 108000 grass items in plan, enough for the size asserted next,
    // while checking every pair is still affordable.
    MixedFill fill(300.0f, 1.2f);
    ASSERT_GT(fill.grassPoints.size() + fill.rockPoints.size(), 100000u);
    EXPECT_GT(fill.removedByRocks, 0);  // the rocks' fill pushed grass out
    EXPECT_EQ(PairsCloserThanBruteForce(fill.grassPoints, fill.grassPoints, true, 0.4f), 0);
    EXPECT_EQ(PairsCloserThanBruteForce(fill.rockPoints, fill.rockPoints, true, 1.5f), 0);
    // The exclusion is measured between the two sets, so neither point list is compared with
    // itself here.
    EXPECT_EQ(PairsCloserThanBruteForce(fill.rockPoints, fill.grassPoints, false, 0.5f), 0);
    // The check itself sees pairs: at a little more than the spacing there are many.
    EXPECT_GT(PairsCloserThanBruteForce(fill.rockPoints, fill.rockPoints, true, 2.0f), 0);
}

TEST(ScatterFill, NoPairBreaksSpacingOrExclusionInTheGeneratorsKDTreeAt1M) {
    // 960 * 960 * 1.2 is about 1.1 million items. Every pair would be some 600 billion
    // comparisons, so this test asks the trees instead.
    MixedFill fill(960.0f, 1.2f);
    ASSERT_GT(fill.grassPoints.size(), 1000000u);
    // The generators' own trees answer the neighbourhoods.
    for (auto& g : fill.scene.generators) g->CreateObjectData();
    // Counts the breaches around each given point: an item found within the radius at a position
    // other than the centre is one. The centre's own item is found too and must not count.
    auto nearest = [&](Obn_DX8_NatureGenerator& g, const std::vector<D3DXVECTOR3>& around, float radius) {
        std::atomic<int> breaches{0};
        oneapi::tbb::parallel_for(size_t{0}, around.size(), [&](size_t i) {
            // Each task has its own list, because the queries run at the same time and a shared
            // one would mix their results.
            Vel_List found;
            D3DXVECTOR3 centre = around[i];
            // The search takes the squared radius, so 0.4 is passed as 0.16.
            g.GetNatureItemsInSphere(&found, &centre, radius * radius, nullptr);
            // Holds only for the grass query at 0.4, where each centre is itself a grass item. The
            // call with rocks as centres uses 0.5 and skips it, since finding no grass there is
            // the wanted result.
            if (&g == fill.scene.generators[0].get() && radius < 0.5f && found.GetItemCount() == 0)
                ++breaches;  // the item itself must be found: the tree holds every item
            for (int k = 0; k < found.GetItemCount(); ++k) {
                const D3DXMATRIX& m = static_cast<NatureItemInfo*>(found.GetItem(k))->Matrix;
                if (D3DXVECTOR3(m._41, m._42, m._43) != centre) ++breaches;
            }
            found.ClearItems();
        });
        return breaches.load();
    };
    EXPECT_EQ(nearest(*fill.scene.generators[0], fill.grassPoints, 0.4f), 0);
    EXPECT_EQ(nearest(*fill.scene.generators[1], fill.rockPoints, 1.5f), 0);
    EXPECT_EQ(nearest(*fill.scene.generators[0], fill.rockPoints, 0.5f), 0);
}

TEST(ScatterFill, SlopeAltitudeAndMaskLimitsAreNeverBroken) {
    Scene scene(HeightField(240.0f, 120, Hills));
    Rules rules = MakeRules("Trees", 0.5f, 0.0f);
    rules.slopeDegrees = {2.0f, 15.0f};
    // The soft widths may thin items out near a limit but must not let them past it, so the checks
    // below use the hard limits without any margin.
    rules.slopeSoft = 3.0f;
    rules.altitude = {-4.0f, 8.0f};
    rules.altitudeSoft = 1.0f;
    // The pixels are handed to the layer directly below; this name does not supply them.
    rules.maskFile = "in memory";
    rules.maskThreshold = 0.5f;
    Layer layer = scene.MakeLayer(rules);
    // Left half of the target white, right half black, a grey band between.
    std::vector<uint8_t> grey(64 * 64);
    for (int j = 0; j < 64; ++j) {
        // A column covers 240 / 64 = 3.75, so white ends at x = -7.5 and black begins at 7.5. The
        // grey of 100 is 0.39 of white, under the threshold of 0.5, so the band must stay empty
        // too.
        for (int i = 0; i < 64; ++i) grey[static_cast<size_t>(j * 64 + i)] = i < 30 ? 255 : i < 34 ? 100 : 0;
    }
    layer.mask = scatter::Mask::FromPixels(64, 64, grey);
    Scatterer scatterer(scene.target, {layer});
    ASSERT_EQ(scatterer.Problem(), "");
    scatterer.Fill(0, Region::Whole());
    const std::vector<D3DXVECTOR3> points = Positions(*scene.generators[0]);
    ASSERT_GT(points.size(), 500u);
    for (const D3DXVECTOR3& p : points) {
        scatter::SurfaceHit hit;
        // Measures the ground again at the item's own x and z, instead of trusting anything the
        // item stores. The span from 100 to -100 encloses this field, whose heights stay within
        // about 41 of zero.
        ASSERT_TRUE(scatter::SurfaceBelow(scene.target, p.x, p.z, 100.0f, -100.0f, &hit));
        const float slope = scatter::SlopeDegrees(hit.normal);
        EXPECT_GE(slope, 2.0f);
        EXPECT_LE(slope, 15.0f);
        EXPECT_GE(p.y, -4.0f);
        EXPECT_LE(p.y, 8.0f);
        EXPECT_LT(p.x, 0.0f) << "the mask is black or grey below the threshold right of x = 0";
    }
}

TEST(ScatterBrush, TenOverlappingStrokesEndWithinTwoPercentOfOneStroke) {
    Scene scene(HeightField(200.0f, 40, Hills));
    Scatterer scatterer(scene.target, {scene.MakeLayer(MakeRules("Grass", 2.0f, 0.3f))});
    // The strokes have radius 40 and centres at most 4 from the origin, so each covers this circle
    // completely. Counting only here keeps out the ground that later strokes newly reach.
    const Region inner = Region::Circle({0.0f, 0.0f}, 30.0f);
    scatterer.Fill(0, Region::Circle({0.0f, 0.0f}, 40.0f));
    const int once = CountIn(Positions(*scene.generators[0]), inner);
    for (int k = 1; k < 10; ++k) {
        // Steps of 0.7 radians take the nine further strokes from 0.7 to 6.3, about once round the
        // circle.
        const float a = static_cast<float>(k) * 0.7f;
        scatterer.Fill(0, Region::Circle({4.0f * std::cos(a), 4.0f * std::sin(a)}, 40.0f));
    }
    const int tenTimes = CountIn(Positions(*scene.generators[0]), inner);
    EXPECT_NEAR(tenTimes, once, 0.02 * once);
    // The same dab again adds nothing at all.
    EXPECT_EQ(scatterer.Fill(0, Region::Circle({0.0f, 0.0f}, 40.0f)).added, 0);
}

TEST(ScatterBrush, EraseToDensityThinsToTheRulesAndEraseTakesOneGeneratorOnly) {
    Scene scene(HeightField(200.0f, 40, Hills));
    Rules dense = MakeRules("Grass", 4.0f, 0.0f);
    Rules rocks = MakeRules("Rocks", 0.2f, 0.0f);
    // Spacing is 0 in both layers, so density alone decides how many items there are.
    Scatterer filler(scene.target, {scene.MakeLayer(dense), scene.MakeLayer(rocks)});
    filler.Fill(0, Region::Whole());
    filler.Fill(1, Region::Whole());
    // The same generator, now ruled at a quarter of the density.
    Layer thin{scene.generators[0].get(), MakeRules("Grass", 1.0f, 0.0f), nullptr};
    Scatterer thinner(scene.target, {thin});
    const Region circle = Region::Circle({10.0f, -5.0f}, 40.0f);
    const int before = CountIn(Positions(*scene.generators[0]), circle);
    // Kept to show that the thinning leaves items outside the circle alone.
    const int outsideBefore = static_cast<int>(Positions(*scene.generators[0]).size()) - before;
    thinner.EraseToDensity(0, circle);
    const std::vector<D3DXVECTOR3> after = Positions(*scene.generators[0]);
    // The rules went from density 4 to 1, so a quarter should remain, within 3 percent: about 5000
    // of 20000 items, give or take 150.
    EXPECT_NEAR(CountIn(after, circle), before / 4.0, 0.03 * before / 4.0);
    EXPECT_EQ(static_cast<int>(after.size()) - CountIn(after, circle), outsideBefore);

    const int rocksBefore = scene.generators[1]->GetNatureItemCount();
    // This scatterer was made before the other one thinned the generator, so its erase has to work
    // on the items present now.
    const scatter::Outcome erased = filler.Erase(0, circle);
    EXPECT_EQ(CountIn(Positions(*scene.generators[0]), circle), 0);
    EXPECT_EQ(scene.generators[1]->GetNatureItemCount(), rocksBefore);
    EXPECT_EQ(static_cast<int>(erased.removedItems.size()), erased.removed);
    // Index -1 names no single layer: the rocks, which the erase of layer 0 left alone, must go as
    // well.
    filler.Erase(-1, circle);
    EXPECT_EQ(CountIn(Positions(*scene.generators[1]), circle), 0);
}

TEST(ScatterReapply, SnapsItemsInTheRegionBackOntoAMovedTargetAndLeavesTheRestAlone) {
    Scene scene(HeightField(200.0f, 40, Hills));
    Rules rules = MakeRules("Trees", 0.3f, 1.0f);
    // Random scale and partial alignment give the items differing matrices, so a reapply that drew
    // new variation would be noticed.
    rules.randomScale = {0.5f, 1.0f, 0.5f};
    rules.alignment = 0.5f;
    Scatterer scatterer(scene.target, {scene.MakeLayer(rules)});
    scatterer.Fill(0, Region::Whole());
    Obn_DX8_NatureGenerator& g = *scene.generators[0];
    std::vector<D3DXMATRIX> before;
    // Whole matrices are copied, since the reapply may replace the items they came from.
    for (int i = 0; i < g.GetNatureItemCount(); ++i) before.push_back(g.GetNatureItem(i)->Matrix);

    // The same surface, raised by 2: a reapply moves the items up by 2 and draws the same variation.
    D3DXMATRIX raised;
    D3DXMatrixTranslation(&raised, 0.0f, 2.0f, 0.0f);
    // The target is moved after the scatterer was built on it, so the reapply must cast against
    // the new position.
    scene.target.SetWorldMatrix(raised);
    const Region region = Region::Rectangle({-50.0f, -50.0f}, {50.0f, 50.0f});
    const scatter::Outcome outcome = scatterer.Reapply(0, region);
    EXPECT_GT(outcome.added, 0);
    // Every item lifted out must find ground again, as the surface only moved straight up.
    EXPECT_EQ(outcome.added, outcome.removed);
    ASSERT_EQ(g.GetNatureItemCount(), static_cast<int>(before.size()));
    std::vector<D3DXMATRIX> after;
    for (int i = 0; i < g.GetNatureItemCount(); ++i) after.push_back(g.GetNatureItem(i)->Matrix);
    int moved = 0;
    for (const D3DXMATRIX& m : before) {
        // Membership depends on x and z alone, so raising the ground cannot move an item across
        // the border.
        const bool inside = region.Contains(m._41, m._43);
        // Items are matched by exact x and z rather than by index, so a reapply may change their
        // order.
        auto same = std::find_if(after.begin(), after.end(), [&](const D3DXMATRIX& a) {
            if (a._41 != m._41 || a._43 != m._43) return false;
            // The first 12 floats are the three rows with rotation and scale; a small tolerance
            // allows for rounding in the new cast.
            for (int k = 0; k < 12; ++k) {
                if (std::fabs((&a._11)[k] - (&m._11)[k]) > 1e-5f) return false;
            }
            // Inside, only the height differs, by 2. Outside, the matrix must be unchanged to the
            // last bit.
            return inside ? std::fabs(a._42 - (m._42 + 2.0f)) < 1e-3f : std::memcmp(&a, &m, sizeof a) == 0;
        });
        EXPECT_NE(same, after.end()) << "item at " << m._41 << ", " << m._43;
        moved += inside ? 1 : 0;
    }
    EXPECT_EQ(moved, outcome.added);
}

TEST(ScatterFill, OneAndEightThreadsGiveTheSameItemsBitForBit) {
    auto run = [](int threads) {
        // The limit lasts as long as this object, so it must be declared before the fill and stay
        // in scope through it.
        oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism,
                                          static_cast<size_t>(threads));
        MixedFill fill(200.0f, 1.5f);
        std::vector<D3DXMATRIX> all;
        for (auto& g : fill.scene.generators) {
            for (int i = 0; i < g->GetNatureItemCount(); ++i) all.push_back(g->GetNatureItem(i)->Matrix);
        }
        return all;
    };
    const std::vector<D3DXMATRIX> one = run(1), eight = run(8);
    // With a single thread allowed the comparison proves little, so the test says so but still
    // runs.
    if (oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism) < 2)
        std::printf(
            "note: the process allows one thread only (a collision object's device limits it), so both runs "
            "used one\n");
    ASSERT_EQ(one.size(), eight.size());
    ASSERT_GT(one.size(), 10000u);
    // Compares bytes in item order, so both the values and the sequence of the items must agree
    // between the runs.
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(D3DXMATRIX)), 0);
}

TEST(ScatterFill, RegionsOfEveryShapeHoldTheirItems) {
    Scene scene(HeightField(200.0f, 20, [](float, float) { return 0.0f; }));
    const Region regions[] = {Region::Rectangle({-30.0f, -20.0f}, {40.0f, 10.0f}), Region::Circle({5.0f, 5.0f}, 25.0f),
                              Region::Polygon({{-40.0f, -40.0f}, {40.0f, -30.0f}, {0.0f, 40.0f}})};
    for (const Region& region : regions) {
        // A new scene for each region, so that items of the previous shape are not counted against
        // this one.
        Scene fresh(HeightField(200.0f, 20, [](float, float) { return 0.0f; }));
        Scatterer scatterer(fresh.target, {fresh.MakeLayer(MakeRules("Grass", 1.0f, 0.5f))});
        scatterer.Fill(0, region);
        const std::vector<D3DXVECTOR3> points = Positions(*fresh.generators[0]);
        EXPECT_GT(points.size(), 500u);
        // Equal counts mean no item lies outside the region. The smallest shape, the circle,
        // covers about 1963, so the 500 asserted above is easily passed.
        EXPECT_EQ(CountIn(points, region), static_cast<int>(points.size()));
    }
}

// Points 1 apart cannot be packed denser than about 1.155 per unit of area, even in a perfect
// triangular pattern, so a density of 2 is out of reach.
TEST(ScatterFill, SpacingBeyondWhatTheDensityAllowsFallsShortAndSaysHowMany) {
    Scene scene(HeightField(100.0f, 10, [](float, float) { return 0.0f; }));
    Scatterer scatterer(scene.target, {scene.MakeLayer(MakeRules("Trees", 2.0f, 1.0f))});
    const scatter::Outcome outcome = scatterer.Fill(0, Region::Whole());
    EXPECT_GT(outcome.shortfall, 0);
    // What was placed and what is reported missing must add up to the 20000 asked for, within 20.
    EXPECT_NEAR(outcome.added + outcome.shortfall, 2.0 * 100 * 100, 20.0);
    EXPECT_LT(static_cast<float>(outcome.added) / 10000.0f, 2.0f);
    // Falling short is no excuse for stopping early: at least 98 percent of the density named for
    // this spacing must be reached.
    EXPECT_GE(static_cast<float>(outcome.added) / 10000.0f, scatter::HighestDensityForSpacing(1.0f) * 0.98f);
}

TEST(ScatterSetup, ProblemsAreSaidBeforeAnyWork) {
    Scene scene(HeightField(100.0f, 10, [](float, float) { return 0.0f; }));
    Rules excluding = MakeRules("Grass", 1.0f, 0.0f);
    excluding.exclusions.push_back({"Rocks", 0.5f});
    Scatterer noRocks(scene.target, {scene.MakeLayer(excluding)});
    // Grass excludes Rocks, but no layer has that generator; the message must name it, and the
    // fill that follows does nothing.
    EXPECT_NE(noRocks.Problem().find("\"Rocks\""), std::string::npos);
    EXPECT_EQ(noRocks.Fill(0, Region::Whole()).added, 0);

    // Work that would not fit is refused with a reason and changes nothing: a dense layer over a
    // huge target, and a thinning to no density, which is an erase and needs no tiles at all.
    Scene huge(HeightField(1e6f, 4, [](float, float) { return 0.0f; }));
    // 100 items per unit over 1e6 by 1e6 would be 1e14, far more than an int can count.
    Scatterer tooDense(huge.target, {huge.MakeLayer(MakeRules("Grass", 100.0f, 0.0f))});
    const scatter::Outcome refused = tooDense.Fill(0, Region::Whole());
    EXPECT_NE(refused.problem.find("\"Grass\""), std::string::npos);
    EXPECT_EQ(huge.generators.back()->GetNatureItemCount(), 0);
    // 1e-9 over an area of 1e12 leaves about 1000 items. MakeLayer adds another generator, so
    // back() means this one from here on.
    Scatterer sparse(huge.target, {huge.MakeLayer(MakeRules("Grass", 1e-9f, 0.0f))});
    sparse.Fill(0, Region::Whole());
    ASSERT_GT(huge.generators.back()->GetNatureItemCount(), 0);
    // Built by hand instead of with MakeLayer, so that it works on the generator just filled and
    // not on a new, empty one.
    Scatterer none(huge.target, {Layer{huge.generators.back().get(), MakeRules("Grass", 0.0f, 0.0f), nullptr}});
    EXPECT_EQ(none.EraseToDensity(0, Region::Whole()).problem, "");
    EXPECT_EQ(huge.generators.back()->GetNatureItemCount(), 0);

    // No mesh is ever set on this target, so there is nothing to place items on.
    CollisionObject empty;
    Scatterer nothing(empty, {scene.MakeLayer(MakeRules("Grass", 1.0f, 0.0f))});
    EXPECT_NE(nothing.Problem().find("no surface"), std::string::npos);
}

}  // namespace
