// The CSV exporter writes the items as a point list: one line per item, after a header line, in
// the host's own frame (left-handed, y up), each matrix moved by its generator's world matrix
// when the generator uses one.
//   matrix layout: generator,m11,m12,m13,m14,m21,...,m44   (rows of the row-vector matrix;
//                  the position is m41, m42, m43)
//   trs layout:    generator,x,y,z,qx,qy,qz,qw,sx,sy,sz  (position, unit rotation quaternion,
//                  scale; the matrix is scale, then rotation, then translation)
// Numbers are the shortest text that reads back as the same float. Generator names are quoted
// when they hold a comma, a quote or a line break.
#pragma once

#include <string>

#include "ExportKit.h"
#include "ExportScene.h"

namespace exporter {

enum class CsvLayout { Matrix, Trs };

// Writes the file through velfiles::FileReplacement (a temporary beside it renamed into place),
// or standard output for "-". Returns false and a one-line reason on failure; with `strict` (trs
// layout only) an item that is not exactly TRS fails the export before anything is written.
// *faults (may be null) receives the counts of the trs layout.
bool WriteCsv(const ExportScene& scene, const std::string& path, CsvLayout layout, bool strict,
              const ExportProgress& progress, FaultCounts* faults, std::string* error);

}  // namespace exporter
