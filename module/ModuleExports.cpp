/*
 * Hands the host a pointer to one static type record, filled on request, and heap-allocated
 * generators; the non-throwing new keeps a failure to allocate the object from leaving as an
 * exception.
 */
#include "ModuleExports.h"

#include <cstring>
#include <new>

#include "ChannelTypeGuids.h"
#include "generator/NatureGenerator.h"

namespace {
// Constructed by the static initialisation when the library is loaded.
ChannelType g_typeRecord;
}  // namespace

ChannelType* GetType() {
    // 13 letters plus the terminating zero.
    std::memcpy(g_typeRecord.TypeName, "Verdurescaper", 14);
    g_typeRecord.TypeGuid = GUID_NatureGenerator;
    g_typeRecord.BaseTypeGuid = GUID_ObjectDataChannel;
    g_typeRecord.TypeValue2 = 8;
    g_typeRecord.TypeValue3 = 20;
    g_typeRecord.TypeValue1 = 0;
    return &g_typeRecord;
}

Vel_Channel* InitDLL() { return new (std::nothrow) Obn_DX8_NatureGenerator(); }
