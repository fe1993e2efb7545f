// Scatterer: fills, density brushes, erasers and reapplies over one target, by the rules of each
// generator it is given. It works through the generator's operations only (AddNatureItem,
// RemoveNatureItem, GetNatureItemCount, GetNatureItem) and the target's ray casts.
//
// Results are deterministic: the same rules, seeds, items and region give the same items, bit for
// bit, whatever the number of threads. Candidate places and their ray casts fan out to oneTBB
// workers (the target's casts must be safe from several threads, as CollisionObject's are once
// prepared); every call into a generator happens on the calling thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScatterRules.h"
#include "VelExport.h"
#include "d3dx9math.h"

class CollisionObject;
class Obn_DX8_NatureGenerator;

namespace scatter {

class Mask;

// One generator and its rules. The mask, when the rules name one, is loaded by the caller
// (Mask::Load) so that a file problem is reported before any work.
struct Layer {
    Obn_DX8_NatureGenerator* generator = nullptr;
    Rules rules;
    std::shared_ptr<const Mask> mask;
};

// An item an operation removed, kept so that an editor can put it back.
struct RemovedItem {
    Obn_DX8_NatureGenerator* generator = nullptr;
    int index = 0;  // where it stood before the operation's removals (removed from the highest index down)
    D3DXMATRIX matrix;
};

struct Outcome {
    int added = 0;    // items added, to the operation's generator (appended at the end of its list)
    int removed = 0;  // items removed, of any generator (Fill removes lower-priority neighbours)
    // Items the density asked for that no free place was found for (the spacing or exclusions
    // left no room).
    int shortfall = 0;
    std::vector<RemovedItem> removedItems;
    std::string problem;  // set when the operation refused to run (nothing changed)
};

// Called on the calling thread while a long operation runs: places examined so far, of all.
using Progress = std::function<void(size_t done, size_t total)>;

class VEL_EXPORT Scatterer {
public:
    // `target` must outlive the scatterer; its ray casts are prepared here. Layers name distinct
    // generators.
    Scatterer(CollisionObject& target, std::vector<Layer> layers);
    ~Scatterer();
    Scatterer(const Scatterer&) = delete;
    Scatterer& operator=(const Scatterer&) = delete;

    // Empty when the scatterer can work; otherwise why not (no triangles to cast at, rules that
    // are not usable, an exclusion naming no layer).
    const std::string& Problem() const { return m_problem; }

    // The layer of the generator of that channel name, or -1.
    int FindLayer(const std::string& generator) const;
    const Layer& LayerAt(int layer) const { return m_layers[static_cast<size_t>(layer)]; }
    int LayerCount() const { return static_cast<int>(m_layers.size()); }

    // Adds the layer's items in the region up to the rules' density and never past it: items
    // already there count, so overlapping fills and brush dabs do not pile up. Items of
    // lower-priority layers within an exclusion radius of a new item are removed.
    Outcome Fill(int layer, const Region& region, const Progress& progress = {});
    // Removes the layer's items in the region down to the rules' density.
    Outcome EraseToDensity(int layer, const Region& region);
    // Removes the items of one layer (or of every layer with layer -1) in the region.
    Outcome Erase(int layer, const Region& region);
    // Puts the layer's items in the region back onto the target, with the variation their rules
    // and place draw; items outside the region, and those with no surface below, are untouched.
    // The moved items are removed and added again at the end of the list.
    Outcome Reapply(int layer, const Region& region);

    // The side of the square tiles the layer is filled by; a fill reaches its density away from
    // the region's and rules' edges over areas a few tiles wide.
    float TileSize(int layer) const;

private:
    struct Work;
    // The work of one operation on a layer over a region, before its tiles are laid out.
    Work StartWork(int layerIndex, const Region& region) const;
    // The tiles of the work over the bounds, and the candidate grid in each.
    void LayOutTiles(int layerIndex, const Point2& low, const Point2& high, Work* work) const;
    CollisionObject& m_target;
    std::vector<Layer> m_layers;
    std::string m_problem;
    float m_top = 0.0f, m_bottom = 0.0f;  // heights the casts start and end at
    Point2 m_low, m_high;                 // the target's x/z extent
};

}  // namespace scatter
