#include "ExportScene.h"

#include "MeshChannel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "ChannelTypeGuids.h"
#include "CollisionObject.h"
#include "Obn_DX8_ObjectDataChannel.h"
#include "SceneHost.h"
#include "Vel_EnvelopeChannel.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "scene/ProjectCheck.h"

namespace exporter {
namespace {

// Channel names come from project files as bytes; the files written from them need UTF-8. Bytes
// that are not UTF-8 become U+FFFD.
std::string ValidUtf8(const char* name) {
    // The text is written out as JSON, where the replace handler swaps bad bytes, and parsed back,
    // which undoes the JSON escapes. A null name becomes an empty string.
    const nlohmann::json text = std::string(name ? name : "");
    return nlohmann::json::parse(text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        .get<std::string>();
}

bool IsType(Vel_Channel* channel, const GUID& type) { return channel && channel->GetChannelType().TypeGuid == type; }

// The mesh a source-link channel draws: a mesh channel itself, or an HLSL shader channel's
// inner mesh (its child 0).
Obn_DX8_ObjectDataChannel* DrawnMesh(Vel_Channel* channel) {
    // A missing inner mesh gives null here, which the cast passes on as null.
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

// The vertical field of view the coverage hints assume: the host's default camera's.
constexpr float kCoverageFieldOfView = 3.14159265f / 3.0f;

// The radius of the mesh's bounding sphere about its box's centre.
float BoundingRadius(const MeshData& mesh) {
    if (mesh.positions.empty()) return 0.0f;
    D3DXVECTOR3 low = mesh.positions[0], high = mesh.positions[0];
    for (const D3DXVECTOR3& p : mesh.positions) {
        low = D3DXVECTOR3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = D3DXVECTOR3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    const D3DXVECTOR3 centre = (low + high) * 0.5f;
    float radius = 0.0f;
    for (const D3DXVECTOR3& p : mesh.positions) {
        const D3DXVECTOR3 d = p - centre;
        radius = std::max(radius, D3DXVec3Length(&d));
    }
    return radius;
}

// The share of the view's height a sphere of the radius covers at the distance, at most 1.
float Coverage(float radius, float distance) {
    const float covered = radius / (distance * std::tan(kCoverageFieldOfView * 0.5f));
    return distance > 0.0f && covered < 1.0f ? covered : 1.0f;
}

// The coverage down to which each level draws: the distances where the generator's level
// envelope reaches each lower level (levels are truncated, as the draw pass takes them), and the
// culling distance for the last. Levels the envelope never reaches before the culling distance
// are left out.
std::vector<float> LevelCoverage(Obn_DX8_NatureGenerator& generator, size_t levels, float radius) {
    auto* envelope = dynamic_cast<Vel_EnvelopeChannel*>(generator.GetChildFromLinkPosition(kSlodLink, 0));
    const float culling = generator.GetCullingDistance();
    if (!envelope || levels < 2 || !(culling > 0.0f) || !(radius > 0.0f)) return {};
    constexpr int kSteps = 4096;
    std::vector<float> coverage;
    size_t level = 0;
    for (int step = 0; step <= kSteps; ++step) {
        const float distance = culling * static_cast<float>(step) / kSteps;
        const float reached = std::trunc(envelope->GetValueAt(distance));
        while (level + 1 < levels && reached >= static_cast<float>(level + 1)) {
            coverage.push_back(Coverage(radius, distance));
            ++level;
        }
    }
    coverage.push_back(Coverage(radius, culling));
    if (coverage.size() < 2) return {};
    return coverage;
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
        // Marked before the mesh is known, so that a target without a usable mesh is also looked
        // at only once.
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
        if (out.sourceMesh >= 0 && !out.lowerLevels.empty()) {
            out.levelCoverage = LevelCoverage(generator, out.lowerLevels.size() + 1,
                                              BoundingRadius(m_scene.meshes[static_cast<size_t>(out.sourceMesh)].mesh));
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
