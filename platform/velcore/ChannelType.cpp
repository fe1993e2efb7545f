/*
 * Zero-fills both structs on construction, padding bytes included.
 */
#include "ChannelType.h"

#include <cstring>

ChannelType::ChannelType() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

ChildCreation::ChildCreation() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
