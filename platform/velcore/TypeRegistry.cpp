#include "TypeRegistry.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "GuidText.h"
#include "PluginFile.h"
#include "Vel_Channel.h"

namespace {
using GetTypeFunction = ChannelType* (*)();
using InitDllFunction = Vel_Channel* (*)();

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Input text quoted in a message: at most 40 characters, anything unprintable shown as '?'.
std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 40)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (text.size() > 40) out += "...";
    return out;
}

bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::string LastDlError() {
    const char* text = ::dlerror();
    return text ? text : "unknown reason";
}
}  // namespace

struct TypeRegistry::Impl {
    // One known type: built in (a factory) or from a loaded plug-in (its InitDLL).
    struct Entry {
        ChannelType type;
        Factory factory;
        InitDllFunction initDll = nullptr;
        std::string path;  // of the plug-in, for messages
    };

    std::vector<std::string> directories;
    // Entries are never removed or moved, so FindType's pointers stay valid.
    std::vector<std::unique_ptr<Entry>> entries;
    // Loaded plug-ins and the libraries beside them that they need, in load order, each plug-in
    // with the descriptor it was loaded from (-1 for the others); closed last loaded first.
    struct Library {
        void* handle;
        int fd;
    };
    std::vector<Library> libraries;

    Entry* Find(const GUID& type) {
        for (auto& entry : entries) {
            if (entry->type.TypeGuid == type) return entry.get();
        }
        return nullptr;
    }

    Entry* FindOrLoad(const GUID& type, std::string* error) {
        if (Entry* entry = Find(type)) return entry;
        return LoadPlugin(type, error);
    }

    // The file name comes only from the GUID's own text form, which holds nothing but hex digits
    // and hyphens: no input can steer the search out of the plug-in directories. The first file
    // of the name is the one: it is loaded only when it really lies in a plug-in directory (not
    // a link leading elsewhere) and holds a whole shared object.
    Entry* LoadPlugin(const GUID& type, std::string* error) {
        const std::string fileName = GuidToString(type) + ".so";
        for (const std::string& directory : directories) {
            const std::string path = directory + "/" + fileName;
            if (!Exists(path)) continue;
            std::string realPath;
            if (!ResolvePluginPath(path, directories, &realPath, error)) return nullptr;
            const int fd = OpenCheckedPlugin(realPath, error);
            if (fd < 0) return nullptr;
            Entry* entry = OpenPlugin(type, realPath, fd, error);
            if (!entry) ::close(fd);
            return entry;
        }
        SetError(error, "no plug-in " + fileName + " in the plug-in directories");
        return nullptr;
    }

    // The libraries the plug-in needs that lie in its own folder, loaded as the loader would have
    // found them through the plug-in's "$ORIGIN" run path had it been loaded by its path. Once
    // loaded, the plug-in's load finds them by their names.
    void LoadLibrariesBeside(const std::string& path, int fd) {
        const std::string folder = path.substr(0, path.rfind('/'));
        for (const std::string& name : NeededLibraries(fd)) {
            if (name.find('/') != std::string::npos) continue;
            const std::string beside = folder + "/" + name;
            struct stat info;
            if (::stat(beside.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            // Failing here is left to the plug-in's own load, which then names what is missing.
            if (void* library = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) libraries.push_back({library, -1});
        }
    }

    // Maps the file the descriptor holds open, the one checked, whatever has been put at its path
    // since. The descriptor stays open while the library is loaded: the loader knows the library
    // by the descriptor's name, which must not come to stand for another file meanwhile.
    Entry* OpenPlugin(const GUID& type, const std::string& path, int fd, std::string* error) {
        LoadLibrariesBeside(path, fd);
        void* library = ::dlopen(DescriptorPath(fd).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            SetError(error, "cannot load " + path + ": " + LastDlError());
            return nullptr;
        }
        auto getType = reinterpret_cast<GetTypeFunction>(::dlsym(library, "GetType"));
        auto initDll = reinterpret_cast<InitDllFunction>(::dlsym(library, "InitDLL"));
        if (!getType || !initDll) {
            ::dlclose(library);
            SetError(error, path + " is not a channel plug-in: it does not export GetType and InitDLL");
            return nullptr;
        }
        const ChannelType* record = getType();
        if (!record || record->TypeGuid != type) {
            const std::string reported = record ? GuidToString(record->TypeGuid) : std::string("no type");
            ::dlclose(library);
            SetError(error, path + " reports " + reported + ", not the type its file name promises");
            return nullptr;
        }
        auto entry = std::make_unique<Entry>();
        entry->type = *record;
        entry->initDll = initDll;
        entry->path = path;
        libraries.push_back({library, fd});
        entries.push_back(std::move(entry));
        return entries.back().get();
    }
};

TypeRegistry::TypeRegistry() : m_impl(std::make_unique<Impl>()) {}

TypeRegistry::~TypeRegistry() {
    m_impl->entries.clear();
    for (auto it = m_impl->libraries.rbegin(); it != m_impl->libraries.rend(); ++it) {
        ::dlclose(it->handle);
        if (it->fd >= 0) ::close(it->fd);
    }
}

void TypeRegistry::RegisterType(const ChannelType& type, Factory factory) {
    if (Impl::Entry* existing = m_impl->Find(type.TypeGuid)) {
        existing->type = type;
        existing->factory = std::move(factory);
        existing->initDll = nullptr;
        return;
    }
    auto entry = std::make_unique<Impl::Entry>();
    entry->type = type;
    entry->factory = std::move(factory);
    m_impl->entries.push_back(std::move(entry));
}

void TypeRegistry::AddPluginDirectory(const std::string& directory) {
    if (!directory.empty()) m_impl->directories.push_back(directory);
}

const std::vector<std::string>& TypeRegistry::PluginDirectories() const { return m_impl->directories; }

Vel_Channel* TypeRegistry::Create(const GUID& type, std::string* error) {
    Impl::Entry* entry = m_impl->FindOrLoad(type, error);
    if (!entry) return nullptr;
    Vel_Channel* channel = entry->factory ? entry->factory() : entry->initDll ? entry->initDll() : nullptr;
    if (!channel) {
        // Factories and InitDLL construct with nothrow new and take no input: null means the
        // allocation failed.
        const std::string what =
            "not enough memory to make a " +
            Printable(
                std::string_view(entry->type.TypeName, ::strnlen(entry->type.TypeName, sizeof entry->type.TypeName))) +
            " channel";
        SetError(error, entry->initDll ? what + " (the plug-in " + entry->path + "'s InitDLL returned null)"
                                       : what + " (built-in type " + GuidToString(type) + ")");
        return nullptr;
    }
    channel->SetChannelTypeRecord(entry->type);
    return channel;
}

const ChannelType* TypeRegistry::FindType(const GUID& type, std::string* error) {
    Impl::Entry* entry = m_impl->FindOrLoad(type, error);
    return entry ? &entry->type : nullptr;
}

namespace {
bool ParseTypeText(std::string_view text, GUID* type, std::string* error) {
    if (GuidFromString(text, type)) return true;
    std::string message = "\"";  // appended: GCC 12 warns falsely on "literal" + std::string at -O3
    message += Printable(text);
    message += "\" is not a type GUID (expected 8-4-4-4-12 hexadecimal digits, without braces)";
    SetError(error, message);
    return false;
}
}  // namespace

Vel_Channel* TypeRegistry::CreateFromText(std::string_view typeText, std::string* error) {
    GUID type;
    return ParseTypeText(typeText, &type, error) ? Create(type, error) : nullptr;
}

const ChannelType* TypeRegistry::FindTypeFromText(std::string_view typeText, std::string* error) {
    GUID type;
    return ParseTypeText(typeText, &type, error) ? FindType(type, error) : nullptr;
}
