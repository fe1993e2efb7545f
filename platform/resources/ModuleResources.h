// Reading a module file's resources without loading or running it: the file is read into memory,
// its ELF section headers are read with libelf, and the section named kResourceSectionName is
// parsed as a resource directory (layout in ResourceDirectory.h).
//
// Safe for untrusted files: the section's place is checked against the file before any byte of it
// is read, and the directory is checked against the section. Every failure gives one line naming
// the problem; nothing throws.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ResourceDirectory.h"
#include "VelExport.h"

namespace vel::resources {

struct VEL_EXPORT ModuleResources {
    std::vector<Resource> resources;

    // The resource of that type and name (and language, when not 0), or null.
    const Resource* Find(std::string_view type, std::string_view name, uint32_t language = 0) const;
};

// Reads the resources of the module file at path. False with error on an unreadable file, a file
// that is not ELF, malformed section headers, a missing, duplicated or out-of-file resource
// section, or a malformed directory.
VEL_EXPORT bool ReadModuleResources(const std::string& path, ModuleResources* out, std::string* error);

// The same over a module image already in memory (the whole file's bytes).
VEL_EXPORT bool ReadModuleResourcesFromImage(std::span<const uint8_t> image, ModuleResources* out, std::string* error);

// The resource section's bytes of a module image; false with error as above, without parsing the
// directory.
VEL_EXPORT bool FindResourceSection(std::span<const uint8_t> image, std::vector<uint8_t>* section, std::string* error);

}  // namespace vel::resources
