/*
 * Splits the column between menu bar and status line into two stacked panels, working out the
 * paint panel first and giving the generators panel what is left, up to its cap.
 */
#include "PanelLayout.h"

#include <algorithm>

namespace editor {

namespace {
constexpr float kMargin = 8.0f;
constexpr float kWidth = 340.0f;
constexpr float kGeneratorsMost = 370.0f;   // room for one generator's settings opened
constexpr float kGeneratorsLeast = 120.0f;  // the headers of a few generators
}  // namespace

PanelLayout LayOutPanels(float windowHeight, float menuHeight, float statusHeight, float paintNeed) {
    const float top = menuHeight + kMargin;
    const float room = std::max(windowHeight - statusHeight - kMargin - top - kMargin, 2.0f);
    float paint = std::min(paintNeed, room - kGeneratorsLeast);
    // With 200 of room the reserve leaves paint 80, so both get 100.
    if (paint < 0.5f * room) paint = 0.5f * room;
    const float generators = std::min(room - paint, kGeneratorsMost);
    PanelLayout layout;
    layout.generators = {kMargin, top, kWidth, generators};
    layout.paint = {kMargin, top + generators + kMargin, kWidth, paint};
    return layout;
}

}  // namespace editor
