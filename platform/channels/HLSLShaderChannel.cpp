/*
 * Draws one inner mesh many times, each copy with its own world matrix and alpha. A caller gets
 * the array handles from GetShaderParameter, fills the effect's arrays through them and calls
 * CommitShader, which takes the snapshot that DrawInstances reads. PrepareShaderDraw resets the
 * batch size, so a smaller batch has to be set after it. On the GL device a cached interleaved
 * copy of the mesh feeds a single instanced call; elsewhere the inner channel is called once per
 * copy with the material and matrix changed in between.
 */
#include "HLSLShaderChannel.h"

#include <algorithm>
#include <cstring>

#include "ChannelTypeGuids.h"
#include "ChunkIO.h"
#include "GLDevice.h"
#include "HostChannelTypes.h"

const char* const InstanceEffect::kInstanceMatrices = "InstanceMatrices";
const char* const InstanceEffect::kInstanceAlphas = "InstanceAlphas";

// The handle is compared as a pointer, not as text, so callers should pass on what
// GetShaderParameter returned. A count of 0 with a non-null pointer is accepted and empties the
// array; entries past the count keep their old values, which the count hides.
HRESULT InstanceEffect::SetMatrixArray(D3DXHANDLE parameter, const D3DXMATRIX* matrices, UINT count) {
    if (parameter != kInstanceMatrices || !matrices || count > static_cast<UINT>(kArraySize)) return D3DERR_INVALIDCALL;
    std::copy(matrices, matrices + count, m_matrices);
    m_matrixCount = static_cast<int>(count);
    return D3D_OK;
}

HRESULT InstanceEffect::SetFloatArray(D3DXHANDLE parameter, const FLOAT* values, UINT count) {
    if (parameter != kInstanceAlphas || !values || count > static_cast<UINT>(kArraySize)) return D3DERR_INVALIDCALL;
    std::copy(values, values + count, m_alphas);
    m_alphaCount = static_cast<int>(count);
    return D3D_OK;
}

HLSLShaderChannel::HLSLShaderChannel()
    : m_instancing(true),
      m_batchSize(InstanceEffect::kArraySize),
      m_committedMatrices{},
      m_committedAlphas{},
      m_committedMatrixCount(0),
      m_committedAlphaCount(0),
      m_cachedInner(nullptr),
      m_cachedStamp(0),
      m_instancedDraws(0),
      m_instancesDrawn(0) {
    SetChannelTypeRecord(HLSLShaderChannelType());
    D3DXMatrixIdentity(&m_effectWorld);
    ChildCreation inner;
    inner.Type = MeshChannelType();
    inner.LinkInteger = 0;
    std::strcpy(inner.LinkName, "Inner mesh");
    SetChildCreationCount(1);
    SetChildCreateType(inner, 0);
}

void HLSLShaderChannel::SetInstancing(bool on) {
    m_instancing = on;
    SetTimeStamp();
}

// Null when child 0 is null or is not an object-data channel, so callers test the result before
// using it.
Obn_DX8_ObjectDataChannel* HLSLShaderChannel::InnerMesh() {
    return dynamic_cast<Obn_DX8_ObjectDataChannel*>(GetChild(0));
}

void HLSLShaderChannel::CallChannel() {
    Obn_DX8_ObjectDataChannel* inner = InnerMesh();
    if (!inner) return;
    if (!inner->GetRenderDevice()) inner->SetRenderDevice(m_pRenderDevice);
    // The inner channel's own matrix is overwritten on each call: the mesh is placed by this
    // channel's matrix, not by a combination of the two.
    inner->SetWorldMatrix(GetWorldMatrix());
    inner->CallChannel();
}

void HLSLShaderChannel::PrepareShaderDraw() { m_batchSize = InstanceEffect::kArraySize; }

D3DXHANDLE HLSLShaderChannel::GetShaderParameter(int index) {
    if (!m_instancing) return nullptr;
    if (index == hlsl_instancing::kMatrixParameter) return InstanceEffect::kInstanceMatrices;
    if (index == hlsl_instancing::kAlphaParameter) return InstanceEffect::kInstanceAlphas;
    return nullptr;
}

void HLSLShaderChannel::BeginShader() {}
void HLSLShaderChannel::UpdateShaderTransforms() { m_effectWorld = GetWorldMatrix(); }

// Values set on the effect after this call do not reach DrawInstances until the next commit. Only
// the filled entries are copied, so the two counts must be taken first.
void HLSLShaderChannel::CommitShader() {
    m_committedMatrixCount = m_effect.MatrixCount();
    m_committedAlphaCount = m_effect.AlphaCount();
    std::copy(m_effect.Matrices(), m_effect.Matrices() + m_committedMatrixCount, m_committedMatrices);
    std::copy(m_effect.Alphas(), m_effect.Alphas() + m_committedAlphaCount, m_committedAlphas);
}

void HLSLShaderChannel::SetInstanceBatchSize(int size) {
    // A negative size becomes 0, which makes DrawInstances draw nothing, and the upper bound keeps
    // the copy index inside the arrays.
    m_batchSize = std::clamp(size, 0, static_cast<int>(InstanceEffect::kArraySize));
}

void HLSLShaderChannel::RefreshVertices(Obn_DX8_ObjectDataChannel* inner) {
    // The cache is keyed on the channel's address and its time stamp, so a change to the inner
    // mesh shows up here only if it also changes the stamp, as FillObjectData does at its end.
    if (inner == m_cachedInner && inner->GetTimeStamp() == m_cachedStamp) return;
    const MeshData mesh = ReadObjectData(*inner);
    // Eight floats per vertex: 3 for position, 3 for normal, 2 for uv. A triangle's 3 vertices
    // take 24 floats, and vertex 2 starts at float 16.
    m_vertices.resize(mesh.positions.size() * 8);
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        const D3DXVECTOR3 n = mesh.normals.empty() ? D3DXVECTOR3(0, 1, 0) : mesh.normals[i];
        const D3DXVECTOR2 uv = mesh.uvs.empty() ? D3DXVECTOR2(0, 0) : mesh.uvs[i];
        const float v[8] = {mesh.positions[i].x, mesh.positions[i].y, mesh.positions[i].z, n.x, n.y, n.z, uv.x, uv.y};
        std::copy(v, v + 8, &m_vertices[i * 8]);
    }
    m_indices = mesh.indices;
    m_cachedInner = inner;
    m_cachedStamp = inner->GetTimeStamp();
}

void HLSLShaderChannel::DrawInstances(int count) {
    Obn_DX8_ObjectDataChannel* inner = InnerMesh();
    // The smallest limit wins: a count of 50 with a batch size of 20 and 12 committed matrices
    // draws 12 copies.
    const int n = std::min({count, m_batchSize, m_committedMatrixCount});
    if (!inner || !m_pRenderDevice || n <= 0) return;
    IDirect3DDevice9* device = m_pRenderDevice->GetDevice();
    if (!device) return;
    float alphas[InstanceEffect::kArraySize];
    // Copies without a committed alpha get 1, so with 12 copies and 5 alphas, copies 5 to 11 keep
    // the full alpha.
    for (int k = 0; k < n; ++k) alphas[k] = k < m_committedAlphaCount ? m_committedAlphas[k] : 1.0f;

    if (auto* gl = dynamic_cast<GLDevice*>(device)) {
        RefreshVertices(inner);
        // Leaving here skips the statistics below, which count a call only once it has got as far
        // as drawing.
        if (m_indices.size() < 3 || m_vertices.empty()) return;
        gl->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        gl->DrawInstancedUP(static_cast<UINT>(m_vertices.size() / 8), static_cast<UINT>(m_indices.size() / 3),
                            m_indices.data(), m_vertices.data(), 8 * sizeof(float), m_committedMatrices, alphas, n);
    } else {
        // Copy by copy on devices without instancing; the alpha goes through the material.
        if (!inner->GetRenderDevice()) inner->SetRenderDevice(m_pRenderDevice);
        D3DMATERIAL9 material;
        device->GetMaterial(&material);
        // Each copy's alpha scales the material's original alpha rather than the previous copy's
        // result: with a base of 0.5 and alphas 0.4 and 1, the copies use 0.2 and 0.5. The base
        // value is put back after the loop.
        const float baseAlpha = material.Diffuse.a;
        for (int k = 0; k < n; ++k) {
            material.Diffuse.a = baseAlpha * alphas[k];
            device->SetMaterial(&material);
            inner->SetWorldMatrix(m_committedMatrices[k]);
            inner->CallChannel();
        }
        material.Diffuse.a = baseAlpha;
        device->SetMaterial(&material);
    }
    ++m_instancedDraws;
    m_instancesDrawn += static_cast<unsigned long>(n);
}

void HLSLShaderChannel::EndShader() {}
void HLSLShaderChannel::FinishShaderDraw() {}

bool HLSLShaderChannel::SaveChannel(VelFileSaver& saver) {
    if (!Vel_Channel::SaveChannel(saver)) return false;
    const uint8_t instancing = m_instancing ? 1 : 0;
    vel::chunks::SaveValue(saver, "HSIN", instancing);
    vel::chunks::SaveValue(saver, "HMWM", GetWorldMatrix());
    return true;
}

bool HLSLShaderChannel::LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) {
    if (!Vel_Channel::LoadChannel(loader, group)) return false;
    // Starts at the constructor's default of on. Both chunks are read and checked before the
    // matrix or the flag is applied, so a damaged one leaves these two settings as they were.
    uint8_t instancing = 1;
    if (vel::chunks::LoadValue(loader, "HSIN", &instancing) == vel::chunks::Read::Damaged || instancing > 1)
        return false;
    D3DXMATRIX world;
    const vel::chunks::Read read = vel::chunks::LoadValue(loader, "HMWM", &world);
    if (read == vel::chunks::Read::Damaged) return false;
    if (read == vel::chunks::Read::Ok) SetWorldMatrix(world);
    SetInstancing(instancing == 1);
    return true;
}
