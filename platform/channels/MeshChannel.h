// MeshChannel: the host's "Mesh" object-data channel as the reference host builds it: the
// object-data base with its geometry and world matrix saved as chunks, so a project file keeps
// the scene's meshes, and the mesh's materials. Drawn on the GL device, a mesh with materials
// puts each part's texture (its colour and texels, alpha as its material uses it) on stage 0 for
// the part's triangles and the texture it found there back afterwards; the device's other states
// (the fading's texture factor among them) apply as they stand. A mesh without materials draws
// with whatever texture is set, as the object-data base does.
#pragma once

#include <vector>

#include "MeshData.h"
#include "Obn_DX8_ObjectDataChannel.h"
#include "VelExport.h"

class VEL_EXPORT MeshChannel : public Obn_DX8_ObjectDataChannel {
public:
    MeshChannel();
    ~MeshChannel() override;
    MeshChannel(const MeshChannel&) = delete;
    MeshChannel& operator=(const MeshChannel&) = delete;
    // The mesh (which must be consistent) with its materials.
    void SetMesh(const MeshData& mesh);
    MeshData GetMesh();

    void CallChannel() override;

    bool SaveChannel(VelFileSaver& saver) override;
    // Refuses (false) geometry whose arrays disagree or whose indices lie outside the vertices.
    bool LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) override;

private:
    void ReleaseTextures();
    // The materials' textures on this device, made when first drawn there.
    bool TexturesOn(IDirect3DDevice9* device);
    void DrawParts(IDirect3DDevice9& device);

    std::vector<MeshMaterial> m_materials;
    std::vector<MeshPart> m_parts;
    IDirect3DDevice9* m_textureDevice = nullptr;
    std::vector<IDirect3DBaseTexture9*> m_textures;  // one reference each, one per material
    std::vector<float> m_partVertices;               // position, normal, uv: for meshes of several parts
    std::vector<uint32_t> m_partIndices;
};

// Shared by the mesh and collision channels: the mesh's chunks ("HMPO" positions, "HMNO"
// normals, "HMUV" texture coordinates, "HMIX" indices, and for a mesh with materials "HMMA" the
// materials, "HMPA" the parts, "HMTX" the textures) and the world matrix ("HMWM").
VEL_EXPORT void SaveMeshChunks(VelFileSaver& saver, const MeshData& mesh, const D3DXMATRIX& world);
// False for a damaged mesh; *present is false when the channel had no mesh chunks at all.
VEL_EXPORT bool LoadMeshChunks(VelFileLoader& loader, MeshData* mesh, D3DXMATRIX* world, bool* present);
