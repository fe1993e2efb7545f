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
#include "MeshFileReaders.h"
#include "MeshFiles.h"
#include "MeshLevels.h"
#include "MeshWinding.h"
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
// Scene files give rotations in degrees while the D3DXMatrixRotation functions take radians, so 90
// becomes about 1.5708.
constexpr float kRadiansPerDegree = 3.14159265358979f / 180.0f;

// A linear search that returns the first entry with the name, so of two entries sharing a name the
// later one can't be reached here. The pointer goes into the vector itself and is invalid once
// that vector grows or is reordered.
template <class T>
T* FindNamed(std::vector<T>& list, const std::string& name) {
    for (T& entry : list) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}
}  // namespace

// Names are compared exactly, case included. Each kind has its own list, so a mesh and a value may
// share a name without hiding each other here.
MeshEntry* SceneDescription::FindMesh(const std::string& name) { return FindNamed(meshes, name); }
ValueEntry* SceneDescription::FindValue(const std::string& name) { return FindNamed(values, name); }
EnvelopeEntry* SceneDescription::FindEnvelope(const std::string& name) { return FindNamed(envelopes, name); }
GeneratorEntry* SceneDescription::FindGenerator(const std::string& name) { return FindNamed(generators, name); }

// The table is built on the first call and shared by all later ones. LinkNumber searches it, so a
// scene file must spell a link exactly as it stands here.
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

// The comparison is exact and looks at each part separately: a unitScale of 0.5 with a scale of 2
// multiplies out to 1 but doesn't count as identity, and Apply then runs the full calculation.
bool MeshTransform::IsIdentity() const {
    const D3DXVECTOR3 one(1, 1, 1), zero(0, 0, 0);
    return unitScale == 1.0f && scale == one && rotationDegrees == zero && translation == zero;
}

// D3DX multiplies row vectors, so the left matrix of each product acts first: scale, then the
// turns about X, Y and Z, then the move. The translation is added after scaling and isn't touched
// by unitScale: with unitScale 0.01, scale 2, no rotation and translation 5, x = 100 becomes 2 and
// then 7.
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
        // A rotation is its own inverse transpose, so only the scale has to be inverted. With
        // scale (2, 1, 1) the normal (0.707, 0.707, 0) becomes (0.354, 0.707, 0), which normalizes
        // to (0.447, 0.894, 0) and stays perpendicular to the stretched surface. This needs each
        // component of s to be nonzero.
        D3DXVECTOR3 unscaled(n.x / s.x, n.y / s.y, n.z / s.z), turned;
        D3DXVec3TransformNormal(&turned, &unscaled, &rotation);
        // The division by the scale changes the length, so the normal is brought back to unit
        // length last.
        D3DXVec3Normalize(&n, &turned);
    }
    return mesh;
}

// The share is a fraction, so 0.87 prints as 87%. snprintf cuts the text to the buffer, so a very
// long mesh name shortens the advice rather than overrunning it.
std::string InsideOutAdvice(const std::string& name, const MeshData& mesh) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "the mesh \"%s\" looks wound inside out: %.0f%% of its surface faces into it, so its inside "
                  "shows and it draws dark. Give the mesh \"flip_winding\": true to turn its faces round.",
                  name.c_str(), 100.0 * InwardFacingShare(mesh));
    return text;
}

// Only words the advice; the caller decides whether it applies by comparing the triangle count
// with kHeavySourceTriangles.
std::string HeavySourceAdvice(const std::string& name, size_t triangles) {
    char text[768];
    std::snprintf(text, sizeof text,
                  "the source \"%s\" has %zu triangles per copy (more than %zu): thousands of copies of it make "
                  "every frame slow. Use a simplified mesh, or give the generator lower levels of detail (\"lods\": "
                  "[0.25, 0.06] makes them from it) and an \"SLOD levels\" envelope, so that only near copies draw "
                  "the full mesh.",
                  name.c_str(), triangles, kHeavySourceTriangles);
    return text;
}

// ---------------------------------------------------------------------------------------------
// [Meshes]

namespace {

// The scene file's material for the mesh in place of the file's (or the palette).
bool ApplyOwnMaterial(const MeshEntry& recipe, MeshData* mesh, std::string* error) {
    // Starts from a default material, so whatever the recipe leaves out takes MeshMaterial's
    // defaults and not the values the mesh had. The mesh is changed only by SetMaterial at the
    // end, so a texture that fails to load leaves it as it was.
    MeshMaterial material;
    if (recipe.colour) {
        // Only the three colour components are converted to linear; the fourth, alpha, is a plain
        // coverage value and is copied as given.
        for (size_t c = 0; c < 3; ++c) material.colour[c] = mesh_files::LinearColour((*recipe.colour)[c]);
        material.colour[3] = (*recipe.colour)[3];
    }
    if (!recipe.texture.empty()) {
        std::string why;
        if (!LoadTextureFile(recipe.texture, &material.texture, &why)) {
            *error = recipe.textureWhere + ": " + why;
            return false;
        }
    }
    // An alpha mode given in the scene file wins. Otherwise the colour's alpha decides: 0.5 gives
    // Blend, 1.0 gives Opaque. The texture's own alpha plays no part in the choice.
    material.alpha = recipe.alpha.value_or(material.colour[3] < 1.0f ? MaterialAlpha::Blend : MaterialAlpha::Opaque);
    material.alphaCutoff = recipe.alphaCutoff;
    mesh->SetMaterial(material);
    return true;
}

// The mesh a level is made from: the named mesh's, or the named shader's mesh's.
const MeshData* LevelSource(const SceneDescription& scene, const std::string& name,
                            const std::map<std::string, MeshData>& made) {
    // Where a shader and a mesh share the name, the shader's mesh is taken. Null means that no
    // mesh of that name has been entered in the map so far.
    std::string meshName = name;
    for (const ShaderEntry& shader : scene.shaders) {
        if (shader.name == name) meshName = shader.mesh.name;
    }
    auto it = made.find(meshName);
    return it == made.end() ? nullptr : &it->second;
}

// The deviation arrives as a fraction of the mesh's size and is printed with two significant
// digits: 0.0123 appears as 1.2%.
std::string LevelLine(const MeshEntry& recipe, const MeshData& source, const MeshData& level, float reached) {
    char text[512];
    std::snprintf(text, sizeof text, "made \"%s\" from \"%s\": %zu of %zu triangles (deviation %.2g%% of its size)",
                  recipe.name.c_str(), recipe.levelOf.c_str(), level.TriangleCount(), source.TriangleCount(),
                  static_cast<double>(reached) * 100.0);
    return text;
}

// The source must stand before the level in the scene's mesh list, because the map holds only what
// MakeMeshes has reached. A level can itself be the source of a later level.
bool MakeLevelMesh(const SceneDescription& scene, const MeshEntry& recipe, const std::map<std::string, MeshData>& made,
                   MeshData* mesh, SceneNotes* notes, std::string* error) {
    const MeshData* source = LevelSource(scene, recipe.levelOf, made);
    if (!source) {
        *error = recipe.where + ": no mesh named \"" + recipe.levelOf + "\" to make a level of detail from";
        return false;
    }
    MadeLevel level = MakeLevel(*source, recipe.level);
    // A ratio too small for the source can leave nothing to draw; that stops the build instead of
    // giving the generator an empty level.
    if (level.mesh.TriangleCount() == 0) {
        *error = recipe.where + ": the level keeps no triangle of \"" + recipe.levelOf + "\"; ask for a larger ratio";
        return false;
    }
    // The line must be written before the mesh is moved out below, since it reads the level's
    // triangle count.
    if (notes) notes->levels.push_back(LevelLine(recipe, *source, level.mesh, level.error));
    *mesh = std::move(level.mesh);
    return true;
}

// Each kind only fills in the raw mesh; the steps after the switch are shared: winding, material,
// transform, consistency check, optimizing. A new kind should break out of the switch to get them
// all.
bool MakeMesh(const MeshEntry& recipe, MeshData* mesh, std::string* error) {
    switch (recipe.kind) {
        case MeshEntry::Kind::File: {
            std::string why;
            // The error points at the file entry in the scene description when its place is known,
            // otherwise at the mesh as a whole.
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
        case MeshEntry::Kind::Level:
            // Returning here skips the shared steps below, so a level is neither flipped nor
            // transformed a second time: its source already went through them.
            return true;  // made from its source by MakeLevelMesh
    }
    if (recipe.flipWinding) FlipWinding(*mesh);
    if (recipe.HasOwnMaterial() && !ApplyOwnMaterial(recipe, mesh, error)) return false;
    *mesh = recipe.transform.Apply(std::move(*mesh));
    std::string problem;
    // The check comes after the transform and before OptimizeForDrawing, so the optimizer gets
    // only meshes that passed it.
    if (!mesh->IsConsistent(&problem)) {
        *error = recipe.where + ": the mesh is damaged: " + problem;
        return false;
    }
    *mesh = OptimizeForDrawing(std::move(*mesh));
    return true;
}

// Every mesh of the scene, the levels made from the meshes before them (their transforms are
// their sources').
bool MakeMeshes(const SceneDescription& scene, std::map<std::string, MeshData>* meshes, SceneNotes* notes,
                std::string* error) {
    for (const MeshEntry& recipe : scene.meshes) {
        // The entry is created before the mesh is made. The reference stays valid while later
        // entries are added, because a std::map doesn't move its elements.
        MeshData& mesh = (*meshes)[recipe.name];
        const bool made = recipe.kind == MeshEntry::Kind::Level
                              ? MakeLevelMesh(scene, recipe, *meshes, &mesh, notes, error)
                              : MakeMesh(recipe, &mesh, error);
        if (!made) return false;
        // Judged on the finished mesh, after any flip_winding, so the advice reflects what will be
        // drawn. It is a warning only and the build goes on.
        if (notes && recipe.kind == MeshEntry::Kind::File && LooksInsideOut(mesh))
            notes->warnings.push_back(recipe.where + ": " + InsideOutAdvice(recipe.name, mesh));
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
        // DeleteChannels clears the whole host, not just what this object added, which is why
        // BuildScene insists on an empty host. Each early return in BuildScene after the maker
        // exists relies on this to undo the work.
        if (!m_done) m_host.DeleteChannels();
    }
    void Done() { m_done = true; }

    template <class T>
    T* Add(const GUID& type, const std::string& name, const std::string& where, std::string* error) {
        std::string why;
        Vel_Channel* channel = m_host.AddChannel(type, name.c_str(), &why);
        // A null channel casts to null as well, so a failed creation and a channel of another
        // class take the same error path; the host's reason is used if it gave one.
        T* typed = dynamic_cast<T*>(channel);
        if (!typed) *error = where + ": the host cannot make this channel: " + (why.empty() ? "wrong type" : why);
        // All channel kinds share this one map, so a later channel with the same name replaces the
        // earlier one for Named.
        m_made[name] = channel;
        return typed;
    }
    Obn_DX8_NatureGenerator* AddGenerator(const GeneratorEntry& recipe, std::string* error) {
        std::string why;
        Vel_Channel* channel = m_host.AddChannel(GUID_NatureGenerator, recipe.name.c_str(), &why);
        // The type GUID must be compared before the static_cast below, which checks nothing
        // itself.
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
    // Links are resolved by name among the channels made so far, so whatever a generator refers to
    // has to be made before it.
    Vel_Channel* child = made.Named(ref.name);
    if (child && generator.AttachChild(link, child)) return true;
    // The declaration serves only the message. Without one the link's name prints as "?" and the
    // hint about the accepted type is left out.
    const ChildCreation* declaration = generator.GetLinkDeclaration(link);
    *error = ref.where + ": the generator's link \"" + (declaration ? declaration->LinkName : "?") +
             "\" cannot take \"" + ref.name + "\"" +
             (declaration ? std::string(" (it takes a ") + declaration->Type.TypeName + " channel)" : "");
    return false;
}

// Gives -1 for a name that isn't in the table.
int LinkNumber(const std::string& name) {
    for (const NamedLink& link : NamedLinks()) {
        if (name == link.name) return link.link;
    }
    return -1;
}

// Tests whether a setting was given, not whether it is true: a facing of false still calls
// SetUseFacing(false), while an absent one leaves the generator's own default.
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

// Sets the output pointer only on success. On failure the half-linked generator stays in the host
// until the ChannelMaker clears it.
bool BuildGenerator(const GeneratorEntry& recipe, ChannelMaker& made, Obn_DX8_NatureGenerator** built,
                    std::string* error) {
    Obn_DX8_NatureGenerator* g = made.AddGenerator(recipe, error);
    if (!g) return false;
    // Settings before links: a distance set with a value channel linked would change the channel.
    ApplyGeneratorSettings(*g, recipe.settings);
    // The source and its lower levels share one link, attached in order from the full mesh down:
    // source "Tree" with lods "TreeMid" and "TreeFar" makes three attachments to kSourceLink in
    // that order.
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
    // Without a tool the paint settings are dropped silently; the scene still counts as built.
    if (!tool) return;
    // The given settings are laid over the tool's current ones, so those absent from the scene
    // file keep the tool's values.
    ApplySettings(*tool, WithGiven(SettingsOf(*tool), p));
    if (p.brushRadius) tool->SetBrushRadius(*p.brushRadius);
    // A brush click makes (item count - 1) attempts.
    if (p.brushItems) tool->SetBrushItemCount(*p.brushItems + 1);
    if (p.seed) tool->SetRandomSeed(*p.seed);
}

}  // namespace

// The order of the sections matters: each channel is made after those it links to, and the
// generators are filled once all of them are linked. On failure after the first check the host
// ends up empty; notes may be null.
bool BuildScene(HostSession& session, const SceneDescription& scene, SceneNotes* notes, std::string* error) {
    SceneHost& host = session.Host();
    if (!host.Channels().empty()) {
        *error = "the scene must be built into an empty host";
        return false;
    }
    ScatterMasks masks;  // read before anything is built
    // Masks and meshes are prepared before the first channel exists, so a bad file is reported
    // with nothing to undo in the host.
    if (!LoadScatterMasks(SceneScatterRules(scene), &masks, error)) return false;
    std::map<std::string, MeshData> meshes;
    if (!MakeMeshes(scene, &meshes, notes, error)) return false;

    // From here until Done, leaving the function empties the host.
    ChannelMaker made(host);
    for (const MeshEntry& recipe : scene.meshes) {
        auto* mesh = made.Add<MeshChannel>(GUID_ObjectDataChannel, recipe.name, recipe.where, error);
        if (!mesh) return false;
        // The map must keep its data here: the collision objects and the triangle count in the
        // notes read it again further down.
        mesh->SetMesh(meshes[recipe.name]);
    }
    for (const CollisionEntry& recipe : scene.collisionObjects) {
        auto* object = made.Add<CollisionObject>(GUID_CollisionObject, recipe.name, recipe.where, error);
        if (!object) return false;
        // The collision object is given the finished mesh data directly, with its transform
        // applied, not the mesh channel made above.
        if (!object->SetMesh(meshes[recipe.mesh.name])) {
            *error = recipe.mesh.where + ": the collision object refuses the mesh \"" + recipe.mesh.name + "\"";
            return false;
        }
    }
    // The editor's switch that allows painting: the paint tool looks it up in the scene.
    auto* gate = made.Add<PaintGateChannel>(GUID_PaintGateChannel, "Paint gate", "the paint gate", error);
    if (!gate) return false;
    // Has to be set before ApplyPaintSettings starts painting at the end of the build.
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
        // Needs the mesh channel made in the first loop; an unknown name and a refused attachment
        // give the same error.
        Vel_Channel* mesh = made.Named(recipe.mesh.name);
        if (!mesh || !shader->AttachChild(0, mesh)) {
            *error = recipe.mesh.where + ": the shader cannot take \"" + recipe.mesh.name + "\" as its mesh";
            return false;
        }
    }
    // Keeps each recipe beside its generator for the paint pass below. The pointers go into the
    // scene's own list, which stays unchanged throughout.
    std::vector<std::pair<const GeneratorEntry*, Obn_DX8_NatureGenerator*>> generators;
    for (const GeneratorEntry& recipe : scene.generators) {
        Obn_DX8_NatureGenerator* g = nullptr;
        if (!BuildGenerator(recipe, made, &g, error)) return false;
        generators.push_back({&recipe, g});
    }
    // Runs before Done, so a failure while scattering empties the host like any earlier one.
    if (!FillByRules(session, scene, masks, notes, error)) return false;
    // Nothing below can fail the build, so the channels are kept from here on.
    made.Done();

    bool painted = false;
    // Paint settings wait until the build has succeeded, because applying them starts a painting
    // session. It is ended once, after the last generator.
    for (const auto& [recipe, g] : generators) {
        if (recipe->paint.Any()) {
            ApplyPaintSettings(session, *g, recipe->paint);
            painted = true;
        }
    }
    if (painted) EndPainting(session);
    if (notes) {
        for (const GeneratorEntry& recipe : scene.generators) {
            // Asks whether show_all was given, so a value of false brings the note too.
            if (recipe.settings.showAll)
                notes->lines.push_back(recipe.showAllWhere +
                                       ": applies while this scene is open; project "
                                       "files do not keep it (render --show-all draws every item)");
            if (recipe.paint.AnyUnsaved())
                notes->lines.push_back(recipe.paintWhere +
                                       ": rotation_mode, rotation, brush_radius, brush_items and "
                                       "seed apply while this scene is open; project files keep only "
                                       "base_scale, random_scale, uniform_random_scale and y_offset");
            // A generator's source may be a shader; the triangles to count are then those of the
            // shader's mesh.
            std::string meshName = recipe.source.name;
            for (const ShaderEntry& shader : scene.shaders) {
                if (shader.name == meshName) meshName = shader.mesh.name;
            }
            auto mesh = meshes.find(meshName);
            // Only the main source is weighed, not its lower levels, and a mesh with exactly
            // kHeavySourceTriangles triangles brings no advice.
            if (mesh != meshes.end() && mesh->second.TriangleCount() > kHeavySourceTriangles)
                notes->lines.push_back(recipe.where + ": " +
                                       HeavySourceAdvice(recipe.source.name, mesh->second.TriangleCount()));
        }
    }
    return true;
}

// A scene file that can't be read stops at the first operand, so the session isn't touched; error
// then holds the reader's reason.
bool BuildSceneFile(HostSession& session, const std::string& path, SceneNotes* notes, std::string* error) {
    SceneDescription scene;
    return ReadSceneFile(path, &scene, error) && BuildScene(session, scene, notes, error);
}

}  // namespace scene
