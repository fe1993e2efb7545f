#include "ExportScene.h"

#include "MeshChannel.h"

#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "ChannelTypeGuids.h"
#include "CollisionObject.h"
#include "Obn_DX8_ObjectDataChannel.h"
#include "SceneHost.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "scene/ProjectCheck.h"

namespace exporter {
namespace {

// Channel names come from project files as bytes; the files written from them need UTF-8. Bytes
// that are not UTF-8 become U+FFFD.
std::string ValidUtf8(const char* name) {
    const nlohmann::json text = std::string(name ? name : "");
    return nlohmann::json::parse(text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        .get<std::string>();
}

bool IsType(Vel_Channel* channel, const GUID& type) { return channel && channel->GetChannelType().TypeGuid == type; }

// The mesh a source-link channel draws: a mesh channel itself, or an HLSL shader channel's
// inner mesh (its child 0).
Obn_DX8_ObjectDataChannel* DrawnMesh(Vel_Channel* channel) {
    if (IsType(channel, GUID_HLSLShaderChannel)) channel = channel->GetChild(0);
    return dynamic_cast<Obn_DX8_ObjectDataChannel*>(channel);
}

// Items moved by the generator's world matrix when the generator uses one.
void PlaceInWorld(Obn_DX8_NatureGenerator& generator, D3DXMATRIX* matrices, size_t count) {
    if (!generator.GetUseWorldMatrix()) return;
    const D3DXMATRIX world = generator.GetWorldMatrix();
    for (size_t i = 0; i < count; ++i) {
        const D3DXMATRIX item = matrices[i];
        D3DXMatrixMultiply(&matrices[i], &item, &world);
    }
}

class Collector {
public:
    Collector(ExportScene& scene, const scene::LoadedProject* heldBack) : m_scene(scene), m_heldBack(heldBack) {}

    // Index of the channel's mesh in the scene, taken once; -1 for no mesh.
    int MeshOf(Vel_Channel* channel, const std::string& name) {
        auto known = m_meshIndex.find(channel);
        if (known != m_meshIndex.end()) return known->second;
        MeshData mesh;
        if (auto* target = dynamic_cast<CollisionObject*>(channel)) {
            mesh = target->GetMesh();
        } else if (auto* withMaterials = dynamic_cast<MeshChannel*>(DrawnMesh(channel))) {
            mesh = withMaterials->GetMesh();
        } else if (Obn_DX8_ObjectDataChannel* drawn = DrawnMesh(channel)) {
            mesh = ReadObjectData(*drawn);
        }
        int index = -1;
        if (mesh.TriangleCount() > 0 && mesh.IsConsistent()) {
            index = static_cast<int>(m_scene.meshes.size());
            m_scene.meshes.push_back({name, std::move(mesh)});
        }
        m_meshIndex[channel] = index;
        return index;
    }

    void AddTarget(Vel_Channel* channel) {
        auto* target = dynamic_cast<CollisionObject*>(channel);
        if (!target || m_targets.count(channel)) return;
        m_targets[channel] = true;
        const int mesh = MeshOf(channel, ValidUtf8(channel->GetChannelName()));
        if (mesh >= 0)
            m_scene.targets.push_back({ValidUtf8(channel->GetChannelName()), mesh, target->GetWorldMatrix()});
    }

    void AddGenerator(Obn_DX8_NatureGenerator& generator, uint32_t index) {
        ExportGenerator out;
        out.name = ValidUtf8(generator.GetChannelName());
        const int levels = generator.GetChildLinkPositionCount(kSourceLink);
        std::string sourceName;
        for (int level = 0; level < levels; ++level) {
            Vel_Channel* channel = generator.GetChildFromLinkPosition(kSourceLink, level);
            if (!channel) continue;
            if (level == 0) sourceName = ValidUtf8(channel->GetChannelName());
            const std::string name = level == 0 ? sourceName : sourceName + " LOD " + std::to_string(level);
            const int mesh = MeshOf(channel, name);
            if (level == 0) {
                out.sourceMesh = mesh;
            } else if (mesh >= 0) {
                out.lowerLevels.push_back(mesh);
            }
        }
        Obn_DX8_NatureGenerator* source = &generator;
        const int items = m_heldBack ? m_heldBack->recordedItems[index] : generator.GetNatureItemCount();
        out.itemCount = items > 0 ? static_cast<size_t>(items) : 0;
        if (m_heldBack) {
            const scene::LoadedProject* loaded = m_heldBack;
            auto failed = std::make_shared<std::atomic<bool>>(false);
            out.readItems = [source, loaded, index, failed](size_t first, size_t count, D3DXMATRIX* matrices) {
                if (!scene::ReadHeldBackItems(*loaded, index, first, count, matrices)) {
                    failed->store(true);
                    for (size_t i = 0; i < count; ++i) D3DXMatrixIdentity(&matrices[i]);
                }
                PlaceInWorld(*source, matrices, count);
            };
            out.itemsRead = [failed, index](std::string* error) {
                if (!failed->load()) return true;
                if (error) *error = "the file changed after it was loaded, in channel " + std::to_string(index);
                return false;
            };
        } else {
            out.readItems = [source](size_t first, size_t count, D3DXMATRIX* matrices) {
                const bool useWorld = source->GetUseWorldMatrix();
                const D3DXMATRIX world = source->GetWorldMatrix();
                for (size_t i = 0; i < count; ++i) {
                    const NatureItemInfo* item = source->GetNatureItem(static_cast<int>(first + i));
                    if (!item) {
                        D3DXMatrixIdentity(&matrices[i]);
                    } else if (!useWorld) {
                        matrices[i] = item->Matrix;
                    } else {
                        D3DXMatrixMultiply(&matrices[i], &item->Matrix, &world);
                    }
                }
            };
        }
        m_scene.generators.push_back(std::move(out));
        for (int i = 0; i < LinkedTargetCount(generator); ++i)
            AddTarget(generator.GetChildFromLinkPosition(kTargetLink, i));
    }

private:
    ExportScene& m_scene;
    const scene::LoadedProject* m_heldBack;
    std::map<Vel_Channel*, int> m_meshIndex;
    std::map<Vel_Channel*, bool> m_targets;
};

}  // namespace

size_t ExportScene::ItemCount() const {
    size_t total = 0;
    for (const ExportGenerator& generator : generators) total += generator.itemCount;
    return total;
}

ExportScene CollectScene(SceneHost& host, const scene::LoadedProject* heldBack) {
    ExportScene scene;
    Collector collector(scene, heldBack);
    const std::vector<Vel_Channel*>& channels = host.Channels();
    for (uint32_t i = 0; i < channels.size(); ++i) {
        // The plug-in's class is known by its type GUID; its type information lives in the
        // plug-in, which this program does not link.
        if (IsType(channels[i], GUID_NatureGenerator))
            collector.AddGenerator(*static_cast<Obn_DX8_NatureGenerator*>(channels[i]), i);
    }
    return scene;
}

}  // namespace exporter
