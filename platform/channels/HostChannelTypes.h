// The reference host's built-in channel types: their type records, and one call that registers
// them all with a type registry.
#pragma once

#include <memory>

#include "ChannelType.h"
#include "VelExport.h"

class TypeRegistry;
class MouseSource;

VEL_EXPORT ChannelType ValueChannelType();       // "Value"
VEL_EXPORT ChannelType EnvelopeChannelType();    // "Envelope"
VEL_EXPORT ChannelType PaintGateChannelType();   // "PaintGate"
VEL_EXPORT ChannelType MeshChannelType();        // "Mesh" (base: the device-use type)
VEL_EXPORT ChannelType CollisionObjectType();    // "CollisionObject"
VEL_EXPORT ChannelType MouseInputChannelType();  // "MouseInput"
VEL_EXPORT ChannelType HLSLShaderChannelType();  // "HLSLShader" (base: the object-data type)

struct HostChannelOptions {
    // What every mouse input channel made through the registry reads (for example a stroke
    // script); null gives channels whose cursor stays at 0, 0 with the button up.
    std::shared_ptr<MouseSource> mouse;
};

// Registers value, envelope, paint gate, mesh, collision object, mouse input and HLSL shader
// channels, replacing earlier registrations of the same type GUIDs.
VEL_EXPORT void RegisterHostChannelTypes(TypeRegistry& registry, const HostChannelOptions& options = {});
