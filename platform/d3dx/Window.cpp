/*
 * Converts a screen point to client coordinates in place by subtracting the client area's origin.
 */
#include "Window.h"

BOOL ScreenToClient(HWND window, POINT* point) {
    if (!window || !point) return FALSE;
    point->x -= window->clientLeft;
    point->y -= window->clientTop;
    return TRUE;
}
