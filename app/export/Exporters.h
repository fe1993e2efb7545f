// One table lists the export formats: the name --format takes, the extension of the file each
// writes, and its writer. A new format takes a writer over ExportKit.h and a row of the table.
#pragma once

#include <span>
#include <string>

#include "CsvExport.h"
#include "ExportKit.h"
#include "ExportScene.h"

namespace exporter {

// ExportSettings holds what the writers are asked for beyond the scene and the file.
struct ExportSettings {
    bool strict = false;                    // refuse items that are not exactly TRS
    CsvLayout columns = CsvLayout::Matrix;  // CSV only
};

// An ExportWriter writes the scene to `path`. It returns false and a one-line reason on failure,
// and leaves the old file whole then.
// *faults (may be null) receives the counts of items written as the nearest TRS.
using ExportWriter = bool (*)(const ExportScene& scene, const std::string& path, const ExportSettings& settings,
                              const ExportProgress& progress, FaultCounts* faults, std::string* error);

struct ExportFormat {
    const char* name;       // as --format takes it
    const char* extension;  // of the file written, without the dot
    bool standardOutput;    // "-" may stand for the file
    bool placesMeshes;      // items are instances of their source mesh: a generator without one is left out
    ExportWriter write;
};

// Returns every format, in the order the command's messages list them.
std::span<const ExportFormat> ExportFormats();

// Returns the format named `name`, or null when there is none.
const ExportFormat* FindExportFormat(const std::string& name);

}  // namespace exporter
