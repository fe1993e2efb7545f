/*
 * Draws the editor's user interface anew each frame and turns clicks into flags instead of acting
 * on them. DrawPanels and DrawDialogs return plain request structs, and the frame loop in
 * RunEditor saves, undoes, reloads or closes afterwards; generator and brush settings are the
 * exception and are written straight into the document. Both must run between ImGui::NewFrame and
 * ImGui::Render. DialogState carries what outlives a frame: the one-shot flags that open a popup
 * and the text of the file name field. The height of the status line, measured at the end of one
 * frame, feeds the panel layout of the next.
 */
#include "EditorPanels.h"

#include <SDL_scancode.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "PanelLayout.h"
#include "generator/NatureGenerator.h"

namespace editor {

namespace {

// Degrees per radian, about 57.3: multiply to show an angle, divide to store it.
constexpr float kDegrees = 180.0f / 3.14159265f;

// Widgets end where the panel's longest label still fits on their right, so no label is cut off
// at the panel's default width. Paired with ImGui::PopItemWidth().
void PushWidthLeavingRoomFor(const char* longestLabel) {
    // A negative width tells ImGui how far from the right edge of the content a widget ends: a
    // label 120 pixels wide with 4 of spacing gives -124, which leaves just that strip for the
    // label.
    ImGui::PushItemWidth(-(ImGui::CalcTextSize(longestLabel).x + ImGui::GetStyle().ItemInnerSpacing.x));
}

// Rows of the paint panel, for the height it needs.
constexpr int kPaintRows = 10;

// The status line's height in the last frame: it wraps its text onto more lines in a narrow window.
float g_statusHeight = 0.0f;

// The panels are laid out to fit the window when they first show and again whenever the window's
// size changes; in between the user may move and size them.
PanelLayout Layout(bool* refit) {
    // Starting from 0 by 0 makes the first call report a refit, as no real window has that size.
    static ImVec2 laidOutFor(0, 0);
    const ImVec2 size = ImGui::GetMainViewport()->Size;
    *refit = size.x != laidOutFor.x || size.y != laidOutFor.y;
    // Remembering the size here means that only one call per size change sees refit true, so call
    // this once a frame and hand the result to both panels.
    laidOutFor = size;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row = ImGui::GetFrameHeightWithSpacing();
    // Title bar, padding above and below, and the rows. With a frame 19 pixels high, 4 of spacing
    // and 8 of padding, that is 19 + 16 + 10 * 23 = 265. A row added to PaintPanel needs
    // kPaintRows raised with it.
    const float paintNeed = ImGui::GetFrameHeight() + 2.0f * style.WindowPadding.y + kPaintRows * row;
    // Nothing has been measured before the first status line is drawn, so two rows stand in for
    // it.
    const float status = g_statusHeight > 0.0f ? g_statusHeight : 2.0f * row;
    return LayOutPanels(size.y, ImGui::GetFrameHeight(), status, paintNeed);
}

// Applies to the very next Begin, so nothing may open a window in between. On a refit the position
// and size are forced over whatever the user had arranged; otherwise they count only for a window
// that has none yet.
void PlaceNextWindow(const PanelRect& rect, bool refit) {
    const ImGuiCond when = refit ? ImGuiCond_Always : ImGuiCond_FirstUseEver;
    ImGui::SetNextWindowPos(ImVec2(rect.x, rect.y), when);
    ImGui::SetNextWindowSize(ImVec2(rect.width, rect.height), when);
}

void MenuBar(EditorDocument& doc, PanelRequests& r) {
    // Unlike Begin, a menu bar or menu that returns false must not be ended, hence the early
    // return here and the End calls inside the branches below.
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("File")) {
        // The key names are only text beside the item. The keys themselves are handled in
        // HandleKey, and RunEditor merges both sources into one request.
        if (ImGui::MenuItem("Save", "Ctrl+S")) r.save = true;
        if (ImGui::MenuItem("Save as...", "Ctrl+Shift+S")) r.saveAs = true;
        ImGui::Separator();
        if (ImGui::MenuItem("Quit", "Ctrl+Q")) r.quit = true;
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Edit")) {
        // The false means no check mark; the last argument greys the item out while there is
        // nothing to undo.
        if (ImGui::MenuItem("Undo stroke", "Ctrl+Z", false, doc.History().CanUndo())) r.undo = true;
        if (ImGui::MenuItem("Redo stroke", "Ctrl+Shift+Z", false, doc.History().CanRedo())) r.redo = true;
        ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
}

// One generator's settings; true when one was changed.
bool GeneratorSettings(Obn_DX8_NatureGenerator& g, scene::HostSession& session) {
    // Each widget edits a local copy read afresh from the generator, and the setter runs only in
    // the frame the widget reports an edit.
    bool changed = false;
    float fading = g.GetFadingDistance(), culling = g.GetCullingDistance();
    if (ImGui::DragFloat("fading distance", &fading, 1.0f, 0.0f, 100000.0f, "%.1f")) {
        g.SetFadingDistance(fading);
        changed = true;
    }
    if (ImGui::DragFloat("culling distance", &culling, 1.0f, 0.0f, 100000.0f, "%.1f")) {
        g.SetCullingDistance(culling);
        changed = true;
    }
    // Through the session, which sets the fading envelope aside meanwhile, as render --show-all.
    // A view setting: the project does not keep it, so it leaves nothing unsaved.
    bool show = session.ShowsAll(&g);
    if (ImGui::Checkbox("show all", &show)) session.SetShowAllOf(&g, show);
    bool facing = g.GetUseFacing(), limit = g.GetUseLimitAxis(), world = g.GetUseWorldMatrix();
    if (ImGui::Checkbox("face the camera", &facing)) {
        g.SetUseFacing(facing);
        changed = true;
    }
    if (ImGui::Checkbox("limit axis", &limit)) {
        g.SetUseLimitAxis(limit);
        changed = true;
    }
    if (ImGui::Checkbox("world matrix", &world)) {
        g.SetUseWorldMatrix(world);
        changed = true;
    }
    float sizing = g.GetSizingValue(), noCull = g.GetNoCullDistance();
    bool noViewportCulling = g.GetDisableViewportCulling();
    if (ImGui::DragFloat("sizing value", &sizing, 0.01f, 0.0f, 1000.0f, "%.2f")) {
        g.SetSizingValue(sizing);
        changed = true;
    }
    if (ImGui::DragFloat("no-cull distance", &noCull, 1.0f, 0.0f, 100000.0f, "%.1f")) {
        g.SetNoCullDistance(noCull);
        changed = true;
    }
    if (ImGui::Checkbox("no viewport culling", &noViewportCulling)) {
        g.SetDisableViewportCulling(noViewportCulling);
        changed = true;
    }
    return changed;
}

void GeneratorsPanel(EditorDocument& doc, const PanelRect& place, bool refit) {
    PlaceNextWindow(place, refit);
    if (!ImGui::Begin("Generators")) {
        // End is due even when Begin returns false for a collapsed window.
        ImGui::End();
        return;
    }
    Painter& painter = doc.Paint();
    PushWidthLeavingRoomFor("no-cull distance");
    for (Obn_DX8_NatureGenerator* g : doc.Session().Generators()) {
        // The radio button has the same label in each row, so the generator's address is what
        // keeps their IDs apart, even for two generators with equal channel names.
        ImGui::PushID(g);
        char label[160];
        // The count changes as items are painted; the part after ### keeps the header's identity.
        std::snprintf(label, sizeof label, "%s  (%d items)###header", g->GetChannelName(), g->GetNatureItemCount());
        if (ImGui::RadioButton("##paint", painter.Generator() == g)) painter.SetGenerator(g);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Paint this generator");
        ImGui::SameLine();
        if (ImGui::CollapsingHeader(label)) {
            // Dirty() learns of strokes from the history, but a setting leaves no trace there;
            // without this mark the document would close without asking.
            if (GeneratorSettings(*g, doc.Session())) doc.MarkSettingsChanged();
        }
        ImGui::PopID();
    }
    ImGui::PopItemWidth();
    ImGui::End();
}

void PaintPanel(EditorDocument& doc, const PanelRect& place, bool refit) {
    PlaceNextWindow(place, refit);
    if (!ImGui::Begin("Paint tool")) {
        ImGui::End();
        return;
    }
    // A reference to the painter's own settings: edits take effect at once, and the number and
    // bracket keys change the same values. They do not mark the document as changed.
    BrushSettings& s = doc.Paint().Settings();
    PushWidthLeavingRoomFor("uniform random scale");
    // RadioButton works on an int, so the mode makes a round trip through one, which also picks up
    // a mode chosen by key.
    int mode = static_cast<int>(s.mode);
    ImGui::RadioButton("single (1)", &mode, static_cast<int>(PaintMode::Single));
    ImGui::SameLine();
    ImGui::RadioButton("brush (2)", &mode, static_cast<int>(PaintMode::Brush));
    ImGui::SameLine();
    ImGui::RadioButton("erase (3)", &mode, static_cast<int>(PaintMode::Erase));
    s.mode = static_cast<PaintMode>(mode);
    ImGui::SliderInt("items", &s.items, 1, 9999, "%d", ImGuiSliderFlags_Logarithmic);
    ImGui::SliderFloat("radius", &s.radius, 0.5f, 200.0f, "%.1f", ImGuiSliderFlags_Logarithmic);
    ImGui::SliderFloat("single spacing", &s.singleSpacing, 0.1f, 50.0f, "%.1f", ImGuiSliderFlags_Logarithmic);
    ImGui::InputInt("seed", &s.seed);
    scene::ToolSettings& t = s.tool;
    ImGui::DragFloat3("random scale", t.randomScale, 0.01f, 0.0f, 10.0f, "%.2f");
    ImGui::DragFloat("uniform random scale", &t.uniformRandomScale, 0.01f, 0.0f, 10.0f, "%.2f");
    // The position in this list is the number stored in rotationMode, 0 to 2, so reordering the
    // names would change what a setting means.
    const char* rotationModes[] = {"random about y", "fixed", "along the surface"};
    ImGui::Combo("rotation mode", &t.rotationMode, rotationModes, 3);
    float degrees[3] = {t.rotation[0] * kDegrees, t.rotation[1] * kDegrees, t.rotation[2] * kDegrees};
    if (ImGui::DragFloat3("rotation (deg)", degrees, 1.0f, -360.0f, 360.0f, "%.0f")) {
        // Written back only after an edit, so that converting to degrees and back does not nudge
        // the stored radians each frame. Typing 90 stores about 1.571.
        for (int k = 0; k < 3; ++k) t.rotation[k] = degrees[k] / kDegrees;
    }
    ImGui::DragFloat("Y offset", &t.yOffset, 0.05f, -100.0f, 100.0f, "%.2f");
    // A slider's limits hold for dragging, but a value typed with Ctrl+click can pass them: 0
    // items becomes 1 and a radius of 500 becomes 200, the same range ChangeRadius keeps.
    s.items = std::clamp(s.items, 1, 9999);
    s.radius = std::clamp(s.radius, 0.5f, 200.0f);
    ImGui::PopItemWidth();
    ImGui::End();
}

void StatusLine(EditorDocument& doc, const FrameFigures& f, const std::string& message) {
    // Along the window's bottom edge, as high as its text wrapped to the window's width.
    const ImGuiViewport* view = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(view->Pos.x, view->Pos.y + view->Size.y), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    // Zero height lets ImGui fit the window to its contents.
    ImGui::SetNextWindowSize(ImVec2(view->Size.x, 0.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing;
    if (ImGui::Begin("##status", nullptr, flags)) {
        std::string items;
        for (Obn_DX8_NatureGenerator* g : doc.Session().Generators())
            items += std::string(g->GetChannelName()) + " " + std::to_string(g->GetNatureItemCount()) + "  ";
        ImGui::TextWrapped(
            "%s| drawn %d | %lu draw calls | plug-in %.1f ms, device submit %.1f ms, GPU %.1f ms, UI %.1f ms "
            "| undo %zu, redo %zu | %s",
            items.c_str(), f.stats.itemsDrawn, f.stats.drawCalls, f.pluginMilliseconds, f.deviceMilliseconds,
            f.finishMilliseconds, f.uiMilliseconds, doc.History().UndoCount(), doc.History().RedoCount(),
            message.c_str());
        // Read while the window is still current, between Begin and End; Layout uses it in the
        // next frame.
        g_statusHeight = ImGui::GetWindowHeight();
    }
    ImGui::End();
}

// The dialog's keys, taken as they are let go: the letter a held key types has then gone to
// this dialog, not to the name field of the save-as dialog that may follow. The panels' back end
// reports keys by their SDL scancodes.
bool KeyReleased(SDL_Scancode key) { return ImGui::IsKeyReleased(static_cast<int>(key)); }

// The keys are read only past BeginPopupModal, so R, O and A mean nothing here while the dialog is
// closed. Cancel sets no flag, which leaves the document open and unsaved.
void ChangedOnDiskDialog(EditorDocument& doc, DialogState& d, DialogResult& result) {
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Changed on disk", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("%s changed on disk since it was opened or saved here.", doc.Path().c_str());
    ImGui::Text("Reload drops your unsaved changes; Overwrite drops the file's.");
    // The button stands first in the condition because the call also draws it; behind a key test
    // that succeeded it would be skipped for that frame.
    if (ImGui::Button("Reload (R)") || KeyReleased(SDL_SCANCODE_R)) {
        result.reloadFromDisk = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Overwrite (O)") || KeyReleased(SDL_SCANCODE_O)) {
        result.overwrite = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Save as (A)") || KeyReleased(SDL_SCANCODE_A)) {
        // DrawDialogs has already looked at this flag in the current frame, so the save-as dialog
        // opens in the next one.
        d.saveAsOpen = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel") || KeyReleased(SDL_SCANCODE_ESCAPE)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace

PanelRequests DrawPanels(EditorDocument& doc, const FrameFigures& figures, const std::string& message) {
    PanelRequests requests;
    MenuBar(doc, requests);
    bool refit = false;
    const PanelLayout layout = Layout(&refit);
    GeneratorsPanel(doc, layout.generators, refit);
    PaintPanel(doc, layout.paint, refit);
    StatusLine(doc, figures, message);
    return requests;
}

// Call it every frame, not only when a dialog is wanted: an open popup lives on by being drawn
// again. The result is fresh each time, so a decision is reported in one frame only.
DialogResult DrawDialogs(EditorDocument& doc, DialogState& d) {
    DialogResult result;
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    // Each flag is cleared as its popup opens, since it asks for a single OpenPopup. The title
    // must match the one given to BeginPopupModal, and both calls must run at the same ID level,
    // here outside any window.
    if (d.saveAsOpen) {
        ImGui::OpenPopup("Save as");
        d.saveAsOpen = false;
        std::snprintf(d.saveAsPath, sizeof d.saveAsPath, "%s",
                      doc.Path().empty() ? "untitled.vproj" : doc.Path().c_str());
    }
    if (d.confirmCloseOpen) {
        ImGui::OpenPopup("Unsaved changes");
        d.confirmCloseOpen = false;
    }
    if (d.recoveryOpen) {
        ImGui::OpenPopup("Recover unsaved work");
        d.recoveryOpen = false;
    }
    if (d.changedOnDiskOpen) {
        ImGui::OpenPopup("Changed on disk");
        d.changedOnDiskOpen = false;
    }
    // The position serves one window only, so each dialog sets its own. Being applied on
    // appearing, it leaves the user free to drag the dialog afterwards.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Save as", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::SetNextItemWidth(420);
        // The name can be typed at once; Enter saves.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        // Kept in a variable so the field is drawn before the buttons; with this flag it is true
        // only on Enter, not on each edit.
        const bool entered =
            ImGui::InputText("file", d.saveAsPath, sizeof d.saveAsPath, ImGuiInputTextFlags_EnterReturnsTrue);
        if (ImGui::Button("Save") || entered) {
            // RunEditor takes an empty string as no request, so confirming an empty field only
            // closes the dialog.
            result.saveAsPath = d.saveAsPath;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Unsaved changes", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("Save the changes to %s before closing?",
                    doc.Path().empty() ? "the new scene" : doc.Path().c_str());
        if (ImGui::Button("Save")) {
            // For a document without a path RunEditor answers this by opening the save-as dialog.
            result.saveThenClose = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Discard")) {
            result.discardAndClose = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)))
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Recover unsaved work", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("Unsaved work on %s was kept in a recovery file (%s).", doc.Path().c_str(), d.recoveryWhen.c_str());
        // There is no cancel here: the recovery file is either opened or removed.
        if (ImGui::Button("Open the recovered work")) {
            result.openRecovery = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Discard it")) {
            result.discardRecovery = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ChangedOnDiskDialog(doc, d, result);
    return result;
}

}  // namespace editor
