// An ExportScene holds what the exporters take out of a loaded project. The meshes (each generator's
// source and its lower levels of detail, and the targets the generators paint on) are copied;
// the items are read from their generators in batches while a file is written, so that an
// export holds no second copy of them. From a project loaded with its items held back in the
// file, the items are read in batches straight from the file: the generators hold none.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "MeshData.h"
#include "d3dx9math.h"

class SceneHost;
namespace scene {
struct LoadedProject;
}

namespace exporter {

struct ExportMesh {
    std::string name;
    MeshData mesh;  // the host's frame
};

// An ExportTarget places a mesh that is not an item: a target collision object, with its world
// matrix.
struct ExportTarget {
    std::string name;
    int mesh = -1;  // index into ExportScene::meshes
    D3DXMATRIX world;
};

// Writes items first .. first + count - 1, each already moved by the generator's world matrix
// when the generator uses one, into out[0 .. count - 1]. May be called from several threads at
// once for different items (it only reads).
using ItemReader = std::function<void(size_t first, size_t count, D3DXMATRIX* out)>;

struct ExportGenerator {
    std::string name;
    int sourceMesh = -1;           // index into ExportScene::meshes, -1 when nothing is linked
    std::vector<int> lowerLevels;  // the further meshes at the source link: level 1, 2, ...
    // Where each level is drawn, as the share of the view's height the source's bounding sphere
    // covers: level k down to levelCoverage[k], the last level down to where the items fade out
    // at the culling distance. One per level (the source and the lower levels it draws); empty
    // when the generator draws no lower level (no "SLOD levels" envelope, or none linked).
    std::vector<float> levelCoverage;
    size_t itemCount = 0;
    ItemReader readItems;
    // Where the items are read from the project file as they are written: after the last read,
    // whether every read had its items (false and a reason otherwise). Empty where they come
    // from the generator itself.
    std::function<bool(std::string* error)> itemsRead;

    bool CheckItemsRead(std::string* error) const { return !itemsRead || itemsRead(error); }
};

struct ExportScene {
    std::vector<ExportMesh> meshes;
    std::vector<ExportTarget> targets;
    std::vector<ExportGenerator> generators;

    size_t ItemCount() const;
};

// Collects the scene of a loaded host. Its generators must outlive the scene (the item readers
// point into them). A mesh linked to several generators, or a target painted on by several, is
// taken once. `heldBack`: the load of a project whose items it held back (ItemLoading::HeldBack),
// which must outlive the scene too.
ExportScene CollectScene(SceneHost& host, const scene::LoadedProject* heldBack = nullptr);

}  // namespace exporter
