/*
 * Formats items as text batch by batch and streams them into a replacement file. WriteCsv drives
 * ForEachLine, which fills one reused string through AppendLine and passes it to a callback. A
 * strict TRS export makes that walk twice, first with a callback that discards the text while the
 * faults are counted. Whether a generator's items were really read is known only after its batches
 * have been emitted, so Commit has to come after the whole walk.
 */
#include "CsvExport.h"

#include "ExportKit.h"
#include "FileReplacement.h"
#include "Status.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace exporter {
namespace {

// A field with a special character is wrapped in quotes and its inner quotes doubled: a"b becomes
// "a""b".
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void AppendNumber(std::string& line, float value) {
    char text[32];
    // std::to_chars ignores the locale, so a decimal comma can never split a field. It writes no
    // terminator; result.ptr marks the end.
    const auto result = std::to_chars(text, text + sizeof text, value);
    line += ',';
    line.append(text, result.ptr);
}

void AppendLine(std::string& lines, const std::string& name, CsvLayout layout, const D3DXMATRIX& item,
                FaultCounts& faults) {
    lines += name;
    if (layout == CsvLayout::Matrix) {
        // Row by row: k = 12 is m[3][0], the column the header calls m41.
        for (int k = 0; k < 16; ++k) AppendNumber(lines, item.m[k / 4][k % 4]);
    } else {
        gltf::Trs trs;
        faults.Add(gltf::DecomposeTrs(item, &trs));
        for (float v : trs.translation) AppendNumber(lines, v);
        for (float v : trs.rotation) AppendNumber(lines, v);
        for (float v : trs.scale) AppendNumber(lines, v);
    }
    lines += '\n';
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
    ItemBatches batches;
    std::string lines;
    // Runs on across generators, because the teller's total covers the whole scene.
    size_t done = 0;
    ProgressTeller teller(progress, scene.ItemCount());
    for (const ExportGenerator& generator : scene.generators) {
        const std::string name = CsvField(generator.name);
        const bool emitted =
            batches.ForEach(generator, 0, generator.itemCount, [&](size_t, const D3DXMATRIX* matrices, size_t count) {
                lines.clear();
                for (size_t i = 0; i < count; ++i) AppendLine(lines, name, layout, matrices[i], faults);
                if (!emit(lines)) return false;
                done += count;
                teller.Reached(done);
                return true;
            });
        // A failed held-back read fills its batch with identity matrices and carries on, so bad
        // lines may already be emitted by now; the caller must drop the output on false.
        if (!emitted || !generator.CheckItemsRead(error)) return false;
    }
    teller.Finish();
    return true;
}

}  // namespace

bool WriteCsv(const ExportScene& scene, const std::string& path, CsvLayout layout, bool strict,
              const ExportProgress& progress, FaultCounts* faultsOut, std::string* error) {
    FaultCounts faults;
    if (strict && layout == CsvLayout::Trs) {
        // A first pass finds the faults, so that a refused export writes nothing.
        FaultCounts found;
        // This pass gets no progress callback, so the caller sees one run from 0 to the total
        // rather than two.
        if (!ForEachLine(scene, layout, nullptr, found, error, [](const std::string&) { return true; })) return false;
        if (found.Total() > 0) {
            if (faultsOut) *faultsOut = found;
            return vel::Fail(error, StrictRefusal(found));
        }
    }
    velfiles::FileReplacement file;
    if (!file.Open(path, error, true)) return false;
    file.Write(Header(layout));
    std::string unread;
    // A failed write stops the walk but leaves `unread` empty, so control goes on to Commit, which
    // settles the result.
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
