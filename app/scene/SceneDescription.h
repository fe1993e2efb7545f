// SceneDescription: a project described by name, as a scene file gives it (see SceneFile.h) or
// as the demo makes it. Every entry carries where it came from ("scene.json:12: meshes[0]"), so
// that a problem found while building names the key and the line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MeshData.h"
#include "MeshLevels.h"
#include "ScatterRules.h"
#include "d3dx9math.h"

namespace scene {

// A name that refers to another entry, and where the reference stands.
struct NameRef {
    std::string name;
    std::string where;
};

// Applied to a mesh's vertices: unit scale and scale, then turns about x, y and z (degrees, in
// that order), then the translation.
struct MeshTransform {
    float unitScale = 1.0f;
    D3DXVECTOR3 scale{1, 1, 1};
    D3DXVECTOR3 rotationDegrees{0, 0, 0};
    D3DXVECTOR3 translation{0, 0, 0};

    bool IsIdentity() const;
    // The mesh with its positions transformed and its normals turned (and made unit length).
    // An identity transform returns the mesh unchanged, bit for bit.
    MeshData Apply(MeshData mesh) const;
};

struct MeshEntry {
    enum class Kind { File, Terrain, Tree, Rock, GrassTuft, Given, Level };
    std::string name;
    std::string where;
    Kind kind = Kind::File;
    std::string file;            // Kind::File: the path, already resolved against the scene file's folder
    std::string fileWhere;       // where the "file" key stands
    float terrainSize = 240.0f;  // Kind::Terrain
    int terrainResolution = 400;
    int treeLevel = 0;  // Kind::Tree
    MeshData given;     // Kind::Given: a mesh the caller made (never from a scene file)
    // Kind::Level: made from the mesh of this mesh or shader entry, which comes before it.
    std::string levelOf;
    LevelRequest level;
    MeshTransform transform;
    bool flipWinding = false;  // every triangle turned round, for a file wound inside out
    // A material of the mesh's own in place of its file's (or the palette): a colour (as shown,
    // sRGB 0..1, alpha last), a texture (the path resolved like `file`), how its alpha is used.
    std::optional<std::array<float, 4>> colour;
    std::string texture, textureWhere;
    std::optional<MaterialAlpha> alpha;
    float alphaCutoff = 0.5f;
    bool HasOwnMaterial() const { return colour || !texture.empty() || alpha; }
};

struct CollisionEntry {
    std::string name;
    std::string where;
    NameRef mesh;
};

struct ValueEntry {
    std::string name;
    std::string where;
    float value = 0.0f;
};

struct EnvelopeEntry {
    struct Key {
        float position;
        float value;
    };
    std::string name;
    std::string where;
    std::vector<Key> keys;
};

struct ShaderEntry {
    std::string name;
    std::string where;
    NameRef mesh;
    bool instancing = true;
};

// The generator's links a scene file names, with what each takes: a value channel, or for the
// two envelope links an envelope (those links accept any channel, the generator reads only an
// envelope there).
struct NamedLink {
    const char* name;
    int link;  // a NatureLink number
    bool envelope;
};
const std::vector<NamedLink>& NamedLinks();

// A value channel or envelope at one of the generator's links, by the link's name.
struct LinkEntry {
    std::string link;  // "Fade distance", "Cull distance", "SLOD levels", ...
    NameRef channel;
};

// The generator's settings; what is not given keeps the generator's default.
struct GeneratorSettings {
    std::optional<float> cullingDistance, fadingDistance, noCullDistance, sizingValue;
    std::optional<uint32_t> objectType;
    std::optional<bool> facing, limitAxis, useWorldMatrix, disableViewportCulling, showAll;
};

// The paint tool's settings. Project files keep the first four; the others hold while the scene
// is open.
struct PaintSettings {
    std::optional<std::array<float, 3>> baseScale, randomScale;
    std::optional<float> uniformRandomScale, yOffset;
    std::optional<int> rotationMode;
    std::optional<std::array<float, 3>> rotationDegrees;
    std::optional<float> brushRadius;
    std::optional<int> brushItems, seed;
    bool AnyUnsaved() const { return rotationMode || rotationDegrees || brushRadius || brushItems || seed; }
    bool Any() const { return baseScale || randomScale || uniformRandomScale || yOffset || AnyUnsaved(); }
};

// A generator's placement rules (its "scatter" key). `problem` is what the rules get wrong,
// said when the scene is checked.
struct ScatterEntry {
    scatter::Rules rules;
    bool fill = false;  // fill the first target by the rules when the scene is built
    std::string where;
    std::string problem;
};

struct GeneratorEntry {
    std::string name;
    std::string where;
    NameRef source;
    std::vector<NameRef> lods;
    std::vector<NameRef> targets;
    std::vector<LinkEntry> links;
    GeneratorSettings settings;
    PaintSettings paint;
    std::string showAllWhere, paintWhere;  // where "show_all" and "paint" stand, for the notes
    std::optional<ScatterEntry> scatter;
};

struct SceneDescription {
    std::vector<MeshEntry> meshes;
    std::vector<CollisionEntry> collisionObjects;
    std::vector<ValueEntry> values;
    std::vector<EnvelopeEntry> envelopes;
    std::vector<ShaderEntry> shaders;
    std::vector<GeneratorEntry> generators;

    MeshEntry* FindMesh(const std::string& name);
    ValueEntry* FindValue(const std::string& name);
    EnvelopeEntry* FindEnvelope(const std::string& name);
    GeneratorEntry* FindGenerator(const std::string& name);
};

}  // namespace scene
