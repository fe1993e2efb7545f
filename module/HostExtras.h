// The plug-in's way to what our hosts add (HostExtensions.h): the table is looked up by name at
// run time, never imported, and each operation here takes the host contract's own way when the
// table or its entry is missing, or when the entry refuses (a loader the host did not make).
// Like every host call, these run on the thread that called into the plug-in.
#pragma once

#include <cstdint>

#include "HostExtensions.h"
#include "VelFile.h"
#include "Vel_List.h"

namespace host_extras {

// The host's table, or null when the host has none.
const VelHostExtensions* Table();

// The size of the loader's current chunk; false when the host cannot tell it for this loader.
bool CurrentChunkSize(VelFileLoader& loader, uint64_t* size);
// Copies a piece of the current chunk's payload; false when the host cannot copy pieces for this
// loader or the piece cannot be had. Callers ask CurrentChunkSize first: only a loader whose size
// is known copies pieces.
bool CopyChunkPiece(VelFileLoader& loader, uint64_t offset, void* destination, uint64_t size);

// Room for capacity entries when the host can make it; false when it cannot (or has no such
// operation), in which case appends still grow the list.
bool ReserveList(Vel_List& list, int capacity);
// Appends count entries, all or nothing: false, with the list as it was, when one could not be
// appended. Without the host's bulk append, one AddItem each, and the appended ones removed again
// from the end should one fail.
bool AppendItems(Vel_List& list, void* const* items, int count);
// Copies the entries [first, first + count) of the list, which must lie in it, to destination.
void CopyItems(const Vel_List& list, int first, int count, void** destination);

// Tests only: answers as if the host's table were the one given (null: a host without one),
// until called again with restore set.
void OverrideTableForTesting(const VelHostExtensions* table, bool restore = false);

}  // namespace host_extras
