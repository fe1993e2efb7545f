// The sphere query over the KD-tree, and the generator's entry to it.

#include "generator/NatureGenerator.h"
#include "spatial/NatureTreeNode.h"

void NatureTreeNode::GetItemsInSphere(Vel_List* result, const D3DXVECTOR3* centre, float squaredRadius,
                                      const D3DXVECTOR3* direction) const {
    (void)result;
    (void)centre;
    (void)squaredRadius;
    (void)direction;
}

void Obn_DX8_NatureGenerator::GetNatureItemsInSphere(Vel_List* result, D3DXVECTOR3* centre, float squaredRadius,
                                                     D3DXVECTOR3* direction) {
    if (!m_pKDTreeRoot || !result || !centre) return;
    m_pKDTreeRoot->GetItemsInSphere(result, centre, squaredRadius, direction);
}
