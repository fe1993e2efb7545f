// Painter: the editor's left button on the plug-in's paint tool. Each frame it hands the tool
// the panel's settings, decides whether the frame commits (the mouse input channel's button is
// 1.0 only in frames that commit), renders the frame, and records what the tool added or removed
// in the stroke history.
//
// A held button paints as the pointer moves: the press commits once, and a further frame commits
// only when the point under the cursor has moved by the spacing (the brush radius for the brush,
// the single spacing for single items) since the last commit, so a brush held still never piles
// copies onto the same place. The eraser commits in every frame the button is held (erasing a
// place twice removes nothing more). Each brush commit takes the next seed, so that dabs differ.
#pragma once

#include <string>
#include <vector>

#include "StrokeHistory.h"
#include "scene/HostSession.h"
#include "scene/Painting.h"

class NaturePaintTool;

namespace editor {

using PaintMode = scene::StrokeMode;
const char* PaintModeName(PaintMode mode);

struct BrushSettings {
    PaintMode mode = PaintMode::Brush;
    int items = 40;              // items a brush dab tries to place (1 to 9999)
    float radius = 8.0f;         // brush and eraser radius, world units
    float singleSpacing = 3.0f;  // world units between the single items of one drag
    int seed = 1;                // the next dab's seed
    scene::ToolSettings tool;    // rotation, scales, Y offset
};

// The pointer over the scene view, in its pixels (the view starts at the window's top left).
struct Pointer {
    int x = 0, y = 0;
    bool overScene = false;  // not over a panel, inside the window
    bool leftDown = false;
};

class Painter {
public:
    Painter(scene::HostSession& session, StrokeHistory& history);

    // The generator that paints; null for none (every generator out of paint mode).
    void SetGenerator(Obn_DX8_NatureGenerator* generator);
    Obn_DX8_NatureGenerator* Generator() const { return m_generator; }
    BrushSettings& Settings() { return m_settings; }

    // One frame seen from the pose with the pointer as given; returns the frame's figures.
    scene::FrameStats Frame(const scene::CameraPose& pose, const Pointer& pointer);
    // Closes a stroke that is open (the button was released outside the window).
    void EndStroke();
    bool StrokeOpen() const { return m_history.StrokeOpen(); }
    // Set when a frame's change could not be recorded (the history was cleared then).
    const std::string& Problem() const { return m_problem; }
    void ClearProblem() { m_problem.clear(); }

private:
    NaturePaintTool* Tool(const scene::CameraPose& pose);
    void TakeSettings(NaturePaintTool& tool);
    void ApplySettings(NaturePaintTool& tool);
    bool ShouldCommit(const D3DXVECTOR3& hit) const;

    struct Candidate {
        int index;
        const NatureItemInfo* record;
        NatureItemInfo copy;
    };
    std::vector<Candidate> EraseCandidates(const D3DXVECTOR3& hit) const;
    void RecordAdded(int countBefore);
    void RecordErased(int countBefore, const std::vector<Candidate>& candidates);

    scene::HostSession& m_session;
    StrokeHistory& m_history;
    Obn_DX8_NatureGenerator* m_generator = nullptr;
    BrushSettings m_settings;
    int m_toolItemCount = -1;  // what the tool was last given, to re-make its buffer only on change
    bool m_wasDown = false;
    bool m_haveCommit = false;
    D3DXVECTOR3 m_lastCommit{0, 0, 0};
    std::string m_problem;
};

// The point under the cursor on the nearest of the generator's targets, found as the paint tool
// finds it (a ray of length `reach` from the eye through the cursor); false when none is hit.
bool PickTarget(Obn_DX8_NatureGenerator& generator, const scene::CameraPose& pose, int x, int y, int width, int height,
                float reach, D3DXVECTOR3* hit);

}  // namespace editor
