#include "HostSession.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>

#include "AddressSpace.h"
#include "ChannelTypeGuids.h"
#include "HostChannelTypes.h"
#include "NullDevice.h"
#include "Obn_DX8_D3DDeviceUse.h"
#include "ProjectFile.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"

namespace scene {

// Only the library folder beside the program: a copied or installed program must never load
// plug-ins from the tree it was built in.
std::vector<std::string> PluginDirectories() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // With no readable link the list is empty, so callers add no plug-in folder at all.
    if (ec) return {};
    // The first parent_path drops the program's name, the second its folder: /opt/demo/bin/program
    // gives /opt/demo/lib.
    return {(self.parent_path().parent_path() / "lib").string()};
}

namespace {

// The load drops link records that repeat an earlier one (which earlier saves could store): the
// user hears of it on one line, and the next save stores each link once.
void WarnOfRepeatedLinks(const std::string& path, const ProjectLayout& layout) {
    size_t repeated = 0;
    // The project is loaded by now: a warning that cannot be counted for lack of memory is left out
    // rather than failing the load.
    try {
        repeated = CountRepeatedLinks(layout.links);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (repeated == 0) return;
    std::fprintf(stderr,
                 "verdurescaper: warning: %s: %zu of its %zu links repeat an earlier one (the same channel at the "
                 "same link); loaded once each, and saved once\n",
                 path.c_str(), repeated, layout.links.size());
}

}  // namespace

bool LoadProjectWithoutDevice(const std::string& path, ProjectWithoutDevice* project, std::string* error,
                              ItemLoading items) {
    RegisterHostChannelTypes(project->registry);
    for (const std::string& folder : PluginDirectories()) project->registry.AddPluginDirectory(folder);
    project->host = std::make_unique<SceneHost>(project->registry);
    if (!LoadCheckedProject(path, *project->host, &project->loaded, error, items)) return false;
    WarnOfRepeatedLinks(path, project->loaded.layout);
    return true;
}

namespace {
// Under an address-space limit the software rasterizer may crash while it starts, rather than
// fail, when it cannot have its memory. Whether it starts is tried first in a child process, a
// copy of this one; false when the child died of a signal.
bool RenderDeviceStartsWithinLimit(int width, int height) {
    size_t limit = 0;
    if (!AddressSpaceLimit(&limit)) return true;
    return ExitOfAttemptInChild([&] {
               std::string ignored;
               return GLDevice::Create(width, height, &ignored) ? 0 : 1;
           }) >= 0;
}

// The address space a session keeps back while it loads, under a limit: the renderer does not
// check its allocations and crashes where memory runs out in a frame, so a load that would leave
// it too little room is refused instead (a quarter of the limit, at least 400 MiB, at most half;
// 0 without a limit).
size_t HeadroomBytes() {
    size_t limit = 0;
    if (!AddressSpaceLimit(&limit)) return 0;
    return std::min(limit / 2, std::max(limit / 4, size_t{400} << 20));
}

// What a frame over every item of a loaded project may take at most: the tree, the draw lists,
// the renderer's buffers (bench/README.md has what a million items drawn at once take).
size_t FrameBytesFor(uint64_t items) { return (size_t{128} << 20) + static_cast<size_t>(items) * 384; }
}  // namespace

std::unique_ptr<HostSession> HostSession::Open(int width, int height, std::string* error) {
    if (!RenderDeviceStartsWithinLimit(width, height)) {
        if (error) *error = "not enough memory to open the render device";
        return nullptr;
    }
    std::unique_ptr<GLDevice> device = GLDevice::Create(width, height, error);
    if (!device) {
        // Under an address-space limit the driver fails to start for want of memory, and says
        // only that it did not start.
        size_t limit = 0;
        if (error && AddressSpaceLimit(&limit)) *error = "not enough memory to open the render device (" + *error + ")";
        return nullptr;
    }
    return OpenOn(std::move(device), error);
}

std::unique_ptr<HostSession> HostSession::OpenOn(std::unique_ptr<GLDevice> device, std::string* error) {
    if (!device) {
        if (error) *error = "no render device";
        return nullptr;
    }
    const int width = device->Width(), height = device->Height();
    return Assemble(std::move(device), width, height, error);
}

std::unique_ptr<HostSession> HostSession::OpenWithoutPictures(int width, int height, std::string* error) {
    if (width < 1 || height < 1 || width > 8192 || height > 8192) {
        if (error) *error = "a frame size must lie within 1..8192";
        return nullptr;
    }
    return Assemble(nullptr, width, height, error);
}

std::unique_ptr<HostSession> HostSession::Assemble(std::unique_ptr<GLDevice> device, int width, int height,
                                                   std::string* error) {
    std::unique_ptr<HostSession> session(new HostSession());
    session->m_device = std::move(device);
    if (!session->m_device) {
        session->m_nullDevice = std::make_unique<NullDevice>();
        session->m_drawing = false;
    }
    session->m_window = HWND__{0, 0, width, height};
    session->MatchNullViewport();
    session->m_renderDevice = std::make_unique<DeviceRenderDevice>(&session->Target(), &session->m_window);
    session->m_mouse = std::make_shared<DirectMouseSource>();
    HostChannelOptions options;
    options.mouse = session->m_mouse;
    RegisterHostChannelTypes(session->m_registry, options);
    for (const std::string& folder : PluginDirectories()) session->m_registry.AddPluginDirectory(folder);
    session->m_host = std::make_unique<SceneHost>(session->m_registry);
    RenderDevice* render = session->m_renderDevice.get();
    session->m_host->SetChannelSetUp([render](Vel_Channel& channel) {
        if (auto* user = dynamic_cast<Obn_DX8_D3DDeviceUse*>(&channel)) user->SetRenderDevice(render);
    });

    if (session->m_device) {
        const Palette palette = MakePalette();
        session->m_palette = session->m_device->CreateTexture(palette.width, palette.height, palette.rgba.data());
    }
    // Room held back for the rasterizer while the project loads; a session that draws nothing
    // needs none.
    if (const size_t bytes = session->m_device ? HeadroomBytes() : 0) {
        void* region = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED) {
            if (error) *error = "not enough memory to open the render device";
            return nullptr;
        }
        session->m_headroom = region;
        session->m_headroomBytes = bytes;
    }
    return session;
}

HostSession::HostSession() = default;

HostSession::~HostSession() {
    ReleaseHeadroom();
    m_host.reset();
    if (m_palette) m_palette->Release();
}

bool HostSession::LoadProject(const std::string& path, std::string* error) {
    LoadedProject loaded;
    const bool ok = LoadCheckedProject(path, *m_host, &loaded, error);
    ReleaseHeadroom();
    if (!ok) return false;
    WarnOfRepeatedLinks(path, loaded.layout);
    if (m_device && !RoomToDraw(error)) {
        m_host->DeleteChannels();
        return false;
    }
    return true;
}

bool HostSession::RoomToDraw(std::string* error) {
    size_t room = 0;
    if (!AddressSpaceRoom(&room)) return true;
    const int items = ItemCount();
    if (room >= FrameBytesFor(static_cast<uint64_t>(items))) return true;
    if (error) *error = "not enough memory to draw its " + GroupedCount(static_cast<uint64_t>(items)) + " items";
    return false;
}

void HostSession::ReleaseHeadroom() {
    if (m_headroom) ::munmap(m_headroom, m_headroomBytes);
    m_headroom = nullptr;
}

std::vector<Obn_DX8_NatureGenerator*> HostSession::Generators() {
    std::vector<Obn_DX8_NatureGenerator*> generators;
    for (Vel_Channel* channel : m_host->Channels()) {
        // The plug-in's class is known by its type GUID; its type information lives in the
        // plug-in, which this program does not link.
        if (channel->GetChannelType().TypeGuid == GUID_NatureGenerator)
            generators.push_back(static_cast<Obn_DX8_NatureGenerator*>(channel));
    }
    return generators;
}

// When several channels share a name, the first in the host's order wins; null when there is none.
Vel_Channel* HostSession::FindByName(const std::string& name) {
    for (Vel_Channel* channel : m_host->Channels()) {
        if (name == channel->GetChannelName()) return channel;
    }
    return nullptr;
}

std::map<std::string, std::vector<D3DXMATRIX>> HostSession::ItemMatrices() {
    std::map<std::string, std::vector<D3DXMATRIX>> matrices;
    for (Obn_DX8_NatureGenerator* generator : Generators()) {
        // Creates the entry even for a generator without items, so SameItemMatrices still notices
        // that generator. Generators of the same name add to one list.
        auto& list = matrices[generator->GetChannelName()];
        for (int i = 0; i < generator->GetNatureItemCount(); ++i) {
            if (NatureItemInfo* item = generator->GetNatureItem(i)) list.push_back(item->Matrix);
        }
    }
    return matrices;
}

// Compares bit by bit, with no tolerance: 0.0 and -0.0 count as different. Equal map sizes plus
// finding each of a's names in b is enough to prove the same set of names.
bool SameItemMatrices(const std::map<std::string, std::vector<D3DXMATRIX>>& a,
                      const std::map<std::string, std::vector<D3DXMATRIX>>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [name, list] : a) {
        auto other = b.find(name);
        if (other == b.end() || other->second.size() != list.size()) return false;
        // An empty vector's data() may be null, which memcmp must not be given even for zero
        // bytes.
        if (!list.empty() && std::memcmp(list.data(), other->second.data(), list.size() * sizeof(D3DXMATRIX)) != 0)
            return false;
    }
    return true;
}

int HostSession::ItemCount() {
    int count = 0;
    for (Obn_DX8_NatureGenerator* generator : Generators()) count += generator->GetNatureItemCount();
    return count;
}

void HostSession::SetShowAll(bool show) {
    for (Obn_DX8_NatureGenerator* generator : Generators()) SetShowAllOf(generator, show);
}

void HostSession::SetShowAllOf(Obn_DX8_NatureGenerator* generator, bool show) {
    if (show == ShowsAll(generator)) return;
    generator->SetShowAll(show);
    if (show) {
        m_showingAll.insert(generator);
        // The envelope would fade out the items beyond its keys whatever the distances.
        if (Vel_Channel* fading = generator->GetChildFromLinkPosition(kFadingControlLink, 0)) {
            generator->DetachChild(kFadingControlLink, fading);
            m_setAsideFading.push_back({generator, fading});
        }
        return;
    }
    m_showingAll.erase(generator);
    for (auto it = m_setAsideFading.begin(); it != m_setAsideFading.end();) {
        if (it->first != generator) {
            ++it;
            continue;
        }
        generator->AttachChild(kFadingControlLink, it->second);
        it = m_setAsideFading.erase(it);
    }
}

bool HostSession::ShowsAll(const Obn_DX8_NatureGenerator* generator) const {
    return m_showingAll.count(generator) != 0;
}

bool HostSession::SaveProject(const std::string& path, std::string* error) {
    for (const auto& [generator, fading] : m_setAsideFading) generator->AttachChild(kFadingControlLink, fading);
    const bool saved = SaveProjectFile(path, *m_host, error);
    for (const auto& [generator, fading] : m_setAsideFading) generator->DetachChild(kFadingControlLink, fading);
    return saved;
}

namespace {
// The opacity the draw pass gives an item at this distance from the camera: the fading envelope's
// value when one is linked, else the linear fade from the fading distance to the culling distance.
float FadedAlpha(Obn_DX8_NatureGenerator& generator, float distance) {
    if (Vel_EnvelopeChannel* envelope = LinkedEnvelope(generator, kFadingControlLink))
        return envelope->GetValueAt(distance);
    const float fading = generator.GetFadingDistance();
    const float range = generator.GetCullingDistance() - fading;
    const float e = distance - fading;
    // With fading at 80 and culling at 100, a distance of 90 gives e = 10, range = 20 and an alpha
    // of 0.5. Written as a negation, the test also sends a NaN distance to 1.
    if (!(e > 0.0f)) return 1.0f;
    // Also covers a culling distance at or below the fading distance: any positive e then exceeds
    // the range, so the division below never sees zero.
    if (e > range) return 0.0f;
    return 1.0f - e / range;
}

// The generator's items that the draw pass of `frame` handled (it stamps them with the frame)
// and left with an alpha above 0.
int ItemsDrawnVisibly(Obn_DX8_NatureGenerator& generator, uint32_t frame, const D3DXVECTOR3& eye, bool showAll) {
    const bool useWorld = generator.GetUseWorldMatrix();
    const D3DXMATRIX world = generator.GetWorldMatrix();
    int drawn = 0;
    for (int i = 0; i < generator.GetNatureItemCount(); ++i) {
        const NatureItemInfo* item = generator.GetNatureItem(i);
        if (!item || item->FrameStamp != frame) continue;
        if (showAll) {
            ++drawn;
            continue;
        }
        D3DXVECTOR3 at(item->Matrix._41, item->Matrix._42, item->Matrix._43);
        if (useWorld) D3DXVec3TransformCoord(&at, &at, &world);
        const D3DXVECTOR3 d = eye - at;
        if (FadedAlpha(generator, D3DXVec3Length(&d)) > 0.0f) ++drawn;
    }
    return drawn;
}
// The generator's items that its pass of `frame` had to handle but did not stamp. It gathers
// every item within the culling distance of the eye (measured in item space) unless a cull
// angle link narrows the gathering to a cone, which the host does not reproduce; items near the
// distance are left to rounding. A generator without a source mesh draws nothing by design.
int ItemsLeftOut(Obn_DX8_NatureGenerator& generator, uint32_t frame, const D3DXVECTOR3& eye, bool showAll) {
    if (LinkedValue(generator, kCullAngleLink) || !LinkedSource(generator)) return 0;
    constexpr float kShowAllReach = 20000.0f;  // how far a generator showing all gathers
    const float reach = (showAll ? kShowAllReach : generator.GetCullingDistance()) * 0.99f;
    if (!(reach > 0.0f)) return 0;
    D3DXVECTOR3 at = eye;
    if (generator.GetUseWorldMatrix()) {
        const D3DXMATRIX world = generator.GetWorldMatrix();
        D3DXMATRIX inverse;
        if (!D3DXMatrixInverse(&inverse, nullptr, &world)) return 0;
        D3DXVec3TransformCoord(&at, &eye, &inverse);
    }
    int leftOut = 0;
    for (int i = 0; i < generator.GetNatureItemCount(); ++i) {
        const NatureItemInfo* item = generator.GetNatureItem(i);
        if (!item || item->FrameStamp == frame) continue;
        const D3DXVECTOR3 d(at.x - item->Matrix._41, at.y - item->Matrix._42, at.z - item->Matrix._43);
        if (D3DXVec3Length(&d) < reach) ++leftOut;
    }
    return leftOut;
}
}  // namespace

IDirect3DDevice9& HostSession::Target() {
    if (m_drawing) return *m_device;
    return *m_nullDevice;
}

// The paint tool turns the cursor into a ray through the device's viewport: the null device's is
// the GL device's.
void HostSession::MatchNullViewport() {
    if (!m_nullDevice) return;
    D3DVIEWPORT9 viewport{
        0, 0, static_cast<DWORD>(m_window.clientWidth), static_cast<DWORD>(m_window.clientHeight), 0.0f, 1.0f};
    if (m_device) m_device->GetViewport(&viewport);
    m_nullDevice->SetViewport(&viewport);
}

float HostSession::AspectRatio() const {
    return static_cast<float>(m_window.clientWidth) / static_cast<float>(m_window.clientHeight);
}

bool HostSession::SetDrawing(bool draw) {
    if (draw && !m_device) return false;
    if (draw == m_drawing) return true;
    if (!draw && !m_nullDevice) m_nullDevice = std::make_unique<NullDevice>();
    MatchNullViewport();
    m_drawing = draw;
    m_renderDevice->SetDevice(&Target());
    return true;
}

RgbaImage HostSession::Pixels() {
    if (!m_device) return {};
    return m_device->ReadPixels();
}

void HostSession::SetCamera(const CameraPose& pose) {
    const D3DXMATRIX view = ViewMatrix(pose);
    const D3DXMATRIX projection = ProjectionMatrix(pose, AspectRatio());
    Target().SetTransform(D3DTS_VIEW, &view);
    Target().SetTransform(D3DTS_PROJECTION, &projection);
}

void HostSession::RunFrame(const CameraPose& pose) {
    IDirect3DDevice9& d = Target();
    d.BeginScene();
    d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 150, 186, 224), 1.0f, 0);
    SetCamera(pose);
    // The host's states for a frame. The draw pass leaves its last alpha in the texture factor
    // and the material, so both are reset here before anything else draws.
    d.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d.SetRenderState(D3DRS_ZWRITEENABLE, 1);
    d.SetRenderState(D3DRS_LIGHTING, 1);
    d.SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 92, 96, 110));
    d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    d.SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    d.SetRenderState(D3DRS_ALPHAREF, 4);
    d.SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    d.SetTexture(0, m_palette);
    d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d.SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    d.SetMaterial(&material);

    // Channels that another channel holds (sources, targets, values) are used through their
    // holder; the rest are called.
    std::set<Vel_Channel*> held;
    for (Vel_Channel* channel : m_host->Channels()) {
        for (int link = 0; link < channel->GetDeclaredLinkCount(); ++link) {
            for (int i = 0; i < channel->GetChildLinkPositionCount(link); ++i)
                held.insert(channel->GetChildFromLinkPosition(link, i));
        }
    }
    std::vector<Vel_Channel*> called;
    for (Vel_Channel* channel : m_host->Channels()) {
        if (!held.count(channel)) called.push_back(channel);
    }
    if (called.empty()) {
        m_host->AdvanceFrame();
    } else {
        m_host->RunFrame(called);
    }
    d.EndScene();
}

FrameStats HostSession::RenderFrame(const CameraPose& pose, bool finish) {
    const auto start = std::chrono::steady_clock::now();
    if (m_device) m_device->ResetDrawCallCount();
    const unsigned long nullDrawsBefore = m_nullDevice ? m_nullDevice->DrawCallCount() : 0;
    const uint32_t frame = m_host->GetFrameNumber();
    RunFrame(pose);
    if (finish && m_drawing) m_device->Finish();

    FrameStats stats;
    stats.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    stats.drawCalls = m_drawing ? m_device->DrawCallCount() : m_nullDevice->DrawCallCount() - nullDrawsBefore;
    for (Obn_DX8_NatureGenerator* generator : Generators()) {
        // A pass that counted nothing drew nothing: no walk over its items.
        if (generator->GetTreeRenderCount() > 0)
            stats.itemsDrawn += ItemsDrawnVisibly(*generator, frame, pose.eye, ShowsAll(generator));
        stats.itemsLeftOut += ItemsLeftOut(*generator, frame, pose.eye, ShowsAll(generator));
    }
    return stats;
}

bool HostSession::Resize(int width, int height) {
    if (!m_device || !m_device->Resize(width, height)) return false;
    MatchNullViewport();
    m_window.clientWidth = width;
    m_window.clientHeight = height;
    return true;
}

bool HostSession::ScreenPoint(const CameraPose& pose, const D3DXVECTOR3& world, int* x, int* y) const {
    const D3DXMATRIX view = ViewMatrix(pose);
    const D3DXMATRIX projection = ProjectionMatrix(pose, AspectRatio());
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    const float* m = &viewProjection._11;
    const float cx = world.x * m[0] + world.y * m[4] + world.z * m[8] + m[12];
    const float cy = world.x * m[1] + world.y * m[5] + world.z * m[9] + m[13];
    const float cw = world.x * m[3] + world.y * m[7] + world.z * m[11] + m[15];
    if (cw <= 1e-4f) return false;
    *x = static_cast<int>((cx / cw * 0.5f + 0.5f) * m_window.clientWidth);
    *y = static_cast<int>((0.5f - cy / cw * 0.5f) * m_window.clientHeight);
    return true;
}

}  // namespace scene
