// Operations our hosts offer beyond the host interfaces, in one table of plain C functions.
//
// The framework library exports one C function, VelGetHostExtensions, that returns the table. A
// plug-in must not import it at link time (a host without it must still load the plug-in): it
// looks the function up at run time in the process's loaded libraries and, when it is missing or
// the table is older than the entry it needs, does without, as the notes below say.
//
// Functions that take a loader answer false for a loader the framework did not make (a test's
// own VelFileLoader, say); the caller then takes its fallback as if the entry were absent. Every
// function is called on the thread that called into the plug-in, like every host operation.
#pragma once

#include <cstdint>

#include "VelExport.h"

class VelFileLoader;
class Vel_List;

extern "C" {

struct VelHostExtensions {
    // Entries are only ever added at the end; version counts them (kVelHostExtensionsVersion).
    uint32_t version;

    // The payload size of the loader's current chunk (0 when there is none). False for a loader
    // the framework did not make.
    // Without it a plug-in cannot check a chunk's size before CopyTagDataToPointer, which copies
    // the whole payload: a chunk larger than its target (a damaged or foreign file) then writes
    // past the target. The generator's loader copies into buffers of the sizes it expects (for
    // the items, the size that their count chunk gives) and cannot refuse a wrong size.
    bool (*GetCurrentTagSize)(VelFileLoader* loader, uint64_t* size);

    // Copies size bytes of the current chunk's payload, from offset on, to destination. False for
    // a loader the framework did not make, when there is no current chunk, the bytes lie outside
    // its payload or cannot be had. Without it the items' chunk is copied whole into one buffer
    // before its records are made.
    bool (*CopyTagDataPiece)(VelFileLoader* loader, uint64_t offset, void* destination, uint64_t size);

    // Makes room in the list for capacity entries, so that appending up to that count cannot
    // fail; false when the memory could not be had. Without it a list grows as entries are
    // appended, and an append that fails is undone by the caller.
    bool (*ReserveList)(Vel_List* list, int capacity);

    // Appends count entries in one step; all or nothing (false, with the list unchanged, when no
    // memory could be had or count is negative). Without it the entries are appended one AddItem
    // at a time.
    bool (*AppendListItems)(Vel_List* list, void* const* items, int count);

    // Copies count entries from index first on to destination; false, copying nothing, when they
    // do not all lie in the list. Without it entries are read one GetItem at a time.
    bool (*CopyListItems)(const Vel_List* list, int first, int count, void** destination);
};

// Exported by the framework library (never null there). Declared for the framework's own
// definition; a plug-in finds it by name at run time and never calls it through this declaration.
VEL_EXPORT const VelHostExtensions* VelGetHostExtensions();
typedef const VelHostExtensions* (*VelGetHostExtensionsFunction)();

}  // extern "C"

// The number of entries this header declares.
inline constexpr uint32_t kVelHostExtensionsVersion = 5;
inline constexpr const char kVelHostExtensionsSymbol[] = "VelGetHostExtensions";
