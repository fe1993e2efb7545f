// MeshChannel: the host's "Mesh" object-data channel as the reference host builds it: the
// object-data base with its geometry and world matrix saved as chunks, so a project file keeps
// the scene's meshes.
#pragma once

#include "MeshData.h"
#include "Obn_DX8_ObjectDataChannel.h"
#include "VelExport.h"

class VEL_EXPORT MeshChannel : public Obn_DX8_ObjectDataChannel {
public:
    MeshChannel();
    void SetMesh(const MeshData& mesh) { FillObjectData(*this, mesh); }
    MeshData GetMesh() { return ReadObjectData(*this); }

    bool SaveChannel(VelFileSaver& saver) override;
    // Refuses (false) geometry whose arrays disagree or whose indices lie outside the vertices.
    bool LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) override;
};

// Shared by the mesh and collision channels: the mesh's chunks ("HMPO" positions, "HMNO"
// normals, "HMUV" texture coordinates, "HMIX" indices) and the world matrix ("HMWM").
VEL_EXPORT void SaveMeshChunks(VelFileSaver& saver, const MeshData& mesh, const D3DXMATRIX& world);
// False for a damaged mesh; *present is false when the channel had no mesh chunks at all.
VEL_EXPORT bool LoadMeshChunks(VelFileLoader& loader, MeshData* mesh, D3DXMATRIX* world, bool* present);
