// A reference host scene for the file suites: a registry with the host's channel types and the
// generator built in (linked into the suite, not loaded as a plug-in), a scene host, and helpers
// to save a project, read its bytes, and load it into a fresh scene.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "HostChannelTypes.h"
#include "ProjectFile.h"
#include "SceneHost.h"
#include "TypeRegistry.h"
#include "generator/NatureGenerator.h"
#include "module/ModuleExports.h"

struct ProjectScene {
    ProjectScene() {
        RegisterHostChannelTypes(registry);
        registry.RegisterType(*GetType(), [] { return InitDLL(); });
    }

    Obn_DX8_NatureGenerator* AddGenerator(const char* name = "Trees") {
        return static_cast<Obn_DX8_NatureGenerator*>(host.AddChannel(GUID_NatureGenerator, name));
    }
    Obn_DX8_NatureGenerator* Generator(int index = 0) {
        for (Vel_Channel* channel : host.Channels()) {
            if (channel->GetChannelType().TypeGuid == GUID_NatureGenerator && index-- == 0) {
                return static_cast<Obn_DX8_NatureGenerator*>(channel);
            }
        }
        return nullptr;
    }

    TypeRegistry registry;  // outlives the host's channels
    SceneHost host{registry};
};

// A path in the test's temporary folder, unique to the running test and process.
inline std::string TestFilePath(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : test) {
        if (c == '/') c = '_';
    }
    // The process id keeps runs of the same suite from different builds apart.
    return ::testing::TempDir() + "verdure_" + std::to_string(::getpid()) + "_" + test + "_" + name;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The scene's project as bytes, saved through a real file.
inline std::vector<uint8_t> SavedBytes(ProjectScene& scene) {
    const std::string path = TestFilePath("saved.vproj");
    std::string error;
    EXPECT_TRUE(SaveProjectFile(path, scene.host, &error)) << error;
    std::vector<uint8_t> bytes = ReadBytes(path);
    std::remove(path.c_str());
    return bytes;
}

// One chunk's bytes: tag, 64-bit size, payload.
struct ChunkBytes {
    template <class T>
    ChunkBytes& Add(const char* tag, const T& value) {
        return AddRaw(tag, &value, sizeof value);
    }
    ChunkBytes& AddRaw(const char* tag, const void* data, uint64_t size) {
        bytes.insert(bytes.end(), tag, tag + 4);
        const auto* s = reinterpret_cast<const uint8_t*>(&size);
        bytes.insert(bytes.end(), s, s + 8);
        const auto* d = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), d, d + size);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// A project file's bytes, built piece by piece.
struct ProjectBytes {
    ProjectBytes& Header(uint32_t version = 1, uint32_t channelCount = 0) {
        bytes.insert(bytes.end(), kProjectMagicText, kProjectMagicText + 8);
        Put(version);
        Put(channelCount);
        return *this;
    }
    ProjectBytes& Channel(const GUID& type, const std::vector<uint8_t>& chunks) {
        Put(type);
        Put(static_cast<uint64_t>(chunks.size()));
        bytes.insert(bytes.end(), chunks.begin(), chunks.end());
        return *this;
    }
    ProjectBytes& Links(const std::vector<std::array<uint32_t, 3>>& links) {
        Put(static_cast<uint32_t>(links.size()));
        for (const auto& link : links) {
            for (uint32_t v : link) Put(v);
        }
        return *this;
    }
    template <class T>
    void Put(const T& value) {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
    }
    static constexpr char kProjectMagicText[8] = {'V', 'E', 'L', 'P', 'R', 'O', 'J', '\x1A'};
    std::vector<uint8_t> bytes;
};
