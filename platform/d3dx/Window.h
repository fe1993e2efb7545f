// The platform's window record behind HWND: where its client area lies on the screen.
#pragma once

#include "VelExport.h"
#include "WinTypes.h"

struct HWND__ {
    LONG clientLeft;  // screen position of the client area's origin
    LONG clientTop;
    LONG clientWidth;
    LONG clientHeight;
};
