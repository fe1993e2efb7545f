// The strict framework library's own declarations of the host's channel framework: lists, type
// records, channel files, the channel host and the channel base class. Only the operations a
// plug-in is promised are here; no body is inline, so nothing of this library's layout is compiled
// into a plug-in. Where a plug-in compiles in a fact (a class's size, the channel's host pointer,
// the order of virtual operations), the figures of Layout.h hold.
//
// Every entry point aborts, naming itself, when it is called from a thread other than the one
// that made the host (before any host exists: the thread that loaded the library).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Layout.h"

#define STRICT_EXPORT __attribute__((visibility("default")))

// 128-bit type identifier: a 32-bit, two 16-bit and eight 8-bit parts.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

struct STRICT_EXPORT ChannelType {
    char TypeName[80];
    GUID TypeGuid;
    GUID BaseTypeGuid;
    uint8_t HostData[8];
    int32_t TypeValue1;
    int32_t TypeValue2;
    int32_t TypeValue3;

    // Name, GUIDs and integers zero; the host's eight bytes hold this library's mark.
    ChannelType();
};

struct STRICT_EXPORT ChildCreation {
    ChannelType Type;
    int32_t LinkInteger;
    uint8_t FirstLinkFlag;
    uint8_t SecondLinkFlag;
    char LinkName[64];
    uint8_t Reserved16[16];
    uint64_t Reserved64;
    int32_t Reserved32;

    // Only the type part is constructed; every other byte holds a filler that the channel
    // declaring a link is expected to overwrite.
    ChildCreation();
};

struct StrictListBlock;

// A list of pointers that never deletes what they point to. Its storage is a pointer to one heap
// block (a count, a capacity, then the entries) and a mark that every operation checks.
class STRICT_EXPORT Vel_List {
public:
    Vel_List();
    Vel_List(const Vel_List& other);
    Vel_List& operator=(const Vel_List& other);
    ~Vel_List();

    // Appends p; its index, or -1 when no memory could be had.
    int AddItem(void* p);
    int GetItemCount() const;
    // Null for an index outside the list.
    void* GetItem(int i) const;
    // Replaces entry i; i equal to the count appends; other indexes are ignored.
    void SetItem(void* p, int i);
    // Later entries move down; an index outside the list is ignored.
    void RemoveItem(int i);
    // Both empty the list; ReleaseItems also frees its block.
    void ReleaseItems();
    void ClearItems();

private:
    StrictListBlock* m_block;
    uint64_t m_mark;
};

class VelFileSaver {
public:
    virtual bool SaveTag(const char* tag) = 0;
    virtual bool SaveBlockSize(uint64_t size) = 0;
    virtual bool SaveDataToFile(const void* data, uint64_t size) = 0;

protected:
    ~VelFileSaver() = default;
};

class VelFileLoader {
public:
    virtual bool GetInfoIfTag(const char* tag) = 0;
    virtual bool CopyTagDataToPointer(void* destination) = 0;

protected:
    ~VelFileLoader() = default;
};

class Vel_ChannelGroup;
class Vel_Channel;

class ChannelHost {
public:
    virtual uint32_t GetFrameNumber() = 0;
    virtual Vel_Channel* CreateChannelOfType(const GUID& type, void* context, int flags) = 0;
    virtual Vel_Channel* FindChannelOfType(const GUID& type, int index) = 0;

protected:
    ~ChannelHost() = default;
};

struct StrictChannelAccess;

class STRICT_EXPORT Vel_Channel {
public:
    Vel_Channel();
    Vel_Channel(const Vel_Channel& other);
    Vel_Channel& operator=(const Vel_Channel& other);

    virtual ~Vel_Channel();
    virtual void CallChannel();
    virtual void OneTimeInitialize();
    virtual bool DoEvent(int eventId, void* data);
    // The record the host gave the channel.
    virtual ChannelType GetChannelType();
    // Writes the channel's name as its own chunk.
    virtual bool SaveChannel(VelFileSaver& saver);
    // Reads the name chunk when there is one.
    virtual bool LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group);
    virtual void SetChannelInterfaceType(int interfaceType);
    virtual Vel_Channel* GetChannelFromChannel(const GUID& type, int index);
    virtual uint32_t GetTimeStamp();
    virtual void SetTimeStamp();
    virtual void DoDependencyInit();
    virtual void CheckIndexNrRemoval(int index);
    virtual Vel_Channel* GetInternalChild(int index);
    virtual void CheckPublicChannelInstanceRemoval(Vel_Channel* channel);
    virtual void AddMetaData(const char* key, const char* value);
    virtual void SetChannelGroup(Vel_ChannelGroup* group);
    virtual void* GetFeedbackClass();
    virtual void SetContextRenderCountName(const char* name);
    virtual const char* GetContextRenderCountName();

    void SetChannelName(const char* name);
    void SetChildCreationCount(int count);
    void SetChildCreateType(ChildCreation creation, int link);
    // The index-th channel at link 0, or null.
    Vel_Channel* GetChild(int index);
    int GetChildLinkPositionCount(int link);
    Vel_Channel* GetChildFromLinkPosition(int link, int index);
    // Children, over every link in order, whose own type GUID is type.
    int GetChildTypeCount(GUID type);
    Vel_Channel* GetChildFromLinkGuid(GUID type, int index);

protected:
    ChannelHost* m_pChannelHost;

private:
    friend struct StrictChannelAccess;
    struct State;
    // Left alone: the object-data library reused with this framework writes a type record here
    // from its constructor, through an inline body compiled against the other framework's layout.
    alignas(strict_layout::kChannelAlignment) unsigned char m_foreignTypeRecord[strict_layout::kChannelTypeSize];
    // A pattern that every call checks, so that a write into the channel's storage from outside
    // this library is caught at the next call.
    unsigned char m_guard[strict_layout::kChannelSize - 16 - strict_layout::kChannelTypeSize - 16];
    State* m_state;
    uint64_t m_mark;
};

static_assert(sizeof(GUID) == 16);
static_assert(sizeof(ChannelType) == strict_layout::kChannelTypeSize);
static_assert(sizeof(ChildCreation) == strict_layout::kChildCreationSize);
static_assert(sizeof(Vel_List) == strict_layout::kListSize);
static_assert(sizeof(Vel_Channel) == strict_layout::kChannelSize);
static_assert(alignof(Vel_Channel) == strict_layout::kChannelAlignment);
