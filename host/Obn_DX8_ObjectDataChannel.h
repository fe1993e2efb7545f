// Obn_DX8_ObjectDataChannel: the host's mesh channel (vertex positions, normals, texture
// coordinate set 0, indices, a world matrix and a bounding box). Its CallChannel draws the mesh
// once as a triangle list with its world matrix and the device's current states. Implemented by
// the object-data library 7C3F9A02-D41E-4B6A-8E25-19F0C7B3A654.
//
// Operations that nothing in this system or its reference host uses keep their slot with a plain
// default body (they do nothing and return zero, false or null): InvalidateDirectGraphics,
// StreamVertexData, StreamTextureMatrices, CreateVertexBuffer, the Float4/Tangent/Color data
// pair, SetPolygonType/GetPolygonType (always triangle lists), MapTexture, GetTextureMapping, the
// four texture generators, MakeObjectSizeBoundrys, NormalizeTexture, RemapTexture,
// CalculateTextureCoords, the TUV offset pair, SetDataToStream, DoCustomPreRenderStates, the
// texture transform pair, RenderForShader, GetVertexBuffer, GetIndexBuffer,
// SetDisableObjectClipping, RenderBakedModel, ReleaseVertexdataKeepBuffers, ComputeTangents,
// RemoveTangents, CreateDXMesh, CopyBufferInObjectData, RenderBakedModelHWInstanced and
// CreateCustomVertexBuffer.
#pragma once

#include <cstdint>

#include "Obn_DX8_D3DDeviceUse.h"
#include "VelExport.h"
#include "d3dx9math.h"

class VEL_EXPORT Obn_DX8_ObjectDataChannel : public Obn_DX8_D3DDeviceUse {
public:
    Obn_DX8_ObjectDataChannel();
    Obn_DX8_ObjectDataChannel(const Obn_DX8_ObjectDataChannel& other);
    Obn_DX8_ObjectDataChannel& operator=(const Obn_DX8_ObjectDataChannel& other);
    ~Obn_DX8_ObjectDataChannel() override;

    // Draws the mesh once: world transform := the world matrix, then one indexed triangle list
    // of (position, normal, texture coordinate 0) vertices.
    void CallChannel() override;
    // The object-data base's own version (it does nothing): derived channels, the generator among
    // them, inherit this slot from here rather than from the channel framework.
    void DoDependencyInit() override;

    // Virtual operations added by this class, in order.
    virtual void ReleaseVertexData();
    virtual void UpdateData();
    virtual void StreamVertexData();
    virtual void StreamTextureMatrices();
    virtual bool CreateVertexBuffer();
    virtual void SetVertexCount(int count);
    virtual int GetVertexCount();
    virtual void SetIndexCount(int count);
    virtual int GetIndexCount();
    virtual void SetIndex(uint32_t i, uint32_t value);
    virtual uint32_t GetIndexes(uint32_t i);
    virtual void SetVertexPosition(uint32_t i, D3DXVECTOR3 position);
    virtual D3DXVECTOR3 GetVertexPosition(uint32_t i);
    virtual void SetVertexNormal(uint32_t i, D3DXVECTOR3 normal);
    virtual D3DXVECTOR3 GetVertexNormals(uint32_t i);
    virtual void SetFloat4Data(uint32_t i, D3DXVECTOR4 value);
    virtual D3DXVECTOR4 GetFloat4Data(uint32_t i);
    virtual void SetTangentData(uint32_t i, D3DXVECTOR3 tangent);
    virtual D3DXVECTOR3 GetTangentData(uint32_t i);
    virtual void SetVertexTUCoord(int set, uint32_t i, D3DXVECTOR2 uv);
    virtual D3DXVECTOR2 GetVertexTUV(int set, uint32_t i);
    virtual void SetVertexColor(uint32_t i, DWORD color);
    virtual DWORD GetVertexColor(uint32_t i);
    virtual void SetPolygonType(D3DPRIMITIVETYPE type);
    virtual D3DPRIMITIVETYPE GetPolygonType();
    virtual void MapTexture(int mapping);
    virtual int GetTextureMapping();
    virtual void MakeSphereTexture();
    virtual void MakeCylinderTexture();
    virtual void CubicTexture();
    virtual void PlanarTexture(int axis);
    virtual void MakeObjectSizeBoundrys();
    virtual bool GetVertexPositionUse();
    virtual bool GetVertexDataUse();
    virtual bool GetVertexTangientUse();
    virtual bool GetVertexNormalUse();
    virtual bool GetVertexTUUse(int set);
    virtual bool GetVertexColorUse();
    virtual void RemoveVertexNormals();
    virtual void RemoveVertexTUV();
    virtual void RemoveVertexColor();
    virtual void RemoveVertexExtraData();
    virtual DWORD GetFVFlags();
    virtual int GetVertexSize();
    virtual void NormalizeTexture();
    virtual void RemapTexture(float u0, float v0, float u1, float v1);
    virtual void CalculateTextureCoords();
    virtual D3DXVECTOR2 GetTUVOffSet();
    virtual void SetTUVOffSet(D3DXVECTOR2 offset);
    // The bounding box; while the valid flag is clear, CalculateBoundingBox runs first.
    virtual D3DXVECTOR3 GetBoundingBoxMin();
    virtual D3DXVECTOR3 GetBoundingBoxMax();
    // Box of the vertex positions; sets the valid flag.
    virtual void CalculateBoundingBox();
    virtual bool GetIfObjectIsVisible();
    // The corners of the box transformed by the matrix (or the world matrix), as a new box.
    virtual void GetObjectTransformedMinMaxBox(D3DXVECTOR3* min, D3DXVECTOR3* max, D3DXMATRIX matrix);
    virtual void GetObjectTransformedMinMaxBox(D3DXVECTOR3* min, D3DXVECTOR3* max);
    virtual void SetDataToStream();
    virtual void DoCustomPreRenderStates();
    virtual void SetWorldMatrix(D3DXMATRIX matrix);
    virtual D3DXMATRIX GetWorldMatrix();
    virtual void SetTextureTransform(D3DXMATRIX matrix);
    virtual D3DXMATRIX GetTextureTransform();
    virtual void RenderForShader();
    virtual void* GetVertexBuffer();
    virtual void* GetIndexBuffer();
    virtual void SetDisableObjectClipping(bool disable);
    virtual void RenderBakedModel();
    virtual void ReleaseVertexdataKeepBuffers();
    virtual void ComputeTangents();
    virtual void RemoveTangents();
    virtual bool CreateDXMesh();
    virtual void CopyBufferInObjectData(Obn_DX8_ObjectDataChannel* source);
    virtual void RenderBakedModelHWInstanced(int instanceCount);
    virtual bool CreateCustomVertexBuffer(DWORD fvf, int vertexCount);

protected:
    D3DXMATRIX m_WorldMatrix;
    D3DXVECTOR3 m_BoundingBoxMin;
    D3DXVECTOR3 m_BoundingBoxMax;
    bool m_bBoundingBoxValid;

private:
    // The object-data library's own storage of the vertex data, the indices and the vertices it
    // draws. It lives inside the channel and its layout belongs to the library alone: nothing
    // compiled against this header depends on it.
    struct Storage;
    Storage& Own();
    const Storage& Own() const;

    alignas(16) unsigned char m_storage[160];
};
