/*
 * Builds the type records for the host's channels and pairs each record with a factory in the
 * registry. The value, envelope, paint gate, mesh and mouse constructors call the same record
 * functions, so a channel made directly carries the record the registry knows.
 */
#include "HostChannelTypes.h"

#include <cstring>
#include <new>

#include "ChannelTypeGuids.h"
#include "CollisionObject.h"
#include "HLSLShaderChannel.h"
#include "MeshChannel.h"
#include "MouseInput.h"
#include "TypeRegistry.h"
#include "ValueChannels.h"

namespace {
ChannelType Record(const char* name, const GUID& type, const GUID& base = GUID{}) {
    ChannelType record;
    // Copies at most one byte less than the array holds, so the last byte keeps what constructing
    // the record put there.
    std::strncpy(record.TypeName, name, sizeof record.TypeName - 1);
    record.TypeGuid = type;
    record.BaseTypeGuid = base;
    return record;
}
}  // namespace

ChannelType ValueChannelType() { return Record("Value", GUID_ValueChannel); }
ChannelType EnvelopeChannelType() { return Record("Envelope", GUID_EnvelopeChannel); }
ChannelType PaintGateChannelType() { return Record("PaintGate", GUID_PaintGateChannel); }
ChannelType MeshChannelType() { return Record("Mesh", GUID_ObjectDataChannel, GUID_D3DDeviceUse); }
ChannelType CollisionObjectType() { return Record("CollisionObject", GUID_CollisionObject); }
ChannelType MouseInputChannelType() { return Record("MouseInput", GUID_MouseInputChannel); }
// The base is the GUID that the Mesh record has as its own type, so the two records form a chain.
ChannelType HLSLShaderChannelType() { return Record("HLSLShader", GUID_HLSLShaderChannel, GUID_ObjectDataChannel); }

void RegisterHostChannelTypes(TypeRegistry& registry, const HostChannelOptions& options) {
    // With nothrow, a failed allocation of the channel object makes the factory return null
    // instead of throwing.
    registry.RegisterType(ValueChannelType(), [] { return new (std::nothrow) ValueChannel(); });
    registry.RegisterType(EnvelopeChannelType(), [] { return new (std::nothrow) EnvelopeChannel(); });
    registry.RegisterType(PaintGateChannelType(), [] { return new (std::nothrow) PaintGateChannel(); });
    registry.RegisterType(MeshChannelType(), [] { return new (std::nothrow) MeshChannel(); });
    registry.RegisterType(CollisionObjectType(), [] { return new (std::nothrow) CollisionObject(); });
    // The factory captures this copy by value, so the source outlives options and is shared by the
    // mouse channels made here.
    std::shared_ptr<MouseSource> mouse = options.mouse;
    registry.RegisterType(MouseInputChannelType(), [mouse] { return new (std::nothrow) MouseInputChannel(mouse); });
    registry.RegisterType(HLSLShaderChannelType(), [] { return new (std::nothrow) HLSLShaderChannel(); });
}
