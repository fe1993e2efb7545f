// TypeRegistry: the host's channel types. Built-in types are registered with a factory; a type
// that is not built in is looked for as a plug-in "<GUID>.so" in the configured plug-in
// directories only (never at a path taken from input), loaded once, and asked for its type
// record (GetType) and for each new channel (InitDLL). A plug-in file is loaded only when its
// real path lies inside a plug-in directory and its ELF headers and segments fit in the file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ChannelType.h"
#include "GUID.h"
#include "VelExport.h"

class Vel_Channel;

class VEL_EXPORT TypeRegistry {
public:
    using Factory = std::function<Vel_Channel*()>;

    TypeRegistry();
    // Unloads the plug-ins: every channel they made must be deleted before.
    ~TypeRegistry();
    TypeRegistry(const TypeRegistry&) = delete;
    TypeRegistry& operator=(const TypeRegistry&) = delete;

    // A built-in type; a later registration of the same GUID replaces the earlier one.
    void RegisterType(const ChannelType& type, Factory factory);
    // A directory searched for plug-ins, after those added before. An empty name is ignored.
    void AddPluginDirectory(const std::string& directory);
    const std::vector<std::string>& PluginDirectories() const;

    // A new channel of the type, owned by the caller, its type record set; null (and a
    // one-line reason in *error when given) when the type is unknown or its plug-in fails.
    Vel_Channel* Create(const GUID& type, std::string* error = nullptr);
    // The type's record (loading its plug-in if need be), or null.
    const ChannelType* FindType(const GUID& type, std::string* error = nullptr);

    // The same for a type given as text (from a file or a command line). Text that is not a GUID
    // in registry form is refused before any file is looked for.
    Vel_Channel* CreateFromText(std::string_view typeText, std::string* error = nullptr);
    const ChannelType* FindTypeFromText(std::string_view typeText, std::string* error = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
