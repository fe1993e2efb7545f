// Helpers of the KD-tree suites: item records at given positions, walks over a built tree, and a
// generator with a source mesh whose item data can be built.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "Obn_DX8_ObjectDataChannel.h"
#include "Vel_List.h"
#include "d3dx9math.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "spatial/NatureTreeNode.h"
#include "support/GeneratorTestAccess.h"

inline NatureItemInfo ItemAt(float x, float y, float z) {
    NatureItemInfo info{};
    D3DXMatrixTranslation(&info.Matrix, x, y, z);
    return info;
}

inline D3DXVECTOR3 PositionOf(const NatureItemInfo& item) {
    return D3DXVECTOR3(item.Matrix._41, item.Matrix._42, item.Matrix._43);
}

// Records at stable addresses, and a Vel_List over them in order.
struct ItemSet {
    std::deque<NatureItemInfo> records;
    Vel_List list;

    NatureItemInfo* Add(float x, float y, float z) {
        records.push_back(ItemAt(x, y, z));
        list.AddItem(&records.back());
        return &records.back();
    }
    NatureItemInfo* operator[](int i) { return static_cast<NatureItemInfo*>(list.GetItem(i)); }
};

// The tight box of a set of positions; the box a generator hands its root.
inline void BoundsOf(Vel_List& list, D3DXVECTOR3* lo, D3DXVECTOR3* hi) {
    bool first = true;
    for (int i = 0; i < list.GetItemCount(); ++i) {
        const auto* item = static_cast<const NatureItemInfo*>(list.GetItem(i));
        if (!item) continue;
        const D3DXVECTOR3 p = PositionOf(*item);
        if (first) {
            *lo = *hi = p;
            first = false;
            continue;
        }
        lo->x = std::fmin(lo->x, p.x), lo->y = std::fmin(lo->y, p.y), lo->z = std::fmin(lo->z, p.z);
        hi->x = std::fmax(hi->x, p.x), hi->y = std::fmax(hi->y, p.y), hi->z = std::fmax(hi->z, p.z);
    }
}

inline void ForEachNode(const NatureTreeNode& node, const std::function<void(const NatureTreeNode&, int)>& visit,
                        int depth = 0) {
    visit(node, depth);
    if (node.m_pLowChild) ForEachNode(*node.m_pLowChild, visit, depth + 1);
    if (node.m_pHighChild) ForEachNode(*node.m_pHighChild, visit, depth + 1);
}

// How many leaves hold each item (an item within the tolerance of a plane lies in several).
inline std::map<const NatureItemInfo*, int> LeafCounts(const NatureTreeNode& root) {
    std::map<const NatureItemInfo*, int> counts;
    ForEachNode(root, [&](const NatureTreeNode& node, int) {
        if (!node.m_bLeaf || !node.m_pLeafList) return;
        for (int i = 0; i < node.m_pLeafList->GetItemCount(); ++i) {
            ++counts[static_cast<const NatureItemInfo*>(node.m_pLeafList->GetItem(i))];
        }
    });
    return counts;
}

inline std::vector<const NatureItemInfo*> LeafItems(const NatureTreeNode& node) {
    std::vector<const NatureItemInfo*> items;
    if (!node.m_pLeafList) return items;
    for (int i = 0; i < node.m_pLeafList->GetItemCount(); ++i) {
        items.push_back(static_cast<const NatureItemInfo*>(node.m_pLeafList->GetItem(i)));
    }
    return items;
}

inline std::vector<const NatureItemInfo*> ListItems(const Vel_List& list) {
    std::vector<const NatureItemInfo*> items;
    for (int i = 0; i < list.GetItemCount(); ++i) items.push_back(static_cast<const NatureItemInfo*>(list.GetItem(i)));
    return items;
}

// A generator with a plain source mesh on link 0, so that CreateObjectData builds its tree.
struct GeneratorWithSource {
    Obn_DX8_ObjectDataChannel mesh;
    Obn_DX8_NatureGenerator gen;

    GeneratorWithSource() { gen.AttachChild(kSourceLink, &mesh); }
    ~GeneratorWithSource() { gen.DetachChild(kSourceLink, &mesh); }

    void Add(float x, float y, float z, bool insert) {
        NatureItemInfo info = ItemAt(x, y, z);
        gen.AddNatureItem(&info, insert);
    }
    // What the frame does before drawing: rebuild when the item data is invalid.
    void RebuildIfNeeded() {
        if (gen.GetIfReCreateData()) gen.CreateObjectData();
    }
    NatureTreeNode* Root() { return NatureGeneratorTestAccess::Root(gen); }
    bool Valid() { return NatureGeneratorTestAccess::ItemDataValid(gen); }
    std::vector<const NatureItemInfo*> InSphere(const D3DXVECTOR3& c, float squaredRadius) {
        Vel_List result;
        D3DXVECTOR3 centre = c, direction(0, 0, 1);
        gen.GetNatureItemsInSphere(&result, &centre, squaredRadius, &direction);
        return ListItems(result);
    }
};

inline bool Contains(const std::vector<const NatureItemInfo*>& items, const NatureItemInfo* item) {
    for (const NatureItemInfo* i : items)
        if (i == item) return true;
    return false;
}
