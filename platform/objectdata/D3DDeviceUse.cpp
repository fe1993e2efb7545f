/*
 * Starts the render-device pointer at null and lets the default copies carry the members over; the
 * invalidate and release operations here are empty.
 */
#include "Obn_DX8_D3DDeviceUse.h"

Obn_DX8_D3DDeviceUse::Obn_DX8_D3DDeviceUse() : m_pRenderDevice(nullptr) {}
Obn_DX8_D3DDeviceUse::Obn_DX8_D3DDeviceUse(const Obn_DX8_D3DDeviceUse& other) = default;
Obn_DX8_D3DDeviceUse& Obn_DX8_D3DDeviceUse::operator=(const Obn_DX8_D3DDeviceUse& other) = default;
Obn_DX8_D3DDeviceUse::~Obn_DX8_D3DDeviceUse() = default;

void Obn_DX8_D3DDeviceUse::InvalidateDeviceObjects() {}
void Obn_DX8_D3DDeviceUse::InvalidateDirectGraphics() {}
void Obn_DX8_D3DDeviceUse::Release() {}
