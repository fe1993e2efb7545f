// The project report command (inspect FILE) tells what a saved project holds. It lists the
// channels with their links, and for each nature generator its settings, item count, bounding box
// and paint tool settings. With --json it prints the same as one JSON document (its shape is in
// the README), and with --items also every item's matrix.
//
// The file is checked before anything is printed, as every command checks it (ProjectCheck.h),
// then loaded for real through the registry, which loads the plug-in from the plug-in
// directories. A bad file gets one line on stderr and exit
// code 1; nothing else is written. With --force a project whose checksums fail is shown as far
// as its layout can be read, without loading any channel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChannelTypeGuids.h"
#include "ChunkFile.h"
#include "CommandSupport.h"
#include "Commands.h"
#include "GuidText.h"
#include "MemoryLimits.h"
#include "ProjectFile.h"
#include "SceneHost.h"
#include "generator/NatureChunks.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "scene/HostSession.h"
#include "scene/JsonLines.h"
#include "scene/ProjectCheck.h"

namespace {

// The command's name, as users type it and as its messages begin.
const char* const kCommand = "inspect";

// Collects the report, so that nothing is printed unless the whole file is good.
class Report {
public:
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        m_text += line;
        m_text += '\n';
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// Each channel's index in the project, found in constant time: a project may hold a great many.
class ChannelIndex {
public:
    explicit ChannelIndex(const std::vector<Vel_Channel*>& channels) {
        m_index.reserve(channels.size());
        for (size_t i = 0; i < channels.size(); ++i) m_index.emplace(channels[i], static_cast<int>(i));
    }
    int Of(const Vel_Channel* channel) const {
        auto it = m_index.find(channel);
        return it == m_index.end() ? -1 : it->second;
    }

private:
    std::unordered_map<const Vel_Channel*, int> m_index;
};

// A name from the file as the report shows it: control characters escaped, so that a name
// cannot steer the terminal.
std::string Shown(const char* name) { return scene::PrintableText(name ? name : ""); }

void ReportLinks(Report& report, const ChannelIndex& channels, Vel_Channel& channel) {
    for (int link = 0; link < channel.GetDeclaredLinkCount(); ++link) {
        const int count = channel.GetChildLinkPositionCount(link);
        if (count == 0) continue;
        std::string children;
        for (int i = 0; i < count; ++i) {
            children += (i ? ", " : "") + std::to_string(channels.Of(channel.GetChildFromLinkPosition(link, i)));
        }
        const ChildCreation* declaration = channel.GetLinkDeclaration(link);
        report.Line("  link %d \"%s\": channel%s %s", link, declaration ? declaration->LinkName : "",
                    count > 1 ? "s" : "", children.c_str());
    }
}

// A distance as the file holds it, and the value of the channel linked in its place, which the
// generator reads instead, when there is one.
void ReportDistance(Report& report, const char* name, float field, Obn_DX8_NatureGenerator& generator,
                    NatureLink link) {
    if (Vel_ValueChannel* linked = LinkedValue(generator, link)) {
        report.Line("  %s: %g (a linked value gives %g)", name, double{field}, double{linked->GetValue()});
    } else {
        report.Line("  %s: %g", name, double{field});
    }
}

void ReportGenerator(Report& report, Obn_DX8_NatureGenerator& generator, const float fields[3]) {
    report.Line("  object type: %" PRIu32, generator.GetObjectType());
    report.Line("  sizing value: %g", double{generator.GetSizingValue()});
    ReportDistance(report, "culling distance", fields[0], generator, kCullDistanceLink);
    ReportDistance(report, "fading distance", fields[1], generator, kFadeDistanceLink);
    ReportDistance(report, "no-cull distance", fields[2], generator, kNoCullDistanceLink);
    report.Line("  use facing: %s, use limit axis: %s, use world matrix: %s, disable viewport culling: %s",
                YesNo(generator.GetUseFacing()), YesNo(generator.GetUseLimitAxis()),
                YesNo(generator.GetUseWorldMatrix()), YesNo(generator.GetDisableViewportCulling()));
    const int items = generator.GetNatureItemCount();
    report.Line("  items: %d", items);
    if (items > 0) {
        const D3DXVECTOR3 lo = generator.GetBoundingBoxMin();
        const D3DXVECTOR3 hi = generator.GetBoundingBoxMax();
        report.Line("  bounding box: (%g, %g, %g) to (%g, %g, %g)", double{lo.x}, double{lo.y}, double{lo.z},
                    double{hi.x}, double{hi.y}, double{hi.z});
    } else {
        report.Line("  bounding box: none (no items)");
    }
    NaturePaintTool* tool = generator.GetNaturePaint();
    if (!tool) {
        report.Line("  paint tool: none saved");
        return;
    }
    report.Line(
        "  paint tool: base scale (%g, %g, %g), random scale (%g, %g, %g), Y offset %g, "
        "uniform random scale %g",
        double{tool->GetBaseScale(0)}, double{tool->GetBaseScale(1)}, double{tool->GetBaseScale(2)},
        double{tool->GetRandomScale(0)}, double{tool->GetRandomScale(1)}, double{tool->GetRandomScale(2)},
        double{tool->GetYOffset()}, double{tool->GetUniformRandomScale()});
}

// The distances as stored (the getters answer with linked values), the generator's defaults where
// the file holds none.
void StoredDistances(const std::array<std::optional<float>, 3>& stored, float out[3]) {
    const float defaults[3] = {nature_chunks::kDefaultCullingDistance, nature_chunks::kDefaultFadingDistance,
                               nature_chunks::kDefaultNoCullDistance};
    for (int i = 0; i < 3; ++i) out[i] = stored[i].value_or(defaults[i]);
}

// Keys in the documented order, and numbers as the floats they are (the shortest text that reads
// back as the same float).
using Json =
    nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

Json Vector(const D3DXVECTOR3& v) { return Json::array({v.x, v.y, v.z}); }

Json Distance(float field, float effective) { return Json{{"stored", field}, {"effective", effective}}; }

Json LinksJson(const ChannelIndex& channels, Vel_Channel& channel) {
    Json links = Json::array();
    for (int link = 0; link < channel.GetDeclaredLinkCount(); ++link) {
        const int count = channel.GetChildLinkPositionCount(link);
        if (count == 0) continue;
        Json children = Json::array();
        for (int i = 0; i < count; ++i) children.push_back(channels.Of(channel.GetChildFromLinkPosition(link, i)));
        const ChildCreation* declaration = channel.GetLinkDeclaration(link);
        links.push_back({{"link", link}, {"name", declaration ? declaration->LinkName : ""}, {"children", children}});
    }
    return links;
}

// Stands in the document for a generator's items, which are written straight from the generator
// when the document is printed: a million items as JSON values would take hundreds of megabytes.
const char* const kItemsMark = "\x01items\x01";

void AppendNumber(std::string& text, float value) {
    if (!std::isfinite(value)) {
        text += "null";
        return;
    }
    char digits[32];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Every item's matrix as 16 numbers, row by row (non-finite entries as null), one item a line.
void PrintItems(Obn_DX8_NatureGenerator& generator, const std::string& indent) {
    std::string text = "[";
    const int count = generator.GetNatureItemCount();
    for (int i = 0; i < count; ++i) {
        const NatureItemInfo* item = generator.GetNatureItem(i);
        if (!item) continue;
        text += i ? ",\n" : "\n";
        text += indent + "  [";
        for (int k = 0; k < 16; ++k) {
            if (k) text += ", ";
            AppendNumber(text, item->Matrix.m[k / 4][k % 4]);
        }
        text += ']';
        if (text.size() > (1u << 16)) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            text.clear();
        }
    }
    text += count > 0 ? "\n" + indent + "]" : "]";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// JSON escapes the control characters below U+0020 itself; DEL and the C1 controls (U+0080 to
// U+009F, which terminals obey as well) it writes raw. Outside strings a dump holds only ASCII
// punctuation, so these can only stand inside strings, where the escape means the same.
std::string EscapeRemainingControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char escape[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == 0x7f) {
            out += "\\u007f";
        } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(next));
            out += escape;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A generator whose items are printed, and its channel's index.
struct ItemsToPrint {
    uint32_t index;
    Obn_DX8_NatureGenerator* generator;
};

// The generator's items, loaded again from the checked file for as long as they are printed.
app::Status PrintHeldBackItems(const scene::ProjectWithoutDevice& project, const std::string& path,
                               const ItemsToPrint& items, const std::string& indent) {
    std::string error;
    if (!scene::LoadHeldBackItems(project.loaded, *project.host, items.index, &error))
        return app::Status::Error(path + ": " + error);
    PrintItems(*items.generator, indent);
    scene::ReleaseItems(*items.generator);
    return {};
}

// Prints the document, each items mark replaced by the next generator's items.
app::Status PrintDocument(const Json& document, const scene::ProjectWithoutDevice& project, const std::string& path,
                          const std::vector<ItemsToPrint>& withItems) {
    // Names are bytes from the file: any that are not UTF-8 are written as U+FFFD.
    const std::string text =
        EscapeRemainingControls(document.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
    const std::string mark = Json(kItemsMark).dump();
    const std::string key = "\"items\": ";
    size_t from = 0;
    for (const ItemsToPrint& items : withItems) {
        // Only as the value of "items": a channel may be named like the mark.
        size_t at = text.find(mark, from);
        while (at != std::string::npos && (at < key.size() || text.compare(at - key.size(), key.size(), key) != 0))
            at = text.find(mark, at + 1);
        if (at == std::string::npos) break;
        std::fwrite(text.data() + from, 1, at - from, stdout);
        const size_t lineStart = text.rfind('\n', at) + 1;
        const std::string indent(text.find_first_not_of(' ', lineStart) - lineStart, ' ');
        if (app::Status s = PrintHeldBackItems(project, path, items, indent); !s) return s;
        from = at + mark.size();
    }
    std::fwrite(text.data() + from, 1, text.size() - from, stdout);
    return {};
}

Json GeneratorJson(Obn_DX8_NatureGenerator& generator, const float fields[3], bool withItems) {
    Json out;
    out["objectType"] = generator.GetObjectType();
    out["sizingValue"] = generator.GetSizingValue();
    out["cullingDistance"] = Distance(fields[0], generator.GetCullingDistance());
    out["fadingDistance"] = Distance(fields[1], generator.GetFadingDistance());
    out["noCullDistance"] = Distance(fields[2], generator.GetNoCullDistance());
    out["useFacing"] = generator.GetUseFacing();
    out["useLimitAxis"] = generator.GetUseLimitAxis();
    out["useWorldMatrix"] = generator.GetUseWorldMatrix();
    out["disableViewportCulling"] = generator.GetDisableViewportCulling();
    const int items = generator.GetNatureItemCount();
    out["itemCount"] = items;
    out["boundingBox"] =
        items > 0 ? Json{{"min", Vector(generator.GetBoundingBoxMin())}, {"max", Vector(generator.GetBoundingBoxMax())}}
                  : Json(nullptr);
    if (NaturePaintTool* tool = generator.GetNaturePaint()) {
        out["paintTool"] = {
            {"baseScale", Json::array({tool->GetBaseScale(0), tool->GetBaseScale(1), tool->GetBaseScale(2)})},
            {"randomScale", Json::array({tool->GetRandomScale(0), tool->GetRandomScale(1), tool->GetRandomScale(2)})},
            {"yOffset", tool->GetYOffset()},
            {"uniformRandomScale", tool->GetUniformRandomScale()}};
    } else {
        out["paintTool"] = nullptr;
    }
    if (withItems) out["items"] = kItemsMark;
    return out;
}

struct ReportOptions {
    bool json = false;
    bool items = false;
    bool force = false;
};

// What can be read of a project whose checksums do not all match: its layout, each channel's
// type, recorded name and chunks, marked where the checksum fails. Nothing is loaded through the
// registry, so a damaged channel reaches no channel's code.
app::Status PrintDamagedProjectLayout(const std::string& path) {
    std::string error;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return app::Status::Error(path + ": " + std::strerror(errno));
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int reason = errno;
        ::close(fd);
        return app::Status::Error(path + ": " + std::strerror(reason));
    }
    // Read piece by piece, as a load reads it: the file is never held whole.
    FileSource source(fd, static_cast<uint64_t>(info.st_size));
    ProjectLayout layout;
    const bool read = ReadProjectLayout(source, &layout, &error, DamagedRecords::Keep);
    if (!read || source.Failed()) {
        ::close(fd);
        return app::Status::Error(path + ": " + (read ? "changed while it was read" : error));
    }
    Report report;
    report.Line("%s: project format version %" PRIu32 ", %zu channels, %zu links, %zu bytes", path.c_str(),
                layout.version, layout.channels.size(), layout.links.size(), source.Size());
    size_t damaged = 0;
    for (uint32_t i = 0; i < layout.channels.size(); ++i) {
        const ProjectChannelRecord& record = layout.channels[i];
        damaged += record.intact ? 0 : 1;
        report.Line("channel %" PRIu32 ": \"%s\", type %s, %zu chunks, %" PRIu64 " bytes%s", i,
                    Shown(RecordedChannelName(source, record).c_str()).c_str(), GuidToString(record.type).c_str(),
                    record.chunks.size(), record.chunksSize,
                    record.intact ? "" : ", DAMAGED: its checksum does not match");
        for (const ChunkEntry& chunk : record.chunks)
            report.Line("  chunk \"%s\": %" PRIu64 " bytes", PrintableTag(chunk.tag).c_str(), chunk.size);
    }
    report.Line("links%s:", layout.linksIntact ? "" : " (DAMAGED: their checksum does not match)");
    for (const ProjectLinkRecord& link : layout.links)
        report.Line("  channel %" PRIu32 " link %" PRIu32 ": channel %" PRIu32, link.parent, link.link, link.child);
    ::close(fd);
    std::fputs(report.Text().c_str(), stdout);
    if (damaged > 0 || !layout.linksIntact) {
        std::fprintf(stderr, "verdurescaper %s: warning: %zu of %zu channels%s damaged; shown as read\n", kCommand,
                     damaged, layout.channels.size(), layout.linksIntact ? " are" : " and the links are");
    }
    return {};
}

app::Status PrintProjectReport(const std::string& path, const ReportOptions& options) {
    if (app::Status s = app::RequireInputFile(path); !s) return s;
    if (options.force) return PrintDamagedProjectLayout(path);
    app::SetActivity("load the project");
    // Each generator's items are loaded while it is reported, and let go before the next's.
    scene::ProjectWithoutDevice project;
    std::string error;
    if (!scene::LoadProjectWithoutDevice(path, &project, &error, scene::ItemLoading::HeldBack))
        return app::Status::Error(path + ": " + error);
    const ProjectLayout& layout = project.loaded.layout;

    app::SetActivity("print the report");
    Report report;
    const std::vector<Vel_Channel*>& channels = project.host->Channels();
    const ChannelIndex index(channels);
    std::vector<ItemsToPrint> withItems;  // in document order
    Json document = {{"file", path},
                     {"formatVersion", layout.version},
                     {"bytes", project.loaded.fileBytes},
                     {"channelCount", channels.size()},
                     {"linkCount", layout.links.size()},
                     {"channels", Json::array()}};
    report.Line("%s: project format version %" PRIu32 ", %zu channels, %zu links, %zu bytes", path.c_str(),
                layout.version, channels.size(), layout.links.size(), project.loaded.fileBytes);
    for (uint32_t i = 0; i < channels.size(); ++i) {
        Vel_Channel& channel = *channels[i];
        const ChannelType type = channel.GetChannelType();
        report.Line("channel %" PRIu32 ": \"%s\", %s (%s)", i, Shown(channel.GetChannelName()).c_str(), type.TypeName,
                    GuidToString(type.TypeGuid).c_str());
        ReportLinks(report, index, channel);
        Json record = {{"index", i},
                       {"name", channel.GetChannelName()},
                       {"type", type.TypeName},
                       {"typeGuid", GuidToString(type.TypeGuid)},
                       {"links", LinksJson(index, channel)}};
        if (type.TypeGuid == GUID_NatureGenerator) {
            auto& generator = static_cast<Obn_DX8_NatureGenerator&>(channel);
            float fields[3];
            StoredDistances(project.loaded.storedDistances[i], fields);
            if (!scene::LoadHeldBackItems(project.loaded, *project.host, i, &error))
                return app::Status::Error(path + ": " + error);
            if (options.json) {
                record["generator"] = GeneratorJson(generator, fields, options.items);
                if (options.items) withItems.push_back({i, &generator});
            } else {
                ReportGenerator(report, generator, fields);
            }
            scene::ReleaseItems(generator);
        }
        if (options.json) document["channels"].push_back(std::move(record));
    }
    if (options.json) return PrintDocument(document, project, path, withItems);
    std::fputs(report.Text().c_str(), stdout);
    return {};
}

}  // namespace

void RegisterProjectReportCommand(CLI::App& app, vel::Status* outcome) {
    auto* cmd = app.add_subcommand(kCommand,
                                   "Print a saved project's channels, and each nature generator's "
                                   "settings, items, bounding box and paint tool settings");
    auto path = std::make_shared<std::string>();
    auto options = std::make_shared<ReportOptions>();
    cmd->add_option("FILE", *path, "the project file")->required();
    cmd->add_flag("--json", options->json, "Print one JSON document instead of text");
    auto* items = cmd->add_flag("--items", options->items, "With --json: every item's matrix");
    items->needs(cmd->get_option("--json"));
    cmd->add_flag("--force", options->force,
                  "Show what is readable of a damaged project: its channels and chunks as they lie, those whose "
                  "checksum does not match marked, without loading any channel")
        ->excludes(cmd->get_option("--json"));
    cmd->callback([path, options, outcome] { *outcome = PrintProjectReport(*path, *options); });
}
