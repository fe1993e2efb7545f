// A project save ended by SIGKILL at any moment leaves the old file or the new one, whole: a
// child process saves a large forest over the project while the test kills it at moments spread
// over the save's length (fixed seed), and each time the file must be one of the two versions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "ProjectFile.h"
#include "ProjectScene.h"
#include "support/GeneratorTestAccess.h"

namespace {

constexpr int kItems = 1000000;

// Items on a grid, shifted along x by the context's amount.
bool ReadGrid(void* context, D3DXMATRIX* into, size_t first, size_t count) {
    const float shift = *static_cast<const float*>(context);
    for (size_t i = 0; i < count; ++i) {
        const size_t n = first + i;
        D3DXMatrixTranslation(&into[i], static_cast<float>(n % 1000) + shift, 0.0f, static_cast<float>(n / 1000));
    }
    return true;
}

void PlaceItems(ProjectScene& scene, float shift) {
    ASSERT_TRUE(NatureGeneratorTestAccess::ReplaceItems(*scene.Generator(), kItems, ReadGrid, &shift));
}

// The file's bytes by their hash: the versions are too large to compare byte by byte each time.
uint64_t HashOf(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return XXH3_64bits(bytes.data(), bytes.size());
}

// Saves the scene to `path` and keeps a copy at `copy`; the copy's hash.
uint64_t SavedVersion(ProjectScene& scene, const std::string& path, const std::string& copy) {
    std::string error;
    EXPECT_TRUE(SaveProjectFile(path, scene.host, &error)) << error;
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    return HashOf(path);
}

// Saves the scene over `path` in a child; the child's pid.
pid_t SaveInChild(ProjectScene& scene, const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::string error;
        ::_exit(SaveProjectFile(path, scene.host, &error) ? 0 : 1);
    }
    return child;
}

TEST(ProjectSaveKill, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
    const std::string path = TestFilePath("forest.vproj");
    ProjectScene scene;
    scene.AddGenerator();
    const std::string copyB = TestFilePath("version-b");
    PlaceItems(scene, 0.5f);
    const uint64_t versionB = SavedVersion(scene, path, copyB);
    // Version A's save also gives the save's length, to spread the kills over it.
    PlaceItems(scene, 0.0f);
    const auto start = std::chrono::steady_clock::now();
    const uint64_t versionA = SavedVersion(scene, path, TestFilePath("version-a"));
    const auto length = std::chrono::steady_clock::now() - start;
    ASSERT_NE(versionA, versionB);
    ASSERT_GT(std::filesystem::file_size(path), uintmax_t{50} << 20);

    // The scene holds version A; the file alternates so that every kill has two versions to tell.
    std::mt19937 random(20270104);
    // A quarter past the save's length as well: some kills come after the rename.
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
    std::uniform_int_distribution<long long> moment(0, micros + micros / 4);
    int old = 0, replaced = 0, status = 0;
    for (int round = 0; round < 8; ++round) {
        std::filesystem::copy_file(copyB, path, std::filesystem::copy_options::overwrite_existing);
        const pid_t child = SaveInChild(scene, path);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        const uint64_t now = HashOf(path);
        ASSERT_TRUE(now == versionA || now == versionB)
            << "round " << round << ": " << std::filesystem::file_size(path) << " bytes";
        (now == versionA ? replaced : old) += 1;
    }
    // Kills did land within the save.
    EXPECT_GT(old, 0) << replaced << " saves finished first";
    for (const std::string& file : {path, copyB, TestFilePath("version-a")}) std::remove(file.c_str());
    // What the killed saves left beside the project (the next save of it would remove them).
    const std::filesystem::path project(path);
    for (const auto& entry : std::filesystem::directory_iterator(project.parent_path())) {
        if (entry.path().filename().string().rfind(project.filename().string() + ".saving-", 0) == 0)
            std::filesystem::remove(entry.path());
    }
}

}  // namespace
