// The type records' constructors.

#include <cstring>

#include "ThreadGuard.h"
#include "framework/Framework.h"

namespace {
constexpr uint8_t kHostMark[8] = {'s', 't', 'r', 'i', 'c', 't', 0x5A, 0xA5};
// Fills the bytes of a link record that its declaring channel must write itself.
constexpr unsigned char kLinkFiller = 0xCD;
}  // namespace

ChannelType::ChannelType() {
    strict_internal::RequireHostThread("ChannelType::ChannelType");
    std::memset(TypeName, 0, sizeof TypeName);
    TypeGuid = GUID{};
    BaseTypeGuid = GUID{};
    std::memcpy(HostData, kHostMark, sizeof HostData);
    TypeValue1 = TypeValue2 = TypeValue3 = 0;
}

ChildCreation::ChildCreation() {
    strict_internal::RequireHostThread("ChildCreation::ChildCreation");
    unsigned char* rest = reinterpret_cast<unsigned char*>(this) + sizeof(ChannelType);
    std::memset(rest, kLinkFiller, sizeof *this - sizeof(ChannelType));
}
