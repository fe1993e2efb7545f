// Channel type records: ChannelType describes a channel kind; ChildCreation declares one child
// link of a channel.
#pragma once

#include <cstdint>

#include "GUID.h"
#include "VelExport.h"

struct VEL_EXPORT ChannelType {
    char TypeName[80];    // zero-terminated
    GUID TypeGuid;        // the channel's own type
    GUID BaseTypeGuid;    // the type it derives from
    uint8_t HostData[8];  // the host's own bytes
    int32_t TypeValue1;
    int32_t TypeValue2;
    int32_t TypeValue3;

    // Zeroes every field.
    ChannelType();
};
static_assert(sizeof(ChannelType) == 132, "ChannelType layout");

struct VEL_EXPORT ChildCreation {
    ChannelType Type;  // the accepted channel type
    int32_t LinkInteger;
    uint8_t FirstLinkFlag;
    uint8_t SecondLinkFlag;
    char LinkName[64];  // zero-terminated
    uint8_t Reserved16[16];
    uint64_t Reserved64;
    int32_t Reserved32;

    ChildCreation();
};
