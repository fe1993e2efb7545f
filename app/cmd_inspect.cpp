// verdurescaper inspect FILE: what a saved project holds. Lists its channels with their links,
// and for each nature generator its settings, item count, bounding box and paint tool settings.
//
// The file is checked before anything is printed: its layout, then each generator's chunks
// against the sizes the generator writes (the generator itself skips a damaged chunk without a
// word, so this is where the user learns of it), then a real load through the registry, which
// loads the plug-in from the plug-in directories. A bad file gets one line on stderr and exit
// code 1; nothing else is written.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "ChunkFile.h"
#include "CommandSupport.h"
#include "Commands.h"
#include "GuidText.h"
#include "HostChannelTypes.h"
#include "ProjectFile.h"
#include "SceneHost.h"
#include "TypeRegistry.h"
#include "generator/NatureGenerator.h"
#include "paint/NaturePaintTool.h"
#include "scene/HostSession.h"

namespace {

const char* const kCommand = "inspect";

// The generator's chunks and the sizes it writes them with ("FSII" is checked on its own).
struct ChunkRule {
    const char* tag;
    uint64_t size;
    bool atMost;  // the size is an upper bound
};
const ChunkRule kGeneratorChunkRules[] = {
    {"FSST", 4, false}, {"FSSV", 4, false}, {"FSCD", 4, false}, {"FSNC", 4, false}, {"FSFD", 4, false},
    {"FSUF", 8, true},  {"FSIC", 4, false}, {"FSNS", 4, false}, {"FSN1", 4, false}, {"FSN2", 4, false},
    {"FSYO", 4, false}, {"FSPS", 4, false}, {"FSRS", 4, false}, {"FSR1", 4, false}, {"FSR2", 4, false},
    {"FSFI", 1, false}, {"FSFL", 1, false}, {"FSUW", 1, false}, {"FSDC", 1, false},
};

const ChunkEntry* FindChunk(const ProjectChannelRecord& channel, const char* tag) {
    for (const ChunkEntry& entry : channel.chunks) {
        if (std::memcmp(entry.tag, tag, 4) == 0) return &entry;
    }
    return nullptr;
}

// Empty when the generator's chunks are what the generator writes; otherwise what is wrong.
std::string CheckGeneratorChunks(const uint8_t* file, uint32_t index, const ProjectChannelRecord& channel) {
    const std::string where = "channel " + std::to_string(index) + ": chunk \"";
    for (const ChunkRule& rule : kGeneratorChunkRules) {
        const ChunkEntry* entry = FindChunk(channel, rule.tag);
        if (!entry || entry->size == rule.size || (rule.atMost && entry->size < rule.size)) continue;
        return where + rule.tag + "\" has size " + std::to_string(entry->size) + " where " +
               (rule.atMost ? "at most " : "") + std::to_string(rule.size) + " is expected";
    }
    const ChunkEntry* items = FindChunk(channel, "FSII");
    const ChunkEntry* count = FindChunk(channel, "FSIC");
    int32_t n = 0;
    if (count) std::memcpy(&n, file + channel.chunksOffset + count->offset, sizeof n);
    if (!items) {
        // The generator writes its items whenever it counts some.
        if (n > 0) return where + "FSIC\" counts " + std::to_string(n) + " items, but there is no \"FSII\"";
        return {};
    }
    if (!count) return where + "FSII\" has no \"FSIC\" to give its item count";
    if (n <= 0) return where + "FSII\" comes with an item count of " + std::to_string(n);
    const uint64_t expected = static_cast<uint64_t>(n) * 64;
    if (items->size != expected) {
        return where + "FSII\" has size " + std::to_string(items->size) + " where " + std::to_string(n) +
               " \xC3\x97 64 = " + std::to_string(expected);
    }
    return {};
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) app::Fail(kCommand, "cannot open " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) app::Fail(kCommand, "cannot read " + path);
    return bytes;
}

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

int IndexOf(const std::vector<Vel_Channel*>& channels, const Vel_Channel* channel) {
    for (size_t i = 0; i < channels.size(); ++i) {
        if (channels[i] == channel) return static_cast<int>(i);
    }
    return -1;
}

void ReportLinks(Report& report, const std::vector<Vel_Channel*>& channels, Vel_Channel& channel) {
    for (int link = 0; link < channel.GetDeclaredLinkCount(); ++link) {
        const int count = channel.GetChildLinkPositionCount(link);
        if (count == 0) continue;
        std::string children;
        for (int i = 0; i < count; ++i) {
            children += (i ? ", " : "") + std::to_string(IndexOf(channels, channel.GetChildFromLinkPosition(link, i)));
        }
        const ChildCreation* declaration = channel.GetLinkDeclaration(link);
        report.Line("  link %d \"%s\": channel%s %s", link, declaration ? declaration->LinkName : "",
                    count > 1 ? "s" : "", children.c_str());
    }
}

// A distance as the file holds it, and the linked value that the generator reads instead.
void ReportDistance(Report& report, const char* name, float field, float effective) {
    if (field == effective) {
        report.Line("  %s: %g", name, field);
    } else {
        report.Line("  %s: %g (a linked value gives %g)", name, field, effective);
    }
}

void ReportGenerator(Report& report, Obn_DX8_NatureGenerator& generator, const float fields[3]) {
    report.Line("  object type: %" PRIu32, generator.GetObjectType());
    report.Line("  sizing value: %g", generator.GetSizingValue());
    ReportDistance(report, "culling distance", fields[0], generator.GetCullingDistance());
    ReportDistance(report, "fading distance", fields[1], generator.GetFadingDistance());
    ReportDistance(report, "no-cull distance", fields[2], generator.GetNoCullDistance());
    report.Line("  use facing: %s, use limit axis: %s, use world matrix: %s, disable viewport culling: %s",
                YesNo(generator.GetUseFacing()), YesNo(generator.GetUseLimitAxis()),
                YesNo(generator.GetUseWorldMatrix()), YesNo(generator.GetDisableViewportCulling()));
    const int items = generator.GetNatureItemCount();
    report.Line("  items: %d", items);
    if (items > 0) {
        const D3DXVECTOR3 lo = generator.GetBoundingBoxMin();
        const D3DXVECTOR3 hi = generator.GetBoundingBoxMax();
        report.Line("  bounding box: (%g, %g, %g) to (%g, %g, %g)", lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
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
        tool->GetBaseScale(0), tool->GetBaseScale(1), tool->GetBaseScale(2), tool->GetRandomScale(0),
        tool->GetRandomScale(1), tool->GetRandomScale(2), tool->GetYOffset(), tool->GetUniformRandomScale());
}

// The distances as stored, read from the chunks (the getters answer with linked values).
void StoredDistances(const uint8_t* file, const ProjectChannelRecord& channel, const float defaults[3], float out[3]) {
    const char* tags[3] = {"FSCD", "FSFD", "FSNC"};
    for (int i = 0; i < 3; ++i) {
        out[i] = defaults[i];
        if (const ChunkEntry* entry = FindChunk(channel, tags[i])) {
            std::memcpy(&out[i], file + channel.chunksOffset + entry->offset, sizeof(float));
        }
    }
}

void Inspect(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::string error;
    ProjectLayout layout;
    if (!ReadProjectLayout(bytes.data(), bytes.size(), &layout, &error)) app::Fail(kCommand, path + ": " + error);
    for (uint32_t i = 0; i < layout.channels.size(); ++i) {
        if (layout.channels[i].type != GUID_NatureGenerator) continue;
        const std::string problem = CheckGeneratorChunks(bytes.data(), i, layout.channels[i]);
        if (!problem.empty()) app::Fail(kCommand, path + ": " + problem);
    }

    TypeRegistry registry;
    RegisterHostChannelTypes(registry);
    for (const std::string& folder : scene::PluginDirectories()) registry.AddPluginDirectory(folder);
    auto host = std::make_unique<SceneHost>(registry);
    if (!LoadProjectFromMemory(bytes.data(), bytes.size(), *host, &error)) app::Fail(kCommand, path + ": " + error);

    Report report;
    const std::vector<Vel_Channel*>& channels = host->Channels();
    report.Line("%s: project format version %" PRIu32 ", %zu channels, %zu links, %zu bytes", path.c_str(),
                layout.version, channels.size(), layout.links.size(), bytes.size());
    for (uint32_t i = 0; i < channels.size(); ++i) {
        Vel_Channel& channel = *channels[i];
        const ChannelType type = channel.GetChannelType();
        report.Line("channel %" PRIu32 ": \"%s\", %s (%s)", i, channel.GetChannelName(), type.TypeName,
                    GuidToString(type.TypeGuid).c_str());
        ReportLinks(report, channels, channel);
        if (type.TypeGuid != GUID_NatureGenerator) continue;
        auto& generator = static_cast<Obn_DX8_NatureGenerator&>(channel);
        const float defaults[3] = {50.0f, 30.0f, 0.0f};
        float fields[3];
        StoredDistances(bytes.data(), layout.channels[i], defaults, fields);
        ReportGenerator(report, generator, fields);
    }
    host.reset();  // the channels go before the registry unloads the plug-in
    std::fputs(report.Text().c_str(), stdout);
}

}  // namespace

void RegisterInspectCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("inspect",
                                   "Print a saved project's channels, and each nature generator's "
                                   "settings, items, bounding box and paint tool settings");
    auto path = std::make_shared<std::string>();
    cmd->add_option("FILE", *path, "the project file")->required();
    cmd->callback([path] { Inspect(*path); });
}
