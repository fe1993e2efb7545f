// The KD-tree over nature item positions. Nodes never own items: leaves hold plain pointers to
// records that the generator's item list owns. All queries only read the tree; nothing may
// rebuild, insert into or delete the tree while a query runs (one frame thread).
//
// Positions as the tree took them: a leaf keeps a copy of its items' positions, made when the
// build filled the leaf or the insertion appended the item, and the queries and the splits of an
// insertion read that copy, never the records' matrices. A record whose matrix a host changes
// through GetNatureItem is therefore found where it was when the tree took it (as the boxes of
// the tree, made from those positions, also describe it) until the tree is built again: the
// host makes the item data invalid (InvalidateDeviceObjects) and the next frame rebuilds.
#pragma once

#include <cstdint>

#include "Vel_List.h"
#include "d3dx9math.h"
#include "generator/NatureItemInfo.h"
#include "spatial/LeafPositions.h"
#include "spatial/TreeMemory.h"

// A leaf's list of item pointers. Never deletes what the entries point to.
class NatureLeafList : public Vel_List {
public:
    virtual ~NatureLeafList();
    NATURE_TREE_MEMORY_OPERATORS
};

class NatureTreeNode {
public:
    // Items this close to a split plane (compared in double precision) go to both sides.
    static constexpr double kSplitTolerance = 0.0001;
    // The build splits nodes at depths 0 to kMaxBuildSplitDepth; a deeper node with more than one
    // item is a leaf of all of them, so the build's recursion is at most 16 calls deep.
    static constexpr int kMaxBuildSplitDepth = 14;
    // An insertion splits a leaf it reaches at depths up to kMaxInsertSplitDepth; deeper leaves
    // only grow.
    static constexpr int kMaxInsertSplitDepth = 20;

    NatureTreeNode();
    // Deletes the low child, the high child, the leaf list and its positions; never the items.
    virtual ~NatureTreeNode();

    NatureTreeNode(const NatureTreeNode&) = delete;
    NatureTreeNode& operator=(const NatureTreeNode&) = delete;
    NATURE_TREE_MEMORY_OPERATORS

    // Builds the subtree of a newly constructed node from a list of NatureItemInfo pointers
    // and the node's box. Depth is 0 at the root. A null list leaves the node as constructed.
    // At the root, a coincident pair keeps the list untouched: the second item stays in the
    // list but enters no leaf. Items so close together that the plane leaves one side with all
    // of them (that side would only repeat the split) stay together in one leaf.
    // A large build fans out to oneTBB worker threads, all joined before Build returns, and makes
    // the tree the one-thread build makes, node for node. Called from a one-thread task arena, or
    // under a tbb::global_control that allows one thread, it runs on the calling thread alone.
    // False when memory ran out and some item entered no leaf: the tree is then incomplete.
    bool Build(Vel_List* items, D3DXVECTOR3 boxMin, D3DXVECTOR3 boxMax, int depth);

    // Puts item (already owned by the generator) into one or more leaves. False when the
    // position lies outside the boxes that the nodes cover; then nothing changed.
    bool InsertItem(NatureItemInfo* item, int depth);

    // Appends the items within the sphere (squared radius, strict) to result, depth first.
    // Items lying in two leaves are appended once per leaf reached. direction is not read.
    // Records are read only for the items appended; positions are the leaves' copies (above).
    void GetItemsInSphere(Vel_List* result, const D3DXVECTOR3* centre, float squaredRadius,
                          const D3DXVECTOR3* direction) const;

    // Appends the items within the culling distance and inside the viewing cone (or within the
    // no-cull distance), far side of each node first.
    void GetVisibleItems(float angleThreshold, Vel_List* result, const D3DXVECTOR3* cameraPosition,
                         float squaredCullingDistance, const D3DXVECTOR3* cameraDirection,
                         float squaredNoCullDistance) const;

    // Fields, in their documented order.
    D3DXVECTOR3 m_BoxMin;
    D3DXVECTOR3 m_BoxMax;
    D3DXVECTOR3 m_Centre;
    bool m_bLeaf;
    NatureLeafList* m_pLeafList;
    NatureTreeNode* m_pLowChild;
    NatureTreeNode* m_pHighChild;
    uint32_t m_ParentSplitAxis;  // 0 x, 1 y, 2 z: how the parent divided its items
    // Added after the documented fields (in what was padding): which thread built the node's
    // subtree, as nature_tree::BuildingThread numbers them, so that the subtree's memory is freed
    // on that thread where it can be. 0 for a node no build made.
    uint16_t m_BuildThread;
    // Added after the documented fields: the positions of the leaf list's entries, in its order.
    // Null, or of another count than the list (a leaf made by hand, or memory that ran out),
    // means the records' own positions are read instead.
    NatureLeafPositions* m_pLeafPositions;

    // The leaf's positions when they stand for every entry of its list, else null.
    const NatureLeafPositions* LeafPositions() const {
        return m_pLeafPositions && m_pLeafList && m_pLeafPositions->Count() == m_pLeafList->GetItemCount()
                   ? m_pLeafPositions
                   : nullptr;
    }
};
