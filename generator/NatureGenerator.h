// Obn_DX8_NatureGenerator: the nature generator channel. It scatters copies of its source mesh
// (link 0) as nature items, keeps a KD-tree over their positions, culls, fades and draws them
// every frame, runs the paint tool in paint mode, and saves the items as chunks.
//
// The class is exported whole; its virtual operations are declared in the host's order so that
// the vtable layout is the documented one. The plug-in's code throws nothing and reports
// nothing: operations skip their work, or return zero, null or false.
//
// Sections of the class, and the files that implement them:
//   construction, copying, destruction ...... generator/Generator.cpp
//   frame cycle ............................. generator/FrameCycle.cpp
//   settings ................................ generator/Settings.cpp
//   item store .............................. generator/ItemStore.cpp
//   item data (tree, draw lists, flag) ........ generator/ItemData.cpp
//   sphere query ............................ spatial/SphereQuery.cpp
//   merged geometry view .................... geometry/MergedGeometry.cpp
//   bounding box ............................ geometry/BoundingBox.cpp
//   draw pass ............................... render/DrawPass.cpp, render/HLSLPaths.cpp
//   channel file ............................ persist/GeneratorChunks.cpp
#pragma once

#include <cstddef>
#include <cstdint>

#include "Obn_DX8_ObjectDataChannel.h"
#include "VelExport.h"
#include "Vel_List.h"
#include "d3dx9math.h"
#include "generator/NatureItemInfo.h"

class NatureTreeNode;
class NaturePaintTool;

class VEL_EXPORT Obn_DX8_NatureGenerator : public Obn_DX8_ObjectDataChannel {
public:
    Obn_DX8_NatureGenerator();
    // A copy owns records of its own with the same matrices; its KD-tree and HLSL arrays start
    // empty and its item data invalid, so its first frame rebuilds. A paint tool is made anew with
    // the same settings.
    Obn_DX8_NatureGenerator(const Obn_DX8_NatureGenerator& other);
    Obn_DX8_NatureGenerator& operator=(const Obn_DX8_NatureGenerator& other);

    // Replaced operations of the bases, in the bases' order.
    ~Obn_DX8_NatureGenerator() override;
    void CallChannel() override;
    bool SaveChannel(VelFileSaver& saver) override;
    bool LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group) override;
    void InvalidateDeviceObjects() override;
    void Release() override;
    void UpdateData() override;
    int GetVertexCount() override;
    int GetIndexCount() override;
    uint32_t GetIndexes(uint32_t j) override;
    D3DXVECTOR3 GetVertexPosition(uint32_t i) override;
    D3DXVECTOR3 GetVertexNormals(uint32_t i) override;
    D3DXVECTOR2 GetVertexTUV(int set, uint32_t i) override;
    bool GetVertexPositionUse() override;
    bool GetVertexNormalUse() override;
    bool GetVertexTUUse(int set) override;
    void CalculateBoundingBox() override;
    void SetWorldMatrix(D3DXMATRIX matrix) override;

    // The generator's own virtual operations, in order.
    virtual bool GetIfReCreateData();
    virtual void CreateObjectData();
    virtual void DrawObjectData();
    virtual void SetObjectType(uint32_t type);
    virtual uint32_t GetObjectType();
    virtual void ReleaseNatureInfo();
    virtual int GetNatureItemCount();
    virtual NatureItemInfo* GetNatureItem(int index);
    virtual void SetSizingValue(float value);
    virtual float GetSizingValue();
    virtual void SetCullingDistance(float distance);
    virtual float GetCullingDistance();
    virtual void SetFadingDistance(float distance);
    virtual float GetFadingDistance();
    virtual void SetUseFacing(bool use);
    virtual bool GetUseFacing();
    virtual void GetNatureItemsInSphere(Vel_List* result, D3DXVECTOR3* centre, float squaredRadius,
                                        D3DXVECTOR3* direction);
    virtual void SetPaintMode(bool paint);
    virtual bool GetPaintMode();
    virtual void SetUseWorldMatrix(bool use);
    virtual bool GetUseWorldMatrix();
    virtual void SetUseLimitAxis(bool use);
    virtual bool GetUseLimitAxis();
    virtual void AddNatureItem(NatureItemInfo* info, bool insert);
    virtual void RemoveNatureItem(int index);
    virtual NaturePaintTool* GetNaturePaint();
    virtual int GetTreeRenderCount();
    virtual void SetShowAll(bool show);
    virtual void SetDisableViewportCulling(bool disable);
    virtual bool GetDisableViewportCulling();
    virtual void AddHLSLDrawItem(D3DXMATRIX matrix, float alpha);
    virtual void SetNoCullDistance(float distance);
    virtual float GetNoCullDistance();

private:
    friend struct NatureGeneratorTestAccess;

    // Private helpers are not part of the exported class interface.
    VEL_HIDDEN void CopyFieldsFrom(const Obn_DX8_NatureGenerator& other);
    VEL_HIDDEN void DeleteOwnedObjects();

    // Every item record is made and freed through these two (generator/ItemStore.cpp), so the
    // store may keep records close together in memory. AllocateItemRecord gives an uninitialised
    // record or null.
    VEL_HIDDEN NatureItemInfo* AllocateItemRecord();
    VEL_HIDDEN void FreeItemRecord(NatureItemInfo* record);
    // Tells the store that count records are about to be made into an empty item list (a load),
    // so that a large number goes into large slabs from the first.
    VEL_HIDDEN void ExpectItemRecords(size_t count);
    // Deletes the record store when it holds no record.
    VEL_HIDDEN void DropEmptyItemPool();
    // Up to wanted uninitialised records side by side, *got of them (at least one), or null;
    // each is freed on its own. With pages given, the pages a load's records fill are named there
    // for the thread that writes them to make, instead of being made here.
    VEL_HIDDEN NatureItemInfo* AllocateItemRecords(size_t wanted, size_t* got, struct SlabPagesToMake* pages = nullptr);
    // A new record with the matrix, its scales worked out and its frame stamp zero; null when
    // memory runs out.
    VEL_HIDDEN NatureItemInfo* MakeItemRecord(D3DXMATRIX matrix);
    // New records side by side for the first *made (at least one) of count matrices, each as
    // MakeItemRecord makes it; null when memory runs out.
    VEL_HIDDEN NatureItemInfo* MakeItemRecords(const D3DXMATRIX* matrices, size_t count, size_t* made);

    // The item data's one rule (generator/ItemData.cpp): when the item list changes, the KD-tree,
    // the draw lists and the item-data-valid flag follow. Every folder that changes the items, or
    // what is derived from them, goes through these instead of touching the fields.
    //
    // Reads count matrices, from the first-th of the new items on, into `into`; false when they
    // cannot be had.
    using ItemMatrixReader = bool (*)(void* context, D3DXMATRIX* into, size_t first, size_t count);
    // Replaces every item by count new ones whose matrices read gives, a piece at a time, in
    // order, all or nothing: false, with the items and everything derived from them untouched,
    // when a read fails, memory runs out or count is not positive. On success the old records
    // are freed and the derived data dropped.
    VEL_HIDDEN bool ReplaceItems(int count, ItemMatrixReader read, void* context);
    // A load of count items into the empty list, with the store told to expect them, that makes
    // its records on worker threads (generator/ItemLoadFanOut.cpp): when the store takes large
    // slabs only and both the task arena and the process allow more than one thread.
    VEL_HIDDEN bool LoadFansOut(size_t count) const;
    // Makes count records from the matrices read gives into records, in order, on this thread
    // alone or fanned out; false, with none of them kept, when a read fails or memory runs out.
    // The fanned-out one also appends them to the empty item list, and on failure leaves the list
    // empty and deletes the record store (it held no record before). Every task has ended when it
    // returns; only this thread calls read and the host.
    VEL_HIDDEN bool MakeRecords(size_t count, ItemMatrixReader read, void* context, NatureItemInfo** records);
    VEL_HIDDEN bool MakeRecordsFannedOut(size_t count, ItemMatrixReader read, void* context, NatureItemInfo** records);
    // Puts count new records in place of every item, all or nothing: false, with the list as it
    // was, when the list cannot take them. On success the old records are freed.
    VEL_HIDDEN bool AdoptRecords(NatureItemInfo* const* records, size_t count);
    // Loads the current chunk's count items (persist/GeneratorChunks.cpp): false when they are
    // there but cannot be had; true also when the host says the chunk has another size.
    VEL_HIDDEN bool LoadItems(int32_t count, VelFileLoader& loader);
    // Frees every record and empties the item list, giving back its storage.
    VEL_HIDDEN void FreeAllItems();
    // Deletes the KD-tree, empties the draw lists (they may name records about to go) and marks
    // the item data invalid, so that the next frame rebuilds.
    VEL_HIDDEN void DropDerivedData();
    // Deletes the KD-tree and builds a new one over every item in the bounding box of their
    // positions. False, with no tree, when memory runs out for it.
    VEL_HIDDEN bool RebuildTree();
    // The second half of a rebuild, once the old tree is gone: a new root over every item within
    // the bounding box the base hands out. False, with no tree, when memory runs out for it.
    VEL_HIDDEN bool BuildNewTree();
    // The paint tool, made on first need and bound to this generator and its device; null when
    // memory runs out.
    VEL_HIDDEN NaturePaintTool* MakePaintTool();

    // Fields, in their documented order.
    uint32_t m_SourceTimeStamp;
    bool m_bItemDataValid;
    uint32_t m_ObjectType;
    Vel_List m_ItemList;  // NatureItemInfo*, owned
    float m_SizingValue;
    NatureTreeNode* m_pKDTreeRoot;  // owned
    float m_CullingDistance;
    float m_FadingDistance;
    bool m_bPaintMode;
    NaturePaintTool* m_pPaintTool;  // owned
    Vel_List m_VisibleItems;        // NatureItemInfo*, not owned
    Vel_List m_PaintPreviewItems;   // NatureItemInfo*, not owned
    bool m_bUseFacing;
    int32_t m_TreeRenderCount;
    bool m_bUseLimitAxis;
    bool m_bShowAll;
    bool m_bUseWorldMatrix;
    bool m_bDisableViewportCulling;
    int32_t m_HLSLDrawItemCapacity;
    int32_t m_HLSLDrawItemCount;
    D3DXMATRIX* m_pHLSLDrawItemMatrices;  // owned array
    float* m_pHLSLDrawItemAlphas;         // owned array
    float m_NoCullDistance;
    // Slab storage of this generator's item records (generator/ItemStore.cpp): made with the first
    // record, freed with the last, so copies and assignment need nothing of it.
    struct NatureItemPool* m_pItemPool = nullptr;
    // Whether a tree was built over these items before: the first build gives back the working
    // memory builds keep for the next one (BuildNewTree).
    bool m_bTreeBuiltBefore = false;
};
