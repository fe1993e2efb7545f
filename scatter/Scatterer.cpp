// Sections:
//   [Items]      reading a generator's items into tiles, adding and removing them
//   [Tiles]      the tile grid an operation covers, and the candidate places of one tile
//   [Fill]       placing up to the density, tile by tile in four phases
//   [Erase]      erasing to the density, erasing, reapplying
#include "Scatterer.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "CollisionObject.h"
#include "Mask.h"
#include "Placement.h"
#include "generator/NatureGenerator.h"

namespace scatter {

namespace {

// About this many items of a layer fall in one tile: enough that a tile's count rounds to a
// small fraction of it, few enough that a tile's checks stay short.
constexpr float kItemsPerTile = 48.0f;
// Candidate places per item the density asks for, laid out as a jittered grid; the rest of a
// tile's count, where the spacing turned candidates down, comes from random darts.
constexpr float kCandidatesPerItem = 1.5f;
constexpr int kMostCandidatesPerSide = 64;
constexpr int kDartsPerMissingItem = 64;
// Surfaces steeper than this count as this steep for their area (a vertical wall has no x/z
// projection to scale by).
constexpr float kSteepestAreaDegrees = 85.0f;
// Items nearer than this to an item of the same generator would stand on it.
constexpr float kSamePlace = 1e-3f;
// Fills adding at most this many items put each into the generator's KD-tree at once; larger
// ones leave the tree to be rebuilt once in the next frame. Kept small: an item the tree's boxes
// do not cover (one in a freshly erased hole) makes the generator rebuild the whole tree at once,
// and many such items would rebuild it many times.
constexpr int kInsertAtOnce = 16;
// One operation makes at most this many items, over at most this many tiles.
constexpr double kMostItems = 5e7;
constexpr double kMostTiles = 1 << 24;
// Removing this many items or more from a list re-appends its tail instead: each removal moves
// the entries after it.
constexpr size_t kTailRemovalFrom = 64;

struct Item {
    D3DXVECTOR3 position;
    int index;
};

uint64_t NameHash(const std::string& name) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return h;
}

float Distance2(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// ---------------------------------------------------------------------------------------------
// [Items]

// Every item of the generator, with its index.
std::vector<Item> ReadItems(Obn_DX8_NatureGenerator& generator) {
    std::vector<Item> items;
    const int count = generator.GetNatureItemCount();
    items.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const NatureItemInfo* info = generator.GetNatureItem(i);
        if (info) items.push_back({D3DXVECTOR3(info->Matrix._41, info->Matrix._42, info->Matrix._43), i});
    }
    return items;
}

void AddItems(Obn_DX8_NatureGenerator& generator, const std::vector<D3DXMATRIX>& matrices) {
    const bool insert = matrices.size() <= static_cast<size_t>(kInsertAtOnce);
    NatureItemInfo info{};
    for (const D3DXMATRIX& m : matrices) {
        info.Matrix = m;
        generator.AddNatureItem(&info, insert);
    }
}

// Removes the items at `indices` (any order, no repeats), keeping the others in their order, and
// records each one removed.
void RemoveItems(Obn_DX8_NatureGenerator& generator, std::vector<int> indices, Outcome* outcome) {
    if (indices.empty()) return;
    std::sort(indices.begin(), indices.end());
    for (int index : indices) {
        if (const NatureItemInfo* info = generator.GetNatureItem(index))
            outcome->removedItems.push_back({&generator, index, info->Matrix});
    }
    const int count = generator.GetNatureItemCount();
    if (indices.size() < kTailRemovalFrom) {
        for (auto it = indices.rbegin(); it != indices.rend(); ++it) generator.RemoveNatureItem(*it);
    } else {
        // Take the tail off from the end (each removal then moves nothing) and put back those kept.
        const int first = indices.front();
        std::vector<D3DXMATRIX> kept;
        kept.reserve(static_cast<size_t>(count - first));
        size_t next = 0;
        for (int i = first; i < count; ++i) {
            if (next < indices.size() && indices[next] == i) {
                ++next;
                continue;
            }
            if (const NatureItemInfo* info = generator.GetNatureItem(i)) kept.push_back(info->Matrix);
        }
        for (int i = count - 1; i >= first; --i) generator.RemoveNatureItem(i);
        NatureItemInfo info{};
        for (const D3DXMATRIX& m : kept) {
            info.Matrix = m;
            generator.AddNatureItem(&info, false);
        }
    }
    outcome->removed += static_cast<int>(indices.size());
}

// ---------------------------------------------------------------------------------------------
// [Tiles]

// The tiles of side `size` that cover low .. high, plus one ring around them for neighbours.
struct TileGrid {
    float size = 1.0f;
    int64_t firstI = 0, firstJ = 0;  // world tile numbers of the first covered tile
    int width = 0, height = 0;       // covered tiles, ring excluded

    // Tile coordinates relative to the ring's corner (0 .. width + 1).
    // Places far outside give -1 or one past the ring, never an overflow.
    int Column(float x) const {
        return Clamped(std::floor(static_cast<double>(x) / static_cast<double>(size)) - static_cast<double>(firstI),
                       width);
    }
    int Row(float z) const {
        return Clamped(std::floor(static_cast<double>(z) / static_cast<double>(size)) - static_cast<double>(firstJ),
                       height);
    }
    static int Clamped(double tile, int count) {
        return static_cast<int>(std::clamp(tile, -2.0, static_cast<double>(count) + 1.0)) + 1;
    }
    int Columns() const { return width + 2; }
    int Rows() const { return height + 2; }
    size_t Cell(int column, int row) const {
        return static_cast<size_t>(row) * static_cast<size_t>(Columns()) + static_cast<size_t>(column);
    }
    bool Inside(int column, int row) const { return column >= 0 && row >= 0 && column < Columns() && row < Rows(); }
    float X0(int column) const {
        return static_cast<float>(static_cast<double>(firstI + column - 1) * static_cast<double>(size));
    }
    float Z0(int row) const {
        return static_cast<float>(static_cast<double>(firstJ + row - 1) * static_cast<double>(size));
    }
};

TileGrid MakeGrid(float size, const Point2& low, const Point2& high) {
    TileGrid g;
    g.size = size;
    g.firstI = static_cast<int64_t>(std::floor(low.x / size));
    g.firstJ = static_cast<int64_t>(std::floor(low.z / size));
    g.width = static_cast<int>(static_cast<int64_t>(std::floor(high.x / size)) - g.firstI + 1);
    g.height = static_cast<int>(static_cast<int64_t>(std::floor(high.z / size)) - g.firstJ + 1);
    return g;
}

// The generator's items by the tile they stand in; items beyond the ring are left out. The
// records are asked for on the calling thread; reading their positions, scattered over memory,
// fans out.
std::vector<std::vector<Item>> Bucket(Obn_DX8_NatureGenerator& generator, const TileGrid& grid) {
    std::vector<std::vector<Item>> tiles(static_cast<size_t>(grid.Columns()) * static_cast<size_t>(grid.Rows()));
    const int count = std::max(generator.GetNatureItemCount(), 0);
    std::vector<const NatureItemInfo*> records(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) records[static_cast<size_t>(i)] = generator.GetNatureItem(i);
    constexpr size_t kOutside = std::numeric_limits<size_t>::max();
    std::vector<size_t> cells(records.size());
    oneapi::tbb::parallel_for(size_t{0}, records.size(), [&](size_t i) {
        cells[i] = kOutside;
        if (!records[i]) return;
        const int c = grid.Column(records[i]->Matrix._41), r = grid.Row(records[i]->Matrix._43);
        if (grid.Inside(c, r)) cells[i] = grid.Cell(c, r);
    });
    for (size_t i = 0; i < records.size(); ++i) {
        if (cells[i] == kOutside) continue;
        const D3DXMATRIX& m = records[i]->Matrix;
        tiles[cells[i]].push_back({D3DXVECTOR3(m._41, m._42, m._43), static_cast<int>(i)});
    }
    return tiles;
}

struct Candidate {
    SurfaceHit hit;
    float weight = 0.0f;  // the density's share here (rules, mask) times the surface's area per x/z area
    bool inRegion = false;
};

// A ramp from 0 at each edge of low .. high to 1 over `soft`; an end at the domain's own limit
// has no ramp.
float Ramp(float value, float low, float high, float soft, bool rampLow, bool rampHigh) {
    if (value < low || value > high) return 0.0f;
    if (soft <= 0.0f) return 1.0f;
    float w = 1.0f;
    if (rampLow) w = std::fmin(w, (value - low) / soft);
    if (rampHigh) w = std::fmin(w, (high - value) / soft);
    return w;
}

}  // namespace

// What one operation on one layer reads: the grid, the items around it, the rules.
struct Scatterer::Work {
    const Scatterer* owner = nullptr;
    int layer = 0;
    const Rules* rules = nullptr;
    const Mask* mask = nullptr;
    Region region;
    TileGrid grid;
    uint64_t seed = 0;
    int candidatesPerSide = 1;
    float cellArea = 0.0f;
    std::vector<std::vector<Item>> own;  // the layer's items, by tile
    // Items of other layers that the layer's new items keep clear of, with the distance.
    struct Blocker {
        D3DXVECTOR3 position;
        float clearance2;
    };
    std::vector<std::vector<Blocker>> blockers;  // by tile
    float largestClearance = 0.0f;

    float Weight(const SurfaceHit& hit) const {
        const Rules& r = *rules;
        float w = Ramp(SlopeDegrees(hit.normal), r.slopeDegrees.low, r.slopeDegrees.high, r.slopeSoft,
                       r.slopeDegrees.low > 0.0f, r.slopeDegrees.high < 90.0f);
        if (w <= 0.0f) return 0.0f;
        const float limit = std::numeric_limits<float>::max();
        w *= Ramp(hit.point.y, r.altitude.low, r.altitude.high, r.altitudeSoft, r.altitude.low > -limit,
                  r.altitude.high < limit);
        if (w <= 0.0f) return 0.0f;
        if (mask) {
            const float m = mask->At(hit.point.x, hit.point.z, owner->m_low, owner->m_high);
            if (m <= 0.0f || m < r.maskThreshold) return 0.0f;
            w *= m;
        }
        const float steepest = std::cos(kSteepestAreaDegrees * (3.14159265f / 180.0f));
        return w / std::fmax(hit.normal.y, steepest);
    }

    Random TileRandom(int column, int row) const {
        return Random(MixSeed(seed, static_cast<uint64_t>(grid.firstI + column - 1),
                              static_cast<uint64_t>(grid.firstJ + row - 1)));
    }

    bool Cast(float x, float z, SurfaceHit* hit) const {
        return SurfaceBelow(owner->m_target, x, z, owner->m_top, owner->m_bottom, hit);
    }

    // How many of the layer's items the part of a tile inside the region should hold, and the
    // whole tile (inside the target's extent).
    struct Counts {
        int inRegion = 0;
        int tile = 0;
    };
    // The tile's jittered candidate places and its counts. Draws from `random` in a fixed order.
    Counts Evaluate(int column, int row, Random& random, std::vector<Candidate>* candidates) const {
        const int n = candidatesPerSide;
        const float x0 = grid.X0(column), z0 = grid.Z0(row), step = grid.size / static_cast<float>(n);
        const float rounding = random.Unit();
        candidates->resize(static_cast<size_t>(n) * static_cast<size_t>(n));
        double inRegion = 0.0, tile = 0.0;
        for (int b = 0; b < n; ++b) {
            for (int a = 0; a < n; ++a) {
                Candidate& c = (*candidates)[static_cast<size_t>(b) * static_cast<size_t>(n) + static_cast<size_t>(a)];
                const float x = x0 + (static_cast<float>(a) + random.Unit()) * step;
                const float z = z0 + (static_cast<float>(b) + random.Unit()) * step;
                const bool onTarget =
                    x >= owner->m_low.x && x <= owner->m_high.x && z >= owner->m_low.z && z <= owner->m_high.z;
                c.inRegion = onTarget && region.Contains(x, z);
                c.weight = 0.0f;
                c.hit.point = D3DXVECTOR3(x, 0.0f, z);
                if (onTarget && Cast(x, z, &c.hit)) c.weight = Weight(c.hit);
                tile += static_cast<double>(c.weight);
                if (c.inRegion) inRegion += static_cast<double>(c.weight);
            }
        }
        const double perWeight = static_cast<double>(rules->density) * static_cast<double>(cellArea);
        return {static_cast<int>(std::floor(perWeight * inRegion + static_cast<double>(rounding))),
                static_cast<int>(std::floor(perWeight * tile + static_cast<double>(rounding)))};
    }

    bool InRegion(const D3DXVECTOR3& p) const { return region.Contains(p.x, p.z); }
};

// ---------------------------------------------------------------------------------------------
// [Fill]

namespace {

// The points a tile's new items keep clear of, sorted into a small grid over the tile and a
// margin, and the tile's own new items beside them. Reused from tile to tile by each thread.
class ClearanceGrid {
public:
    struct Point {
        D3DXVECTOR3 position;
        float clearance2;
    };
    void Reset(float x0, float z0, float extent, float reach) {
        m_x0 = x0 - reach;
        m_z0 = z0 - reach;
        m_span = extent + 2.0f * reach;
        m_cell = std::fmax(reach, m_span / 16.0f);
        m_side = std::max(1, static_cast<int>(std::ceil(m_span / m_cell)));
        m_staged.clear();
        m_own.clear();
    }
    // Points beyond the margin are out of every check's reach and are left out.
    void Stage(const D3DXVECTOR3& p, float clearance2) {
        if (p.x < m_x0 || p.z < m_z0 || p.x > m_x0 + m_span || p.z > m_z0 + m_span) return;
        m_staged.push_back({p, clearance2});
    }
    // Sorts the staged points into their cells; call once, after the last Stage.
    void Seal() {
        const size_t cells = static_cast<size_t>(m_side) * static_cast<size_t>(m_side);
        m_start.assign(cells + 1, 0);
        for (const Point& q : m_staged) ++m_start[CellOf(q.position) + 1];
        for (size_t c = 0; c < cells; ++c) m_start[c + 1] += m_start[c];
        m_sorted.resize(m_staged.size());
        m_fill.assign(m_start.begin(), m_start.end() - 1);
        for (const Point& q : m_staged) m_sorted[m_fill[CellOf(q.position)]++] = q;
    }
    void AddOwn(const D3DXVECTOR3& p, float clearance2) { m_own.push_back({p, clearance2}); }
    bool Clear(const D3DXVECTOR3& p) const {
        // Every clearance is at most one cell: the 3 x 3 cells around hold every point in reach.
        const int c = Clamp(Index(p.x, m_x0)), r = Clamp(Index(p.z, m_z0));
        for (int rr = std::max(0, r - 1); rr <= std::min(m_side - 1, r + 1); ++rr) {
            const size_t row = static_cast<size_t>(rr) * static_cast<size_t>(m_side);
            const size_t first = m_start[row + static_cast<size_t>(std::max(0, c - 1))];
            const size_t last = m_start[row + static_cast<size_t>(std::min(m_side - 1, c + 1)) + 1];
            for (size_t k = first; k < last; ++k) {
                if (Distance2(p, m_sorted[k].position) < m_sorted[k].clearance2) return false;
            }
        }
        for (const Point& q : m_own) {
            if (Distance2(p, q.position) < q.clearance2) return false;
        }
        return true;
    }

private:
    int Index(float v, float origin) const { return static_cast<int>(std::floor((v - origin) / m_cell)); }
    int Clamp(int i) const { return std::clamp(i, 0, m_side - 1); }
    size_t CellOf(const D3DXVECTOR3& p) const {
        return static_cast<size_t>(Clamp(Index(p.z, m_z0))) * static_cast<size_t>(m_side) +
               static_cast<size_t>(Clamp(Index(p.x, m_x0)));
    }
    float m_x0 = 0.0f, m_z0 = 0.0f, m_span = 0.0f, m_cell = 1.0f;
    int m_side = 1;
    std::vector<Point> m_staged, m_sorted, m_own;
    std::vector<size_t> m_start, m_fill;
};

struct TileResult {
    std::vector<SurfaceHit> placed;
    int shortfall = 0;
};

}  // namespace

Scatterer::Scatterer(CollisionObject& target, std::vector<Layer> layers)
    : m_target(target), m_layers(std::move(layers)) {
    const MeshData& mesh = target.GetMesh();
    if (mesh.indices.size() < 3 || !target.PrepareRayCasts()) {
        m_problem = std::string("the target \"") + target.GetChannelName() + "\" has no surface to cast rays at";
        return;
    }
    // The target's extent in world space, from its vertices.
    D3DXVECTOR3 low(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::max());
    D3DXVECTOR3 high = -low;
    for (const D3DXVECTOR3& p : mesh.positions) {
        D3DXVECTOR3 w;
        D3DXVec3TransformCoord(&w, &p, &target.GetWorldMatrix());
        low = D3DXVECTOR3(std::fmin(low.x, w.x), std::fmin(low.y, w.y), std::fmin(low.z, w.z));
        high = D3DXVECTOR3(std::fmax(high.x, w.x), std::fmax(high.y, w.y), std::fmax(high.z, w.z));
    }
    if (!std::isfinite(low.x) || !std::isfinite(high.x) || !std::isfinite(low.y) || !std::isfinite(high.y)) {
        m_problem = std::string("the target \"") + target.GetChannelName() + "\" lies beyond finite coordinates";
        return;
    }
    const float margin = 1.0f + 0.01f * (high.y - low.y);
    m_top = high.y + margin;
    m_bottom = low.y - margin;
    m_low = {low.x, low.z};
    m_high = {high.x, high.z};
    for (const Layer& layer : m_layers) {
        const std::string& name = layer.rules.generator;
        if (!layer.generator) {
            m_problem = "the rules for \"" + name + "\" have no generator";
            return;
        }
        if (std::string p = RulesProblem(layer.rules); !p.empty()) {
            m_problem = "rules for \"" + name + "\": " + p;
            return;
        }
        for (const Exclusion& e : layer.rules.exclusions) {
            if (FindLayer(e.generator) < 0) {
                m_problem =
                    "rules for \"" + name + "\": the exclusion names \"" + e.generator + "\", which has no rules";
                return;
            }
        }
        if (!layer.rules.maskFile.empty() && !layer.mask) {
            m_problem = "rules for \"" + name + "\": the mask " + layer.rules.maskFile + " is not loaded";
            return;
        }
    }
}

Scatterer::~Scatterer() = default;

int Scatterer::FindLayer(const std::string& generator) const {
    for (size_t i = 0; i < m_layers.size(); ++i) {
        if (m_layers[i].rules.generator == generator) return static_cast<int>(i);
    }
    return -1;
}

float Scatterer::TileSize(int layer) const {
    const Rules& rules = m_layers[static_cast<size_t>(layer)].rules;
    float size = rules.spacing;
    for (const Layer& other : m_layers) size = std::fmax(size, ExclusionRadius(rules, other.rules));
    if (rules.density > 0.0f) size = std::fmax(size, std::sqrt(kItemsPerTile / rules.density));
    return std::fmax(size, 0.01f);
}

namespace {

// True, with the outcome's problem set, when tiles of `size` over low .. high would be more than
// an operation may hold in memory.
bool TooManyTiles(float size, const Point2& low, const Point2& high, const std::string& generator, Outcome* outcome) {
    const double columns = std::floor(static_cast<double>(high.x) / static_cast<double>(size)) -
                           std::floor(static_cast<double>(low.x) / static_cast<double>(size)) + 3.0;
    const double rows = std::floor(static_cast<double>(high.z) / static_cast<double>(size)) -
                        std::floor(static_cast<double>(low.z) / static_cast<double>(size)) + 3.0;
    if (columns * rows <= kMostTiles) return false;
    outcome->problem = "the region is too large for the rules of \"" + generator + "\" (more than " +
                       std::to_string(static_cast<long>(kMostTiles)) + " tiles)";
    return true;
}

// The layer's variation for an item at `hit`, drawn from the item's own seed.
D3DXMATRIX MatrixFor(const Rules& rules, const SurfaceHit& hit) {
    Random random(ItemSeed(rules.seed, hit.point.x, hit.point.z));
    Variation v;
    const float common = rules.uniformRandomScale * 0.5f - random.Unit() * rules.uniformRandomScale;
    for (size_t k = 0; k < 3; ++k)
        v.scale[k] = (rules.randomScale[k] * 0.5f - random.Unit() * rules.randomScale[k]) + rules.baseScale[k] + common;
    const float turn = rules.turnDegrees.low + random.Unit() * (rules.turnDegrees.high - rules.turnDegrees.low);
    v.turnRadians = turn * (3.14159265f / 180.0f);
    const D3DXVECTOR3 position(hit.point.x, hit.point.y + rules.heightOffset, hit.point.z);
    return ItemMatrix(position, hit.normal, rules.alignment, v);
}

D3DXVECTOR3 PositionOf(const Rules& rules, const SurfaceHit& hit) {
    return {hit.point.x, hit.point.y + rules.heightOffset, hit.point.z};
}

}  // namespace

Scatterer::Work Scatterer::StartWork(int layerIndex, const Region& region) const {
    const Layer& layer = m_layers[static_cast<size_t>(layerIndex)];
    Work work;
    work.owner = this;
    work.layer = layerIndex;
    work.rules = &layer.rules;
    work.mask = layer.mask.get();
    work.region = region;
    work.seed = MixSeed(layer.rules.seed, NameHash(layer.rules.generator));
    return work;
}

void Scatterer::LayOutTiles(int layerIndex, const Point2& low, const Point2& high, Work* work) const {
    const float density = m_layers[static_cast<size_t>(layerIndex)].rules.density;
    work->grid = MakeGrid(TileSize(layerIndex), low, high);
    const float tileArea = work->grid.size * work->grid.size;
    work->candidatesPerSide = std::clamp(
        static_cast<int>(std::ceil(std::sqrt(kCandidatesPerItem * density * tileArea))), 1, kMostCandidatesPerSide);
    work->cellArea = tileArea / static_cast<float>(work->candidatesPerSide * work->candidatesPerSide);
}

Outcome Scatterer::Fill(int layerIndex, const Region& region, const Progress& progress) {
    Outcome outcome;
    if (!m_problem.empty() || layerIndex < 0 || layerIndex >= LayerCount()) return outcome;
    const Layer& layer = m_layers[static_cast<size_t>(layerIndex)];
    const Rules& rules = layer.rules;
    if (rules.density <= 0.0f) return outcome;

    Work work = StartWork(layerIndex, region);
    Point2 low, high;
    region.Bounds(m_low, m_high, &low, &high);
    if (!(low.x <= high.x && low.z <= high.z)) return outcome;
    const double area = static_cast<double>(high.x - low.x) * static_cast<double>(high.z - low.z);
    if (area * static_cast<double>(rules.density) * 4.0 > kMostItems) {
        outcome.problem = "the region would take more than " + std::to_string(static_cast<long>(kMostItems)) +
                          " items of \"" + rules.generator + "\"";
        return outcome;
    }
    if (TooManyTiles(TileSize(layerIndex), low, high, rules.generator, &outcome)) return outcome;
    LayOutTiles(layerIndex, low, high, &work);
    const TileGrid& grid = work.grid;

    // What the new items keep clear of: the layer's own items at its spacing, and the items of
    // layers of equal or higher priority at their exclusion radius.
    const float spacing = std::fmax(rules.spacing, kSamePlace);
    work.own = Bucket(*layer.generator, grid);
    work.blockers.resize(work.own.size());
    work.largestClearance = spacing;
    std::vector<int> lowerLayers;
    for (int other = 0; other < LayerCount(); ++other) {
        if (other == layerIndex) continue;
        const Layer& o = m_layers[static_cast<size_t>(other)];
        const float radius = ExclusionRadius(rules, o.rules);
        if (radius <= 0.0f) continue;
        if (o.rules.priority < rules.priority) {
            lowerLayers.push_back(other);
            continue;
        }
        work.largestClearance = std::fmax(work.largestClearance, radius);
        const std::vector<std::vector<Item>> tiles = Bucket(*o.generator, grid);
        for (size_t t = 0; t < tiles.size(); ++t) {
            for (const Item& item : tiles[t]) work.blockers[t].push_back({item.position, radius * radius});
        }
    }

    // Tiles of one phase lie two tiles apart, farther than any clearance: they never see each
    // other's new items, so they run at once and the result is the same for any thread count.
    std::vector<TileResult> results(work.own.size());
    std::vector<size_t> phaseTiles;
    const size_t total = static_cast<size_t>(grid.width) * static_cast<size_t>(grid.height);
    size_t done = 0;
    const float spacing2 = spacing * spacing;
    auto runTile = [&](int column, int row) {
        TileResult& result = results[grid.Cell(column, row)];
        Random random = work.TileRandom(column, row);
        // Buffers kept by each thread from tile to tile; they hold no result.
        thread_local std::vector<Candidate> candidates;
        thread_local std::vector<std::pair<float, size_t>> order;
        thread_local ClearanceGrid clear;
        // Up to the density inside the region, and never past the whole tile's count: the parts
        // of a tile that several dabs cover, each rounded on its own, cannot pile up.
        const Work::Counts counts = work.Evaluate(column, row, random, &candidates);
        int need = counts.inRegion, tileNeed = counts.tile;
        for (const Item& item : work.own[grid.Cell(column, row)]) {
            --tileNeed;
            if (work.InRegion(item.position)) --need;
        }
        need = std::min(need, tileNeed);
        // Race keys: the candidate with the smallest -ln(u) / weight goes first, which draws
        // without replacement in proportion to the weights. Every candidate draws its u.
        order.clear();
        for (size_t k = 0; k < candidates.size(); ++k) {
            const float u = random.Unit() + (1.0f / 33554432.0f);
            if (candidates[k].inRegion && candidates[k].weight > 0.0f)
                order.push_back({-std::log(u) / candidates[k].weight, k});
        }
        if (need <= 0) return;
        std::sort(order.begin(), order.end());
        const float x0 = grid.X0(column), z0 = grid.Z0(row);
        clear.Reset(x0, z0, grid.size, work.largestClearance);
        for (int r = row - 1; r <= row + 1; ++r) {
            for (int c = column - 1; c <= column + 1; ++c) {
                if (!grid.Inside(c, r)) continue;
                const size_t cell = grid.Cell(c, r);
                for (const Item& item : work.own[cell]) clear.Stage(item.position, spacing2);
                for (const Work::Blocker& b : work.blockers[cell]) clear.Stage(b.position, b.clearance2);
                if (c != column || r != row) {
                    for (const SurfaceHit& h : results[cell].placed) clear.Stage(PositionOf(rules, h), spacing2);
                }
            }
        }
        clear.Seal();
        auto tryPlace = [&](const SurfaceHit& hit) {
            const D3DXVECTOR3 p = PositionOf(rules, hit);
            if (!clear.Clear(p)) return;
            clear.AddOwn(p, spacing2);
            result.placed.push_back(hit);
            --need;
        };
        float heaviest = 0.0f;
        for (const auto& [key, k] : order) {
            heaviest = std::fmax(heaviest, candidates[k].weight);
            if (need > 0) tryPlace(candidates[k].hit);
        }
        // Darts for what the candidates could not hold, accepted in proportion to the weight.
        const int darts = kDartsPerMissingItem * std::max(need, 0) + 256;
        for (int dart = 0; need > 0 && dart < darts && heaviest > 0.0f; ++dart) {
            const float x = x0 + random.Unit() * grid.size, z = z0 + random.Unit() * grid.size;
            const float accept = random.Unit() * heaviest;
            if (!region.Contains(x, z) || x < m_low.x || x > m_high.x || z < m_low.z || z > m_high.z) continue;
            SurfaceHit hit;
            if (!work.Cast(x, z, &hit)) continue;
            const float w = work.Weight(hit);
            if (w > 0.0f && accept < w) tryPlace(hit);
        }
        result.shortfall = std::max(need, 0);
    };
    for (int phase = 0; phase < 4; ++phase) {
        phaseTiles.clear();
        for (int row = 1 + (phase >> 1); row <= grid.height; row += 2) {
            for (int column = 1 + (phase & 1); column <= grid.width; column += 2)
                phaseTiles.push_back(grid.Cell(column, row));
        }
        // In slices, so that progress is told while a long fill runs.
        const size_t slice = 4096;
        for (size_t begin = 0; begin < phaseTiles.size(); begin += slice) {
            const size_t end = std::min(phaseTiles.size(), begin + slice);
            oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(begin, end),
                                      [&](const oneapi::tbb::blocked_range<size_t>& range) {
                                          for (size_t t = range.begin(); t != range.end(); ++t) {
                                              const size_t cell = phaseTiles[t];
                                              runTile(static_cast<int>(cell % static_cast<size_t>(grid.Columns())),
                                                      static_cast<int>(cell / static_cast<size_t>(grid.Columns())));
                                          }
                                      });
            done += end - begin;
            if (progress) progress(done, total);
        }
    }

    // On the calling thread, in tile order: the new items, then the lower layers' items they push out.
    size_t count = 0;
    for (const TileResult& result : results) count += result.placed.size();
    std::vector<D3DXMATRIX> matrices;
    std::vector<D3DXVECTOR3> placed;
    if (!lowerLayers.empty()) placed.reserve(count);
    std::vector<const SurfaceHit*> hits;
    hits.reserve(count);
    for (const TileResult& result : results) {
        outcome.shortfall += result.shortfall;
        for (const SurfaceHit& hit : result.placed) {
            hits.push_back(&hit);
            if (!lowerLayers.empty()) placed.push_back(PositionOf(rules, hit));
        }
    }
    matrices.resize(count);
    oneapi::tbb::parallel_for(size_t{0}, count, [&](size_t k) { matrices[k] = MatrixFor(rules, *hits[k]); });
    AddItems(*layer.generator, matrices);
    outcome.added = static_cast<int>(matrices.size());
    for (int other : lowerLayers) {
        const Layer& o = m_layers[static_cast<size_t>(other)];
        const float radius = ExclusionRadius(rules, o.rules);
        const TileGrid near = MakeGrid(std::fmax(radius, grid.size), low, high);
        std::vector<std::vector<Item>> newTiles(static_cast<size_t>(near.Columns()) * static_cast<size_t>(near.Rows()));
        for (const D3DXVECTOR3& p : placed) {
            const int c = near.Column(p.x), r = near.Row(p.z);
            if (near.Inside(c, r)) newTiles[near.Cell(c, r)].push_back({p, 0});
        }
        std::vector<int> doomed;
        for (const Item& item : ReadItems(*o.generator)) {
            const int c = near.Column(item.position.x), r = near.Row(item.position.z);
            bool hit = false;
            for (int rr = r - 1; rr <= r + 1 && !hit; ++rr) {
                for (int cc = c - 1; cc <= c + 1 && !hit; ++cc) {
                    if (!near.Inside(cc, rr)) continue;
                    for (const Item& n : newTiles[near.Cell(cc, rr)]) {
                        if (Distance2(n.position, item.position) < radius * radius) {
                            hit = true;
                            break;
                        }
                    }
                }
            }
            if (hit) doomed.push_back(item.index);
        }
        RemoveItems(*o.generator, std::move(doomed), &outcome);
    }
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// [Erase]

Outcome Scatterer::EraseToDensity(int layerIndex, const Region& region) {
    Outcome outcome;
    if (!m_problem.empty() || layerIndex < 0 || layerIndex >= LayerCount()) return outcome;
    const Layer& layer = m_layers[static_cast<size_t>(layerIndex)];
    const Rules& rules = layer.rules;
    // Down to no density is an erase, and needs no tiles.
    if (rules.density <= 0.0f) return Erase(layerIndex, region);
    Point2 low, high;
    region.Bounds(m_low, m_high, &low, &high);
    if (!(low.x <= high.x && low.z <= high.z)) return outcome;
    if (TooManyTiles(TileSize(layerIndex), low, high, rules.generator, &outcome)) return outcome;
    Work work = StartWork(layerIndex, region);
    LayOutTiles(layerIndex, low, high, &work);
    const TileGrid& grid = work.grid;
    work.own = Bucket(*layer.generator, grid);

    // Each tile keeps the count a fill of it would reach; which items go is drawn from their own
    // seeds, so the result does not depend on the order of the list.
    std::vector<std::vector<int>> doomed(work.own.size());
    oneapi::tbb::parallel_for(0, grid.height, [&](int r) {
        const int row = r + 1;
        for (int column = 1; column <= grid.width; ++column) {
            const size_t cell = grid.Cell(column, row);
            std::vector<std::pair<uint64_t, int>> inside;
            for (const Item& item : work.own[cell]) {
                if (work.InRegion(item.position))
                    inside.push_back({ItemSeed(rules.seed, item.position.x, item.position.z), item.index});
            }
            if (inside.empty()) continue;
            Random random = work.TileRandom(column, row);
            std::vector<Candidate> candidates;
            const int keep =
                rules.density > 0.0f ? std::max(0, work.Evaluate(column, row, random, &candidates).inRegion) : 0;
            if (static_cast<int>(inside.size()) <= keep) continue;
            std::sort(inside.begin(), inside.end());
            for (size_t k = static_cast<size_t>(keep); k < inside.size(); ++k) doomed[cell].push_back(inside[k].second);
        }
    });
    std::vector<int> indices;
    for (const std::vector<int>& d : doomed) indices.insert(indices.end(), d.begin(), d.end());
    RemoveItems(*layer.generator, std::move(indices), &outcome);
    return outcome;
}

Outcome Scatterer::Erase(int layerIndex, const Region& region) {
    Outcome outcome;
    if (!m_problem.empty() || layerIndex < -1 || layerIndex >= LayerCount()) return outcome;
    for (int l = 0; l < LayerCount(); ++l) {
        if (layerIndex != -1 && l != layerIndex) continue;
        Obn_DX8_NatureGenerator& generator = *m_layers[static_cast<size_t>(l)].generator;
        std::vector<int> indices;
        for (const Item& item : ReadItems(generator)) {
            if (region.Contains(item.position.x, item.position.z)) indices.push_back(item.index);
        }
        RemoveItems(generator, std::move(indices), &outcome);
    }
    return outcome;
}

Outcome Scatterer::Reapply(int layerIndex, const Region& region) {
    Outcome outcome;
    if (!m_problem.empty() || layerIndex < 0 || layerIndex >= LayerCount()) return outcome;
    const Layer& layer = m_layers[static_cast<size_t>(layerIndex)];
    std::vector<Item> inside;
    for (const Item& item : ReadItems(*layer.generator)) {
        if (region.Contains(item.position.x, item.position.z)) inside.push_back(item);
    }
    std::vector<SurfaceHit> hits(inside.size());
    std::vector<char> found(inside.size(), 0);
    oneapi::tbb::parallel_for(size_t{0}, inside.size(), [&](size_t k) {
        found[k] =
            SurfaceBelow(m_target, inside[k].position.x, inside[k].position.z, m_top, m_bottom, &hits[k]) ? 1 : 0;
    });
    std::vector<int> indices;
    std::vector<D3DXMATRIX> matrices;
    for (size_t k = 0; k < inside.size(); ++k) {
        if (!found[k]) continue;
        indices.push_back(inside[k].index);
        matrices.push_back(MatrixFor(layer.rules, hits[k]));
    }
    RemoveItems(*layer.generator, std::move(indices), &outcome);
    AddItems(*layer.generator, matrices);
    outcome.added = static_cast<int>(matrices.size());
    return outcome;
}

}  // namespace scatter
