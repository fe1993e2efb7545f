// The built plug-in as the host meets it: found by its GUID file name, loaded through the type
// registry, and exporting exactly the generator class and its two plain entry points.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "ChannelTypeGuids.h"
#include "GuidText.h"
#include "SceneHost.h"
#include "TypeRegistry.h"
#include "generator/NatureGenerator.h"

namespace {
// The directory comes from the build; the file name is the text of the type's GUID plus ".so".
// Both the vtable check and the symbol listing below use this path, so it must match the name the
// registry looks for.
const std::string kPluginPath = std::string(VERDURE_PLUGIN_DIR) + "/" + GuidToString(GUID_NatureGenerator) + ".so";

// The file holding the code or data at address. A library loaded from a descriptor the host
// holds open is known by the descriptor's name, which leads to the file.
std::string LibraryOf(const void* address) {
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname) return "";
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : file.string();
}

// For a path without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path
// is returned.
std::string FileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The names of the defined dynamic symbols, demangled or not.
std::set<std::string> DynamicSymbols(const std::string& path, bool demangle) {
    // -D reads the dynamic symbol table, which is what a loader sees, and --defined-only drops the
    // symbols the plug-in merely imports. The quotes keep a path with spaces in one argument.
    const std::string command = std::string("nm -D --defined-only ") + (demangle ? "-C " : "") + "'" + path + "'";
    std::set<std::string> names;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // "address type name": the name is everything after the second space.
        const size_t first = text.find(' ');
        // Demangled names contain spaces of their own, as in "operator=(Obn_DX8_NatureGenerator
        // const&)", so the cut is at the second space and not at the last. If there is no first
        // space, npos is passed on; searching from npos + 1 would start again at 0.
        const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
        if (second != std::string::npos) names.insert(text.substr(second + 1));
    }
    ::pclose(pipe);
    // The set also merges names that demangle alike: the complete-object and base-object variants
    // of a constructor are two raw symbols but one demangled text.
    return names;
}

// With a start position of 0, rfind can match at index 0 alone, so this compares the beginning
// without scanning the rest of the text.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

TEST(PluginModule, TheRegistryLoadsThePluginByItsGuidFileName) {
    TypeRegistry registry;
    registry.AddPluginDirectory(VERDURE_PLUGIN_DIR);
    std::string error;
    const ChannelType* type = registry.FindType(GUID_NatureGenerator, &error);
    // This has to be an ASSERT, since the next lines read through the pointer. The registry's
    // error text is printed to say why the load failed.
    ASSERT_NE(type, nullptr) << error;
    EXPECT_STREQ(type->TypeName, "Verdurescaper");
    EXPECT_EQ(type->BaseTypeGuid, GUID_ObjectDataChannel);
    EXPECT_EQ(type->TypeValue2, 8);
    EXPECT_EQ(type->TypeValue3, 20);

    // Declared after the registry, the channel is destroyed before it, so the registry that loaded
    // the plug-in still exists while the channel's destructor runs.
    std::unique_ptr<Vel_Channel> channel(registry.Create(GUID_NatureGenerator, &error));
    ASSERT_NE(channel, nullptr) << error;
    EXPECT_EQ(channel->GetChannelType().TypeGuid, GUID_NatureGenerator);
    EXPECT_STREQ(channel->GetChannelName(), "Verdurescaper");
    // The object's table of virtual operations is the loaded plug-in's, not this binary's copy.
    const void* vtable = *reinterpret_cast<void* const*>(channel.get());
    // A polymorphic object starts with its vtable pointer, and dladdr tells which file that table
    // lies in. File names are compared without their directories, because the loader may report
    // the same directory in another spelling.
    EXPECT_EQ(FileName(LibraryOf(vtable)), FileName(kPluginPath));
    auto* generator = static_cast<Obn_DX8_NatureGenerator*>(channel.get());
    EXPECT_EQ(generator->GetCullingDistance(), 50.0f);
    EXPECT_EQ(generator->GetNatureItemCount(), 0);
}

TEST(PluginModule, ASceneHostMakesGeneratorsThroughThePlugin) {
    TypeRegistry registry;
    registry.AddPluginDirectory(VERDURE_PLUGIN_DIR);
    SceneHost host(registry);
    std::string error;
    Vel_Channel* a = host.AddChannel(GUID_NatureGenerator, "Forest", &error);
    ASSERT_NE(a, nullptr) << error;
    // A null name leaves the channel with its type's name, which is checked below; the first
    // channel shows that a given name replaces it.
    Vel_Channel* b = host.AddChannel(GUID_NatureGenerator, nullptr, &error);
    ASSERT_NE(b, nullptr) << error;
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetChannelHost(), &host);
    EXPECT_STREQ(a->GetChannelName(), "Forest");
    EXPECT_STREQ(b->GetChannelName(), "Verdurescaper");
    // The index counts matching channels from 0 in the order they were added, so 1 is the second
    // generator.
    EXPECT_EQ(host.FindChannelOfType(GUID_NatureGenerator, 1), b);
    EXPECT_EQ(host.FindChannelOfType(GUID_ObjectDataChannel, 0), a);  // a mesh by its base type
    host.RunFrame();  // no source mesh yet: nothing to build, nothing to draw
}

TEST(PluginModule, ExportsTheGeneratorClassAndTheTwoEntryPointsOnly) {
    // Two listings are needed. The raw one proves that the entry points have C linkage, since a
    // C++ function would appear there under a mangled name; the demangled one can be compared with
    // readable signatures.
    const std::set<std::string> raw = DynamicSymbols(kPluginPath, false);
    const std::set<std::string> symbols = DynamicSymbols(kPluginPath, true);
    // Stop here on an empty listing: the loop over unexpected symbols at the end would pass
    // without checking anything.
    ASSERT_FALSE(symbols.empty()) << "nm found no symbols in " << kPluginPath;

    // Plain, undecorated entry points.
    EXPECT_TRUE(raw.count("GetType"));
    EXPECT_TRUE(raw.count("InitDLL"));

    const std::string cls = "Obn_DX8_NatureGenerator::";
    // Each entry must be spelled as the demangler prints it, without return type or parameter
    // names and with const after the type. A new exported member has to be added here, or the last
    // loop reports it.
    const char* members[] = {
        "Obn_DX8_NatureGenerator()",
        "Obn_DX8_NatureGenerator(Obn_DX8_NatureGenerator const&)",
        "~Obn_DX8_NatureGenerator()",
        "operator=(Obn_DX8_NatureGenerator const&)",
        // The replaced operations of the bases.
        "CallChannel()",
        "SaveChannel(VelFileSaver&)",
        "LoadChannel(VelFileLoader&, Vel_ChannelGroup*)",
        "InvalidateDeviceObjects()",
        "Release()",
        "UpdateData()",
        "GetVertexCount()",
        "GetIndexCount()",
        "GetIndexes(unsigned int)",
        "GetVertexPosition(unsigned int)",
        "GetVertexNormals(unsigned int)",
        "GetVertexTUV(int, unsigned int)",
        "GetVertexPositionUse()",
        "GetVertexNormalUse()",
        "GetVertexTUUse(int)",
        "CalculateBoundingBox()",
        "SetWorldMatrix(D3DXMATRIX)",
        // The generator's own.
        "GetIfReCreateData()",
        "CreateObjectData()",
        "DrawObjectData()",
        "SetObjectType(unsigned int)",
        "GetObjectType()",
        "ReleaseNatureInfo()",
        "GetNatureItemCount()",
        "GetNatureItem(int)",
        "SetSizingValue(float)",
        "GetSizingValue()",
        "SetCullingDistance(float)",
        "GetCullingDistance()",
        "SetFadingDistance(float)",
        "GetFadingDistance()",
        "SetUseFacing(bool)",
        "GetUseFacing()",
        "GetNatureItemsInSphere(Vel_List*, D3DXVECTOR3*, float, D3DXVECTOR3*)",
        "SetPaintMode(bool)",
        "GetPaintMode()",
        "SetUseWorldMatrix(bool)",
        "GetUseWorldMatrix()",
        "SetUseLimitAxis(bool)",
        "GetUseLimitAxis()",
        "AddNatureItem(NatureItemInfo*, bool)",
        "RemoveNatureItem(int)",
        "GetNaturePaint()",
        "GetTreeRenderCount()",
        "SetShowAll(bool)",
        "SetDisableViewportCulling(bool)",
        "GetDisableViewportCulling()",
        "AddHLSLDrawItem(D3DXMATRIX, float)",
        "SetNoCullDistance(float)",
        "GetNoCullDistance()",
    };
    for (const char* member : members) EXPECT_TRUE(symbols.count(cls + member)) << "missing " << cls << member;
    for (const char* data : {"vtable for Obn_DX8_NatureGenerator", "typeinfo for Obn_DX8_NatureGenerator"}) {
        EXPECT_TRUE(symbols.count(data)) << "missing " << data;
    }

    // Nothing else: no inherited operation, no host class's data, no private helper.
    const std::set<std::string> allowed(std::begin(members), std::end(members));
    // The checks above find missing exports; this loop goes the other way and finds surplus ones.
    // The typeinfo name is accepted here though its presence is not required above.
    for (const std::string& symbol : symbols) {
        if (symbol == "GetType" || symbol == "InitDLL" || symbol == "vtable for Obn_DX8_NatureGenerator" ||
            symbol == "typeinfo for Obn_DX8_NatureGenerator" || symbol == "typeinfo name for Obn_DX8_NatureGenerator") {
            continue;
        }
        // The prefix test must come first: substr throws when its start lies beyond the end, which
        // a symbol shorter than the class prefix would cause.
        EXPECT_TRUE(StartsWith(symbol, cls) && allowed.count(symbol.substr(cls.size())))
            << "exported but not the generator's own: " << symbol;
    }
}
