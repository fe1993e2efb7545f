// The generator's memory as the library's allocator sees it. This binary replaces the global
// allocation operators with counting ones over malloc and free; a switch makes the non-throwing
// forms fail, as they do when memory runs out.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "GeneratorScene.h"
#include "generator/NatureLinks.h"
#include "module/ModuleExports.h"
#include "spatial/TreeMemory.h"
#include "support/TaskAllocator.h"

namespace {
// Counted from every thread: a large tree is built and deleted on worker threads.
std::atomic<long> g_liveAllocations{0};
bool g_failNothrowNew = false;

void* Allocate(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p) ++g_liveAllocations;
    return p;
}
void Free(void* p) {
    if (!p) return;
    --g_liveAllocations;
    std::free(p);
}
void* AllocateOrThrow(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* AllocateAligned(std::size_t size, std::align_val_t align) {
    const std::size_t a = static_cast<std::size_t>(align);
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (p) ++g_liveAllocations;
    return p;
}
void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t align) {
    if (void* p = AllocateAligned(size, align)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return g_failNothrowNew ? nullptr : Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return g_failNothrowNew ? nullptr : Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAlignedOrThrow(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAlignedOrThrow(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return g_failNothrowNew ? nullptr : AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return g_failNothrowNew ? nullptr : AllocateAligned(size, align);
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }

// The task library's allocator, which the KD-tree's memory comes from outside AddressSanitizer,
// counted and refused by the same switch.
extern "C" __attribute__((visibility("default"))) void* scalable_malloc(std::size_t size) {
    if (g_failNothrowNew) return nullptr;
    void* p = TaskAllocator::Malloc(size);
    if (p) ++g_liveAllocations;
    return p;
}
extern "C" __attribute__((visibility("default"))) void* scalable_realloc(void* block, std::size_t size) {
    if (size != 0 && g_failNothrowNew) return nullptr;
    void* p = TaskAllocator::Realloc(block, size);
    if (!block && p) ++g_liveAllocations;
    if (block && size == 0) --g_liveAllocations;
    return p;
}
extern "C" __attribute__((visibility("default"))) void scalable_free(void* block) {
    if (!block) return;
    --g_liveAllocations;
    TaskAllocator::Free(block);
}

TEST(GeneratorMemory, InitDllReturnsNullWhenNoMemoryCanBeHad) {
    g_failNothrowNew = true;
    Vel_Channel* channel = InitDLL();
    g_failNothrowNew = false;
    EXPECT_EQ(channel, nullptr);
    delete channel;
}

TEST(GeneratorMemory, DestroyingAGeneratorLeavesNothingOfItInUse) {
    const long before = g_liveAllocations;
    Vel_Channel* channel = InitDLL();
    ASSERT_NE(channel, nullptr);
    EXPECT_GT(g_liveAllocations, before);
    delete channel;
    EXPECT_EQ(g_liveAllocations, before);
}

TEST(GeneratorMemory, DestroyingAGeneratorWithEverythingOwnedFreesItAll) {
    const long before = g_liveAllocations;
    long whileAlive = 0;
    {
        CountingHost host;
        auto source = MakeTriangleMesh();
        auto* generator = new Obn_DX8_NatureGenerator();
        GiveEverythingOwned(*generator, *source, host, 40);
        whileAlive = g_liveAllocations;
        delete static_cast<Vel_Channel*>(generator);
    }
    EXPECT_GT(whileAlive, before + 40);  // at least the records were counted
    EXPECT_EQ(g_liveAllocations, before);
}

TEST(GeneratorMemory, CopyAndAssignmentKeepOneOwnerForEverything) {
    const long before = g_liveAllocations;
    {
        CountingHost host;
        auto source = MakeTriangleMesh();
        Obn_DX8_NatureGenerator original;
        GiveEverythingOwned(original, *source, host, 20);
        Obn_DX8_NatureGenerator copy(original);
        Obn_DX8_NatureGenerator assigned;
        GiveEverythingOwned(assigned, *source, host, 35);
        assigned = original;
        assigned = copy;
        copy.CallChannel();
    }
    EXPECT_EQ(g_liveAllocations, before);
}

TEST(GeneratorMemory, CopyingWithoutMemoryLosesNothingOfTheOriginal) {
    CountingHost host;
    auto source = MakeTriangleMesh();
    Obn_DX8_NatureGenerator original;
    GiveEverythingOwned(original, *source, host, 10);
    g_failNothrowNew = true;
    {
        Obn_DX8_NatureGenerator copy(original);  // every record and the tool fail to be made
        g_failNothrowNew = false;
        EXPECT_EQ(copy.GetNaturePaint(), nullptr);
    }
    g_failNothrowNew = false;
    EXPECT_EQ(original.GetNatureItemCount(), 10);
    EXPECT_NE(original.GetNaturePaint(), nullptr);
}

TEST(GeneratorMemory, AFrameThatCannotMakeTheTreeLeavesTheDataInvalidAndTheNextFrameBuilds) {
    auto source = MakeTriangleMesh();
    Obn_DX8_NatureGenerator generator;
    ASSERT_TRUE(generator.AttachChild(kSourceLink, source.get()));
    AddItems(generator, 5);
    g_failNothrowNew = true;
    generator.CallChannel();
    g_failNothrowNew = false;
    EXPECT_EQ(NatureGeneratorTestAccess::Root(generator), nullptr);
    EXPECT_FALSE(NatureGeneratorTestAccess::ItemDataValid(generator));
    EXPECT_EQ(generator.GetVertexCount(), 0);  // nothing answers from data that was never built
    EXPECT_TRUE(generator.GetIfReCreateData());

    generator.CallChannel();
    EXPECT_NE(NatureGeneratorTestAccess::Root(generator), nullptr);
    EXPECT_TRUE(NatureGeneratorTestAccess::ItemDataValid(generator));
    EXPECT_EQ(generator.GetVertexCount(), 15);
}

// A forest large enough for its tree to be built, and deleted, on worker threads: each rebuild
// deletes the old tree in pieces, each where it can be on the thread that built it, and frees all
// of it; destroying the generator frees the last tree.
namespace {
void RebuildAForestOnWorkerThreads(int rebuilds) {
    auto source = MakeTriangleMesh();
    Obn_DX8_NatureGenerator generator;
    ASSERT_TRUE(generator.AttachChild(kSourceLink, source.get()));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> across(-500, 500);
    NatureItemInfo info{};
    D3DXMatrixIdentity(&info.Matrix);
    for (int i = 0; i < 60000; ++i) {
        info.Matrix._41 = across(rng);
        info.Matrix._43 = across(rng);
        generator.AddNatureItem(&info, false);
    }
    generator.CreateObjectData();
    const long built = g_liveAllocations;
    for (int again = 0; again < rebuilds; ++again) {
        generator.CreateObjectData();
        EXPECT_EQ(g_liveAllocations.load(), built);
    }
    generator.DetachChild(kSourceLink, source.get());
}
}  // namespace

TEST(GeneratorMemory, RebuildsOnWorkerThreadsFreeEveryPieceOfTheOldTree) {
    RebuildAForestOnWorkerThreads(0);  // the task library keeps a little of its first use for good
    const long before = g_liveAllocations;
    RebuildAForestOnWorkerThreads(3);
    EXPECT_EQ(g_liveAllocations.load(), before);
}

// A generator's first build gives back what builds keep for the next one; its rebuilds keep large
// regions, and those go when the generator, the last one alive, is destroyed; while another
// generator lives they stay for its builds.
TEST(GeneratorMemory, TheLastGeneratorDestroyedReturnsTheMemoryBuildsKept) {
    auto source = MakeTriangleMesh();
    auto buildForest = [&](Obn_DX8_NatureGenerator& generator) {
        ASSERT_TRUE(generator.AttachChild(kSourceLink, source.get()));
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> across(-500, 500);
        NatureItemInfo info{};
        D3DXMatrixIdentity(&info.Matrix);
        for (int i = 0; i < 250000; ++i) {
            info.Matrix._41 = across(rng);
            info.Matrix._43 = across(rng);
            generator.AddNatureItem(&info, false);
        }
        generator.CreateObjectData();
        EXPECT_EQ(nature_tree::KeptMemoryBytes(), 0u);
        generator.CreateObjectData();
        generator.DetachChild(kSourceLink, source.get());
    };
    auto first = std::make_unique<Obn_DX8_NatureGenerator>();
    auto second = std::make_unique<Obn_DX8_NatureGenerator>();
    buildForest(*first);
    EXPECT_GT(nature_tree::KeptMemoryBytes(), 0u);
    first.reset();
    EXPECT_GT(nature_tree::KeptMemoryBytes(), 0u);
    second.reset();
    EXPECT_EQ(nature_tree::KeptMemoryBytes(), 0u);
}
