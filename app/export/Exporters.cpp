/*
 * Adapts the glTF and CSV writers to the one ExportWriter signature, so that a caller can look up
 * a row by name and call its writer without knowing which format it got.
 */
#include "Exporters.h"

#include "GltfExport.h"

namespace exporter {
namespace {

// Of the settings only `strict` is passed on: the CSV column layout has no effect on either glTF
// form.
bool WriteGltfAs(bool binary, const ExportScene& scene, const std::string& path, const ExportSettings& settings,
                 const ExportProgress& progress, FaultCounts* faults, std::string* error) {
    GltfOptions options;
    options.binary = binary;
    options.strict = settings.strict;
    return WriteGltf(scene, path, options, progress, faults, error);
}

bool WriteGlb(const ExportScene& scene, const std::string& path, const ExportSettings& settings,
              const ExportProgress& progress, FaultCounts* faults, std::string* error) {
    return WriteGltfAs(true, scene, path, settings, progress, faults, error);
}

bool WriteGltfText(const ExportScene& scene, const std::string& path, const ExportSettings& settings,
                   const ExportProgress& progress, FaultCounts* faults, std::string* error) {
    return WriteGltfAs(false, scene, path, settings, progress, faults, error);
}

bool WriteCsvFile(const ExportScene& scene, const std::string& path, const ExportSettings& settings,
                  const ExportProgress& progress, FaultCounts* faults, std::string* error) {
    return WriteCsv(scene, path, settings.columns, settings.strict, progress, faults, error);
}

// The rows have static storage, so the span and pointers handed out below stay valid while the
// program runs. The flags are standardOutput, then placesMeshes: csv alone may go to "-" and keeps
// generators without a source mesh.
constexpr ExportFormat kFormats[] = {
    {"glb", "glb", false, true, WriteGlb},
    {"gltf", "gltf", false, true, WriteGltfText},
    {"csv", "csv", true, false, WriteCsvFile},
};

}  // namespace

std::span<const ExportFormat> ExportFormats() { return kFormats; }

// Compares the whole name, case included: "gltf" finds the second row, "GLTF" or ".gltf" gives
// null.
const ExportFormat* FindExportFormat(const std::string& name) {
    for (const ExportFormat& format : kFormats) {
        if (name == format.name) return &format;
    }
    return nullptr;
}

}  // namespace exporter
