// Fuzz target: a project file read by the host's project loader, which makes every channel
// through the registry and runs each one's LoadChannel. A loaded scene must then save again
// without a broken chunk, and its generators must run frames and queries.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzScene.h"
#include "ProjectFile.h"
#include "support/ProjectChecksums.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Mutations break the checksums: for half the inputs they are made to match again, so that
    // the readers behind the check are reached as often as the check itself.
    std::vector<uint8_t> bytes(data, data + size);
    if (size > 0 && (data[size - 1] & 1) == 0) testsupport::ResealChecksums(&bytes);
    SceneHost host(fuzzing::Registry());
    std::string error;
    if (!LoadProjectFromMemory(bytes.data(), bytes.size(), host, &error)) {
        if (!host.Channels().empty() || error.empty()) std::abort();
        return 0;
    }
    for (Vel_Channel* channel : host.Channels()) {
        MemorySink sink;
        ChunkSaver saver(sink);
        channel->SaveChannel(saver);
        if (!saver.Finish(nullptr)) std::abort();
        if (channel->GetChannelType().TypeGuid != GUID_NatureGenerator) continue;
        auto* generator = static_cast<Obn_DX8_NatureGenerator*>(channel);
        generator->CallChannel();
        generator->CallChannel();
        Vel_List found;
        D3DXVECTOR3 centre(0, 0, 0);
        generator->GetNatureItemsInSphere(&found, &centre, 1e12f, nullptr);
        if (found.GetItemCount() > 0 && generator->GetNatureItemCount() == 0) std::abort();
    }
    return 0;
}
