#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ChannelTypeGuids.h"
#include "GuidText.h"
#include "PluginFile.h"
#include "TypeRegistry.h"
#include "Vel_Channel.h"
#include "support/FakeValueChannel.h"

namespace {
// The macro is a string literal supplied by the build; the compiler joins it with the literal that
// follows.
const std::string kPluginDir = VERDURE_REGISTRY_TEST_DIR "/plugins";
const std::string kDecoyDir = VERDURE_REGISTRY_TEST_DIR "/decoy";
const char* kGoodText = "A1000000-0000-4000-8000-00000000000A";
// The library of this name reports the GUID of kGoodText instead of its own file name.
const char* kWrongTypeText = "B2000000-0000-4000-8000-00000000000B";
const char* kNoExportsText = "C3000000-0000-4000-8000-00000000000C";
const char* kDecoyText = "D4000000-0000-4000-8000-00000000000D";
// This library loads and reports the right type, but its InitDLL returns null.
const char* kNullInitText = "E7000000-0000-4000-8000-00000000000E";

// The check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
// Text that does not parse marks the test as failed and lets it go on.
GUID Guid(const char* text) {
    GUID guid{};
    EXPECT_TRUE(GuidFromString(text, &guid)) << text;
    return guid;
}

// Whether the library at path is loaded in this process (without loading it).
bool IsLoaded(const std::string& path) {
    // With RTLD_NOLOAD the loader returns a handle only for a library that is already present.
    // That handle counts as a reference, so it must be closed again; otherwise the question itself
    // would keep the library loaded and spoil later checks.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    ::dlclose(handle);
    return true;
}

std::string PluginPath(const std::string& dir, const char* guidText) { return dir + "/" + guidText + ".so"; }

std::vector<char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, so the caller has to check the size.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A plug-in folder of the test's own, removed with the object.
struct ScratchFolder {
    // The process id and the name of the running test keep parallel runs apart. Objects of this
    // type must be created inside a test, since there is no current test info elsewhere.
    ScratchFolder()
        : path(std::filesystem::temp_directory_path() /
               ("registry-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // Clears what an earlier run with the same process id may have left.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        // The overload with an error code does not throw on a failed removal, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string File(const char* guidText) const { return (path / (std::string(guidText) + ".so")).string(); }
    std::filesystem::path path;
};

class TypeRegistryTest : public ::testing::Test {
protected:
    // Only the plug-in folder is registered, so the decoy folder lies outside the search for tests
    // of this fixture.
    TypeRegistryTest() { registry.AddPluginDirectory(kPluginDir); }
    TypeRegistry registry;
    std::string error;
};
}  // namespace

TEST_F(TypeRegistryTest, LoadsAPluginByItsGuidFileNameAndSetsTheTypeRecord) {
    const GUID type = Guid(kGoodText);
    // The channels are locals and the registry is a member of the fixture, so they are destroyed
    // first, while their library is still loaded.
    std::unique_ptr<Vel_Channel> first(registry.Create(type, &error));
    ASSERT_NE(first, nullptr) << error;
    std::unique_ptr<Vel_Channel> second(registry.Create(type, &error));
    ASSERT_NE(second, nullptr) << error;
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->GetChannelType().TypeGuid, type);
    EXPECT_STREQ(first->GetChannelType().TypeName, "TestPlugin");
    EXPECT_TRUE(IsLoaded(PluginPath(kPluginDir, kGoodText)));

    const ChannelType* record = registry.FindType(type);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, registry.FindType(type));  // loaded once, one record
    EXPECT_STREQ(record->TypeName, "TestPlugin");
}

TEST(TypeRegistry, UnloadsItsPluginsWhenDestroyed) {
    {
        TypeRegistry registry;
        registry.AddPluginDirectory(kPluginDir);
        // Looking up the type is enough to load the library; no channel has to be made.
        ASSERT_NE(registry.FindType(Guid(kGoodText)), nullptr);
        ASSERT_TRUE(IsLoaded(PluginPath(kPluginDir, kGoodText)));
    }
    EXPECT_FALSE(IsLoaded(PluginPath(kPluginDir, kGoodText)));
}

TEST_F(TypeRegistryTest, RefusesPluginsThatAreNotWhatTheirNameSays) {
    // Each reason is a part of the message that tells the three refusals apart: a wrong type,
    // missing exports and no such file.
    struct Case {
        const char* guidText;
        const char* reason;
    } cases[] = {
        {kWrongTypeText, "reports A1000000-0000-4000-8000-00000000000A"},
        {kNoExportsText, "does not export GetType and InitDLL"},
        {"E5000000-0000-4000-8000-00000000000E", "no plug-in E5000000-0000-4000-8000-00000000000E.so"},
    };
    for (const Case& c : cases) {
        error.clear();
        EXPECT_EQ(registry.Create(Guid(c.guidText), &error), nullptr) << c.guidText;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(registry.FindType(Guid(c.guidText)), nullptr);
        // A refused library is closed again.
        EXPECT_FALSE(IsLoaded(PluginPath(kPluginDir, c.guidText))) << c.guidText;
    }
}

TEST_F(TypeRegistryTest, TypeTextThatIsNotAGuidNeverReachesTheFileSystem) {
    // Each of these would name the decoy library outside the plug-in directory if the text
    // were used as a path.
    const std::string decoyFromPlugins = "../decoy/" + std::string(kDecoyText);
    // The second entry has the length of a GUID, 9 characters for the folder part and 27 more, so
    // a check of the length alone would let it through.
    const std::string refused[] = {
        decoyFromPlugins,
        "../decoy/D4000000-0000-4000-8000-000",  // 36 characters
        kDecoyDir + "/" + kDecoyText,
        std::string("{") + kDecoyText + "}",
        "D4000000-0000-4000-8000-00000000000D/..",
        "D4000000-0000",
        "",
        "..",
        "/",
    };
    for (const std::string& text : refused) {
        error.clear();
        EXPECT_EQ(registry.CreateFromText(text, &error), nullptr) << text;
        // The message must reject the text as such. A message about a missing plug-in would mean
        // that the text had got as far as the search.
        EXPECT_NE(error.find("is not a type GUID"), std::string::npos) << text << ": " << error;
        EXPECT_EQ(registry.FindTypeFromText(text), nullptr) << text;
    }
    // A real GUID whose library lies only outside the plug-in directories is not found either.
    EXPECT_EQ(registry.CreateFromText(kDecoyText, &error), nullptr);
    // This text parses, so the refusal comes from the search and carries the other message.
    EXPECT_NE(error.find("no plug-in"), std::string::npos) << error;
    EXPECT_FALSE(IsLoaded(PluginPath(kDecoyDir, kDecoyText)));

    // The same text form in lower case is a GUID and loads the plug-in from its directory.
    std::unique_ptr<Vel_Channel> channel(registry.CreateFromText("a1000000-0000-4000-8000-00000000000a", &error));
    // The library's file name is in upper case, so on a case-sensitive file system the name has to
    // be built from the parsed GUID and not from the text as typed.
    EXPECT_NE(channel, nullptr) << error;
}

TEST_F(TypeRegistryTest, MessagesQuoteBadTextPrintably) {
    // The text has nine characters, and the newline and the control character after it each turn
    // into one question mark. Message text therefore stays on one line.
    EXPECT_EQ(registry.CreateFromText(std::string_view("bad\n\x01type", 9), &error), nullptr);
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_NE(error.find("bad??type"), std::string::npos) << error;
}

TEST(TypeRegistry, SearchesOnlyTheDirectoriesItWasGiven) {
    TypeRegistry registry;
    registry.AddPluginDirectory("");  // ignored: would otherwise search the root
    EXPECT_TRUE(registry.PluginDirectories().empty());
    EXPECT_EQ(registry.FindType(Guid(kGoodText)), nullptr);
    // The decoy folder comes first and lacks the wanted library, so the search has to go on to the
    // next folder.
    registry.AddPluginDirectory(kDecoyDir);
    registry.AddPluginDirectory(kPluginDir);
    EXPECT_EQ(registry.PluginDirectories().size(), 2u);
    EXPECT_NE(registry.FindType(Guid(kGoodText)), nullptr);  // found in the second
}

TEST_F(TypeRegistryTest, BuiltInTypesAreMadeByTheirFactoryWithTheirRecord) {
    int made = 0;
    registry.RegisterType(MakeChannelType("Value", GUID_ValueChannel), [&made] {
        ++made;
        return new FakeValueChannel(2.0f);
    });
    const ChannelType* record = registry.FindType(GUID_ValueChannel);
    ASSERT_NE(record, nullptr);
    std::unique_ptr<Vel_Channel> channel(registry.Create(GUID_ValueChannel));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_STREQ(channel->GetChannelType().TypeName, "Value");

    // A later registration replaces the factory and the record, at the same address.
    registry.RegisterType(MakeChannelType("Value2", GUID_ValueChannel), [] { return nullptr; });
    EXPECT_EQ(registry.FindType(GUID_ValueChannel), record);
    EXPECT_STREQ(record->TypeName, "Value2");
    EXPECT_EQ(registry.Create(GUID_ValueChannel, &error), nullptr);  // the factory made nothing
    EXPECT_EQ(error,
              "not enough memory to make a Value2 channel (built-in type " + GuidToString(GUID_ValueChannel) + ")");
    EXPECT_EQ(made, 1);
}

TEST_F(TypeRegistryTest, APluginWhoseInitDllMakesNoChannelIsNamedInTheMessage) {
    ASSERT_NE(registry.FindType(Guid(kNullInitText), &error), nullptr) << error;
    EXPECT_EQ(registry.Create(Guid(kNullInitText), &error), nullptr);
    EXPECT_EQ(error.rfind("not enough memory to make a ", 0), 0u) << error;
    EXPECT_NE(error.find("InitDLL returned null"), std::string::npos) << error;
    EXPECT_NE(error.find(kNullInitText), std::string::npos) << error;
}

// The loader maps what the headers promise; a file cut short would fault inside it.
TEST(TypeRegistry, RefusesAPluginFileCutShortBeforeLoadingIt) {
    const std::vector<char> whole = ReadBytes(PluginPath(kPluginDir, kGoodText));
    // The largest fixed cut is 1000 bytes, so a size above 4096 makes sure that every cut really
    // shortens the file.
    ASSERT_GT(whole.size(), 4096u);
    ScratchFolder folder;
    // The lengths run from an empty file to one that lacks a single byte, so a file that is almost
    // complete must be refused too.
    for (size_t cut : {size_t{0}, size_t{10}, size_t{64}, size_t{1000}, whole.size() / 2, whole.size() - 1}) {
        {
            // The stream lives in its own scope, which closes it and writes its buffer out before
            // the registry reads the file.
            std::ofstream out(folder.File(kGoodText), std::ios::binary | std::ios::trunc);
            out.write(whole.data(), static_cast<std::streamsize>(cut));
        }
        // A new registry for each length, so no result of an earlier attempt can be reused.
        TypeRegistry registry;
        registry.AddPluginDirectory(folder.path.string());
        std::string error;
        EXPECT_EQ(registry.FindType(Guid(kGoodText), &error), nullptr) << cut;
        EXPECT_NE(error.find("cannot load"), std::string::npos) << cut << ": " << error;
        EXPECT_FALSE(IsLoaded(folder.File(kGoodText))) << cut;
    }
    // The whole file, copied the same way, loads.
    std::filesystem::copy_file(PluginPath(kPluginDir, kGoodText), folder.File(kGoodText),
                               std::filesystem::copy_options::overwrite_existing);
    // Declared after the folder, so it is destroyed first and lets go of the library before the
    // files are removed.
    TypeRegistry registry;
    registry.AddPluginDirectory(folder.path.string());
    std::string error;
    EXPECT_NE(registry.FindType(Guid(kGoodText), &error), nullptr) << error;
}

TEST(TypeRegistry, LoadsOnlyFilesWhoseRealPathLiesInAPluginFolder) {
    ScratchFolder folder;
    // A link to a library outside every plug-in folder is refused ...
    std::filesystem::create_symlink(PluginPath(kDecoyDir, kDecoyText), folder.File(kDecoyText));
    // ... one to a file in a plug-in folder is followed.
    std::filesystem::copy_file(PluginPath(kPluginDir, kGoodText), folder.path / "good-library.so");
    // The target's own name is not a GUID, so the library can be found only through the link.
    std::filesystem::create_symlink(folder.path / "good-library.so", folder.File(kGoodText));
    TypeRegistry registry;
    registry.AddPluginDirectory(folder.path.string());
    std::string error;
    EXPECT_EQ(registry.FindType(Guid(kDecoyText), &error), nullptr);
    // The link has a proper name and lies in a registered folder, so only the path it resolves to
    // can give the reason for the refusal.
    EXPECT_NE(error.find("outside the plug-in folders"), std::string::npos) << error;
    EXPECT_FALSE(IsLoaded(PluginPath(kDecoyDir, kDecoyText)));
    EXPECT_NE(registry.FindType(Guid(kGoodText), &error), nullptr) << error;
}

namespace {

// What the loader maps is the file that was checked: the checked descriptor is handed to it, so a
// file cut short that takes the path's place after the check is never loaded.
TEST(TypeRegistry, LoadsTheCheckedFileEvenWhenItsPathIsSwappedAfterTheCheck) {
    ScratchFolder folder;
    std::filesystem::copy_file(PluginPath(kPluginDir, kGoodText), folder.File(kGoodText));
    std::string error;
    const int fd = OpenCheckedPlugin(folder.File(kGoodText), &error);
    ASSERT_GE(fd, 0) << error;
    // Swapped: a truncated copy renamed over the checked one.
    const std::vector<char> whole = ReadBytes(folder.File(kGoodText));
    const std::filesystem::path cut = folder.path / "cut.so";
    std::ofstream(cut, std::ios::binary).write(whole.data(), 1000);
    std::filesystem::rename(cut, folder.File(kGoodText));
    EXPECT_EQ(OpenCheckedPlugin(folder.File(kGoodText), &error), -1);
    EXPECT_NE(error.find("cut short"), std::string::npos) << error;
    void* library = ::dlopen(DescriptorPath(fd).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    EXPECT_NE(::dlsym(library, "GetType"), nullptr);
    ::dlclose(library);
    ::close(fd);
}

// A plug-in that another user could have replaced is not loaded: one writable by all, one in a
// folder where all may rename files, one of another user. A folder with the sticky bit (as /tmp)
// lets no other user touch a file it does not own.
TEST(TypeRegistry, RefusesAPluginThatOtherUsersCouldReplace) {
    const struct {
        const char* name;
        std::filesystem::perms folder;
        std::filesystem::perms file;
        bool otherOwner;
        const char* refusal;  // empty: loaded
    } cases[] = {
        {"private", std::filesystem::perms(0755), std::filesystem::perms(0644), false, ""},
        {"sticky folder writable by all", std::filesystem::perms(01777), std::filesystem::perms(0644), false, ""},
        {"folder writable by all", std::filesystem::perms(0777), std::filesystem::perms(0644), false,
         "every user may replace files in its folder"},
        {"file writable by all", std::filesystem::perms(0755), std::filesystem::perms(0666), false,
         "every user may write to it"},
        {"another user's file", std::filesystem::perms(01777), std::filesystem::perms(0644), true,
         "it belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && ::geteuid() != 0) continue;  // only root can give a file away
        ScratchFolder folder;
        std::filesystem::copy_file(PluginPath(kPluginDir, kGoodText), folder.File(kGoodText));
        std::filesystem::permissions(folder.File(kGoodText), c.file);
        std::filesystem::permissions(folder.path, c.folder);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(folder.File(kGoodText).c_str(), 65534, 65534), 0);
        }
        TypeRegistry registry;
        registry.AddPluginDirectory(folder.path.string());
        std::string error;
        const ChannelType* type = registry.FindType(Guid(kGoodText), &error);
        if (std::string(c.refusal).empty()) {
            EXPECT_NE(type, nullptr) << error;
            continue;
        }
        EXPECT_EQ(type, nullptr);
        EXPECT_NE(
            error.find("not loading " + std::filesystem::canonical(folder.File(kGoodText)).string() + ": " + c.refusal),
            std::string::npos)
            << error;
        EXPECT_FALSE(IsLoaded(folder.File(kGoodText)));
    }
}

}  // namespace
