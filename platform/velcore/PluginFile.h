// Checks on a plug-in file before it is handed to the dynamic loader, which trusts what it maps:
// a file cut short makes it fault on pages that are not there (SIGBUS), and a link can lead it
// to any library on the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VelExport.h"

// The file's canonical path in *realPath when it is a regular file whose real path (links
// followed) lies inside one of the folders (their real paths too). False and a one-line
// reason in *error otherwise.
VEL_EXPORT bool ResolvePluginPath(const std::string& path, const std::vector<std::string>& folders,
                                  std::string* realPath, std::string* error);

// Whether the file at path is a shared object of this machine's kind whose ELF header, program
// headers and every segment's bytes lie inside the file. False and a one-line reason in *error.
VEL_EXPORT bool CheckSharedObjectFile(const std::string& path, std::string* error);

// Opens the plug-in file once and checks what that descriptor reads: a regular file that only
// root or this process's user owns and that not every user may write, in folders that not every
// user may change (a folder with the sticky bit, such as /tmp, lets no one else rename or remove
// the file), holding a whole shared object as CheckSharedObjectFile says. The open descriptor, for
// the loader to map the very file checked (as "/proc/self/fd/N"), or -1 and a one-line reason.
VEL_EXPORT int OpenCheckedPlugin(const std::string& path, std::string* error);

// The name under which the loader opens a descriptor's file.
VEL_EXPORT std::string DescriptorPath(int fd);

// The libraries a checked shared object needs (its DT_NEEDED names, as written); empty when it
// needs none or they cannot be read. A library loaded through DescriptorPath finds those beside
// it only when they are loaded first: for the loader, "$ORIGIN" is then /proc/self/fd.
VEL_EXPORT std::vector<std::string> NeededLibraries(int fd);
