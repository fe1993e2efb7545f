// DeviceRenderDevice: the host's RenderDevice over an IDirect3DDevice9. States go straight to the
// device; the view and current world matrices are the device's transforms.
#pragma once

#include "RenderDevice.h"
#include "VelExport.h"

class VEL_EXPORT DeviceRenderDevice : public RenderDevice {
public:
    // Neither pointer is owned; both must outlive this object. Either may be null: without a
    // device, states are dropped and the matrices read as identity.
    DeviceRenderDevice(IDirect3DDevice9* device, HWND window);
    // The device the channels draw through from now on (not owned; may be null).
    void SetDevice(IDirect3DDevice9* device);

    IDirect3DDevice9* GetDevice() override;
    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    D3DXMATRIX GetViewMatrix() override;
    D3DXMATRIX GetCurrentWorldMatrix() override;
    HWND GetWindowHandle() override;
    void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;

private:
    IDirect3DDevice9* m_device;
    HWND m_window;
};
