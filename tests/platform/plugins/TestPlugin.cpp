// A minimal channel plug-in for the registry's tests. Built several times from this file:
// TEST_PLUGIN_REPORTED_TYPE is the type GUID that GetType reports (which may differ from the
// file's name), TEST_PLUGIN_EXPORTS=0 builds a library without the two entry points, and 2 one
// whose InitDLL makes no channel.

#include <cstring>

#include "ChannelType.h"
#include "GuidText.h"
#include "VelExport.h"
#include "Vel_Channel.h"

// Lets a test find out whether this library is loaded, whatever else it exports.
extern "C" VEL_EXPORT const char* TestPluginIdentity() { return TEST_PLUGIN_REPORTED_TYPE; }

#if TEST_PLUGIN_EXPORTS
namespace {
class TestPluginChannel : public Vel_Channel {};

ChannelType g_type;
}  // namespace

extern "C" VEL_EXPORT ChannelType* GetType() {
    std::strcpy(g_type.TypeName, "TestPlugin");
    GuidFromString(TEST_PLUGIN_REPORTED_TYPE, &g_type.TypeGuid);
    return &g_type;
}

extern "C" VEL_EXPORT Vel_Channel* InitDLL() {
#if TEST_PLUGIN_EXPORTS == 2
    return nullptr;
#else
    return new TestPluginChannel();
#endif
}
#endif
