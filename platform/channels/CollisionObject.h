// CollisionObject: the host's "CollisionObject" channel over a triangle mesh. Ray casts are
// answered by Embree; the mesh lies in the object's own space and the world matrix places it.
#pragma once

#include <memory>

#include "MeshData.h"
#include "VelExport.h"
#include "Vel_CollisionObject.h"

class VEL_EXPORT CollisionObject : public Vel_CollisionObject {
public:
    CollisionObject();
    ~CollisionObject() override;

    // Replaces the mesh (object space). An inconsistent mesh is refused (false, mesh unchanged).
    bool SetMesh(const MeshData& mesh);
    const MeshData& GetMesh() const { return m_mesh; }
    void SetWorldMatrix(const D3DXMATRIX& world);
    const D3DXMATRIX& GetWorldMatrix() const { return m_world; }

    // Casts the segment start .. start + ray (world space) against the mesh. Returns -1.0 on a
    // miss, otherwise the nearest hit's distance as a fraction of the ray (0 to 1); writes the
    // hit position and the geometric normal (not unit length, turned to face the ray's start) in
    // world space. `nearest` is accepted for the contract; every cast finds the nearest hit.
    // Null start or ray is a miss, and so is a ray whose start or direction, in the object's
    // space, is not finite or has a component beyond 1e18; hit and normal may be null.
    float IntersectRay(const D3DXVECTOR3* start, const D3DXVECTOR3* ray, D3DXVECTOR3* hit, D3DXVECTOR3* normal,
                       bool nearest) override;

    bool SaveChannel(VelFileSaver& saver) override;
    bool LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) override;

    // Makes the ray-cast structure now rather than on the first cast. False when it cannot be
    // had (the mesh has no triangles, or the memory for it is not there): every cast would then
    // miss, so a host painting on this object says so instead.
    bool PrepareRayCasts() { return m_accel || BuildAccel(); }

private:
    struct Accel;
    bool BuildAccel();

    MeshData m_mesh;
    D3DXMATRIX m_world;
    D3DXMATRIX m_worldInverse;
    D3DXMATRIX m_normalMatrix;  // inverse transpose of the world matrix
    std::unique_ptr<Accel> m_accel;
};
