// Project files: a header with a magic and a format version, then the scene's channels (type
// GUID, name, own chunks) and the links between them. Every size read is checked against what is
// left of the file before anything is allocated or copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ChunkFile.h"
#include "SceneHost.h"
#include "VelExport.h"

// Writes every channel of the host and its links through velfiles::FileReplacement: beside the
// file's final name, synced and renamed over it, so a failed save never damages an existing
// project. A symbolic link is followed (the file it names is replaced); a target that is not a
// regular file is refused. False and a one-line reason in *error on failure, naming the call
// that failed and the system's reason ("cannot write p.vproj: write: No space left on device").
// A process that saves should ignore SIGXFSZ, so that exceeding its file size limit fails the
// write instead of ending the process.
VEL_EXPORT bool SaveProjectFile(const std::string& path, SceneHost& host, std::string* error);

// Reads a project into a host that holds no channels yet; the channels are made through the
// host's registry and owned by it. On failure the host is left empty and *error tells what is
// wrong (for example "truncated at byte 812"). Each channel record's checksum is checked as its
// channel reads the record, so that its bytes are read once; a damaged record refuses the whole
// load, named before anything else that is wrong after it.
VEL_EXPORT bool LoadProjectFile(const std::string& path, SceneHost& host, std::string* error);
// What a host adds to a file load. Each hook is optional.
struct ProjectLoadHooks {
    // After the layout is read and before any channel is made: false and a reason in *error
    // refuse the file (a damaged record is still named first).
    std::function<bool(ByteSource& source, const ProjectLayout& layout, std::string* error)> checkLayout;
    // The refusal of channel `index`, whose record is intact, when its LoadChannel returned
    // false; empty for the usual "channel i (...) refused its chunks at byte N".
    std::function<std::string(ByteSource& source, const ProjectLayout& layout, uint32_t index)> describeRefusal;
    // After every channel loaded and the links are attached: false and a reason in *error refuse
    // the load as a channel's refusal would (a channel that loaded less than its record holds).
    std::function<bool(ByteSource& source, const ProjectLayout& layout, SceneHost& host, std::string* error)>
        checkLoaded;
    // Loads channel `index` from its record in place of channel.LoadChannel(loader, nullptr): a
    // host may hand the channel a loader that holds some chunks back, to be read later. The
    // record's checksum still covers every byte of it.
    std::function<bool(uint32_t index, Vel_Channel& channel, SizedFileLoader& loader)> loadChannel = nullptr;
};

// LoadProjectFile with the host's hooks. An allocation that fails anywhere in the load refuses
// it with "not enough memory to load the project" and leaves the host empty.
VEL_EXPORT bool LoadProjectFile(const std::string& path, SceneHost& host, const ProjectLoadHooks& hooks,
                                std::string* error);
// LoadProjectFile that leaves the file open on success, for a host that reads chunks held back
// (ProjectLoadHooks::loadChannel) later: *fd is then the caller's to close; -1 on failure.
VEL_EXPORT bool LoadProjectFileKeepingIt(const std::string& path, SceneHost& host, const ProjectLoadHooks& hooks,
                                         int* fd, std::string* error);
VEL_EXPORT bool LoadProjectFromMemory(const uint8_t* data, size_t size, SceneHost& host, std::string* error);
// Link records that repeat an earlier one (the same child at the same link of the same parent).
// Earlier saves may have stored such repeats; a load links each child once and drops them, so
// that the next save stores none. Their count, for the loading program to say so.
VEL_EXPORT size_t CountRepeatedLinks(const std::vector<ProjectLinkRecord>& links);
