// The built plug-in, unchanged, in a host whose framework library is the strict one: it is loaded
// from the strict folder, makes a generator of 300,000 items from a file, builds its tree, saves
// and reloads them bit for bit, answers a sphere query, draws on a null device, paints a brush
// stroke and erases it with its paint tool, and is released through its virtual destructor. Any
// host operation outside the promised ones fails the load; any call on a thread other than the
// host's aborts.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "DeviceRenderDevice.h"
#include "NullDevice.h"
#include "Obn_DX8_ObjectDataChannel.h"
#include "Vel_CollisionObject.h"
#include "Vel_MouseInputChannel.h"
#include "Vel_PaintGateChannel.h"
#include "Window.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureItemInfo.h"
#include "paint/NaturePaintTool.h"
#include "stricthost/StrictHost.h"

namespace {
const std::string kStrictDir = VERDURE_STRICT_DIR;
const std::string kPluginFile = "5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71.so";
constexpr int kItemCount = 300000;
constexpr float kFieldSize = 1000.0f;
constexpr int kSourceLink = 0;
constexpr int kTargetLink = 1;
constexpr int kViewportWidth = 800;
constexpr int kViewportHeight = 600;

ChannelType TypeRecord(const char* name, const GUID& type) {
    ChannelType record;
    std::strncpy(record.TypeName, name, sizeof record.TypeName - 1);
    record.TypeGuid = type;
    return record;
}

// The plane y = 0, facing up.
class GroundPlane : public Vel_CollisionObject {
public:
    GroundPlane() { strict_host::SetTypeRecord(this, TypeRecord("CollisionObject", GUID_CollisionObject)); }
    float IntersectRay(const D3DXVECTOR3* start, const D3DXVECTOR3* ray, D3DXVECTOR3* hit, D3DXVECTOR3* normal,
                       bool) override {
        if (ray->y == 0.0f) return -1.0f;
        const float t = -start->y / ray->y;
        if (t < 0.0f || t > 1.0f) return -1.0f;
        *hit = *start + *ray * t;
        *normal = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
        return t;
    }
};

class MouseInput : public Vel_MouseInputChannel {
public:
    MouseInput() { strict_host::SetTypeRecord(this, TypeRecord("MouseInput", GUID_MouseInputChannel)); }
    ~MouseInput() override { ++destroyed; }
    void SetInputMode(int mode) override { inputMode = mode; }
    void SetActive(bool on) override { active = on; }
    int* GetCursorPosition() override { return cursor; }
    float GetValue() override { return button; }
    bool GetIfInputBlocked() override { return false; }

    int cursor[2] = {kViewportWidth / 2, kViewportHeight / 2};
    float button = 0.0f;
    int inputMode = 0;
    bool active = false;
    static inline int destroyed = 0;
};

class PaintGate : public Vel_PaintGateChannel {
public:
    PaintGate() { strict_host::SetTypeRecord(this, TypeRecord("PaintGate", GUID_PaintGateChannel)); }
    float GetValue() override { return 1.0f; }
    bool GetIfInputBlocked() override { return false; }
};

using GetTypeFunction = ChannelType* (*)();
using InitDllFunction = Vel_Channel* (*)();

// Where the loaded object named file lies; every one of them.
std::vector<std::string> LoadedPaths(const std::string& file) {
    struct Search {
        std::string file;
        std::vector<std::string> found;
    } search{file, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            if (std::filesystem::path(path).filename() == s->file) s->found.push_back(path);
            return 0;
        },
        &search);
    return search.found;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : path;
}

std::string FolderOf(const std::string& path) {
    const std::string real = RealPath(path);
    return real.substr(0, real.find_last_of('/'));
}

std::vector<D3DXMATRIX> ScatteredMatrices() {
    std::mt19937 random(20270104);
    std::uniform_real_distribution<float> spread(0.0f, kFieldSize), turn(0.0f, 6.2831853f), scale(0.5f, 2.0f);
    std::vector<D3DXMATRIX> matrices(kItemCount);
    for (D3DXMATRIX& m : matrices) {
        D3DXMATRIX size, rotation;
        const float s = scale(random);
        D3DXMatrixScaling(&size, s, s, s);
        D3DXMatrixRotationY(&rotation, turn(random));
        D3DXMatrixMultiply(&m, &size, &rotation);
        m._41 = spread(random);
        m._43 = spread(random);
    }
    return matrices;
}

float HorizontalDistance(const D3DXMATRIX& m, const D3DXVECTOR3& p) {
    return std::sqrt((m._41 - p.x) * (m._41 - p.x) + (m._43 - p.z) * (m._43 - p.z));
}

// The host's scene: the strict host, a null device behind the render device, a triangle as the
// source mesh, the ground as the paint target, and the two input channels of the paint tool.
class StrictHostScenario : public ::testing::Test {
protected:
    StrictHostScenario()
        : host(strict_host::MakeHost()),
          window{0, 0, kViewportWidth, kViewportHeight},
          renderDevice(&device, &window) {}

    ~StrictHostScenario() override {
        for (strict_host::ChunkFile* file : files) strict_host::DestroyChunkFile(file);
        strict_host::DestroyHost(host);
    }

    void SetUp() override {
        const D3DVIEWPORT9 viewport{0, 0, kViewportWidth, kViewportHeight, 0.0f, 1.0f};
        device.SetViewport(&viewport);
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, 0.785398f, 800.0f / 600.0f, 1.0f, 5000.0f);
        device.SetTransform(D3DTS_PROJECTION, &projection);

        strict_host::SetTypeRecord(&source, TypeRecord("Mesh", GUID_ObjectDataChannel));
        source.SetRenderDevice(&renderDevice);
        source.SetVertexCount(3);
        source.SetVertexPosition(0, D3DXVECTOR3(0, 0, 0));
        source.SetVertexPosition(1, D3DXVECTOR3(1, 0, 0));
        source.SetVertexPosition(2, D3DXVECTOR3(0, 1, 0));
        source.SetIndexCount(3);
        for (uint32_t i = 0; i < 3; ++i) source.SetIndex(i, i);

        strict_host::AddChannelMaker(
            host, GUID_MouseInputChannel,
            [](void* context) -> Vel_Channel* {
                auto* scene = static_cast<StrictHostScenario*>(context);
                scene->mouse = new MouseInput();
                strict_host::JoinHost(scene->mouse, scene->host);
                return scene->mouse;
            },
            this);
        strict_host::AddExistingChannel(host, GUID_PaintGateChannel, &gate);

        const std::string path = kStrictDir + "/" + kPluginFile;
        plugin = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin, nullptr) << "the plug-in does not load in the strict host: " << ::dlerror();
        getType = reinterpret_cast<GetTypeFunction>(::dlsym(plugin, "GetType"));
        initDll = reinterpret_cast<InitDllFunction>(::dlsym(plugin, "InitDLL"));
        ASSERT_NE(getType, nullptr);
        ASSERT_NE(initDll, nullptr);
    }

    // A generator as the host makes one: through InitDLL, with its type record, its host, the
    // render device and its source mesh and target linked.
    Obn_DX8_NatureGenerator* MakeGenerator() {
        Vel_Channel* channel = initDll();
        if (!channel) return nullptr;
        strict_host::SetTypeRecord(channel, *getType());
        strict_host::JoinHost(channel, host);
        auto* generator = static_cast<Obn_DX8_NatureGenerator*>(channel);
        generator->SetRenderDevice(&renderDevice);
        EXPECT_TRUE(strict_host::AttachChild(channel, kSourceLink, &source));
        EXPECT_TRUE(strict_host::AttachChild(channel, kTargetLink, &ground));
        return generator;
    }

    strict_host::ChunkFile* NewFile() {
        files.push_back(strict_host::MakeChunkFile());
        return files.back();
    }

    // One host frame: a new frame number, then the generator's per-frame call.
    void Frame(Obn_DX8_NatureGenerator* generator) {
        strict_host::AdvanceFrame(host);
        generator->CallChannel();
    }

    void LookFrom(const D3DXVECTOR3& eye, const D3DXVECTOR3& at, const D3DXVECTOR3& up) {
        D3DXMATRIX view;
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        device.SetTransform(D3DTS_VIEW, &view);
    }

    static std::vector<D3DXMATRIX> ItemMatrices(Obn_DX8_NatureGenerator* generator) {
        std::vector<D3DXMATRIX> matrices;
        for (int i = 0; i < generator->GetNatureItemCount(); ++i)
            matrices.push_back(generator->GetNatureItem(i)->Matrix);
        return matrices;
    }

    strict_host::Host* host;
    HWND__ window;
    NullDevice device;
    DeviceRenderDevice renderDevice;
    Obn_DX8_ObjectDataChannel source;
    GroundPlane ground;
    PaintGate gate;
    MouseInput* mouse = nullptr;  // owned by the paint tool
    std::vector<strict_host::ChunkFile*> files;
    void* plugin = nullptr;
    GetTypeFunction getType = nullptr;
    InitDllFunction initDll = nullptr;
};
}  // namespace

TEST_F(StrictHostScenario, TheUnchangedPluginRunsItsWholeJobInTheStrictHost) {
    // The plug-in and the libraries it needs bound to the strict framework, the only one loaded.
    const std::vector<std::string> frameworks = LoadedPaths("libVelCore.so");
    ASSERT_EQ(frameworks.size(), 1u);
    EXPECT_EQ(FolderOf(frameworks[0]), RealPath(kStrictDir));
    // A host without our hosts' extras: the plug-in takes its plain paths.
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "VelGetHostExtensions"), nullptr);

    // A generator declares its eight links over the strict record, writing every field itself.
    Obn_DX8_NatureGenerator* first = MakeGenerator();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(getType()->TypeName, "Verdurescaper");
    EXPECT_EQ(strict_host::CreationCount(first), 1);
    ASSERT_EQ(strict_host::DeclaredLinkCount(first), 8);
    const char* linkNames[] = {"Source Objectdata", "Target Object(s)", "Fade distance", "Cull distance",
                               "SLOD levels",       "Fading control",   "Cull angle",    "No Cull distance"};
    const uint8_t zeros[16] = {};
    for (int link = 0; link < 8; ++link) {
        const ChildCreation* declaration = strict_host::LinkDeclaration(first, link);
        ASSERT_NE(declaration, nullptr) << link;
        EXPECT_STREQ(declaration->LinkName, linkNames[link]);
        EXPECT_EQ(declaration->LinkInteger, link < 2 ? -1 : link);
        EXPECT_EQ(declaration->FirstLinkFlag, 0);
        EXPECT_EQ(declaration->SecondLinkFlag, link == 4 || link == 5 ? 1 : 0);
        EXPECT_EQ(std::memcmp(declaration->Reserved16, zeros, sizeof zeros), 0) << link;
        EXPECT_EQ(declaration->Reserved64, 0u) << link;
        EXPECT_EQ(declaration->Reserved32, 1) << link;
    }

    // 300,000 items from a file that holds only their count and matrices.
    const std::vector<D3DXMATRIX> matrices = ScatteredMatrices();
    strict_host::ChunkFile* written = NewFile();
    const int32_t count = kItemCount;
    strict_host::AppendChunk(written, "FSIC", &count, sizeof count);
    strict_host::AppendChunk(written, "FSII", matrices.data(), sizeof(D3DXMATRIX) * matrices.size());
    ASSERT_TRUE(first->LoadChannel(strict_host::LoaderOf(written), nullptr));
    ASSERT_EQ(first->GetNatureItemCount(), kItemCount);
    EXPECT_EQ(std::memcmp(ItemMatrices(first).data(), matrices.data(), sizeof(D3DXMATRIX) * matrices.size()), 0);

    // The first frame with the source linked builds the tree and the bounding box.
    LookFrom(D3DXVECTOR3(500, 2, 500), D3DXVECTOR3(600, 2, 500), D3DXVECTOR3(0, 1, 0));
    Frame(first);
    EXPECT_FALSE(first->GetIfReCreateData());
    const D3DXVECTOR3 low = first->GetBoundingBoxMin(), high = first->GetBoundingBoxMax();
    EXPECT_GE(low.x, 0.0f);
    EXPECT_LE(high.x, kFieldSize);
    EXPECT_GT(high.x - low.x, kFieldSize * 0.99f);

    // Saved through the strict saver, and loaded into a fresh generator through the strict loader.
    strict_host::ChunkFile* saved = NewFile();
    ASSERT_TRUE(first->SaveChannel(strict_host::SaverOf(saved)));
    EXPECT_TRUE(strict_host::IsComplete(saved));
    ASSERT_GE(strict_host::ChunkCount(saved), 1);
    EXPECT_STREQ(strict_host::ChunkTag(saved, 0), "SCNM");  // the base's own chunk comes first
    int itemsChunk = -1;
    for (int i = 0; i < strict_host::ChunkCount(saved); ++i)
        if (std::strcmp(strict_host::ChunkTag(saved, i), "FSII") == 0) itemsChunk = i;
    ASSERT_NE(itemsChunk, -1);
    ASSERT_EQ(strict_host::ChunkSize(saved, itemsChunk), sizeof(D3DXMATRIX) * matrices.size());
    EXPECT_EQ(
        std::memcmp(strict_host::ChunkData(saved, itemsChunk), matrices.data(), sizeof(D3DXMATRIX) * matrices.size()),
        0);
    Obn_DX8_NatureGenerator* second = MakeGenerator();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->LoadChannel(strict_host::LoaderOf(saved), nullptr));
    ASSERT_EQ(second->GetNatureItemCount(), kItemCount);
    for (int i = 0; i < kItemCount; ++i) {
        const NatureItemInfo* a = first->GetNatureItem(i);
        const NatureItemInfo* b = second->GetNatureItem(i);
        ASSERT_EQ(std::memcmp(&a->Matrix, &b->Matrix, sizeof a->Matrix), 0) << "item " << i;
        ASSERT_EQ(std::memcmp(&a->ScaleX, &b->ScaleX, 3 * sizeof(float)), 0) << "item " << i;
    }
    delete static_cast<Vel_Channel*>(first);
    Frame(second);
    EXPECT_FALSE(second->GetIfReCreateData());

    // A sphere query finds exactly the items inside, as a brute-force scan does.
    D3DXVECTOR3 centre(250.0f, 0.0f, 700.0f), direction(1.0f, 0.0f, 0.0f);
    const float squaredRadius = 30.0f * 30.0f;
    Vel_List found;
    second->GetNatureItemsInSphere(&found, &centre, squaredRadius, &direction);
    std::set<const NatureItemInfo*> inside, expected;
    for (int i = 0; i < found.GetItemCount(); ++i) inside.insert(static_cast<const NatureItemInfo*>(found.GetItem(i)));
    for (int i = 0; i < kItemCount; ++i) {
        const NatureItemInfo* item = second->GetNatureItem(i);
        const float dx = centre.x - item->Matrix._41, dy = centre.y - item->Matrix._42,
                    dz = centre.z - item->Matrix._43;
        if (squaredRadius > dx * dx + dy * dy + dz * dz) expected.insert(item);
    }
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(inside, expected);

    // A draw pass on the null device draws one copy of the source per item it counts.
    const unsigned long drawsBefore = device.DrawCallCount();
    Frame(second);
    EXPECT_GT(second->GetTreeRenderCount(), 0);
    EXPECT_EQ(device.DrawCallCount() - drawsBefore, static_cast<unsigned long>(second->GetTreeRenderCount()));

    // A brush stroke: the camera looks straight down at a spot, the cursor rests at the centre,
    // and one frame with the button down lays one item per downward ray, all of which hit.
    const D3DXVECTOR3 spot(300.0f, 0.0f, 300.0f);
    LookFrom(D3DXVECTOR3(spot.x, 100, spot.z), spot, D3DXVECTOR3(0, 0, 1));
    second->SetPaintMode(true);
    Frame(second);  // makes the paint tool, with its two input channels from the host
    NaturePaintTool* tool = second->GetNaturePaint();
    ASSERT_NE(tool, nullptr);
    ASSERT_NE(mouse, nullptr);
    void* creationContext = &creationContext;
    int creationFlags = -1;
    strict_host::LastCreationArguments(host, &creationContext, &creationFlags);
    EXPECT_EQ(creationContext, nullptr);
    EXPECT_EQ(creationFlags, 0);
    EXPECT_EQ(mouse->inputMode, 4);
    EXPECT_TRUE(mouse->active);
    const float brushRadius = 5.0f;
    const int brushItemCount = 50;  // a brush frame makes one attempt fewer
    const int strokeItems = brushItemCount - 1;
    tool->SetBrushType(1);
    tool->SetBrushItemCount(brushItemCount);
    tool->SetBrushRadius(brushRadius);
    tool->SetRandomSeed(7);
    mouse->button = 1.0f;
    Frame(second);
    mouse->button = 0.0f;
    ASSERT_EQ(second->GetNatureItemCount(), kItemCount + strokeItems);
    for (int i = kItemCount; i < kItemCount + strokeItems; ++i)
        EXPECT_LT(HorizontalDistance(second->GetNatureItem(i)->Matrix, spot), brushRadius + 0.001f) << i;
    Frame(second);  // the commits marked the item data for a rebuild, which this frame does
    EXPECT_FALSE(second->GetIfReCreateData());

    // A single item clicked at the spot goes into the built tree at once, without a rebuild.
    tool->SetBrushType(0);
    mouse->button = 1.0f;
    Frame(second);
    mouse->button = 0.0f;
    ASSERT_EQ(second->GetNatureItemCount(), kItemCount + strokeItems + 1);
    NatureItemInfo* single = second->GetNatureItem(kItemCount + strokeItems);
    EXPECT_LT(HorizontalDistance(single->Matrix, spot), 0.01f);
    EXPECT_FALSE(second->GetIfReCreateData());
    Vel_List nearSpot;
    D3DXVECTOR3 at(single->Matrix._41, single->Matrix._42, single->Matrix._43);
    second->GetNatureItemsInSphere(&nearSpot, &at, 0.0001f, &direction);
    bool foundSingle = false;
    for (int i = 0; i < nearSpot.GetItemCount(); ++i) foundSingle = foundSingle || nearSpot.GetItem(i) == single;
    EXPECT_TRUE(foundSingle);
    tool->SetBrushType(1);

    // Erasing at the same spot removes every item within the radius, the stroke's, the single
    // one and the scattered ones alike, and nothing else.
    std::vector<D3DXMATRIX> kept;
    for (const D3DXMATRIX& m : ItemMatrices(second))
        if (HorizontalDistance(m, spot) >= brushRadius) kept.push_back(m);
    ASSERT_LT(kept.size(), static_cast<size_t>(kItemCount));
    tool->SetEraseMode(true);
    mouse->button = 1.0f;
    Frame(second);
    mouse->button = 0.0f;
    const std::vector<D3DXMATRIX> left = ItemMatrices(second);
    ASSERT_EQ(left.size(), kept.size());
    EXPECT_EQ(std::memcmp(left.data(), kept.data(), sizeof(D3DXMATRIX) * kept.size()), 0);
    Frame(second);
    EXPECT_FALSE(second->GetIfReCreateData());

    // Released through its virtual destructor, the generator takes its tool and the tool's mouse
    // input channel with it.
    const int mouseChannelsBefore = MouseInput::destroyed;
    delete static_cast<Vel_Channel*>(second);
    EXPECT_EQ(MouseInput::destroyed, mouseChannelsBefore + 1);
}
