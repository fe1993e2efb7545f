#include "CollisionObject.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ChunkIO.h"
#include "HostChannelTypes.h"
#include "MeshChannel.h"

namespace {
// One Embree device for the process: devices are heavy (thread pools) and scenes from one device
// are independent, so every collision object shares it. Made on first use, never freed.
RTCDevice SharedDevice() {
    static RTCDevice device = rtcNewDevice("threads=1");
    return device;
}

// Embree's ray check (asserted, so it ends the process) takes origins and directions whose
// components lie within about 1.8e18 (its FLT_LARGE); anything beyond, NaN or infinite, is refused.
constexpr float kLargestRayComponent = 1e18f;

bool IsCastable(const D3DXVECTOR3& v) {
    for (float c : {v.x, v.y, v.z}) {
        if (!(std::fabs(c) <= kLargestRayComponent)) return false;
    }
    return true;
}

D3DXMATRIX Transposed(const D3DXMATRIX& m) {
    D3DXMATRIX t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t.m[r][c] = m.m[c][r];
    return t;
}
}  // namespace

struct CollisionObject::Accel {
    RTCScene scene = nullptr;
    ~Accel() {
        if (scene) rtcReleaseScene(scene);
    }
};

CollisionObject::CollisionObject() {
    SetChannelTypeRecord(CollisionObjectType());
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    SetWorldMatrix(identity);
}

CollisionObject::~CollisionObject() = default;

bool CollisionObject::SetMesh(const MeshData& mesh) {
    if (!mesh.IsConsistent()) return false;
    m_mesh = mesh;
    m_accel.reset();
    SetTimeStamp();
    return true;
}

void CollisionObject::SetWorldMatrix(const D3DXMATRIX& world) {
    m_world = world;
    if (!D3DXMatrixInverse(&m_worldInverse, nullptr, &world)) D3DXMatrixIdentity(&m_worldInverse);
    m_normalMatrix = Transposed(m_worldInverse);
    SetTimeStamp();
}

bool CollisionObject::BuildAccel() {
    RTCDevice device = SharedDevice();
    if (!device || m_mesh.TriangleCount() == 0) return false;
    auto accel = std::make_unique<Accel>();
    accel->scene = rtcNewScene(device);
    if (!accel->scene) return false;
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    if (!geometry) return false;
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                 3 * sizeof(float), m_mesh.positions.size()));
    auto* indices = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                   3 * sizeof(uint32_t), m_mesh.TriangleCount()));
    if (!vertices || !indices) {
        rtcReleaseGeometry(geometry);
        return false;
    }
    for (size_t i = 0; i < m_mesh.positions.size(); ++i) {
        vertices[3 * i + 0] = m_mesh.positions[i].x;
        vertices[3 * i + 1] = m_mesh.positions[i].y;
        vertices[3 * i + 2] = m_mesh.positions[i].z;
    }
    std::copy(m_mesh.indices.begin(), m_mesh.indices.end(), indices);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(accel->scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(accel->scene);
    // Embree reports a failed build (most often its memory running out) only through the
    // device's error; such a scene answers every ray with a miss.
    if (rtcGetDeviceError(device) != RTC_ERROR_NONE) return false;
    m_accel = std::move(accel);
    return true;
}

float CollisionObject::IntersectRay(const D3DXVECTOR3* start, const D3DXVECTOR3* ray, D3DXVECTOR3* hit,
                                    D3DXVECTOR3* normal, bool) {
    if (!start || !ray) return kMiss;
    if (!m_accel && !BuildAccel()) return kMiss;

    // The fraction along the ray is the same in object and world space, as the map is affine.
    D3DXVECTOR3 origin, direction;
    D3DXVec3TransformCoord(&origin, start, &m_worldInverse);
    D3DXVec3TransformNormal(&direction, ray, &m_worldInverse);
    // A ray that is not finite or lies too far out (a damaged vertex, a world matrix near
    // singular) is never cast.
    if (!IsCastable(origin) || !IsCastable(direction)) return kMiss;

    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rayHit{};
    rayHit.ray.org_x = origin.x;
    rayHit.ray.org_y = origin.y;
    rayHit.ray.org_z = origin.z;
    rayHit.ray.dir_x = direction.x;
    rayHit.ray.dir_y = direction.y;
    rayHit.ray.dir_z = direction.z;
    rayHit.ray.tnear = 0.0f;
    rayHit.ray.tfar = 1.0f;
    rayHit.ray.mask = 0xFFFFFFFFu;
    rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(m_accel->scene, &context, &rayHit);
    if (rayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID) return kMiss;

    const float t = rayHit.ray.tfar;
    if (!std::isfinite(t)) return kMiss;
    if (hit) *hit = *start + *ray * t;
    if (normal) {
        const D3DXVECTOR3 objectNormal(rayHit.hit.Ng_x, rayHit.hit.Ng_y, rayHit.hit.Ng_z);
        D3DXVECTOR3 worldNormal;
        D3DXVec3TransformNormal(&worldNormal, &objectNormal, &m_normalMatrix);
        // Report the side the ray came from, whatever the triangle's winding.
        if (D3DXVec3Dot(&worldNormal, ray) > 0.0f) worldNormal = -worldNormal;
        *normal = worldNormal;
    }
    return t;
}

bool CollisionObject::SaveChannel(VelFileSaver& saver) {
    if (!Vel_Channel::SaveChannel(saver)) return false;
    SaveMeshChunks(saver, m_mesh, m_world);
    return true;
}

bool CollisionObject::LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) {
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
