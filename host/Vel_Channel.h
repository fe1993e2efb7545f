// Vel_Channel: the host's channel base class. Channels are linked as parents and children,
// called once per frame, and saved as chunks. Implemented in libVelCore.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ChannelType.h"
#include "VelExport.h"
#include "VelFile.h"

class ChannelHost;

class VEL_EXPORT Vel_Channel {
public:
    Vel_Channel();
    Vel_Channel(const Vel_Channel& other);
    Vel_Channel& operator=(const Vel_Channel& other);

    // Virtual operations, in the host's order.
    virtual ~Vel_Channel();
    virtual void CallChannel();
    virtual void OneTimeInitialize();
    virtual bool DoEvent(int eventId, void* data);
    virtual ChannelType GetChannelType();
    // Writes the channel's own chunks (its name); false on failure.
    virtual bool SaveChannel(VelFileSaver& saver);
    // Reads the channel's own chunks; false on failure.
    virtual bool LoadChannel(VelFileLoader& loader, Vel_ChannelGroup* group);
    virtual void SetChannelInterfaceType(int interfaceType);
    virtual Vel_Channel* GetChannelFromChannel(const GUID& type, int index);
    // Changes whenever the channel's data changes.
    virtual uint32_t GetTimeStamp();
    // Marks the channel's own data changed: the stamp takes a new value.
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

    // Name shown to the user.
    void SetChannelName(const char* name);
    const char* GetChannelName() const;

    // Link declarations: the count is passed on to the host; each SetChildCreateType records one
    // link (growing the table as needed).
    void SetChildCreationCount(int count);
    void SetChildCreateType(ChildCreation creation, int link);

    // The index-th channel at link 0 (child 0 is the first channel at link 0), or null. Channels
    // at other links are reached by link and position.
    Vel_Channel* GetChild(int index);
    int GetChildLinkPositionCount(int link);
    Vel_Channel* GetChildFromLinkPosition(int link, int index);
    // A child is of a type when its type GUID, or its base type GUID, is that type. Both answer
    // in constant time from an index by type, rebuilt after the links change.
    int GetChildTypeCount(GUID type);
    Vel_Channel* GetChildFromLinkGuid(GUID type, int index);

    ChannelHost* GetChannelHost() const { return m_pChannelHost; }

    // Host side: what the host and its editor use to wire channels.
    void SetChannelHost(ChannelHost* host) { m_pChannelHost = host; }
    void SetChannelTypeRecord(const ChannelType& type) { m_type = type; }
    int GetChildCreationCount() const { return m_creationCount; }
    int GetDeclaredLinkCount() const;
    // The declaration of a link, or null for an undeclared one.
    const ChildCreation* GetLinkDeclaration(int link) const;
    // Attaches child at the end of the link. Refused (false) for an undeclared link, a null
    // child, a child whose type is not the link's accepted type (a link accepting the type
    // whose bytes are all 0x11 takes any channel), or a child that is this channel or has it
    // among its descendants (the links would form a cycle).
    bool AttachChild(int link, Vel_Channel* child);
    // Removes child from the link; false when it was not there.
    bool DetachChild(int link, Vel_Channel* child);
    // Empties every link (the declarations stay).
    void DetachAllChildren();
    // Whether a channel of this type would be accepted at the link.
    bool AcceptsAtLink(int link, const ChannelType& type) const;

protected:
    ChannelHost* m_pChannelHost;

private:
    // libVelCore's own storage: the names, the links and the index of the children by type. It
    // lives inside the channel, so that a channel costs no allocation of its own, and its layout
    // belongs to libVelCore alone: nothing compiled against this header depends on it.
    struct Storage;
    Storage& Own();
    const Storage& Own() const;

    ChannelType m_type;
    uint32_t m_timeStamp;
    int m_creationCount;
    alignas(16) unsigned char m_storage[160];
};
