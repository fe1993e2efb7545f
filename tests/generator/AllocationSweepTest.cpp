// Allocation failure at every step: each operation that allocates (loading items, building the
// tree, inserting, painting a brush stroke, erasing) is run once for every k with its k-th
// allocation refused, until it runs through with none refused. After each run the generator is
// whole: a load replaced all items or none, every record the list holds is readable, item data
// that is marked valid has a tree that reaches every item, and the next frame rebuilds whatever
// the failure left out. Leaks are the sanitizer build's to find (LeakSanitizer runs there).
//
// Refused are the allocations the plug-in can be told of: new (std::nothrow) in every form and,
// outside AddressSanitizer and ThreadSanitizer (which own the C allocator), realloc, which the
// lists grow with, and outside AddressSanitizer the task library's malloc and realloc, which the
// tree's memory comes from there.
// Only allocations of the test's own thread are counted.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "DeviceRenderDevice.h"
#include "NullDevice.h"
#include "Window.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "module/HostExtras.h"
#include "paint/NaturePaintTool.h"
#include "portable/Portability.h"
#include "spatial/NatureTreeNode.h"
#include "support/FakeChannelHost.h"
#include "support/FakeMouseInputChannel.h"
#include "support/FakePaintGateChannel.h"
#include "support/GeneratorTestAccess.h"
#include "support/MemoryChannelFile.h"
#include "support/PlaneTarget.h"
#include "support/TaskAllocator.h"

namespace {
// The allocation gate: while armed, the k-th allocation seen on this thread is refused.
thread_local bool t_armed = false;
thread_local long t_seen = 0;
thread_local long t_refuseAt = 0;
thread_local bool t_refused = false;

bool RefuseThisOne() {
    if (!t_armed) return false;
    if (++t_seen != t_refuseAt) return false;
    t_refused = true;
    return true;
}

template <class Allocate>
void* OrNull(Allocate allocate) {
    try {
        return allocate();
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return RefuseThisOne() ? nullptr : OrNull([&] { return ::operator new(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return RefuseThisOne() ? nullptr : OrNull([&] { return ::operator new[](size); });
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return RefuseThisOne() ? nullptr : OrNull([&] { return ::operator new(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return RefuseThisOne() ? nullptr : OrNull([&] { return ::operator new[](size, alignment); });
}

#if !defined(VERDURE_ASAN) && !defined(VERDURE_TSAN) && defined(__GLIBC__)
extern "C" void* __libc_realloc(void* pointer, size_t size);
// Visible to the host libraries too: their lists grow through it.
extern "C" __attribute__((visibility("default"))) void* realloc(void* pointer, size_t size) {
    if (size != 0 && RefuseThisOne()) return nullptr;
    return __libc_realloc(pointer, size);
}
#endif

#if !defined(VERDURE_ASAN) && defined(__GLIBC__)
// The task library's allocator, which the tree's nodes, lists and build stacks come from outside
// AddressSanitizer.
extern "C" __attribute__((visibility("default"))) void* scalable_malloc(size_t size) {
    return RefuseThisOne() ? nullptr : TaskAllocator::Malloc(size);
}
extern "C" __attribute__((visibility("default"))) void* scalable_realloc(void* pointer, size_t size) {
    if (size != 0 && RefuseThisOne()) return nullptr;
    return TaskAllocator::Realloc(pointer, size);
}
#endif

namespace {
using Access = NatureGeneratorTestAccess;

D3DXMATRIX Placed(float x, float y, float z, float scale) {
    D3DXMATRIX m;
    D3DXMatrixScaling(&m, scale, scale * 1.5f, scale);
    m._41 = x;
    m._42 = y;
    m._43 = z;
    return m;
}

// Items on a grid of distinct positions across spread (no two within the split tolerance; grids
// of different offsets share no position).
void AddItems(Obn_DX8_NatureGenerator& generator, int count, float spread, bool insert, float offset = 0.13f) {
    const int side = 1 + static_cast<int>(std::sqrt(static_cast<float>(count)));
    const float step = spread / static_cast<float>(side);
    for (int i = 0; i < count; ++i) {
        NatureItemInfo item{};
        const float x = static_cast<float>(i % side) * step - spread / 2 + offset;
        const float z = static_cast<float>(i / side) * step - spread / 2 + offset * 2;
        item.Matrix = Placed(x, 0.0f, z, 1.0f + static_cast<float>(i) * 0.01f);
        generator.AddNatureItem(&item, insert);
    }
}

std::vector<D3DXMATRIX> Matrices(Obn_DX8_NatureGenerator& generator) {
    std::vector<D3DXMATRIX> matrices;
    for (int i = 0; i < generator.GetNatureItemCount(); ++i) {
        const NatureItemInfo* item = generator.GetNatureItem(i);
        matrices.push_back(item ? item->Matrix : D3DXMATRIX{});
    }
    return matrices;
}

bool SameMatrices(const std::vector<D3DXMATRIX>& a, const std::vector<D3DXMATRIX>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(D3DXMATRIX)) != 0) return false;
    }
    return true;
}

// Item data marked valid has a tree that reaches every item of the list.
::testing::AssertionResult ValidDataReachesEveryItem(Obn_DX8_NatureGenerator& generator) {
    if (!Access::ItemDataValid(generator)) return ::testing::AssertionSuccess();
    NatureTreeNode* root = Access::Root(generator);
    if (!root) return ::testing::AssertionFailure() << "valid item data without a tree";
    Vel_List found;
    const D3DXVECTOR3 centre(0, 0, 0), direction(0, 0, 1);
    root->GetItemsInSphere(&found, &centre, 1e12f, &direction);
    std::set<const void*> reached;
    for (int i = 0; i < found.GetItemCount(); ++i) reached.insert(found.GetItem(i));
    for (int i = 0; i < generator.GetNatureItemCount(); ++i) {
        const NatureItemInfo* item = generator.GetNatureItem(i);
        if (!item) return ::testing::AssertionFailure() << "item " << i << " is null";
        if (!reached.count(item)) return ::testing::AssertionFailure() << "item " << i << " is not in the tree";
    }
    return ::testing::AssertionSuccess();
}

// A generator with a source mesh, a target plane, a camera looking down on it and a paint tool
// whose brush places 60 items; the cursor is at the centre of the view.
struct Scene {
    Scene() : renderDevice(&device, &window) {
        host.AddFactory(GUID_MouseInputChannel, [this]() -> Vel_Channel* {
            mouse = new FakeMouseInputChannel();
            return mouse;
        });
        host.AddExisting(GUID_PaintGateChannel, &gate);
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(0, 100, 0), at(0, 0, 0), up(0, 0, 1);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        device.SetTransform(D3DTS_VIEW, &view);
        D3DXMatrixPerspectiveFovLH(&projection, 0.785398f, 640.0f / 480.0f, 1.0f, 5000.0f);
        device.SetTransform(D3DTS_PROJECTION, &projection);
        generator.SetChannelHost(&host);
        generator.SetRenderDevice(&renderDevice);
        generator.AttachChild(kSourceLink, &source);
        generator.AttachChild(kTargetLink, &ground);
        tool.InitPaint(&generator, &renderDevice);
        tool.SetBrushType(1);
        tool.SetBrushItemCount(60);
        tool.SetBrushRadius(20.0f);
        mouse->cursor[0] = 320;
        mouse->cursor[1] = 240;
        mouse->value = 1.0f;
    }
    ~Scene() {
        generator.DetachChild(kTargetLink, &ground);
        generator.DetachChild(kSourceLink, &source);
    }

    NullDevice device;
    HWND__ window{0, 0, 640, 480};
    DeviceRenderDevice renderDevice;
    FakeChannelHost host;
    FakePaintGateChannel gate{1.0f};
    FakeMouseInputChannel* mouse = nullptr;  // owned by the tool
    PlaneTarget ground;
    Obn_DX8_ObjectDataChannel source;
    Obn_DX8_NatureGenerator generator;
    NaturePaintTool tool;
};

struct SweepCase {
    const char* name;
    // Makes the scene ready, before the gate is armed.
    std::function<void(Scene&)> prepare;
    // The operation swept.
    std::function<void(Scene&)> operation;
    // What must hold right after the operation, whatever was refused; reference is the item
    // count the operation leaves when nothing is refused.
    std::function<void(Scene&, bool refused, int reference)> check;
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

std::vector<D3DXMATRIX> g_before;
bool g_loaded = false;

void PrepareLoad(Scene& s) {
    AddItems(s.generator, 40, 50.0f, false);
    s.generator.UpdateData();
    g_before = Matrices(s.generator);
}

template <class Loader>
void LoadIncoming(Scene& s) {
    MemoryLoader chunks;
    std::vector<D3DXMATRIX> incoming;
    for (int i = 0; i < 300; ++i) incoming.push_back(Placed(static_cast<float>(i % 17), 1.0f, 0.5f * i, 2.0f));
    chunks.Put<int32_t>("FSIC", {300});
    chunks.Put("FSII", incoming);
    chunks.Put<float>("FSNS", {1.5f});
    Loader loader(chunks.chunks);
    g_loaded = s.generator.LoadChannel(loader, nullptr);
}

// All or nothing: the old 40, untouched, and the load failed; or the 300 of the file.
void CheckLoad(Scene& s, bool, int) {
    const std::vector<D3DXMATRIX> now = Matrices(s.generator);
    if (now.size() == 40) {
        EXPECT_TRUE(SameMatrices(now, g_before)) << "the old items changed";
        EXPECT_FALSE(g_loaded) << "a load that kept the old items reported success";
    } else {
        ASSERT_EQ(now.size(), 300u);
        EXPECT_EQ(now[299]._43, 149.5f);
        EXPECT_FALSE(Access::ItemDataValid(s.generator));
        EXPECT_TRUE(g_loaded);
    }
}

std::vector<SweepCase> Cases() {
    return {
        {"Load", PrepareLoad, [](Scene& s) { LoadIncoming<MemoryLoader>(s); }, CheckLoad},
        // A host without our extensions: the payload is copied whole before the records are made,
        // and they are appended one by one.
        {"LoadWithoutExtensions", PrepareLoad,
         [](Scene& s) {
             host_extras::OverrideTableForTesting(nullptr);
             LoadIncoming<BareLoader>(s);
             host_extras::OverrideTableForTesting(nullptr, true);
         },
         CheckLoad},
        {"Build", [](Scene& s) { AddItems(s.generator, 150, 80.0f, false); },
         [](Scene& s) { s.generator.UpdateData(); },
         [](Scene& s, bool, int) { EXPECT_EQ(s.generator.GetNatureItemCount(), 150); }},
        {"Insert",
         [](Scene& s) {
             AddItems(s.generator, 60, 60.0f, false);
             s.generator.UpdateData();
         },
         [](Scene& s) {
             AddItems(s.generator, 12, 40.0f, true, 0.71f);
             NatureItemInfo far{};
             far.Matrix = Placed(500.0f, 0.0f, -500.0f, 1.0f);  // outside the tree: a rebuild
             s.generator.AddNatureItem(&far, true);
         },
         [](Scene& s, bool, int reference) {
             EXPECT_EQ(reference, 73);
             // A refused record drops that one item; none other is lost.
             EXPECT_GE(s.generator.GetNatureItemCount(), 60);
             EXPECT_LE(s.generator.GetNatureItemCount(), reference);
         }},
        {"Paint",
         [](Scene& s) {
             AddItems(s.generator, 100, 60.0f, false);
             s.generator.UpdateData();
         },
         [](Scene& s) { s.tool.CallPaint(); },
         [](Scene& s, bool, int reference) {
             EXPECT_GT(reference, 140);  // most of the brush's 60 attempts land
             EXPECT_GE(s.generator.GetNatureItemCount(), 100);
             EXPECT_LE(s.generator.GetNatureItemCount(), reference);
         }},
        {"Erase",
         [](Scene& s) {
             AddItems(s.generator, 150, 60.0f, false);
             s.generator.UpdateData();
         },
         [](Scene& s) { s.tool.EraseItems(15.0f); },
         [](Scene& s, bool, int reference) {
             EXPECT_LT(reference, 150);
             EXPECT_EQ(s.generator.GetNatureItemCount(), reference);  // removing allocates nothing
         }},
    };
}

class AllocationSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, EveryRefusedAllocationLeavesTheGeneratorWholeAndTheNextFrameRecovers) {
    const SweepCase& c = GetParam();
    int reference = 0;
    {
        Scene scene;
        c.prepare(scene);
        c.operation(scene);
        reference = scene.generator.GetNatureItemCount();
    }
    long total = 0;
    for (long k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << c.name << ", allocation " << k << " refused");
        auto scene = std::make_unique<Scene>();
        c.prepare(*scene);
        t_seen = 0;
        t_refuseAt = k;
        t_refused = false;
        t_armed = true;
        c.operation(*scene);
        t_armed = false;
        const bool refused = t_refused;
        if (!refused) total = t_seen;

        c.check(*scene, refused, reference);
        EXPECT_TRUE(ValidDataReachesEveryItem(scene->generator)) << "right after the operation";
        // The next frame rebuilds what the failure left out.
        scene->generator.UpdateData();
        EXPECT_TRUE(Access::ItemDataValid(scene->generator));
        EXPECT_TRUE(ValidDataReachesEveryItem(scene->generator)) << "after the next frame";
        if (::testing::Test::HasFailure() || !refused) break;
    }
    // The sweep went through every allocation of the operation (Erase makes none).
    if (std::string(c.name) != "Erase") {
        EXPECT_GT(total, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, AllocationSweep, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SweepCase>& test) { return std::string(test.param.name); });

}  // namespace
