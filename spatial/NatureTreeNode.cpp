// Node construction and destruction.

#include "spatial/NatureTreeNode.h"

NatureLeafList::~NatureLeafList() = default;

// A new node is neither a leaf nor a parent, and its build thread stays 0 until a build reaches
// it.
NatureTreeNode::NatureTreeNode()
    : m_BoxMin(0, 0, 0),
      m_BoxMax(0, 0, 0),
      m_Centre(0, 0, 0),
      m_bLeaf(false),
      m_pLeafList(nullptr),
      m_pLowChild(nullptr),
      m_pHighChild(nullptr),
      m_ParentSplitAxis(0),
      m_BuildThread(0),
      m_pLeafPositions(nullptr) {}

NatureTreeNode::~NatureTreeNode() {
    // Deleting a child runs this destructor again, so the whole subtree goes, depth first.
    delete m_pLowChild;
    m_pLowChild = nullptr;
    delete m_pHighChild;
    m_pHighChild = nullptr;
    delete m_pLeafList;
    m_pLeafList = nullptr;
    // The block was constructed in raw tree memory, so it goes through Destroy, which accepts
    // null, not through delete.
    NatureLeafPositions::Destroy(m_pLeafPositions);
    m_pLeafPositions = nullptr;
}
