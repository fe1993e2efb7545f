/*
 * Logs device calls with their arguments and draws nothing. Each device method appends an entry
 * through Log, checks its pointers, updates the kept state, fills in the entry's larger data and
 * returns through Done, which shows the entry to an observer if one is set. Refused calls are
 * therefore logged too. The query methods at the end read the log and the state without adding
 * entries, so a test can inspect the device without disturbing what it recorded.
 */
#include "RecordingDevice.h"

#include <cstring>

// The texture the device hands out from a stage. It counts the references that callers hold so
// that tests can check every GetTexture was paired with a Release.
class RecordingDevice::StageTexture : public IDirect3DBaseTexture9 {
public:
    unsigned long AddRef() override { return static_cast<unsigned long>(++m_references); }
    // Reaching zero does not delete the object, because the device's texture map owns it. A
    // surplus Release stays at 0 rather than going negative, so it cannot cancel out a reference
    // missing elsewhere.
    unsigned long Release() override {
        if (m_references > 0) --m_references;
        return static_cast<unsigned long>(m_references);
    }
    int References() const { return m_references; }

private:
    int m_references = 0;
};

namespace {

// The stage takes the upper 32 bits and the type the lower 32, so no two pairs share a key: stage
// 1 with type 4 gives 4294967296 + 4.
uint64_t StageKey(DWORD stage, D3DTEXTURESTAGESTATETYPE type) {
    return static_cast<uint64_t>(stage) << 32 | static_cast<uint64_t>(type);
}

// The braces zero all sixteen elements, so only the diagonal has to be written.
D3DMATRIX IdentityMatrix() {
    D3DMATRIX identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
    return identity;
}

// Copies index data of the given format into 32-bit indices.
std::vector<uint32_t> WidenIndices(const void* data, D3DFORMAT format, size_t count) {
    std::vector<uint32_t> out;
    // Null data gives an empty list whatever the count, before anything is read.
    if (!data) return out;
    out.resize(count);
    if (format == D3DFMT_INDEX32) {
        std::memcpy(out.data(), data, count * sizeof(uint32_t));
    } else {
        // Any format other than D3DFMT_INDEX32 is read as 16-bit indices.
        const auto* shorts = static_cast<const uint16_t*>(data);
        for (size_t i = 0; i < count; ++i) out[i] = shorts[i];
    }
    return out;
}

// Indices per primitive list of the given type and primitive count.
size_t IndexCount(D3DPRIMITIVETYPE type, UINT primitives) {
    // Lists use separate corners while strips and fans share them: 4 triangles take 12 indices as
    // a list but 6 as a strip.
    switch (type) {
        case D3DPT_POINTLIST:
            return primitives;
        case D3DPT_LINELIST:
            return size_t{primitives} * 2;
        case D3DPT_LINESTRIP:
            // Without the test, zero primitives would give one index here, and two for strips and
            // fans, and the copy would read data the caller need not have supplied.
            return primitives ? size_t{primitives} + 1 : 0;
        case D3DPT_TRIANGLELIST:
            return size_t{primitives} * 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            return primitives ? size_t{primitives} + 2 : 0;
    }
    // Reached for a value outside the listed types; the draw is then recorded with no indices.
    return 0;
}

}  // namespace

// No transform is stored here; Transform supplies identity for those not yet set.
RecordingDevice::RecordingDevice() : m_material{}, m_viewport{0, 0, 640, 480, 0.0f, 1.0f}, m_fvf(0) {}

// Deletes the textures whatever their reference counts, so pointers obtained from GetTexture must
// not be used after the device is gone.
RecordingDevice::~RecordingDevice() {
    for (auto& entry : m_textures) delete entry.second;
}

// Returns the new entry so that the caller can add a material, matrix or geometry to it. It is
// meant for use within the current call only, since the next Log adds to the same container.
RecordingDevice::Call& RecordingDevice::Log(const char* name, std::initializer_list<double> args) {
    m_calls.push_back(Call{name, std::vector<double>(args), {}, {}, {}, {}});
    return m_calls.back();
}

// Passes on the newest entry, so a method must finish filling its entry before it calls Done. The
// result itself is not recorded.
HRESULT RecordingDevice::Done(HRESULT result) {
    if (m_observer) m_observer(m_calls.back());
    return result;
}

HRESULT RecordingDevice::GetMaterial(D3DMATERIAL9* material) {
    Call& call = Log("GetMaterial", {});
    if (!material) return Done(D3DERR_INVALIDCALL);
    *material = m_material;
    call.material = m_material;
    return Done(D3D_OK);
}

HRESULT RecordingDevice::SetMaterial(const D3DMATERIAL9* material) {
    Call& call = Log("SetMaterial", {});
    if (!material) return Done(D3DERR_INVALIDCALL);
    m_material = *material;
    call.material = *material;
    return Done(D3D_OK);
}

HRESULT RecordingDevice::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
    Log("GetTexture", {static_cast<double>(stage)});
    if (!texture) return Done(D3DERR_INVALIDCALL);
    auto it = m_textures.find(stage);
    if (it == m_textures.end()) {
        *texture = nullptr;
        return Done(D3D_OK);
    }
    // The reference is taken for the caller, who must Release it; OutstandingTextureReferences
    // counts it until then.
    it->second->AddRef();
    *texture = it->second;
    return Done(D3D_OK);
}

HRESULT RecordingDevice::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    // The device keeps only its own stand-in textures; any other texture is logged but not kept,
    // since the device cannot know how long it lives.
    Log("SetTexture", {static_cast<double>(stage), texture ? 1.0 : 0.0});
    // Clearing a stage deletes its texture only when no caller holds a reference, as deleting it
    // earlier would leave that caller with a dangling pointer. Otherwise it stays in the map and
    // later GetTexture calls still return it.
    if (!texture) {
        auto it = m_textures.find(stage);
        if (it != m_textures.end() && it->second->References() == 0) {
            delete it->second;
            m_textures.erase(it);
        }
    }
    return Done(D3D_OK);
}

HRESULT RecordingDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    Call& call = Log("SetTransform", {static_cast<double>(state)});
    if (!matrix) return Done(D3DERR_INVALIDCALL);
    // Any transform state is kept under its own key, not just world, view and projection.
    m_transforms[state] = *matrix;
    call.matrix = *matrix;
    return Done(D3D_OK);
}

HRESULT RecordingDevice::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    Call& call = Log("GetTransform", {static_cast<double>(state)});
    if (!matrix) return Done(D3DERR_INVALIDCALL);
    *matrix = Transform(state);
    call.matrix = *matrix;
    return Done(D3D_OK);
}

HRESULT RecordingDevice::GetViewport(D3DVIEWPORT9* viewport) {
    Log("GetViewport", {});
    if (!viewport) return Done(D3DERR_INVALIDCALL);
    *viewport = m_viewport;
    return Done(D3D_OK);
}

HRESULT RecordingDevice::SetViewport(const D3DVIEWPORT9* viewport) {
    // The arguments are read through the pointer, so the null case is logged separately, without
    // any.
    if (!viewport) {
        Log("SetViewport", {});
        return Done(D3DERR_INVALIDCALL);
    }
    Log("SetViewport", {static_cast<double>(viewport->X), static_cast<double>(viewport->Y),
                        static_cast<double>(viewport->Width), static_cast<double>(viewport->Height),
                        static_cast<double>(viewport->MinZ), static_cast<double>(viewport->MaxZ)});
    m_viewport = *viewport;
    return Done(D3D_OK);
}

HRESULT RecordingDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    Log("GetRenderState", {static_cast<double>(state)});
    if (!value) return Done(D3DERR_INVALIDCALL);
    *value = RenderState(state);
    return Done(D3D_OK);
}

HRESULT RecordingDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    // A double holds every 32-bit value exactly, so colours and flags survive in the log
    // unrounded.
    Log("SetRenderState", {static_cast<double>(state), static_cast<double>(value)});
    m_renderStates[state] = value;
    return Done(D3D_OK);
}

HRESULT RecordingDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    Log("GetTextureStageState", {static_cast<double>(stage), static_cast<double>(type)});
    if (!value) return Done(D3DERR_INVALIDCALL);
    *value = TextureStageState(stage, type);
    return Done(D3D_OK);
}

HRESULT RecordingDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    Log("SetTextureStageState", {static_cast<double>(stage), static_cast<double>(type), static_cast<double>(value)});
    m_stageStates[StageKey(stage, type)] = value;
    return Done(D3D_OK);
}

HRESULT RecordingDevice::SetFVF(DWORD fvf) {
    Log("SetFVF", {static_cast<double>(fvf)});
    m_fvf = fvf;
    return Done(D3D_OK);
}

HRESULT RecordingDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitiveType, UINT minVertexIndex, UINT numVertices,
                                                UINT primitiveCount, const void* indexData, D3DFORMAT indexDataFormat,
                                                const void* vertexStreamZeroData, UINT vertexStreamZeroStride) {
    Call& call = Log("DrawIndexedPrimitiveUP",
                     {static_cast<double>(primitiveType), static_cast<double>(minVertexIndex),
                      static_cast<double>(numVertices), static_cast<double>(primitiveCount),
                      static_cast<double>(indexDataFormat), static_cast<double>(vertexStreamZeroStride)});
    // A refused draw stays in the log with its six numbers but with empty indices and vertices.
    if (!indexData || !vertexStreamZeroData || vertexStreamZeroStride == 0) return Done(D3DERR_INVALIDCALL);
    // The geometry is copied because the caller's arrays need only last for this call, while the
    // log is read later.
    call.indices = WidenIndices(indexData, indexDataFormat, IndexCount(primitiveType, primitiveCount));
    // The vertices from 0 to minVertexIndex + numVertices, as floats; a stride that is not a
    // whole number of floats keeps the whole floats of each vertex.
    const size_t vertexCount = size_t{minVertexIndex} + numVertices;
    // The division rounds down: a stride of 24 gives 6 floats, and so does 26, whose last 2 bytes
    // are left out.
    const size_t floatsPerVertex = vertexStreamZeroStride / sizeof(float);
    call.vertices.resize(vertexCount * floatsPerVertex);
    // The source advances by the full stride and the copy by whole floats only, so the recorded
    // vertices are packed. With minVertexIndex 2 and numVertices 4, six vertices are copied and
    // the recorded indices still address them directly.
    const auto* bytes = static_cast<const unsigned char*>(vertexStreamZeroData);
    for (size_t v = 0; v < vertexCount; ++v)
        std::memcpy(call.vertices.data() + v * floatsPerVertex, bytes + v * vertexStreamZeroStride,
                    floatsPerVertex * sizeof(float));
    return Done(D3D_OK);
}

// Records how many rectangles were given but not the rectangles themselves.
HRESULT RecordingDevice::Clear(DWORD count, const void*, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    Log("Clear", {static_cast<double>(count), static_cast<double>(flags), static_cast<double>(color),
                  static_cast<double>(z), static_cast<double>(stencil)});
    return Done(D3D_OK);
}

HRESULT RecordingDevice::BeginScene() {
    Log("BeginScene", {});
    return Done(D3D_OK);
}

HRESULT RecordingDevice::EndScene() {
    Log("EndScene", {});
    return Done(D3D_OK);
}

std::vector<std::string> RecordingDevice::CallNames() const {
    std::vector<std::string> names;
    names.reserve(m_calls.size());
    for (const Call& call : m_calls) names.push_back(call.name);
    return names;
}

// Returns copies in call order, matching the whole name exactly; an unknown name gives an empty
// list.
std::vector<RecordingDevice::Call> RecordingDevice::CallsNamed(const std::string& name) const {
    std::vector<Call> out;
    for (const Call& call : m_calls)
        if (call.name == name) out.push_back(call);
    return out;
}

// Does nothing if the stage already has a texture, so references already handed out stay valid and
// counted. A new one starts at zero references.
void RecordingDevice::PutTextureOnStage(DWORD stage) {
    if (m_textures.find(stage) == m_textures.end()) m_textures[stage] = new StageTexture;
}

// Sets the state directly, so the preparation of a test does not show up among the logged calls.
void RecordingDevice::SetInitialTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX& matrix) {
    m_transforms[state] = matrix;
}

// Two GetTexture calls and one Release on a stage leave 1; a result of 0 means no reference is
// still held.
int RecordingDevice::OutstandingTextureReferences() const {
    int total = 0;
    for (const auto& entry : m_textures) total += entry.second->References();
    return total;
}

// Gives 0 for a state that was not set, which cannot be told apart from one set to 0.
DWORD RecordingDevice::RenderState(D3DRENDERSTATETYPE state) const {
    auto it = m_renderStates.find(state);
    return it == m_renderStates.end() ? 0 : it->second;
}

DWORD RecordingDevice::TextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const {
    auto it = m_stageStates.find(StageKey(stage, type));
    return it == m_stageStates.end() ? 0 : it->second;
}

// Returns a copy, so later SetTransform calls do not alter what the caller received.
D3DMATRIX RecordingDevice::Transform(D3DTRANSFORMSTATETYPE state) const {
    auto it = m_transforms.find(state);
    return it == m_transforms.end() ? IdentityMatrix() : it->second;
}
