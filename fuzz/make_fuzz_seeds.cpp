// Writes the seed corpora of the fuzz targets: real saved project files of the sample scenes, and
// the generator's own chunks from each of them.
//
//   make_fuzz_seeds PROJECT_FOLDER CHUNKS_FOLDER
#include <cstdio>
#include <fstream>

#include "FuzzScene.h"
#include "ProjectFile.h"

// Returns 2 for a wrong argument count and 1 at the first file that fails, leaving the files
// already written in place. The chunks folder must exist beforehand, because opening an output
// stream does not create folders.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds PROJECT_FOLDER CHUNKS_FOLDER\n");
        return 2;
    }
    for (int variant = 0; variant < fuzzing::kSampleSceneCount; ++variant) {
        // A fresh host for each variant keeps one scene's channels out of the next scene's file;
        // only the registry is shared.
        SceneHost host(fuzzing::Registry());
        fuzzing::BuildSampleScene(host, variant);
        const std::string project = std::string(argv[1]) + "/scene" + std::to_string(variant) + ".vproj";
        std::string error;
        if (!SaveProjectFile(project, host, &error)) {
            std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.c_str());
            return 1;
        }
        for (Vel_Channel* channel : host.Channels()) {
            // The type check is what makes the static_cast below valid. The output name carries
            // only the variant number, so it relies on a scene holding one generator, as the
            // sample scenes do.
            if (channel->GetChannelType().TypeGuid != GUID_NatureGenerator) continue;
            const std::vector<uint8_t> chunks =
                fuzzing::GeneratorChunks(*static_cast<Obn_DX8_NatureGenerator*>(channel));
            std::ofstream out(std::string(argv[2]) + "/generator" + std::to_string(variant) + ".chunks",
                              std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(chunks.data()), static_cast<std::streamsize>(chunks.size()));
            // One test covers both steps: a stream that failed to open stays failed through the
            // write.
            if (!out) {
                std::fprintf(stderr, "make_fuzz_seeds: cannot write into %s\n", argv[2]);
                return 1;
            }
        }
    }
    return 0;
}
