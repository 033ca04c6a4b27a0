// Which file the port binder opens for a port library, and which reason it keeps
// when it opens none, by what a directory on the library path holds. Each case
// starts the probe program with that directory alone as its library path.
#include <vkcommon/port_function_id.h>
#include <vktesting/temp_dir.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a directory entry is: the real serial library, a file that is no
// library at all, or a link to the entry of another name.
enum class Entry { Library, Broken, LinkToSoname };

struct File {
    std::string name;
    Entry entry;
};

struct Case {
    const char* what;
    std::vector<File> files;
    std::string expected; // the probe's line starts with this
};

const std::string kSoname(vk::kSerialLibrarySoname);
const std::string kPlain(vk::kSerialLibraryFile);

// The probe's output with `dir` as its library path.
std::string probe(const fs::path& dir) {
    const std::string command = "LD_LIBRARY_PATH='" + dir.string() + "' '" VKCOMMON_BINDER_PROBE "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    ::pclose(pipe);
    return output;
}

TEST(PortBinder, NamesTheBuiltLibrariesSonames) {
    EXPECT_EQ(vk::portLibrarySoname(vk::PortLibrary::Serial), VKCOMMON_VKCOM_SONAME);
    EXPECT_EQ(vk::portLibrarySoname(vk::PortLibrary::Usb), VKCOMMON_VKUSB_SONAME);
    EXPECT_EQ(vk::portLibrarySoname(vk::PortLibrary::Tcp), VKCOMMON_VKTCP_SONAME);
    EXPECT_TRUE(vk::portLibrarySoname(vk::PortLibrary::None).empty());
}

TEST(PortBinder, OpensTheSonameFirstThenThePlainName) {
    const Case cases[] = {
        {"both names", {{kSoname, Entry::Library}, {kPlain, Entry::Library}}, "opened " + kSoname},
        {"the development link to the soname",
         {{kSoname, Entry::Library}, {kPlain, Entry::LinkToSoname}},
         "opened " + kSoname},
        {"the soname alone (a runtime package)", {{kSoname, Entry::Library}}, "opened " + kSoname},
        {"the plain name alone (a stand-in)", {{kPlain, Entry::Library}}, "opened " + kPlain},
        {"a soname that does not load beside the plain name",
         {{kSoname, Entry::Broken}, {kPlain, Entry::Library}},
         "opened " + kPlain},
        {"neither name", {}, "failed " + kPlain + ": cannot open shared object file"},
        {"a soname that does not load alone", {{kSoname, Entry::Broken}}, "failed "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vktesting::TempDir dir;
        for (const File& file : c.files) {
            const fs::path path = dir.path() / file.name;
            switch (file.entry) {
            case Entry::Library: fs::copy_file(VKCOMMON_VKCOM_FILE, path); break;
            case Entry::Broken: std::ofstream(path) << "not a library\n"; break;
            case Entry::LinkToSoname: fs::create_symlink(kSoname, path); break;
            }
        }
        const std::string output = probe(dir.path());
        EXPECT_EQ(output.rfind(c.expected, 0), 0u) << output;
    }
}

TEST(PortBinder, KeepsTheReasonOfASonameThatWasFoundButDidNotLoad) {
    vktesting::TempDir dir;
    std::ofstream(dir.path() / kSoname) << "not a library\n";
    const std::string output = probe(dir.path());
    // The loader names the file it found and what is wrong with it, not the
    // plain name it did not find.
    EXPECT_NE(output.find(kSoname + ":"), std::string::npos) << output;
    EXPECT_EQ(output.find("cannot open shared object file"), std::string::npos) << output;
}

} // namespace
