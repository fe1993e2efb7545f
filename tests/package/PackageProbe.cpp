// Loads the installed plug-in through the installed host library, makes a generator, gives it
// items and reads them back. Exits 0 when everything answers as it should.

#include <cstdio>
#include <filesystem>
#include <string>

#include "ChannelTypeGuids.h"
#include "SceneHost.h"
#include "TypeRegistry.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"

namespace {
// Returns the failing exit code, so that main can report and leave in one statement.
int Fail(const std::string& what) {
    std::fprintf(stderr, "package probe: %s\n", what.c_str());
    return 1;
}
}  // namespace

int main() {
    // Checking the file first gives a missing installation its own message, apart from a plug-in
    // that is there but makes no generator.
    if (!std::filesystem::is_regular_file(PLUGIN_FILE)) return Fail(std::string("no plug-in at ") + PLUGIN_FILE);
    TypeRegistry registry;
    registry.AddPluginDirectory(PLUGIN_DIR);
    SceneHost host(registry);
    std::string error;
    // A static_cast of a null pointer stays null, so the test below still catches a failed
    // creation.
    auto* generator = static_cast<Obn_DX8_NatureGenerator*>(host.AddChannel(GUID_NatureGenerator, "Trees", &error));
    if (!generator) return Fail("the plug-in made no generator: " + error);
    if (generator->GetDeclaredLinkCount() != kNatureLinkCount) return Fail("the generator declares the wrong links");

    // Each item gets its own x translation, so that reading 2.0 back from item 2 proves order and
    // content as well as the count.
    for (int i = 0; i < 3; ++i) {
        NatureItemInfo item{};
        D3DXMatrixIdentity(&item.Matrix);
        item.Matrix._41 = static_cast<float>(i);
        generator->AddNatureItem(&item, false);
    }
    // One frame runs with no source mesh linked; the items must survive it.
    generator->CallChannel();
    const NatureItemInfo* last = generator->GetNatureItem(2);
    // The null test on last comes before the read of its matrix, so a missing item ends in the
    // message.
    if (generator->GetNatureItemCount() != 3 || !last || last->Matrix._41 != 2.0f) {
        return Fail("the generator does not hold the items it was given");
    }
    std::printf("package probe: \"%s\" from %s holds %d items\n", generator->GetChannelName(), PLUGIN_FILE,
                generator->GetNatureItemCount());
    return 0;
}
