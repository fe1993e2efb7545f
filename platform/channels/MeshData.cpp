/*
 * Checks, joins and transfers meshes made of parallel vertex arrays, a triangle index list and
 * optional material parts. The parts must follow one another and cover the whole index list, a
 * rule that IsConsistent tests and that SetMaterial and Append are written to keep. FillObjectData
 * and ReadObjectData move the geometry into and out of an object-data channel, leaving materials
 * and parts to the caller.
 */
#include "MeshData.h"

#include "Obn_DX8_ObjectDataChannel.h"

// Stops at the first problem and writes the text only then, so a caller's string is unchanged on
// success and the pointer may be null. A mesh with no vertices, indices or materials passes.
bool MeshData::IsConsistent(std::string* problem) const {
    auto fail = [problem](const char* what) {
        if (problem) *problem = what;
        return false;
    };
    if (!normals.empty() && normals.size() != positions.size()) return fail("normal count differs from vertex count");
    if (!uvs.empty() && uvs.size() != positions.size()) return fail("uv count differs from vertex count");
    if (indices.size() % 3 != 0) return fail("index count is not a multiple of 3");
    for (uint32_t index : indices) {
        if (index >= positions.size()) return fail("an index lies outside the vertices");
    }
    if (materials.empty() != parts.empty()) return fail("parts and materials come together");
    // Each part must start where the one before it ended: with 9 indices, parts of 6 from 0 and 3
    // from 6 pass, while a second part from 9 leaves a gap and fails. The running sum has 64 bits,
    // so large counts cannot wrap round to a matching value.
    uint64_t next = 0;
    for (const MeshPart& part : parts) {
        if (part.firstIndex != next || part.indexCount % 3 != 0) return fail("parts do not follow each other");
        if (part.material >= materials.size()) return fail("a part names no material");
        next += part.indexCount;
    }
    if (!parts.empty() && next != indices.size()) return fail("parts do not cover the triangles");
    for (const MeshMaterial& material : materials) {
        const MeshTexture& t = material.texture;
        if (t.Empty()) continue;
        // The size limits are the ones ReadTextures applies, so a texture accepted here is not
        // refused for its size when the mesh is loaded again.
        if (t.width < 1 || t.height < 1 || t.width > 16384 || t.height > 16384 ||
            t.rgba.size() != static_cast<size_t>(t.width) * static_cast<size_t>(t.height) * 4)
            return fail("a texture's pixels do not fill its size");
    }
    return true;
}

namespace {
// The whole mesh as one part of one plain white material.
void GiveWhiteMaterial(MeshData& mesh) {
    mesh.materials.assign(1, MeshMaterial{});
    mesh.parts.assign(1, MeshPart{0, static_cast<uint32_t>(mesh.indices.size()), 0});
}
}  // namespace

// Replaces all earlier materials and parts. The single part covers the indices present at this
// moment, so set the indices first; adding more afterwards leaves triangles outside the part.
void MeshData::SetMaterial(const MeshMaterial& material) {
    materials.assign(1, material);
    parts.assign(1, MeshPart{0, static_cast<uint32_t>(indices.size()), 0});
}

void MeshData::Append(const MeshData& other) {
    if (!other.materials.empty() || !materials.empty()) {
        // As soon as one side has materials every triangle needs a part, so triangles already here
        // without one are given the white material before the other mesh's are added.
        if (materials.empty() && !indices.empty()) GiveWhiteMaterial(*this);
        // Both bases are taken after the white material is added and before the other mesh's
        // materials and indices are. Joined to a mesh with 6 indices and 1 material, a part with
        // first index 0, count 3 and material 0 becomes first index 6, count 3 and material 1.
        const uint32_t materialBase = static_cast<uint32_t>(materials.size());
        const uint32_t indexBase = static_cast<uint32_t>(indices.size());
        if (other.materials.empty()) {
            materials.push_back(MeshMaterial{});
            if (!other.indices.empty())
                parts.push_back(MeshPart{indexBase, static_cast<uint32_t>(other.indices.size()), materialBase});
        } else {
            materials.insert(materials.end(), other.materials.begin(), other.materials.end());
            for (MeshPart part : other.parts) {
                part.firstIndex += indexBase;
                part.material += materialBase;
                parts.push_back(part);
            }
        }
    }
    const bool wasEmpty = positions.empty();
    const uint32_t base = static_cast<uint32_t>(positions.size());
    // Normals survive only if both sides have them, or if this mesh had no vertices yet and takes
    // the other's. Keeping one side's alone would leave the array shorter than the positions.
    // Texture coordinates follow the same rule.
    const bool keepNormals = (wasEmpty || !normals.empty()) && !other.normals.empty();
    const bool keepUvs = (wasEmpty || !uvs.empty()) && !other.uvs.empty();
    positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    if (keepNormals) {
        normals.insert(normals.end(), other.normals.begin(), other.normals.end());
    } else {
        normals.clear();
    }
    if (keepUvs) {
        uvs.insert(uvs.end(), other.uvs.begin(), other.uvs.end());
    } else {
        uvs.clear();
    }
    // The other mesh's indices count from its own first vertex, so they move up by the vertices
    // already here: after 4 vertices, 0, 1, 2 become 4, 5, 6.
    for (uint32_t index : other.indices) indices.push_back(base + index);
}

void FillObjectData(Obn_DX8_ObjectDataChannel& channel, const MeshData& mesh) {
    channel.ReleaseVertexData();
    channel.SetVertexCount(static_cast<int>(mesh.positions.size()));
    for (uint32_t i = 0; i < mesh.positions.size(); ++i) channel.SetVertexPosition(i, mesh.positions[i]);
    // An array that does not match the vertex count is left out as a whole, and its use is
    // switched off on the channel rather than filled in part.
    if (mesh.normals.size() == mesh.positions.size()) {
        for (uint32_t i = 0; i < mesh.normals.size(); ++i) channel.SetVertexNormal(i, mesh.normals[i]);
    } else {
        channel.RemoveVertexNormals();
    }
    if (mesh.uvs.size() == mesh.positions.size()) {
        for (uint32_t i = 0; i < mesh.uvs.size(); ++i) channel.SetVertexTUCoord(0, i, mesh.uvs[i]);
    } else {
        channel.RemoveVertexTUV();
    }
    channel.SetIndexCount(static_cast<int>(mesh.indices.size()));
    for (uint32_t i = 0; i < mesh.indices.size(); ++i) channel.SetIndex(i, mesh.indices[i]);
    // Stamped last, once all data is in place, so that caches comparing time stamps, such as the
    // shader channel's vertex copy, see the change and rebuild.
    channel.SetTimeStamp();
}

MeshData ReadObjectData(Obn_DX8_ObjectDataChannel& channel) {
    MeshData mesh;
    const int vertices = channel.GetVertexCount();
    const int indices = channel.GetIndexCount();
    // A negative count is treated as 0, since converted to a size it would ask for an enormous
    // array.
    mesh.positions.resize(vertices > 0 ? vertices : 0);
    for (uint32_t i = 0; i < mesh.positions.size(); ++i) mesh.positions[i] = channel.GetVertexPosition(i);
    // Optional arrays are filled only when the channel uses them, and then to the full vertex
    // count. Callers can therefore test for empty and otherwise index them by vertex.
    if (channel.GetVertexNormalUse()) {
        mesh.normals.resize(mesh.positions.size());
        for (uint32_t i = 0; i < mesh.normals.size(); ++i) mesh.normals[i] = channel.GetVertexNormals(i);
    }
    if (channel.GetVertexTUUse(0)) {
        mesh.uvs.resize(mesh.positions.size());
        for (uint32_t i = 0; i < mesh.uvs.size(); ++i) mesh.uvs[i] = channel.GetVertexTUV(0, i);
    }
    mesh.indices.resize(indices > 0 ? indices : 0);
    for (uint32_t i = 0; i < mesh.indices.size(); ++i) mesh.indices[i] = channel.GetIndexes(i);
    return mesh;
}
