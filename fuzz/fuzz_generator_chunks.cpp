// Fuzz target: the generator's LoadChannel over any chunk bytes. Whatever it accepts must save
// and load again to the same items, bit for bit, and run a frame over a source mesh.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzScene.h"
#include "Obn_DX8_ObjectDataChannel.h"
#include "generator/NatureLinks.h"

namespace {
bool SameItems(Obn_DX8_NatureGenerator& a, Obn_DX8_NatureGenerator& b) {
    if (a.GetNatureItemCount() != b.GetNatureItemCount()) return false;
    for (int i = 0; i < a.GetNatureItemCount(); ++i) {
        if (std::memcmp(a.GetNatureItem(i), b.GetNatureItem(i), sizeof(NatureItemInfo)) != 0) return false;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ChunkLoader loader(data, size);
    if (!loader.Valid()) return 0;
    Obn_DX8_ObjectDataChannel source;
    Obn_DX8_NatureGenerator generator;
    generator.AttachChild(kSourceLink, &source);
    if (!generator.LoadChannel(loader, nullptr)) return 0;

    const std::vector<uint8_t> saved = fuzzing::GeneratorChunks(generator);
    ChunkLoader again(saved.data(), saved.size());
    Obn_DX8_NatureGenerator reloaded;
    if (!again.Valid() || !reloaded.LoadChannel(again, nullptr) || !SameItems(generator, reloaded)) std::abort();

    generator.CallChannel();
    Vel_List found;
    D3DXVECTOR3 centre(0, 0, 0);
    generator.GetNatureItemsInSphere(&found, &centre, 1e12f, nullptr);
    return 0;
}
