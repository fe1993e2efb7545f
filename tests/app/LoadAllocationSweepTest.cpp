// Allocation failure at every step of a command's load and of the save after it: the load of a
// project (every record, every chunk, the plug-in's items) is run once for every k with the k-th
// allocation of the test's thread refused, until it runs through with none refused; then the
// same for saving the loaded project over an existing file. A load either gives the whole
// project or fails with one line and an empty host; a save either writes the project the load
// read or fails with one line and leaves the file it would replace as it was.
//
// Refused are operator new in every form (the throwing ones throw std::bad_alloc, as under a real
// shortage): the host's own and, exported from this program, the plug-in's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "AppTestSupport.h"
#include "ChunkFile.h"
#include "ProjectFile.h"
#include "SmallDemo.h"
#include "generator/NatureGenerator.h"
#include "scene/HostSession.h"

namespace {
thread_local bool t_armed = false;
thread_local long t_seen = 0;
thread_local long t_refuseAt = 0;
thread_local bool t_refused = false;

bool RefuseThisOne() {
    if (!t_armed || ++t_seen != t_refuseAt) return false;
    t_refused = true;
    return true;
}

void* Allocate(std::size_t size, std::size_t alignment) {
    if (size == 0) size = 1;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    return p;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    void* p = RefuseThisOne() ? nullptr : Allocate(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

void* AllocateOrNull(std::size_t size, std::size_t alignment) {
    return RefuseThisOne() ? nullptr : Allocate(size, alignment);
}
}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size, static_cast<size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Refuses the k-th allocation of this thread while it lives.
struct Refusing {
    explicit Refusing(long k) {
        t_seen = 0;
        t_refuseAt = k;
        t_refused = false;
        t_armed = true;
    }
    ~Refusing() { t_armed = false; }
};

// The bytes a host's channels save as: what a load must give back whole.
std::vector<uint8_t> SavedBytes(SceneHost& host) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("sweep-compare-" + std::to_string(::getpid()))).string();
    std::string error;
    EXPECT_TRUE(SaveProjectFile(path, host, &error)) << error;
    const std::string text = apptest::ReadText(path);
    std::filesystem::remove(path);
    return {text.begin(), text.end()};
}

class LoadAllocationSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new apptest::TempFolder("verdurescaper-load-sweep-test");
        scene::DemoScene demo;
        auto session = apptest::SmallDemo(&demo);
        ASSERT_TRUE(session);
        for (Obn_DX8_NatureGenerator* generator : {demo.trees, demo.rocks, demo.grass}) {
            for (int i = 0; i < 40; ++i) {
                NatureItemInfo info{};
                D3DXMatrixIdentity(&info.Matrix);
                info.Matrix._41 = static_cast<float>(i);
                generator->AddNatureItem(&info, false);
            }
        }
        std::string error;
        ASSERT_TRUE(SaveProjectFile(Path("project.vproj"), session->Host(), &error)) << error;
    }
    static void TearDownTestSuite() { delete folder; }
    static std::string Path(const std::string& name) { return (*folder / name).string(); }
    static inline apptest::TempFolder* folder = nullptr;
};

TEST_F(LoadAllocationSweep, ALoadGivesTheWholeProjectOrOneLineAndAnEmptyHost) {
    std::vector<uint8_t> whole;
    {
        scene::ProjectWithoutDevice project;
        std::string error;
        ASSERT_TRUE(scene::LoadProjectWithoutDevice(Path("project.vproj"), &project, &error)) << error;
        whole = SavedBytes(*project.host);
    }
    long refusals = 0, itemsRefused = 0;
    for (long k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
        scene::ProjectWithoutDevice project;
        std::string error;
        bool loaded = false, threw = false;
        bool refused = false;
        {
            Refusing gate(k);
            try {
                loaded = scene::LoadProjectWithoutDevice(Path("project.vproj"), &project, &error);
            } catch (const std::bad_alloc&) {
                threw = true;  // the command's boundary says "not enough memory to load the project"
            }
            refused = t_refused;
        }
        if (!refused) {
            ASSERT_TRUE(loaded) << error;
            break;
        }
        ++refusals;
        if (loaded) {
            EXPECT_EQ(SavedBytes(*project.host), whole) << "a load that succeeded lost or changed data";
        } else {
            EXPECT_TRUE(!project.host || project.host->Channels().empty());
            if (!threw) {
                EXPECT_FALSE(error.empty());
                EXPECT_EQ(error.find('\n'), std::string::npos) << error;
                itemsRefused += error.rfind("not enough memory for channel", 0) == 0 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(refusals, 100) << "the sweep saw too few allocations to cover the load";
    // Some refusals fell on a generator's items, which its load then could not have.
    EXPECT_GT(itemsRefused, 0);
}

TEST_F(LoadAllocationSweep, TheSaveAfterALoadWritesTheWholeProjectOrLeavesTheFileAsItWas) {
    scene::ProjectWithoutDevice project;
    std::string error;
    ASSERT_TRUE(scene::LoadProjectWithoutDevice(Path("project.vproj"), &project, &error)) << error;
    const std::string original = apptest::ReadText(Path("project.vproj"));
    const std::string out = Path("saved.vproj");
    for (long k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
        std::filesystem::copy_file(Path("project.vproj"), out, std::filesystem::copy_options::overwrite_existing);
        // The file a save replaces holds other bytes: a failed save must leave them.
        { std::ofstream(out, std::ios::app) << "old"; }
        const std::string before = apptest::ReadText(out);
        bool saved = false, threw = false, refused = false;
        {
            Refusing gate(k);
            try {
                saved = SaveProjectFile(out, *project.host, &error);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            refused = t_refused;
        }
        if (!refused) {
            ASSERT_TRUE(saved) << error;
            EXPECT_TRUE(apptest::ReadText(out) == original);
            break;
        }
        size_t leftovers = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder->Path()))
            leftovers += entry.path().filename().string().rfind("saved.vproj.saving-", 0) == 0 ? 1 : 0;
        EXPECT_EQ(leftovers, 0u) << "a failed save left its temporary file";
        if (saved) {
            EXPECT_TRUE(apptest::ReadText(out) == original);
        } else {
            const std::string after = apptest::ReadText(out);
            EXPECT_TRUE(after == before) << "a failed save changed the file (" << before.size() << " bytes, now "
                                         << after.size() << ", the project " << original.size() << "): " << error
                                         << (threw ? " (threw)" : "");
            if (!threw) {
                EXPECT_EQ(error.find('\n'), std::string::npos) << error;
            }
        }
    }
}

}  // namespace
