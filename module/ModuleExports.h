// The plug-in's two plain exports. The host finds the library by the generator's type GUID,
// calls GetType to learn the type and InitDLL once for every generator it creates.
#pragma once

#include "ChannelType.h"
#include "VelExport.h"

class Vel_Channel;

extern "C" {
// The library's channel type record. Every call writes the same values and returns the same
// address; the record belongs to the library.
VEL_EXPORT ChannelType* GetType();
// A new nature generator, owned by the caller and destroyed through its virtual destructor;
// null when no memory could be had.
VEL_EXPORT Vel_Channel* InitDLL();
}
