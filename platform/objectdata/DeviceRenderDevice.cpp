/*
 * Forwards render state, texture stage state and transform queries to whichever Direct3D 9 device
 * is held at the time of the call, so SetDevice redirects the very next one; no state is cached
 * and no reference is taken.
 */
#include "DeviceRenderDevice.h"

DeviceRenderDevice::DeviceRenderDevice(IDirect3DDevice9* device, HWND window) : m_device(device), m_window(window) {}

IDirect3DDevice9* DeviceRenderDevice::GetDevice() { return m_device; }

void DeviceRenderDevice::SetDevice(IDirect3DDevice9* device) { m_device = device; }

void DeviceRenderDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (m_device) m_device->SetRenderState(state, value);
}

D3DXMATRIX DeviceRenderDevice::GetViewMatrix() {
    D3DXMATRIX view;
    // Filled first because D3DXMATRIX's default constructor leaves its elements unset, and without
    // a device this value is what the caller gets.
    D3DXMatrixIdentity(&view);
    if (m_device) m_device->GetTransform(D3DTS_VIEW, &view);
    return view;
}

D3DXMATRIX DeviceRenderDevice::GetCurrentWorldMatrix() {
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    if (m_device) m_device->GetTransform(D3DTS_WORLD, &world);
    return world;
}

HWND DeviceRenderDevice::GetWindowHandle() { return m_window; }

void DeviceRenderDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (m_device) m_device->SetTextureStageState(stage, type, value);
}
