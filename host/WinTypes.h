// Windows base types as the host's headers define them, with their Windows widths.
#pragma once

#include <cstdint>

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int32_t BOOL;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t HRESULT;
typedef float FLOAT;
typedef unsigned int UINT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// A window of the host's view. The platform layer defines the structure behind it.
typedef struct HWND__* HWND;

struct POINT {
    LONG x;
    LONG y;
};

// Converts a point from screen coordinates to the client coordinates of the window.
// Returns FALSE (and leaves the point alone) for a null window.
__attribute__((visibility("default"))) BOOL ScreenToClient(HWND window, POINT* point);
