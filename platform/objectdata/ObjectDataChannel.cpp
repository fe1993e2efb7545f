/*
 * Keeps an indexed triangle mesh in system memory and draws it through a Direct3D 9 device. The
 * setters change separate source arrays and mark what is derived from them as stale: an
 * interleaved draw copy and, for positions, the bounding box. CallChannel and the bounding box
 * getters rebuild those on demand, so a run of edits costs one rebuild. SetVertexCount and
 * SetIndexCount must come first, as the element setters ignore positions past the end. Colours,
 * tangents, hardware buffers and texture mapping are not held: their operations do nothing or
 * return fixed values.
 */
#include <cfloat>
#include <cstring>
#include <new>
#include <vector>

#include "ChannelTypeGuids.h"
#include "Obn_DX8_ObjectDataChannel.h"

namespace {
// The record names both this channel's GUID and that of its base type. TypeName needs room for
// five characters, as strcpy also writes the terminator.
ChannelType MeshChannelType() {
    ChannelType type;
    std::strcpy(type.TypeName, "Mesh");
    type.TypeGuid = GUID_ObjectDataChannel;
    type.BaseTypeGuid = GUID_D3DDeviceUse;
    return type;
}

// Returned by value so that a constructor can use it in its initialiser list.
D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}
}  // namespace

// Lives inside the channel's own m_storage bytes. The positions, normals and texCoords arrays have
// the same length, because only SetVertexCount and ReleaseVertexData resize them;
// BuildDrawVertices relies on this when it uses one index for all three.
struct Obn_DX8_ObjectDataChannel::Storage {
    // The field order must match the FVF flags used in CallChannel and GetFVFlags: position,
    // normal, one texture coordinate pair. Eight floats make a 32-byte stride.
    struct DrawVertex {
        float x, y, z;
        float nx, ny, nz;
        float u, v;
    };

    std::vector<D3DXVECTOR3> positions;
    std::vector<D3DXVECTOR3> normals;
    std::vector<D3DXVECTOR2> texCoords;  // set 0
    std::vector<uint32_t> indices;
    // These two flags say whether the draw copy takes the stored values or a default. They are
    // separate from the array contents, which stay in place when a flag is cleared.
    bool normalsUsed = false;
    bool texCoordsUsed = false;
    std::vector<DrawVertex> drawVertices;  // rebuilt after a vertex or index change
    // While this is false, both drawVertices and indicesInRange are out of date and must not be
    // used.
    bool drawVerticesValid = false;
    bool indicesInRange = false;  // every index names a vertex: checked with the rebuild, drawn only then

    void BuildDrawVertices();
};

// Inline, as every use is in this file: the channel's operations reach their storage without a
// call through the library's symbol table.
inline Obn_DX8_ObjectDataChannel::Storage& Obn_DX8_ObjectDataChannel::Own() {
    static_assert(sizeof(Storage) <= sizeof m_storage && alignof(Storage) <= 16,
                  "the library's storage fits the room the channel keeps for it");
    // m_storage is raw bytes in which a Storage was built by placement new; launder yields a valid
    // pointer to that object. Call this only between the placement new in a constructor and the
    // destructor.
    return *std::launder(reinterpret_cast<Storage*>(m_storage));
}
inline const Obn_DX8_ObjectDataChannel::Storage& Obn_DX8_ObjectDataChannel::Own() const {
    return *std::launder(reinterpret_cast<const Storage*>(m_storage));
}

Obn_DX8_ObjectDataChannel::Obn_DX8_ObjectDataChannel()
    : m_WorldMatrix(Identity()), m_BoundingBoxMin(0, 0, 0), m_BoundingBoxMax(0, 0, 0), m_bBoundingBoxValid(false) {
    // Must run before anything calls Own(), which assumes a live Storage.
    new (m_storage) Storage();
    SetChannelTypeRecord(MeshChannelType());
}

Obn_DX8_ObjectDataChannel::Obn_DX8_ObjectDataChannel(const Obn_DX8_ObjectDataChannel& other)
    : Obn_DX8_D3DDeviceUse(other),
      m_WorldMatrix(other.m_WorldMatrix),
      m_BoundingBoxMin(other.m_BoundingBoxMin),
      m_BoundingBoxMax(other.m_BoundingBoxMax),
      m_bBoundingBoxValid(other.m_bBoundingBoxValid) {
    // The room holds no object yet, so the copy is constructed in place; assigning through Own()
    // here would work on vectors that do not exist.
    new (m_storage) Storage(other.Own());
}

Obn_DX8_ObjectDataChannel& Obn_DX8_ObjectDataChannel::operator=(const Obn_DX8_ObjectDataChannel& other) {
    if (this == &other) return *this;
    Obn_DX8_D3DDeviceUse::operator=(other);
    m_WorldMatrix = other.m_WorldMatrix;
    m_BoundingBoxMin = other.m_BoundingBoxMin;
    m_BoundingBoxMax = other.m_BoundingBoxMax;
    m_bBoundingBoxValid = other.m_bBoundingBoxValid;
    // Both sides are live here, so plain assignment does. The draw copy and its flags travel with
    // the arrays and stay consistent with them.
    Own() = other.Own();
    return *this;
}

// Nothing destroys an object made by placement new on its own; without this explicit call the
// vectors would leak their memory.
Obn_DX8_ObjectDataChannel::~Obn_DX8_ObjectDataChannel() { Own().~Storage(); }

// Interleaves the source arrays into the layout the device reads, then checks the indices against
// the vertex count. Both results are covered by drawVerticesValid, so a change to either input
// must clear it.
void Obn_DX8_ObjectDataChannel::Storage::BuildDrawVertices() {
    const size_t n = positions.size();
    drawVertices.resize(n);
    for (size_t i = 0; i < n; ++i) {
        DrawVertex& v = drawVertices[i];
        v.x = positions[i].x;
        v.y = positions[i].y;
        v.z = positions[i].z;
        // A mesh without normals gets one pointing along +Y at each vertex, since the vertex
        // format includes a normal in any case.
        const D3DXVECTOR3 normal = normalsUsed ? normals[i] : D3DXVECTOR3(0, 1, 0);
        v.nx = normal.x;
        v.ny = normal.y;
        v.nz = normal.z;
        const D3DXVECTOR2 uv = texCoordsUsed ? texCoords[i] : D3DXVECTOR2(0, 0);
        v.u = uv.x;
        v.v = uv.y;
    }
    // With 4 vertices, indices 0 to 3 pass and a single 4 clears the flag for the whole mesh.
    // Leftover indices that form no full triangle are checked too.
    indicesInRange = true;
    for (uint32_t index : indices) {
        if (index >= n) indicesInRange = false;
    }
    drawVerticesValid = true;
}

// Draws the mesh, or returns before touching any device state when there is no device, no vertex,
// fewer than three indices or an index out of range.
void Obn_DX8_ObjectDataChannel::CallChannel() {
    if (!m_pRenderDevice) return;
    IDirect3DDevice9* device = m_pRenderDevice->GetDevice();
    Storage& own = Own();
    if (!device || own.positions.empty() || own.indices.size() < 3) return;
    if (!own.drawVerticesValid) own.BuildDrawVertices();
    // An index past the vertices would make the device read outside the vertex array.
    if (!own.indicesInRange) return;
    // The world transform and vertex format set here remain on the device after the draw; they are
    // not restored.
    device->SetTransform(D3DTS_WORLD, &m_WorldMatrix);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    // The arrays go to the device straight from memory. The triangle count rounds down: 7 indices
    // give 2 triangles and the last index is not drawn.
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(own.positions.size()),
                                   static_cast<UINT>(own.indices.size() / 3), own.indices.data(), D3DFMT_INDEX32,
                                   own.drawVertices.data(), sizeof(Storage::DrawVertex));
}

void Obn_DX8_ObjectDataChannel::DoDependencyInit() {}

// Empties the mesh but keeps the world matrix. The two use flags are reset as well, so that a mesh
// filled afterwards starts from the default normal and texture coordinate again.
void Obn_DX8_ObjectDataChannel::ReleaseVertexData() {
    Own().positions.clear();
    Own().normals.clear();
    Own().texCoords.clear();
    Own().indices.clear();
    Own().normalsUsed = false;
    Own().texCoordsUsed = false;
    Own().drawVertices.clear();
    Own().drawVerticesValid = false;
    m_bBoundingBoxValid = false;
    SetTimeStamp();
}
void Obn_DX8_ObjectDataChannel::UpdateData() {}
void Obn_DX8_ObjectDataChannel::StreamVertexData() {}
void Obn_DX8_ObjectDataChannel::StreamTextureMatrices() {}
bool Obn_DX8_ObjectDataChannel::CreateVertexBuffer() { return false; }

// Resizes the three vertex arrays together. Going from 3 to 5 keeps vertices 0 to 2 and adds two
// zeroed ones; a negative count acts as 0. Indices are left alone, so after shrinking, an index to
// a removed vertex stops the whole draw until it is changed.
void Obn_DX8_ObjectDataChannel::SetVertexCount(int count) {
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    Own().positions.resize(n, D3DXVECTOR3(0, 0, 0));
    Own().normals.resize(n, D3DXVECTOR3(0, 0, 0));
    Own().texCoords.resize(n, D3DXVECTOR2(0, 0));
    Own().drawVerticesValid = false;
    m_bBoundingBoxValid = false;
    SetTimeStamp();
}
int Obn_DX8_ObjectDataChannel::GetVertexCount() { return static_cast<int>(Own().positions.size()); }

// Added indices are 0, which is in range as soon as there is one vertex. The draw copy is marked
// stale because the range check runs only with its rebuild.
void Obn_DX8_ObjectDataChannel::SetIndexCount(int count) {
    Own().indices.resize(count > 0 ? static_cast<size_t>(count) : 0, 0);
    Own().drawVerticesValid = false;
    SetTimeStamp();
}
int Obn_DX8_ObjectDataChannel::GetIndexCount() { return static_cast<int>(Own().indices.size()); }

// A position past the end is ignored. The value itself is not checked until the rebuild, so
// indices may be set before the vertices they name exist.
void Obn_DX8_ObjectDataChannel::SetIndex(uint32_t i, uint32_t value) {
    if (i >= Own().indices.size()) return;
    Own().indices[i] = value;
    Own().drawVerticesValid = false;
    SetTimeStamp();
}
// Returns 0 past the end, which looks the same as a stored index 0; GetIndexCount tells them
// apart.
uint32_t Obn_DX8_ObjectDataChannel::GetIndexes(uint32_t i) { return i < Own().indices.size() ? Own().indices[i] : 0; }

// The one element setter that also makes the bounding box stale, since the box depends on
// positions alone.
void Obn_DX8_ObjectDataChannel::SetVertexPosition(uint32_t i, D3DXVECTOR3 position) {
    if (i >= Own().positions.size()) return;
    Own().positions[i] = position;
    Own().drawVerticesValid = false;
    m_bBoundingBoxValid = false;
    SetTimeStamp();
}
D3DXVECTOR3 Obn_DX8_ObjectDataChannel::GetVertexPosition(uint32_t i) {
    return i < Own().positions.size() ? Own().positions[i] : D3DXVECTOR3(0, 0, 0);
}

// The first accepted normal switches the whole mesh from the default to the stored array, so
// vertices not yet given a normal are drawn with a zero one.
void Obn_DX8_ObjectDataChannel::SetVertexNormal(uint32_t i, D3DXVECTOR3 normal) {
    if (i >= Own().normals.size()) return;
    Own().normals[i] = normal;
    Own().normalsUsed = true;
    Own().drawVerticesValid = false;
    SetTimeStamp();
}
D3DXVECTOR3 Obn_DX8_ObjectDataChannel::GetVertexNormals(uint32_t i) {
    return i < Own().normals.size() ? Own().normals[i] : D3DXVECTOR3(0, 0, 0);
}

void Obn_DX8_ObjectDataChannel::SetFloat4Data(uint32_t, D3DXVECTOR4) {}
D3DXVECTOR4 Obn_DX8_ObjectDataChannel::GetFloat4Data(uint32_t) { return D3DXVECTOR4(0, 0, 0, 0); }
void Obn_DX8_ObjectDataChannel::SetTangentData(uint32_t, D3DXVECTOR3) {}
D3DXVECTOR3 Obn_DX8_ObjectDataChannel::GetTangentData(uint32_t) { return D3DXVECTOR3(0, 0, 0); }

// Only set 0 is stored; other sets are ignored. As with normals, the first accepted pair turns the
// stored array on for each vertex.
void Obn_DX8_ObjectDataChannel::SetVertexTUCoord(int set, uint32_t i, D3DXVECTOR2 uv) {
    if (set != 0 || i >= Own().texCoords.size()) return;
    Own().texCoords[i] = uv;
    Own().texCoordsUsed = true;
    Own().drawVerticesValid = false;
    SetTimeStamp();
}
D3DXVECTOR2 Obn_DX8_ObjectDataChannel::GetVertexTUV(int set, uint32_t i) {
    return (set == 0 && i < Own().texCoords.size()) ? Own().texCoords[i] : D3DXVECTOR2(0, 0);
}

void Obn_DX8_ObjectDataChannel::SetVertexColor(uint32_t, DWORD) {}
DWORD Obn_DX8_ObjectDataChannel::GetVertexColor(uint32_t) { return 0; }
void Obn_DX8_ObjectDataChannel::SetPolygonType(D3DPRIMITIVETYPE) {}
D3DPRIMITIVETYPE Obn_DX8_ObjectDataChannel::GetPolygonType() { return D3DPT_TRIANGLELIST; }
void Obn_DX8_ObjectDataChannel::MapTexture(int) {}
int Obn_DX8_ObjectDataChannel::GetTextureMapping() { return 0; }
void Obn_DX8_ObjectDataChannel::MakeSphereTexture() {}
void Obn_DX8_ObjectDataChannel::MakeCylinderTexture() {}
void Obn_DX8_ObjectDataChannel::CubicTexture() {}
void Obn_DX8_ObjectDataChannel::PlanarTexture(int) {}
void Obn_DX8_ObjectDataChannel::MakeObjectSizeBoundrys() {}
bool Obn_DX8_ObjectDataChannel::GetVertexPositionUse() { return !Own().positions.empty(); }
bool Obn_DX8_ObjectDataChannel::GetVertexDataUse() { return false; }
bool Obn_DX8_ObjectDataChannel::GetVertexTangientUse() { return false; }
bool Obn_DX8_ObjectDataChannel::GetVertexNormalUse() { return Own().normalsUsed; }
bool Obn_DX8_ObjectDataChannel::GetVertexTUUse(int set) { return set == 0 && Own().texCoordsUsed; }
bool Obn_DX8_ObjectDataChannel::GetVertexColorUse() { return false; }
// Clears only the flag. The array keeps its length and values, so GetVertexNormals still returns
// them and the next SetVertexNormal brings them all back into use.
void Obn_DX8_ObjectDataChannel::RemoveVertexNormals() {
    Own().normalsUsed = false;
    Own().drawVerticesValid = false;
    SetTimeStamp();
}
void Obn_DX8_ObjectDataChannel::RemoveVertexTUV() {
    Own().texCoordsUsed = false;
    Own().drawVerticesValid = false;
    SetTimeStamp();
}
void Obn_DX8_ObjectDataChannel::RemoveVertexColor() {}
void Obn_DX8_ObjectDataChannel::RemoveVertexExtraData() {}
// Must stay equal to the flags in CallChannel and to the layout of DrawVertex.
DWORD Obn_DX8_ObjectDataChannel::GetFVFlags() { return D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1; }
int Obn_DX8_ObjectDataChannel::GetVertexSize() { return static_cast<int>(sizeof(Storage::DrawVertex)); }
void Obn_DX8_ObjectDataChannel::NormalizeTexture() {}
void Obn_DX8_ObjectDataChannel::RemapTexture(float, float, float, float) {}
void Obn_DX8_ObjectDataChannel::CalculateTextureCoords() {}
D3DXVECTOR2 Obn_DX8_ObjectDataChannel::GetTUVOffSet() { return D3DXVECTOR2(0, 0); }
void Obn_DX8_ObjectDataChannel::SetTUVOffSet(D3DXVECTOR2) {}

// Computes the box on the first read after a position change; later reads of either corner reuse
// it.
D3DXVECTOR3 Obn_DX8_ObjectDataChannel::GetBoundingBoxMin() {
    if (!m_bBoundingBoxValid) CalculateBoundingBox();
    return m_BoundingBoxMin;
}

D3DXVECTOR3 Obn_DX8_ObjectDataChannel::GetBoundingBoxMax() {
    if (!m_bBoundingBoxValid) CalculateBoundingBox();
    return m_BoundingBoxMax;
}

// Finds the smallest and largest value per axis, in the mesh's own space. Vertices (1,5,0) and
// (-2,3,4) give a minimum of (-2,3,0) and a maximum of (1,5,4).
void Obn_DX8_ObjectDataChannel::CalculateBoundingBox() {
    if (Own().positions.empty()) {
        // No vertices: an empty box at the origin, not the box of vertices that are gone.
        m_BoundingBoxMin = m_BoundingBoxMax = D3DXVECTOR3(0, 0, 0);
        m_bBoundingBoxValid = true;
        return;
    }
    // Starting from a real vertex, not from zero, keeps the origin out of the box of a mesh that
    // lies away from it.
    D3DXVECTOR3 lo = Own().positions[0], hi = Own().positions[0];
    for (const D3DXVECTOR3& p : Own().positions) {
        if (p.x < lo.x) lo.x = p.x;
        if (p.y < lo.y) lo.y = p.y;
        if (p.z < lo.z) lo.z = p.z;
        if (p.x > hi.x) hi.x = p.x;
        if (p.y > hi.y) hi.y = p.y;
        if (p.z > hi.z) hi.z = p.z;
    }
    m_BoundingBoxMin = lo;
    m_BoundingBoxMax = hi;
    m_bBoundingBoxValid = true;
}

bool Obn_DX8_ObjectDataChannel::GetIfObjectIsVisible() { return true; }

// Transforms the eight corners of the box and takes the box around them, which may be looser than
// one around the transformed vertices. If either pointer is null, neither is written.
void Obn_DX8_ObjectDataChannel::GetObjectTransformedMinMaxBox(D3DXVECTOR3* min, D3DXVECTOR3* max, D3DXMATRIX matrix) {
    if (!min || !max) return;
    const D3DXVECTOR3 lo = GetBoundingBoxMin(), hi = GetBoundingBoxMax();
    // Starts inside out, so that the first corner replaces both limits.
    D3DXVECTOR3 outLo(FLT_MAX, FLT_MAX, FLT_MAX), outHi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int corner = 0; corner < 8; ++corner) {
        // Bits 0, 1 and 2 of the counter choose the high side for x, y and z: corner 5 is (hi.x,
        // lo.y, hi.z). All eight are needed because a rotation can make any of them the extreme.
        const D3DXVECTOR3 c((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
        D3DXVECTOR3 t;
        D3DXVec3TransformCoord(&t, &c, &matrix);
        if (t.x < outLo.x) outLo.x = t.x;
        if (t.y < outLo.y) outLo.y = t.y;
        if (t.z < outLo.z) outLo.z = t.z;
        if (t.x > outHi.x) outHi.x = t.x;
        if (t.y > outHi.y) outHi.y = t.y;
        if (t.z > outHi.z) outHi.z = t.z;
    }
    *min = outLo;
    *max = outHi;
}

void Obn_DX8_ObjectDataChannel::GetObjectTransformedMinMaxBox(D3DXVECTOR3* min, D3DXVECTOR3* max) {
    GetObjectTransformedMinMaxBox(min, max, m_WorldMatrix);
}

void Obn_DX8_ObjectDataChannel::SetDataToStream() {}
void Obn_DX8_ObjectDataChannel::DoCustomPreRenderStates() {}
// Leaves the bounding box valid: it is kept without the world matrix, which is applied only when
// drawing or when a transformed box is asked for.
void Obn_DX8_ObjectDataChannel::SetWorldMatrix(D3DXMATRIX matrix) { m_WorldMatrix = matrix; }
D3DXMATRIX Obn_DX8_ObjectDataChannel::GetWorldMatrix() { return m_WorldMatrix; }
void Obn_DX8_ObjectDataChannel::SetTextureTransform(D3DXMATRIX) {}
D3DXMATRIX Obn_DX8_ObjectDataChannel::GetTextureTransform() { return Identity(); }
void Obn_DX8_ObjectDataChannel::RenderForShader() {}
void* Obn_DX8_ObjectDataChannel::GetVertexBuffer() { return nullptr; }
void* Obn_DX8_ObjectDataChannel::GetIndexBuffer() { return nullptr; }
void Obn_DX8_ObjectDataChannel::SetDisableObjectClipping(bool) {}
void Obn_DX8_ObjectDataChannel::RenderBakedModel() {}
void Obn_DX8_ObjectDataChannel::ReleaseVertexdataKeepBuffers() {}
void Obn_DX8_ObjectDataChannel::ComputeTangents() {}
void Obn_DX8_ObjectDataChannel::RemoveTangents() {}
bool Obn_DX8_ObjectDataChannel::CreateDXMesh() { return false; }
void Obn_DX8_ObjectDataChannel::CopyBufferInObjectData(Obn_DX8_ObjectDataChannel*) {}
void Obn_DX8_ObjectDataChannel::RenderBakedModelHWInstanced(int) {}
bool Obn_DX8_ObjectDataChannel::CreateCustomVertexBuffer(DWORD, int) { return false; }
