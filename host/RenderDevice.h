// RenderDevice: the host's render device object, shared by the channels of a view.
#pragma once

#include "d3d9.h"

class RenderDevice {
public:
    // Virtual operations, in the host's order.
    virtual IDirect3DDevice9* GetDevice() = 0;
    virtual void SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    // The current view matrix.
    virtual D3DXMATRIX GetViewMatrix() = 0;
    // The device's current world matrix.
    virtual D3DXMATRIX GetCurrentWorldMatrix() = 0;
    // The view's window.
    virtual HWND GetWindowHandle() = 0;
    virtual void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;

    virtual ~RenderDevice() = default;
};
