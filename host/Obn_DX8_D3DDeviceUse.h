// Obn_DX8_D3DDeviceUse: a channel that uses the render device. Implemented by the device-use
// library 0D4B9E27-A63C-4851-BC09-F4E2D7186A3C.
#pragma once

#include "RenderDevice.h"
#include "VelExport.h"
#include "Vel_Channel.h"

class VEL_EXPORT Obn_DX8_D3DDeviceUse : public Vel_Channel {
public:
    Obn_DX8_D3DDeviceUse();
    Obn_DX8_D3DDeviceUse(const Obn_DX8_D3DDeviceUse& other);
    Obn_DX8_D3DDeviceUse& operator=(const Obn_DX8_D3DDeviceUse& other);
    ~Obn_DX8_D3DDeviceUse() override;

    // Virtual operations added by this class, in order.
    virtual void InvalidateDeviceObjects();
    virtual void InvalidateDirectGraphics();
    virtual void Release();

    void SetRenderDevice(RenderDevice* device) { m_pRenderDevice = device; }
    RenderDevice* GetRenderDevice() const { return m_pRenderDevice; }

protected:
    RenderDevice* m_pRenderDevice;  // not owned
};
