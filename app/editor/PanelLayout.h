// PanelLayout: where the editor's two panels stand in a window of a given size: the generators
// panel above the paint tool's panel on the left, between the menu bar and the status line, so
// that neither runs off the window's bottom edge.
#pragma once

namespace editor {

struct PanelRect {
    float x = 0, y = 0, width = 0, height = 0;
    float Bottom() const { return y + height; }
};

struct PanelLayout {
    PanelRect generators, paint;
};

// The heights in pixels: the window's, the menu bar's and the status line's at the top and the
// bottom, and what the paint panel needs to show all its rows. The paint panel gets its need
// when the generators panel keeps a few rows beside it; a window too small for both shares
// what there is (the panels then scroll).
PanelLayout LayOutPanels(float windowHeight, float menuHeight, float statusHeight, float paintNeed);

}  // namespace editor
