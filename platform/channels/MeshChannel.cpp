/*
 * Draws a mesh whose triangles are split into parts with one material each, and stores its
 * geometry, world matrix and materials as chunks. SetMesh hands the geometry to the object-data
 * base and keeps materials and parts here. The first draw on a GL device bakes each material into
 * a texture, which is kept until the mesh or the GL device changes or the channel is destroyed.
 * CallChannel draws a single part through the base and several through DrawParts. The drawing code
 * indexes parts, materials and vertices without checks, relying on a consistent mesh, which
 * loading verifies before it calls SetMesh.
 */
#include "MeshChannel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "ChunkIO.h"
#include "GLDevice.h"
#include "HostChannelTypes.h"
#include "Obn_DX8_D3DDeviceUse.h"
#include "RenderDevice.h"

using vel::chunks::Read;

namespace {

// A material as its chunk stores it.
struct MaterialRecord {
    float colour[4];
    uint32_t alpha;
    float alphaCutoff;
    int32_t texture;  // index into the textures chunk, -1 for none
};
// These records are written to the chunk as raw memory, so a new, resized or reordered field
// changes the stored format. The size checks catch growth or padding, but not a reordering.
static_assert(sizeof(MaterialRecord) == 28, "the record is the chunk's layout");
static_assert(sizeof(MeshPart) == 12, "the part is the chunk's layout");

// The textures chunk: each texture's width and height (32 bits each) and then its pixels.
std::vector<uint8_t> TextureBytes(const std::vector<MeshMaterial>& materials) {
    std::vector<uint8_t> bytes;
    for (const MeshMaterial& m : materials) {
        if (m.texture.Empty()) continue;
        const uint32_t size[2] = {static_cast<uint32_t>(m.texture.width), static_cast<uint32_t>(m.texture.height)};
        const auto* head = reinterpret_cast<const uint8_t*>(size);
        bytes.insert(bytes.end(), head, head + sizeof size);
        bytes.insert(bytes.end(), m.texture.rgba.begin(), m.texture.rgba.end());
    }
    return bytes;
}

// The textures of the chunk's bytes; false when a size does not fit what is left.
bool ReadTextures(const std::vector<uint8_t>& bytes, std::vector<MeshTexture>* textures) {
    size_t at = 0;
    while (at < bytes.size()) {
        uint32_t size[2];
        // Comparing with the bytes left, rather than adding to the offset, keeps the test from
        // overflowing.
        if (bytes.size() - at < sizeof size) return false;
        std::memcpy(size, bytes.data() + at, sizeof size);
        at += sizeof size;
        if (size[0] < 1 || size[1] < 1 || size[0] > 16384 || size[1] > 16384) return false;
        // Worked out in 64 bits and compared with what is left before any memory is taken for the
        // pixels, so a large size in a short chunk is refused cheaply.
        const uint64_t pixels = uint64_t{size[0]} * size[1] * 4;
        if (pixels > bytes.size() - at) return false;
        MeshTexture t;
        t.width = static_cast<int>(size[0]);
        t.height = static_cast<int>(size[1]);
        t.rgba.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + pixels));
        at += pixels;
        textures->push_back(std::move(t));
    }
    return true;
}

void SaveMaterialChunks(VelFileSaver& saver, const MeshData& mesh) {
    if (mesh.materials.empty()) return;
    std::vector<MaterialRecord> records;
    int32_t texture = 0;
    for (const MeshMaterial& m : mesh.materials) {
        MaterialRecord r{};
        std::copy(m.colour, m.colour + 4, r.colour);
        r.alpha = static_cast<uint32_t>(m.alpha);
        r.alphaCutoff = m.alphaCutoff;
        // The counter moves only for textured materials: textured, plain, textured gives 0, -1, 1.
        r.texture = m.texture.Empty() ? -1 : texture++;
        records.push_back(r);
    }
    vel::chunks::SaveArray(saver, "HMMA", records);
    vel::chunks::SaveArray(saver, "HMPA", mesh.parts);
    vel::chunks::SaveArray(saver, "HMTX", TextureBytes(mesh.materials));
}

// False for damaged material chunks; a mesh without them keeps no materials.
bool LoadMaterialChunks(VelFileLoader& loader, MeshData* mesh) {
    std::vector<MaterialRecord> records;
    std::vector<uint8_t> textureBytes;
    const Read reads[] = {
        vel::chunks::LoadArray(loader, "HMMA", &records),
        vel::chunks::LoadArray(loader, "HMPA", &mesh->parts),
        vel::chunks::LoadArray(loader, "HMTX", &textureBytes),
    };
    for (Read r : reads) {
        if (r == Read::Damaged) return false;
    }
    std::vector<MeshTexture> textures;
    if (!ReadTextures(textureBytes, &textures)) return false;
    for (const MaterialRecord& r : records) {
        MeshMaterial m;
        std::copy(r.colour, r.colour + 4, m.colour);
        // The range is checked before the cast, so that BakedTexture's switch meets only the modes
        // it handles.
        if (r.alpha > static_cast<uint32_t>(MaterialAlpha::Blend)) return false;
        m.alpha = static_cast<MaterialAlpha>(r.alpha);
        m.alphaCutoff = r.alphaCutoff;
        for (float f : m.colour) {
            if (!std::isfinite(f)) return false;
        }
        if (!std::isfinite(m.alphaCutoff)) return false;
        // Any negative index means no texture. Several records may name the same texture, and each
        // material then gets its own copy of the pixels.
        if (r.texture >= 0) {
            if (static_cast<size_t>(r.texture) >= textures.size()) return false;
            m.texture = textures[static_cast<size_t>(r.texture)];
        }
        mesh->materials.push_back(std::move(m));
    }
    return true;
}

// sRGB's curve, between the linear values of material colours and the texels shown.
float ToLinear(float shown) { return shown <= 0.04045f ? shown / 12.92f : std::pow((shown + 0.055f) / 1.055f, 2.4f); }
uint8_t ToShown(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    const float shown = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(shown * 255.0f));
}

// The material as the texels the device samples: its colour times its texture's texels, and the
// alpha as the material uses it: 1 (opaque), all or nothing at the cut-off (mask; the frame's
// alpha test drops what is nothing, and the fading's alpha still blends the rest), or as it is.
MeshTexture BakedTexture(const MeshMaterial& material) {
    MeshTexture baked;
    if (material.texture.Empty()) {
        // A plain material becomes a single white texel, so the loop below turns it into the
        // material's colour and alpha and the drawing code needs no untextured case.
        baked.width = baked.height = 1;
        baked.rgba.assign(4, 255);
    } else {
        baked = material.texture;
    }
    std::array<float, 256> linear;
    for (int i = 0; i < 256; ++i) linear[static_cast<size_t>(i)] = ToLinear(static_cast<float>(i) / 255.0f);
    // Texels repeat few distinct values in practice; each channel's curve is worked out once.
    std::array<std::array<uint8_t, 256>, 3> shown;
    // The multiplication is done on linear values, and the table then goes straight from stored
    // texel to stored result. A white texel under a colour of 0.5 comes out as 188, not 128.
    for (size_t c = 0; c < 3; ++c) {
        for (size_t i = 0; i < 256; ++i) shown[c][i] = ToShown(linear[i] * material.colour[c]);
    }
    for (size_t p = 0; p + 3 < baked.rgba.size(); p += 4) {
        uint8_t* texel = &baked.rgba[p];
        for (size_t c = 0; c < 3; ++c) texel[c] = shown[c][texel[c]];
        // Alpha is not put through the curve. In mask mode with a material alpha of 1 and a
        // cut-off of 0.5, a texel alpha of 128 gives 0.502 and becomes 255, while 127 gives 0.498
        // and becomes 0.
        const float alpha = static_cast<float>(texel[3]) / 255.0f * material.colour[3];
        switch (material.alpha) {
            case MaterialAlpha::Opaque:
                texel[3] = 255;
                break;
            case MaterialAlpha::Mask:
                texel[3] = alpha >= material.alphaCutoff ? 255 : 0;
                break;
            case MaterialAlpha::Blend:
                texel[3] = static_cast<uint8_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
                break;
        }
    }
    return baked;
}

}  // namespace

void SaveMeshChunks(VelFileSaver& saver, const MeshData& mesh, const D3DXMATRIX& world) {
    vel::chunks::SaveValue(saver, "HMWM", world);
    vel::chunks::SaveArray(saver, "HMPO", mesh.positions);
    if (!mesh.normals.empty()) vel::chunks::SaveArray(saver, "HMNO", mesh.normals);
    if (!mesh.uvs.empty()) vel::chunks::SaveArray(saver, "HMUV", mesh.uvs);
    vel::chunks::SaveArray(saver, "HMIX", mesh.indices);
    SaveMaterialChunks(saver, mesh);
}

// Everything is read into locals and moved out only after the checks pass, so on a false return,
// or when no mesh is present, the caller's mesh and matrix are untouched.
bool LoadMeshChunks(VelFileLoader& loader, MeshData* mesh, D3DXMATRIX* world, bool* present) {
    *present = false;
    D3DXMATRIX matrix;
    const Read matrixRead = vel::chunks::LoadValue(loader, "HMWM", &matrix);
    if (matrixRead == Read::Damaged) return false;
    MeshData loaded;
    const Read reads[] = {
        vel::chunks::LoadArray(loader, "HMPO", &loaded.positions),
        vel::chunks::LoadArray(loader, "HMNO", &loaded.normals),
        vel::chunks::LoadArray(loader, "HMUV", &loaded.uvs),
        vel::chunks::LoadArray(loader, "HMIX", &loaded.indices),
    };
    for (Read r : reads) {
        if (r == Read::Damaged) return false;
    }
    // A matrix, positions or indices chunk alone is enough to count as a mesh. Normals or texture
    // coordinates on their own are not.
    if (matrixRead == Read::Absent && reads[0] == Read::Absent && reads[3] == Read::Absent) return true;
    if (!LoadMaterialChunks(loader, &loaded) || !loaded.IsConsistent()) return false;
    // IsConsistent compares counts and indices but not coordinates, so infinities and NaNs are
    // refused here.
    for (const D3DXVECTOR3& p : loaded.positions) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    }
    *present = true;
    *mesh = std::move(loaded);
    // A mesh stored without a matrix is placed by the identity, so the caller always gets a
    // defined matrix along with a present mesh.
    if (matrixRead == Read::Ok) {
        *world = matrix;
    } else {
        D3DXMatrixIdentity(world);
    }
    return true;
}

MeshChannel::MeshChannel() { SetChannelTypeRecord(MeshChannelType()); }

MeshChannel::~MeshChannel() { ReleaseTextures(); }

void MeshChannel::SetMesh(const MeshData& mesh) {
    FillObjectData(*this, mesh);
    // TexturesOn recognises its textures only by device and count. Without this release, a new
    // mesh with as many materials as the old one would be drawn with the old textures.
    ReleaseTextures();
    m_materials = mesh.materials;
    m_parts = mesh.parts;
    m_partVertices.clear();
    m_partIndices.clear();
    // A mesh with one part or none is drawn by the base from its own data, so no second copy is
    // kept.
    if (m_parts.size() < 2) return;
    // Several parts are drawn one by one from a copy of the vertices, in the base's layout.
    m_partVertices.reserve(mesh.positions.size() * 8);
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        const D3DXVECTOR3& p = mesh.positions[i];
        const D3DXVECTOR3 n = mesh.normals.empty() ? D3DXVECTOR3(0, 1, 0) : mesh.normals[i];
        const D3DXVECTOR2 uv = mesh.uvs.empty() ? D3DXVECTOR2(0, 0) : mesh.uvs[i];
        m_partVertices.insert(m_partVertices.end(), {p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y});
    }
    m_partIndices = mesh.indices;
}

// The base holds geometry only, so materials and parts are added back from the members; without
// them a saved mesh would lose its materials.
MeshData MeshChannel::GetMesh() {
    MeshData mesh = ReadObjectData(*this);
    mesh.materials = m_materials;
    mesh.parts = m_parts;
    return mesh;
}

// Gives back the one reference held for each texture. The device is cleared as well, so the next
// draw on a GL device builds the textures anew.
void MeshChannel::ReleaseTextures() {
    for (IDirect3DBaseTexture9* texture : m_textures) {
        if (texture) texture->Release();
    }
    m_textures.clear();
    m_textureDevice = nullptr;
}

// False means the device is not a GL device, and the caller then draws without the materials. The
// textures are made in material order, because drawing looks them up by a part's material index.
bool MeshChannel::TexturesOn(IDirect3DDevice9* device) {
    if (device == m_textureDevice && m_textures.size() == m_materials.size()) return true;
    auto* gl = dynamic_cast<GLDevice*>(device);
    if (!gl) return false;
    ReleaseTextures();
    for (const MeshMaterial& material : m_materials) {
        const MeshTexture baked = BakedTexture(material);
        m_textures.push_back(gl->CreateTexture(baked.width, baked.height, baked.rgba.data()));
    }
    m_textureDevice = device;
    return true;
}

void MeshChannel::CallChannel() {
    IDirect3DDevice9* device = m_pRenderDevice ? m_pRenderDevice->GetDevice() : nullptr;
    if (m_materials.empty() || !device || !TexturesOn(device)) {
        Obn_DX8_ObjectDataChannel::CallChannel();
        return;
    }
    IDirect3DBaseTexture9* before = nullptr;
    // GetTexture hands over a reference of its own, so the texture is released once it is back on
    // the stage. It stays null if none was set.
    device->GetTexture(0, &before);
    if (m_parts.size() == 1) {
        device->SetTexture(0, m_textures[m_parts[0].material]);
        Obn_DX8_ObjectDataChannel::CallChannel();
    } else {
        DrawParts(*device);
    }
    device->SetTexture(0, before);
    if (before) before->Release();
}

void MeshChannel::DrawParts(IDirect3DDevice9& device) {
    const UINT vertexCount = static_cast<UINT>(m_partVertices.size() / 8);
    if (vertexCount == 0) return;
    // The base's CallChannel is not used on this path, so the world matrix and vertex format have
    // to be set here.
    device.SetTransform(D3DTS_WORLD, &m_WorldMatrix);
    device.SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    for (const MeshPart& part : m_parts) {
        // Skipping empty parts also avoids taking the address of an index past the end, which an
        // empty last part would start at.
        if (part.indexCount < 3) continue;
        device.SetTexture(0, m_textures[part.material]);
        // Indices count from the start of the whole mesh, so each part passes the full vertex
        // array and moves only its index pointer. A part with first index 6 and 3 indices draws
        // one triangle from index 6.
        device.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertexCount, part.indexCount / 3,
                                      &m_partIndices[part.firstIndex], D3DFMT_INDEX32, m_partVertices.data(),
                                      8 * sizeof(float));
    }
}

bool MeshChannel::SaveChannel(VelFileSaver& saver) {
    if (!Vel_Channel::SaveChannel(saver)) return false;
    SaveMeshChunks(saver, GetMesh(), GetWorldMatrix());
    return true;
}

bool MeshChannel::LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) {
    if (!Vel_Channel::LoadChannel(loader, group)) return false;
    MeshData mesh;
    D3DXMATRIX world;
    bool present = false;
    if (!LoadMeshChunks(loader, &mesh, &world, &present)) return false;
    // A channel stored without mesh chunks loads successfully and keeps the mesh and matrix it
    // already has.
    if (present) {
        SetMesh(mesh);
        SetWorldMatrix(world);
    }
    return true;
}
