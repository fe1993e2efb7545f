// Building a scene description into a host session: sections
//   [Description]   look-ups and the mesh transform
//   [Meshes]        every mesh made or loaded before any channel is made
//   [Channels]      channels through the host's registry, in the description's order
//   [Generators]    links by their declared names, settings, the paint tool's settings
#include <cmath>
#include <cstdio>
#include <map>

#include "ChannelTypeGuids.h"
#include "CollisionObject.h"
#include "HLSLShaderChannel.h"
#include "MeshChannel.h"
#include "MeshFiles.h"
#include "Painting.h"
#include "SceneFile.h"
#include "SceneScatter.h"
#include "ValueChannels.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"

namespace scene {

// ---------------------------------------------------------------------------------------------
// [Description]

namespace {
constexpr float kRadiansPerDegree = 3.14159265358979f / 180.0f;

template <class T>
T* FindNamed(std::vector<T>& list, const std::string& name) {
    for (T& entry : list) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}
}  // namespace

MeshEntry* SceneDescription::FindMesh(const std::string& name) { return FindNamed(meshes, name); }
ValueEntry* SceneDescription::FindValue(const std::string& name) { return FindNamed(values, name); }
EnvelopeEntry* SceneDescription::FindEnvelope(const std::string& name) { return FindNamed(envelopes, name); }
GeneratorEntry* SceneDescription::FindGenerator(const std::string& name) { return FindNamed(generators, name); }

const std::vector<NamedLink>& NamedLinks() {
    static const std::vector<NamedLink> links = {
        {"Fade distance", kFadeDistanceLink, false},
        {"Cull distance", kCullDistanceLink, false},
        {"SLOD levels", kSlodLink, true},
        {"Fading control", kFadingControlLink, true},
        {"Cull angle", kCullAngleLink, false},
        {"No Cull distance", kNoCullDistanceLink, false},
    };
    return links;
}

bool MeshTransform::IsIdentity() const {
    const D3DXVECTOR3 one(1, 1, 1), zero(0, 0, 0);
    return unitScale == 1.0f && scale == one && rotationDegrees == zero && translation == zero;
}

MeshData MeshTransform::Apply(MeshData mesh) const {
    if (IsIdentity()) return mesh;
    const D3DXVECTOR3 s = scale * unitScale;
    D3DXMATRIX scaling, rx, ry, rz, rotation, rxy, placed, translated, whole;
    D3DXMatrixScaling(&scaling, s.x, s.y, s.z);
    D3DXMatrixRotationX(&rx, rotationDegrees.x * kRadiansPerDegree);
    D3DXMatrixRotationY(&ry, rotationDegrees.y * kRadiansPerDegree);
    D3DXMatrixRotationZ(&rz, rotationDegrees.z * kRadiansPerDegree);
    D3DXMatrixMultiply(&rxy, &rx, &ry);
    D3DXMatrixMultiply(&rotation, &rxy, &rz);
    D3DXMatrixMultiply(&placed, &scaling, &rotation);
    D3DXMatrixTranslation(&translated, translation.x, translation.y, translation.z);
    D3DXMatrixMultiply(&whole, &placed, &translated);
    for (D3DXVECTOR3& p : mesh.positions) D3DXVec3TransformCoord(&p, &p, &whole);
    // Normals go through the inverse transpose: divided by the scale, then turned.
    for (D3DXVECTOR3& n : mesh.normals) {
        D3DXVECTOR3 unscaled(n.x / s.x, n.y / s.y, n.z / s.z), turned;
        D3DXVec3TransformNormal(&turned, &unscaled, &rotation);
        D3DXVec3Normalize(&n, &turned);
    }
    return mesh;
}

std::string HeavySourceAdvice(const std::string& name, size_t triangles) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "the source \"%s\" has %zu triangles per copy (more than %zu): thousands of copies of it make "
                  "every frame slow. Use a simplified mesh, or give the generator lower levels of detail (\"lods\") "
                  "and an \"SLOD levels\" envelope, so that only near copies draw the full mesh.",
                  name.c_str(), triangles, kHeavySourceTriangles);
    return text;
}

// ---------------------------------------------------------------------------------------------
// [Meshes]

namespace {

bool MakeMesh(const MeshEntry& recipe, MeshData* mesh, std::string* error) {
    switch (recipe.kind) {
        case MeshEntry::Kind::File: {
            std::string why;
            if (!LoadMeshFile(recipe.file, mesh, &why)) {
                *error = (recipe.fileWhere.empty() ? recipe.where : recipe.fileWhere) + ": " + why;
                return false;
            }
            break;
        }
        case MeshEntry::Kind::Terrain: {
            TerrainShape shape;
            shape.size = recipe.terrainSize;
            shape.resolution = recipe.terrainResolution;
            *mesh = MakeTerrain(shape);
            break;
        }
        case MeshEntry::Kind::Tree:
            *mesh = MakeTree(recipe.treeLevel);
            break;
        case MeshEntry::Kind::Rock:
            *mesh = MakeRock();
            break;
        case MeshEntry::Kind::GrassTuft:
            *mesh = MakeGrassTuft();
            break;
        case MeshEntry::Kind::Given:
            *mesh = recipe.given;
            break;
    }
    *mesh = recipe.transform.Apply(std::move(*mesh));
    std::string problem;
    if (!mesh->IsConsistent(&problem)) {
        *error = recipe.where + ": the mesh is damaged: " + problem;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// [Channels]

// Adds channels to the host and empties it again unless told the build succeeded.
class ChannelMaker {
public:
    explicit ChannelMaker(SceneHost& host) : m_host(host) {}
    ~ChannelMaker() {
        if (!m_done) m_host.DeleteChannels();
    }
    void Done() { m_done = true; }

    template <class T>
    T* Add(const GUID& type, const std::string& name, const std::string& where, std::string* error) {
        std::string why;
        Vel_Channel* channel = m_host.AddChannel(type, name.c_str(), &why);
        T* typed = dynamic_cast<T*>(channel);
        if (!typed) *error = where + ": the host cannot make this channel: " + (why.empty() ? "wrong type" : why);
        m_made[name] = channel;
        return typed;
    }
    Obn_DX8_NatureGenerator* AddGenerator(const GeneratorEntry& recipe, std::string* error) {
        std::string why;
        Vel_Channel* channel = m_host.AddChannel(GUID_NatureGenerator, recipe.name.c_str(), &why);
        if (!channel || channel->GetChannelType().TypeGuid != GUID_NatureGenerator) {
            *error = recipe.where + ": cannot load the nature generator plug-in: " + (why.empty() ? "wrong type" : why);
            return nullptr;
        }
        m_made[recipe.name] = channel;
        // The plug-in's class is known by its type GUID; its type information lives in the plug-in.
        return static_cast<Obn_DX8_NatureGenerator*>(channel);
    }
    Vel_Channel* Named(const std::string& name) const {
        auto it = m_made.find(name);
        return it == m_made.end() ? nullptr : it->second;
    }

private:
    SceneHost& m_host;
    std::map<std::string, Vel_Channel*> m_made;
    bool m_done = false;
};

// ---------------------------------------------------------------------------------------------
// [Generators]

bool Link(Vel_Channel& generator, int link, const NameRef& ref, const ChannelMaker& made, std::string* error) {
    Vel_Channel* child = made.Named(ref.name);
    if (child && generator.AttachChild(link, child)) return true;
    const ChildCreation* declaration = generator.GetLinkDeclaration(link);
    *error = ref.where + ": the generator's link \"" + (declaration ? declaration->LinkName : "?") +
             "\" cannot take \"" + ref.name + "\"" +
             (declaration ? std::string(" (it takes a ") + declaration->Type.TypeName + " channel)" : "");
    return false;
}

int LinkNumber(const std::string& name) {
    for (const NamedLink& link : NamedLinks()) {
        if (name == link.name) return link.link;
    }
    return -1;
}

void ApplyGeneratorSettings(Obn_DX8_NatureGenerator& g, const GeneratorSettings& s) {
    if (s.cullingDistance) g.SetCullingDistance(*s.cullingDistance);
    if (s.fadingDistance) g.SetFadingDistance(*s.fadingDistance);
    if (s.noCullDistance) g.SetNoCullDistance(*s.noCullDistance);
    if (s.sizingValue) g.SetSizingValue(*s.sizingValue);
    if (s.objectType) g.SetObjectType(*s.objectType);
    if (s.facing) g.SetUseFacing(*s.facing);
    if (s.limitAxis) g.SetUseLimitAxis(*s.limitAxis);
    if (s.useWorldMatrix) g.SetUseWorldMatrix(*s.useWorldMatrix);
    if (s.disableViewportCulling) g.SetDisableViewportCulling(*s.disableViewportCulling);
    if (s.showAll) g.SetShowAll(*s.showAll);
}

bool BuildGenerator(const GeneratorEntry& recipe, ChannelMaker& made, Obn_DX8_NatureGenerator** built,
                    std::string* error) {
    Obn_DX8_NatureGenerator* g = made.AddGenerator(recipe, error);
    if (!g) return false;
    // Settings before links: a distance set with a value channel linked would change the channel.
    ApplyGeneratorSettings(*g, recipe.settings);
    if (!Link(*g, kSourceLink, recipe.source, made, error)) return false;
    for (const NameRef& lod : recipe.lods)
        if (!Link(*g, kSourceLink, lod, made, error)) return false;
    for (const NameRef& target : recipe.targets)
        if (!Link(*g, kTargetLink, target, made, error)) return false;
    for (const LinkEntry& link : recipe.links)
        if (!Link(*g, LinkNumber(link.link), link.channel, made, error)) return false;
    *built = g;
    return true;
}

// The tool is made by the generator's first frame in paint mode, as in the host's editor.
void ApplyPaintSettings(HostSession& session, Obn_DX8_NatureGenerator& g, const PaintSettings& p) {
    CameraPose pose;
    pose.eye = D3DXVECTOR3(0, 10, -10);
    pose.target = D3DXVECTOR3(0, 0, 0);
    NaturePaintTool* tool = StartPainting(session, &g, pose);
    if (!tool) return;
    for (int axis = 0; axis < 3; ++axis) {
        if (p.baseScale) tool->SetBaseScale(axis, (*p.baseScale)[static_cast<size_t>(axis)]);
        if (p.randomScale) tool->SetRandomScale(axis, (*p.randomScale)[static_cast<size_t>(axis)]);
    }
    if (p.uniformRandomScale) tool->SetUniformRandomScale(*p.uniformRandomScale);
    if (p.yOffset) tool->SetYOffset(*p.yOffset);
    if (p.rotationMode) tool->SetRotationMode(*p.rotationMode);
    if (p.rotationDegrees) {
        tool->SetRotationX((*p.rotationDegrees)[0] * kRadiansPerDegree);
        tool->SetRotationY((*p.rotationDegrees)[1] * kRadiansPerDegree);
        tool->SetRotationZ((*p.rotationDegrees)[2] * kRadiansPerDegree);
    }
    if (p.brushRadius) tool->SetBrushRadius(*p.brushRadius);
    // A brush click makes (item count - 1) attempts.
    if (p.brushItems) tool->SetBrushItemCount(*p.brushItems + 1);
    if (p.seed) tool->SetRandomSeed(*p.seed);
}

}  // namespace

bool BuildScene(HostSession& session, const SceneDescription& scene, SceneNotes* notes, std::string* error) {
    SceneHost& host = session.Host();
    if (!host.Channels().empty()) {
        *error = "the scene must be built into an empty host";
        return false;
    }
    ScatterMasks masks;  // read before anything is built
    if (!LoadScatterMasks(SceneScatterRules(scene), &masks, error)) return false;
    std::map<std::string, MeshData> meshes;
    for (const MeshEntry& recipe : scene.meshes) {
        if (!MakeMesh(recipe, &meshes[recipe.name], error)) return false;
    }

    ChannelMaker made(host);
    for (const MeshEntry& recipe : scene.meshes) {
        auto* mesh = made.Add<MeshChannel>(GUID_ObjectDataChannel, recipe.name, recipe.where, error);
        if (!mesh) return false;
        mesh->SetMesh(meshes[recipe.name]);
    }
    for (const CollisionEntry& recipe : scene.collisionObjects) {
        auto* object = made.Add<CollisionObject>(GUID_CollisionObject, recipe.name, recipe.where, error);
        if (!object) return false;
        if (!object->SetMesh(meshes[recipe.mesh.name])) {
            *error = recipe.mesh.where + ": the collision object refuses the mesh \"" + recipe.mesh.name + "\"";
            return false;
        }
    }
    // The editor's switch that allows painting: the paint tool looks it up in the scene.
    auto* gate = made.Add<PaintGateChannel>(GUID_PaintGateChannel, "Paint gate", "the paint gate", error);
    if (!gate) return false;
    gate->SetValue(1.0f);
    for (const ValueEntry& recipe : scene.values) {
        auto* value = made.Add<ValueChannel>(GUID_ValueChannel, recipe.name, recipe.where, error);
        if (!value) return false;
        value->SetValue(recipe.value);
    }
    for (const EnvelopeEntry& recipe : scene.envelopes) {
        auto* envelope = made.Add<EnvelopeChannel>(GUID_EnvelopeChannel, recipe.name, recipe.where, error);
        if (!envelope) return false;
        for (const EnvelopeEntry::Key& key : recipe.keys) envelope->SetKey(key.position, key.value);
    }
    for (const ShaderEntry& recipe : scene.shaders) {
        auto* shader = made.Add<HLSLShaderChannel>(GUID_HLSLShaderChannel, recipe.name, recipe.where, error);
        if (!shader) return false;
        shader->SetInstancing(recipe.instancing);
        Vel_Channel* mesh = made.Named(recipe.mesh.name);
        if (!mesh || !shader->AttachChild(0, mesh)) {
            *error = recipe.mesh.where + ": the shader cannot take \"" + recipe.mesh.name + "\" as its mesh";
            return false;
        }
    }
    std::vector<std::pair<const GeneratorEntry*, Obn_DX8_NatureGenerator*>> generators;
    for (const GeneratorEntry& recipe : scene.generators) {
        Obn_DX8_NatureGenerator* g = nullptr;
        if (!BuildGenerator(recipe, made, &g, error)) return false;
        generators.push_back({&recipe, g});
    }
    if (!FillByRules(session, scene, masks, notes, error)) return false;
    made.Done();

    bool painted = false;
    for (const auto& [recipe, g] : generators) {
        if (recipe->paint.Any()) {
            ApplyPaintSettings(session, *g, recipe->paint);
            painted = true;
        }
    }
    if (painted) EndPainting(session);
    if (notes) {
        for (const GeneratorEntry& recipe : scene.generators) {
            if (recipe.settings.showAll)
                notes->lines.push_back(recipe.showAllWhere +
                                       ": applies while this scene is open; project "
                                       "files do not keep it (render --show-all draws every item)");
            if (recipe.paint.AnyUnsaved())
                notes->lines.push_back(recipe.paintWhere +
                                       ": rotation_mode, rotation, brush_radius, brush_items and "
                                       "seed apply while this scene is open; project files keep only "
                                       "base_scale, random_scale, uniform_random_scale and y_offset");
            std::string meshName = recipe.source.name;
            for (const ShaderEntry& shader : scene.shaders) {
                if (shader.name == meshName) meshName = shader.mesh.name;
            }
            auto mesh = meshes.find(meshName);
            if (mesh != meshes.end() && mesh->second.TriangleCount() > kHeavySourceTriangles)
                notes->lines.push_back(recipe.where + ": " +
                                       HeavySourceAdvice(recipe.source.name, mesh->second.TriangleCount()));
        }
    }
    return true;
}

bool BuildSceneFile(HostSession& session, const std::string& path, SceneNotes* notes, std::string* error) {
    SceneDescription scene;
    return ReadSceneFile(path, &scene, error) && BuildScene(session, scene, notes, error);
}

}  // namespace scene
