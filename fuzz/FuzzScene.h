// What the fuzz targets and the seed maker share: a registry with the host's channel types and
// the generator built in (its code linked in, so that it is instrumented), and the sample scenes
// whose saved files seed the corpora.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "ChunkFile.h"
#include "CollisionObject.h"
#include "HostChannelTypes.h"
#include "SceneHost.h"
#include "TypeRegistry.h"
#include "ValueChannels.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "module/ModuleExports.h"
#include "paint/NaturePaintTool.h"

namespace fuzzing {

// One registry for the process: plug-in types and host types never change between inputs.
inline TypeRegistry& Registry() {
    static TypeRegistry* registry = [] {
        auto* r = new TypeRegistry();
        RegisterHostChannelTypes(*r);
        r->RegisterType(*GetType(), [] { return InitDLL(); });
        return r;
    }();
    return *registry;
}

inline void AddItems(Obn_DX8_NatureGenerator& generator, int count, float spacing) {
    for (int i = 0; i < count; ++i) {
        NatureItemInfo info{};
        D3DXMatrixScaling(&info.Matrix, 1.0f + 0.1f * static_cast<float>(i % 7), 1.5f, 0.5f);
        info.Matrix._41 = spacing * static_cast<float>(i % 10);
        info.Matrix._43 = spacing * static_cast<float>(i / 10);
        generator.AddNatureItem(&info, false);
    }
}

// Sample scenes, from bare to one with every kind of chunk and link.
inline void BuildSampleScene(SceneHost& host, int variant) {
    Vel_Channel* gate = host.AddChannel(GUID_PaintGateChannel, "Gate");
    (void)gate;
    auto* generator = static_cast<Obn_DX8_NatureGenerator*>(host.AddChannel(GUID_NatureGenerator, "Trees"));
    if (variant == 0) return;
    Vel_Channel* mesh = host.AddChannel(GUID_ObjectDataChannel, "Tree");
    auto* cull = static_cast<ValueChannel*>(host.AddChannel(GUID_ValueChannel, "Cull"));
    cull->SetValue(80.0f);
    generator->AttachChild(kSourceLink, mesh);
    generator->AttachChild(kCullDistanceLink, cull);
    AddItems(*generator, variant == 1 ? 3 : 40, 2.0f);
    generator->SetUseFacing(true);
    generator->SetSizingValue(1.5f);
    if (variant >= 2) {
        // A small hill to paint on, placed by a world matrix: the ray-casting target's material.
        auto* target = static_cast<CollisionObject*>(host.AddChannel(GUID_CollisionObject, "Ground"));
        MeshData hill;
        hill.positions = {{-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10}, {0, 4, 0}};
        hill.indices = {0, 4, 1, 1, 4, 2, 2, 4, 3, 3, 4, 0};
        target->SetMesh(hill);
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, 5.0f, -1.0f, 3.0f);
        target->SetWorldMatrix(world);
        generator->AttachChild(kTargetLink, target);
        generator->SetPaintMode(true);
        generator->CallChannel();
        generator->SetPaintMode(false);
        generator->GetNaturePaint()->SetBaseScale(1, 2.0f);
        generator->GetNaturePaint()->SetYOffset(-0.5f);
    }
}

inline constexpr int kSampleSceneCount = 3;

// A generator's own chunks, as its channel file section holds them.
inline std::vector<uint8_t> GeneratorChunks(Obn_DX8_NatureGenerator& generator) {
    MemorySink sink;
    ChunkSaver saver(sink);
    generator.SaveChannel(saver);
    saver.Finish(nullptr);
    return sink.TakeBytes();
}

}  // namespace fuzzing
