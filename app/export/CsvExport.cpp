#include "CsvExport.h"

#include "FileReplacement.h"
#include "Status.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace exporter {
namespace {

constexpr size_t kBatch = 4096;
constexpr size_t kProgressStep = 1u << 16;

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void AppendNumber(std::string& line, float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    line += ',';
    line.append(text, result.ptr);
}

std::string Header(CsvLayout layout) {
    if (layout == CsvLayout::Trs) return "generator,x,y,z,qx,qy,qz,qw,sx,sy,sz\n";
    std::string header = "generator";
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) header += ",m" + std::to_string(r) + std::to_string(c);
    return header + "\n";
}

// Visits every item's line; false as soon as a generator's items could not all be read (the
// reason in *error) or `emit` fails.
template <typename Emit>
bool ForEachLine(const ExportScene& scene, CsvLayout layout, const ExportProgress& progress, FaultCounts& faults,
                 std::string* error, Emit emit) {
    std::vector<D3DXMATRIX> batch(kBatch);
    std::string lines;
    size_t done = 0, sinceProgress = 0;
    const size_t total = scene.ItemCount();
    for (const ExportGenerator& generator : scene.generators) {
        const std::string name = CsvField(generator.name);
        for (size_t first = 0; first < generator.itemCount; first += kBatch) {
            const size_t count = std::min(kBatch, generator.itemCount - first);
            generator.readItems(first, count, batch.data());
            lines.clear();
            for (size_t i = 0; i < count; ++i) {
                lines += name;
                if (layout == CsvLayout::Matrix) {
                    for (int k = 0; k < 16; ++k) AppendNumber(lines, batch[i].m[k / 4][k % 4]);
                } else {
                    Trs trs;
                    faults.Add(DecomposeTrs(batch[i], &trs));
                    for (float v : trs.translation) AppendNumber(lines, v);
                    for (float v : trs.rotation) AppendNumber(lines, v);
                    for (float v : trs.scale) AppendNumber(lines, v);
                }
                lines += '\n';
            }
            if (!emit(lines)) return false;
            done += count;
            sinceProgress += count;
            if (progress && sinceProgress >= kProgressStep) {
                progress(done, total);
                sinceProgress = 0;
            }
        }
        if (!generator.CheckItemsRead(error)) return false;
    }
    if (progress) progress(total, total);
    return true;
}

}  // namespace

bool WriteCsv(const ExportScene& scene, const std::string& path, CsvLayout layout, bool strict,
              const ExportProgress& progress, FaultCounts* faultsOut, std::string* error) {
    FaultCounts faults;
    if (strict && layout == CsvLayout::Trs) {
        // A first pass finds the faults, so that a refused export writes nothing.
        FaultCounts found;
        if (!ForEachLine(scene, layout, nullptr, found, error, [](const std::string&) { return true; })) return false;
        if (found.Total() > 0) {
            if (faultsOut) *faultsOut = found;
            return vel::Fail(error, std::to_string(found.Total()) +
                                        " items are not a translation, rotation and scale (" + found.Describe() +
                                        "); nothing written");
        }
    }
    velfiles::FileReplacement file;
    if (!file.Open(path, error, true)) return false;
    file.Write(Header(layout));
    std::string unread;
    if (!ForEachLine(scene, layout, progress, faults, &unread,
                     [&file](const std::string& lines) { return file.Write(lines); }) &&
        !unread.empty()) {
        // Nothing of a file whose items could not all be had replaces the one there.
        return vel::Fail(error, unread);
    }
    if (!file.Commit(error)) return false;
    if (faultsOut) *faultsOut = faults;
    return true;
}

}  // namespace exporter
