// GUIDs in registry form: five groups of 8, 4, 4, 4 and 12 upper-case hexadecimal digits joined
// by hyphens, without braces ("5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71").
#pragma once

#include <string>
#include <string_view>

#include "GUID.h"
#include "VelExport.h"

VEL_EXPORT std::string GuidToString(const GUID& guid);
// Parses exactly the registry form (hex digits of either case); false, with *guid untouched, for
// anything else. The text is never used as a path unless this accepted it.
VEL_EXPORT bool GuidFromString(std::string_view text, GUID* guid);
