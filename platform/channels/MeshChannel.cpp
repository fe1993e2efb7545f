/*
 * Saves and loads a mesh channel's geometry and world matrix as tagged chunks. Saving reads the
 * mesh back out of the object-data base and hands it to SaveMeshChunks. Loading runs the base load
 * first, lets LoadMeshChunks check everything in local copies, and only then fills the channel.
 */
#include "MeshChannel.h"

#include <cmath>

#include "ChunkIO.h"
#include "HostChannelTypes.h"

using vel::chunks::Read;

void SaveMeshChunks(VelFileSaver& saver, const MeshData& mesh, const D3DXMATRIX& world) {
    vel::chunks::SaveValue(saver, "HMWM", world);
    vel::chunks::SaveArray(saver, "HMPO", mesh.positions);
    if (!mesh.normals.empty()) vel::chunks::SaveArray(saver, "HMNO", mesh.normals);
    if (!mesh.uvs.empty()) vel::chunks::SaveArray(saver, "HMUV", mesh.uvs);
    vel::chunks::SaveArray(saver, "HMIX", mesh.indices);
}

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
    // Without matrix, positions and indices the channel counts as having no mesh: the load
    // succeeds and *mesh and *world stay untouched.
    if (matrixRead == Read::Absent && reads[0] == Read::Absent && reads[3] == Read::Absent) return true;
    if (!loaded.IsConsistent()) return false;
    // IsConsistent looks only at counts and indices, so NaN or infinite positions have to be
    // refused here.
    for (const D3DXVECTOR3& p : loaded.positions) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    }
    *present = true;
    *mesh = std::move(loaded);
    // A mesh that comes without its matrix chunk is still accepted and gets the identity.
    if (matrixRead == Read::Ok) {
        *world = matrix;
    } else {
        D3DXMatrixIdentity(world);
    }
    return true;
}

MeshChannel::MeshChannel() { SetChannelTypeRecord(MeshChannelType()); }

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
    if (present) {
        SetMesh(mesh);
        SetWorldMatrix(world);
    }
    return true;
}
