// The cursor ray: the world point under the mouse, and the pick of the nearest target.

#include "paint/NaturePaintTool.h"

D3DXVECTOR3 NaturePaintTool::GetMouseWorldPosition() { return D3DXVECTOR3(0, 0, 0); }
