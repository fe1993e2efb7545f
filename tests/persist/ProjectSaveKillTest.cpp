// A project save ended by SIGKILL at any moment leaves the old file or the new one, whole: a
// child process saves a large forest over the project while the test kills it at moments spread
// over the save's length (fixed seed), and each time the file must be one of the two versions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "ProjectFile.h"
#include "ProjectScene.h"

namespace {

constexpr int kItems = 1000000;

void AddItems(Obn_DX8_NatureGenerator& generator, int count) {
    for (int i = 0; i < count; ++i) {
        NatureItemInfo info{};
        D3DXMatrixTranslation(&info.Matrix, static_cast<float>(i % 1000), 0.0f, static_cast<float>(i / 1000));
        generator.AddNatureItem(&info, false);
    }
}

std::vector<uint8_t> SavedVersion(ProjectScene& scene, const std::string& path) {
    std::string error;
    EXPECT_TRUE(SaveProjectFile(path, scene.host, &error)) << error;
    return ReadBytes(path);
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
    AddItems(*scene.AddGenerator(), kItems);
    const std::vector<uint8_t> versionB = SavedVersion(scene, path);
    AddItems(*scene.Generator(), 1);
    const std::vector<uint8_t> versionA = SavedVersion(scene, path);
    ASSERT_GT(versionA.size(), size_t{50} << 20);

    // The save's own length, to spread the kills over it.
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_GT(::waitpid(SaveInChild(scene, path), &status, 0), 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto length = std::chrono::steady_clock::now() - start;

    // The scene holds version A; the file alternates so that every kill has two versions to tell.
    std::mt19937 random(20270104);
    // A quarter past the save's length as well: some kills come after the rename.
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
    std::uniform_int_distribution<long long> moment(0, micros + micros / 4);
    int old = 0, replaced = 0;
    for (int round = 0; round < 12; ++round) {
        WriteBytes(path, versionB);
        const pid_t child = SaveInChild(scene, path);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        const std::vector<uint8_t> now = ReadBytes(path);
        ASSERT_TRUE(now == versionA || now == versionB) << "round " << round << ": " << now.size() << " bytes";
        (now == versionA ? replaced : old) += 1;
    }
    // Kills did land within the save.
    EXPECT_GT(old, 0) << replaced << " saves finished first";
    // What the killed saves left beside the project goes with the next save.
    std::string error;
    ASSERT_TRUE(SaveProjectFile(path, scene.host, &error)) << error;
    const std::string folder = path.substr(0, path.find_last_of('/'));
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(path.substr(path.find_last_of('/') + 1) + ".saving-"),
                  std::string::npos)
            << entry.path();
    std::remove(path.c_str());
}

}  // namespace
