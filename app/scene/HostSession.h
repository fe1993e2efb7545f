// HostSession: one running reference host. It owns the type registry (host channel types built
// in, the plug-in found by its type GUID in the plug-in directory), the scene host with its
// channels, the GL device drawing offscreen (none in a session without pictures) and the null
// device drawing nothing, the render device the channels draw through, the window record the
// paint tool converts the cursor with, and the mouse the paint tool reads.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ChunkFile.h"
#include "DeviceRenderDevice.h"
#include "GLDevice.h"
#include "MouseInput.h"
#include "ProjectCheck.h"
#include "SceneContent.h"
#include "SceneHost.h"
#include "TypeRegistry.h"
#include "Window.h"

class NullDevice;
class Obn_DX8_NatureGenerator;

namespace scene {

// Where the plug-in is looked for: lib/ beside the program's own folder (bin/), the same in the
// build tree and in a copy or installation; empty when the program's path is unknown.
std::vector<std::string> PluginDirectories();

struct FrameStats {
    double milliseconds = 0.0;    // wall time of the frame: the channels' calls and the drawing
    unsigned long drawCalls = 0;  // device draw calls in the frame
    // Items the generators drew with some opacity: what their draw passes counted, less the
    // items their fading (envelope, or the fade toward the culling distance) left at alpha 0.
    int itemsDrawn = 0;
    // Items the draw passes had to handle and left out: within a generator's culling distance
    // where no cull angle narrows what it gathers (every direction). The plug-in reports no
    // failure, so a pass that ran short of memory shows here only.
    int itemsLeftOut = 0;
};

// Whether two sets of item matrices are the same bit for bit, generator by generator.
bool SameItemMatrices(const std::map<std::string, std::vector<D3DXMATRIX>>& a,
                      const std::map<std::string, std::vector<D3DXMATRIX>>& b);

// A saved project loaded without a GL device, for the commands that draw nothing. The host is
// destroyed before the registry: its channels come from the plug-in the registry unloads.
struct ProjectWithoutDevice {
    TypeRegistry registry;
    std::unique_ptr<SceneHost> host;
    LoadedProject loaded;
};
// Loads the project (LoadCheckedProject) into a host of its own, with the host's channel types
// and the plug-in. False and a one-line reason (without the path) when it cannot.
bool LoadProjectWithoutDevice(const std::string& path, ProjectWithoutDevice* project, std::string* error,
                              ItemLoading items = ItemLoading::WithGenerators);

// Every channel the session's host makes (added, loaded from a project, or asked for by another
// channel) gets the session's render device when it is made, if it draws (the device-use kinds),
// so that whatever a channel builds while it loads (a generator's paint tool) has the device too.
class HostSession {
public:
    // A session drawing width x height frames; null and a one-line reason on failure.
    static std::unique_ptr<HostSession> Open(int width, int height, std::string* error);
    // A session drawing with a device made elsewhere (in a window's context); null and a reason
    // when the device is null.
    static std::unique_ptr<HostSession> OpenOn(std::unique_ptr<GLDevice> device, std::string* error);
    // A session that makes no pictures: its channels draw through a device that draws nothing (as
    // after SetDrawing(false)) and no GL device is made, which is most of the time a short command
    // takes to start. Device() must not be called on it; SetDrawing(true) and Resize are refused.
    // Null and a reason when the size lies outside 1..8192.
    static std::unique_ptr<HostSession> OpenWithoutPictures(int width, int height, std::string* error);
    ~HostSession();

    SceneHost& Host() { return *m_host; }
    TypeRegistry& Registry() { return m_registry; }
    GLDevice& Device() { return *m_device; }
    RenderDevice& Render() { return *m_renderDevice; }
    // What every mouse input channel of this session reads.
    DirectMouseSource& Mouse() { return *m_mouse; }

    // Loads a project into the session's (empty) host through LoadCheckedProject: a damaged file,
    // or one whose channels cannot all be had, is refused whole, and so, under an address-space
    // limit, is one that would leave a frame over all its items too little room. False and a one-line reason,
    // without the path, on failure; the host is then left empty.
    bool LoadProject(const std::string& path, std::string* error);
    // The scene's nature generators, in scene order.
    std::vector<Obn_DX8_NatureGenerator*> Generators();
    // The first scene channel with this name, or null.
    Vel_Channel* FindByName(const std::string& name);
    // Total items of all generators.
    int ItemCount();
    // Every generator's item matrices by generator name, in item order: what a project file keeps.
    std::map<std::string, std::vector<D3DXMATRIX>> ItemMatrices();

    // Every item drawn whatever its distance and fully opaque, for pictures of a whole scene:
    // show all on every generator, and their fading envelopes unlinked meanwhile (kept, and
    // linked again when this is switched off). Switch it off before saving, or save through
    // SaveProject.
    void SetShowAll(bool show);
    // The same for one generator, as an editor's panel switches it.
    void SetShowAllOf(Obn_DX8_NatureGenerator* generator, bool show);
    bool ShowsAll(const Obn_DX8_NatureGenerator* generator) const;
    // Saves the project with every fading envelope that show all set aside linked as the project
    // has it; false and a one-line reason on failure.
    bool SaveProject(const std::string& path, std::string* error);

    // One frame seen from the pose: clears, sets the camera and the host's default states, and
    // calls every channel that no other channel holds as a child (the terrain mesh, the
    // generators), in scene order. With `finish` the frame waits for the rasterizer, so that its
    // time is the whole frame's.
    FrameStats RenderFrame(const CameraPose& pose, bool finish = true);
    RgbaImage Pixels();  // empty without a GL device
    // New frame size for the device's target and the window record the cursor is read through;
    // false when the size is refused (the old one stays).
    bool Resize(int width, int height);

    // Pictures drawn (the default) or not: off, the channels draw through a device that draws
    // nothing but keeps the states, viewport and transforms the GL device would, so that the
    // paint tool picks and places exactly as it does on a picture. Pixels() reads the last
    // picture drawn.
    bool SetDrawing(bool draw);  // false (and nothing changed) when there is no GL device to draw with
    bool Drawing() const { return m_drawing; }
    // One frame seen from the pose, as RenderFrame makes it, without waiting for the rasterizer
    // or counting what was drawn: for the frames a stroke needs, which nobody looks at.
    void RunFrame(const CameraPose& pose);
    // The pose's view and projection on the device the channels draw through, as a frame sets
    // them, with no channel called: what the paint tool reads the cursor's ray from.
    void SetCamera(const CameraPose& pose);

    // Cursor position (screen pixels) of a world point seen from the pose; false when the point
    // is behind the camera.
    bool ScreenPoint(const CameraPose& pose, const D3DXVECTOR3& world, int* x, int* y) const;

private:
    HostSession();
    static std::unique_ptr<HostSession> Assemble(std::unique_ptr<GLDevice> device, int width, int height,
                                                 std::string* error);
    IDirect3DDevice9& Target();  // what the channels draw through
    float AspectRatio() const;
    void MatchNullViewport();
    void ReleaseHeadroom();
    // Under an address-space limit, whether a frame over every loaded item has room; false and
    // a reason when not.
    bool RoomToDraw(std::string* error);

    TypeRegistry m_registry;  // declared first: outlives the scene's channels and the plug-in
    std::shared_ptr<DirectMouseSource> m_mouse;
    std::unique_ptr<GLDevice> m_device;  // null in a session without pictures
    std::unique_ptr<DeviceRenderDevice> m_renderDevice;
    std::unique_ptr<NullDevice> m_nullDevice;  // drawn through while drawing is off
    bool m_drawing = true;
    HWND__ m_window{};
    IDirect3DBaseTexture9* m_palette = nullptr;
    std::set<const Obn_DX8_NatureGenerator*> m_showingAll;
    // Under an address-space limit: room held back from the load, for what comes after it.
    void* m_headroom = nullptr;
    size_t m_headroomBytes = 0;
    std::vector<std::pair<Obn_DX8_NatureGenerator*, Vel_Channel*>> m_setAsideFading;  // while showing all
    std::unique_ptr<SceneHost> m_host;  // declared last: its channels go first
};

}  // namespace scene
