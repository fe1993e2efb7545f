// NaturePaintTool: places and erases nature items with the mouse on the generator's target
// collision objects (link 1). One per generator, made on first need; the generator owns it and
// the host's editor reaches it through GetNaturePaint. Everything runs on the frame thread.
#pragma once

#include <cstdint>

#include "RenderDevice.h"
#include "Vel_List.h"
#include "d3dx9math.h"
#include "generator/NatureItemInfo.h"

class Obn_DX8_NatureGenerator;
class ChannelHost;
class Vel_MouseInputChannel;
class Vel_PaintGateChannel;
class Vel_CollisionObject;

class NaturePaintTool {
public:
    // Records in the buffer that a new tool has.
    static constexpr int kInitialRecordCount = 100;
    // The largest brush item count.
    static constexpr int kMaxBrushItemCount = 10000;
    // How far from the camera brushes and the eraser find the target under the cursor.
    static constexpr float kPickReach = 2000.0f;

    NaturePaintTool();
    NaturePaintTool(const NaturePaintTool&) = delete;
    NaturePaintTool& operator=(const NaturePaintTool&) = delete;

    // Virtual operations, in the tool's order.
    // Frees the record buffer and deletes the mouse input channel; the paint gate stays the host's.
    virtual ~NaturePaintTool();
    // The per-frame driver: place, brush or erase by erase mode and brush type.
    virtual void CallPaint();
    // Stores the generator, its device and host; creates the mouse input channel and looks up
    // the paint gate channel.
    virtual void InitPaint(Obn_DX8_NatureGenerator* generator, RenderDevice* device);
    // World point under the cursor on the view-space plane at depth 2000; (0, 0, 0) when there is
    // no mouse channel or device, or the view gives no such point.
    virtual D3DXVECTOR3 GetMouseWorldPosition();
    // Appends the records of the last placement frame (pointers into the record buffer, valid
    // until the next placement frame or SetBrushItemCount): record 0 for brush type 0, the
    // placed records for brush type 1, nothing in erase mode. A null list is ignored.
    virtual void AddPaintPreviewItems(Vel_List* list);
    virtual void SetRotationMode(int mode);
    virtual void SetRotationY(float radians);
    virtual void SetRotationX(float radians);
    virtual void SetRotationZ(float radians);
    virtual void SetBaseScale(int axis, float value);
    virtual float GetBaseScale(int axis);
    virtual void SetBrushRadius(float radius);
    virtual void SetBrushType(int type);
    // One frame of single-item placement: picks the nearest target under the cursor, draws the
    // outline, rebuilds record 0 and, while the gate and the button allow, adds it to the generator
    // with immediate insertion.
    virtual void PaintSingleItem();
    // One frame of brush placement: brush item count - 1 downward casts around the pick on the
    // picked target, each hit a record; while the button allows, each is added for the next rebuild.
    virtual void PaintBrushItems();
    // Counts above 10000 become 10000; counts of 100 or more re-make the record buffer.
    virtual void SetBrushItemCount(int count);
    virtual void SetEraseMode(bool erase);
    // One frame of erasing: draws the circle and marks the items within radius of the pick (seen
    // from above); while the gate and the button allow, removes them through the generator.
    virtual void EraseItems(float radius);
    virtual void SetRandomSeed(int seed);
    // Draws the circle of radius around centre (world space) draped over target targetIndex of
    // link 1 (-1: none) while the gate allows; every device state it changes is restored.
    virtual void DrawBrushOutline(const D3DXVECTOR3* centre, float radius, int targetIndex);
    virtual void SetRandomScale(int axis, float value);
    virtual float GetRandomScale(int axis);
    virtual void SetYOffset(float offset);
    virtual float GetYOffset();
    virtual void SetUniformRandomScale(float value);
    virtual float GetUniformRandomScale();
    virtual void SetWorldMatrix(D3DXMATRIX matrix);
    virtual void DeactivateMouseInput();

    // Copies every setting (not the channels, the records or the placed-record count) of other.
    // Used when a generator is copied.
    void CopySettingsFrom(const NaturePaintTool& other);

    // Read-only views for the host's editor and for tests.
    int GetRotationMode() const { return m_RotationMode; }
    bool GetEraseMode() const { return m_bEraseMode; }
    float GetRotationY() const { return m_RotationY; }
    float GetRotationX() const { return m_RotationX; }
    float GetRotationZ() const { return m_RotationZ; }
    int GetBrushType() const { return m_BrushType; }
    int GetRandomSeed() const { return m_RandomSeed; }
    int GetPlacedRecordCount() const { return m_PlacedRecordCount; }
    int GetBrushItemCount() const { return m_BrushItemCount; }
    float GetBrushRadius() const { return m_BrushRadius; }
    int GetRecordCapacity() const { return m_RecordCapacity; }
    const NatureItemInfo* GetRecords() const { return m_pRecords; }
    const D3DXMATRIX& GetToolWorldMatrix() const { return m_WorldMatrix; }
    Vel_MouseInputChannel* GetMouseInputChannel() const { return m_pMouseInput; }
    Vel_PaintGateChannel* GetPaintGateChannel() const { return m_pPaintGate; }

private:
    friend struct NaturePaintToolTestAccess;

    // Whether this frame can paint: the generator, a render device with its device, both input
    // channels and the record buffer are there. Without them every painting operation does nothing.
    bool CanPaint() const;
    // Builds one placement record at point (Y offset already added) with the hit normal:
    // draws the scales, then the turn for rotation mode 0, and for mode 2 when drawSurfaceTurn.
    // worldInverse is the inverse of the tool's world matrix.
    void BuildRecord(const D3DXVECTOR3& point, const D3DXVECTOR3& normal, bool drawSurfaceTurn,
                     const D3DXMATRIX& worldInverse, NatureItemInfo* record);

    // Fields, in their documented order.
    Obn_DX8_NatureGenerator* m_pGenerator;
    RenderDevice* m_pRenderDevice;
    ChannelHost* m_pChannelHost;
    Vel_MouseInputChannel* m_pMouseInput;  // owned
    NatureItemInfo* m_pRecords;            // owned array
    Vel_PaintGateChannel* m_pPaintGate;    // the host's
    int32_t m_RotationMode;
    bool m_bEraseMode;
    float m_RotationY;
    float m_RotationX;
    float m_RotationZ;
    float m_BaseScale[3];
    float m_RandomScale[3];
    int32_t m_BrushType;
    int32_t m_RandomSeed;
    int32_t m_PlacedRecordCount;
    int32_t m_BrushItemCount;
    float m_BrushRadius;
    float m_YOffset;
    float m_UniformRandomScale;
    D3DXMATRIX m_WorldMatrix;
    // Records the buffer holds (not a documented field: the buffer's length).
    int32_t m_RecordCapacity;
};
