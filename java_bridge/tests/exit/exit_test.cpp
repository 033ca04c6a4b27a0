// A Java application's process that ends, in each way a JVM ends, while the
// bridge's listeners, tasks, APDUs and reader events are registered or busy inside Java. Each
// case runs the exit launcher in a process of its own (a JVM that loads the bridge with System.loadLibrary;
// the core opens the port libraries at run time; the simulated devices beside it) and the process must end,
// with the case's status, within the time-out. At exit no port library is loaded again and none is reached
// after its own end: the USB library (its trace at level 1) writes nothing after its last line, libusb is not
// called after libusb_exit, and a USB module's device is closed by its module before the library ends.
#include <vktesting/temp_dir.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A JVM under AddressSanitizer starts in a few seconds; a case that ends takes
// a few more. Only a hang comes near the limit.
constexpr std::chrono::seconds kLimit = 20s;

struct Case {
    const char* name;
    int status;          // the exit status the case ends with
    const char* reached; // a line the case prints before it ends
    bool usbModule;      // a module connected to a USB reader
};

const Case kCases[] = {
    // System.exit from main, inside each kind of callback, and main returning.
    {"exit-in-comm-callback", 41, "case: System.exit inside a serial-line callback", false},
    {"exit-in-usb-callback", 42, "case: System.exit inside a USB callback", false},
    {"exit-in-inventory-callback", 46, "case: System.exit inside the callback of an inventory", false},
    {"exit-in-notification-callback", 47, "case: System.exit inside the callback of a notification", false},
    {"exit-in-apdu-callback", 48, "case: System.exit inside the APDU callback", false},
    {"exit-while-lines-change", 43, "case: System.exit while serial-line events are delivered", true},
    {"main-returns-while-lines-change", 0, "case: main returns while a daemon thread changes lines", true},
    {"exit-with-modules-listening", 44, "case: System.exit with modules listening", true},
    {"exit-with-usb-listeners-only", 45, "case: System.exit with USB listeners only", false},
    // ... against a callback inside Java that sleeps or waits for main's lock.
    {"exit-from-main-inventory-callback-sleeps", 49,
     "case: System.exit from main while an inventory callback sleeps", false},
    {"exit-from-main-inventory-callback-waits-for-main", 50,
     "case: System.exit from main holding the lock an inventory callback waits for", false},
    {"exit-from-main-apdu-callback-sleeps", 51, "case: System.exit from main while an APDU callback sleeps",
     false},
    {"main-returns-inventory-callback-sleeps", 0, "case: main returns while an inventory callback sleeps",
     false},
    {"exit-from-main-event-queue-full", 57, "case: System.exit from main with the event queue full", true},
    // A shutdown hook tidies up (Destroy, DisConnect, a removal) while a callback is inside Java.
    {"hook-destroy-exit-in-comm-callback", 52, "case: hook: done", false},
    {"hook-disconnect-exit-in-comm-callback", 52, "case: hook: done", false},
    {"hook-remove-exit-in-comm-callback", 52, "case: hook: done", false},
    {"hook-remove-exit-in-usb-callback", 53, "case: hook: done", false},
    {"hook-remove-exit-from-main-comm-callback-waits-for-main", 54, "case: hook: done", false},
    {"hook-destroy-exit-from-main-inventory-callback-sleeps", 55, "case: hook: done", false},
    // Another thread's call waits for the callback that exits.
    {"disconnect-waits-exit-in-comm-callback", 56,
     "case: System.exit inside the callback while another thread's call waits for it", false},
    {"remove-waits-exit-in-comm-callback", 56,
     "case: System.exit inside the callback while another thread's call waits for it", false},
    // A reader event inside Java, raised by the reader library on its scan thread or an inventory's task
    // thread.
    {"exit-in-scan-event", 59, "case: System.exit inside onVkKrnEvent(4)", false},
    {"exit-from-main-scan-event-sleeps", 60,
     "case: System.exit from main while onVkKrnEvent sleeps on the scan thread", false},
    {"exit-from-main-scan-event-waits-for-main", 61,
     "case: System.exit from main holding the lock onVkKrnEvent waits for on the scan thread", false},
    {"main-returns-scan-event-sleeps", 0, "case: main returns while onVkKrnEvent sleeps on the scan thread",
     false},
    {"exit-in-inventory-reader-event", 62, "case: System.exit inside onVkKrnEvent(6)", false},
    {"exit-from-main-inventory-reader-event-sleeps", 63,
     "case: System.exit from main while onVkKrnEvent sleeps on the task thread", false},
    {"exit-from-main-inventory-reader-event-waits-for-main", 64,
     "case: System.exit from main holding the lock onVkKrnEvent waits for on the task thread", false},
    {"main-returns-inventory-reader-event-sleeps", 0,
     "case: main returns while onVkKrnEvent sleeps on the task thread", false},
    {"main-returns-after-a-text-event-on-the-listener-thread", 0,
     "case: main returns after a text event on the notification listener's thread", false},
    {"exit-from-main-after-a-text-event-on-the-listener-thread", 66,
     "case: System.exit from main after a text event on the notification listener's thread", false},
    {"exit-from-main-command-event-sleeps-inventory-waits", 65,
     "case: System.exit from main while a command's onVkKrnEvent sleeps and an inventory waits for it",
     false},
    // A shutdown hook destroys, disconnects or removes the listener while onVkKrnEvent, on the scan thread,
    // an inventory's task thread or a command's thread, exits, or sleeps or waits for main's lock while main
    // exits.
    {"hook-destroy-exit-in-scan-event", 70, "case: hook: done", false},
    {"hook-destroy-exit-in-inventory-event", 71, "case: hook: done", false},
    {"hook-destroy-exit-in-command-event", 72, "case: hook: done", false},
    {"hook-destroy-exit-from-main-scan-event-sleeps", 73, "case: hook: done", false},
    {"hook-destroy-exit-from-main-inventory-event-waits-for-main", 74, "case: hook: done", false},
    {"hook-destroy-exit-from-main-command-event-sleeps", 75, "case: hook: done", false},
    {"hook-disconnect-exit-in-scan-event", 76, "case: hook: done", false},
    {"hook-disconnect-exit-in-inventory-event", 77, "case: hook: done", false},
    {"hook-disconnect-exit-in-command-event", 78, "case: hook: done", false},
    {"hook-disconnect-exit-from-main-scan-event-sleeps", 79, "case: hook: done", false},
    {"hook-disconnect-exit-from-main-inventory-event-waits-for-main", 80, "case: hook: done", false},
    {"hook-disconnect-exit-from-main-command-event-sleeps", 81, "case: hook: done", false},
    {"hook-remove-exit-in-scan-event", 82, "case: hook: done", false},
    {"hook-remove-exit-in-inventory-event", 83, "case: hook: done", false},
    {"hook-remove-exit-in-command-event", 84, "case: hook: done", false},
    {"hook-remove-exit-from-main-scan-event-sleeps", 85, "case: hook: done", false},
    {"hook-remove-exit-from-main-inventory-event-waits-for-main", 86, "case: hook: done", false},
    {"hook-remove-exit-from-main-command-event-sleeps", 87, "case: hook: done", false},
    // A flood of serial-line changes that fills the event queue, a USB connect behind it.
    {"usb-connect-behind-a-serial-flood", 58, "case: the USB connect came after", false},
};

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count(const std::string& text, const std::regex& pattern) {
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

struct Ended {
    bool inTime = false;
    int status = -1; // the wait status
    std::string out;
    std::string err;
    std::string loader; // the dynamic loader's debug output
};

// Runs the launcher for `name` in `dir` and waits at most kLimit for it; a
// process that has not ended by then is killed.
Ended runLauncher(const char* name, const std::filesystem::path& dir) {
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
        if (std::strncmp(*v, "LD_DEBUG", 8) != 0) variables.emplace_back(*v);
    }
    variables.push_back("LD_DEBUG=files");
    variables.push_back("LD_DEBUG_OUTPUT=" + (dir / "loader").string());
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string out = (dir / "out.txt").string();
    const std::string err = (dir / "err.txt").string();
    char* argv[] = {const_cast<char*>(NUBOKRN4J_EXIT_LAUNCHER), const_cast<char*>(name), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    Ended ended;
    if (child < 0) return ended;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
        const pid_t done = ::waitpid(child, &ended.status, WNOHANG);
        if (done == child) {
            ended.inTime = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &ended.status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ended.out = readAll(out);
    ended.err = readAll(err);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind("loader", 0) == 0) ended.loader += readAll(entry.path());
    }
    return ended;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ExitTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExitTest, TheProcessEnds) {
    const Case& c = GetParam();
    vktesting::TempDir dir;
    // The USB library's trace at level 1 (library, open, close and event lines)
    // and a short watch interval.
    std::ofstream(dir.file("vkusb.conf")) << "vkusb_debuglevel=1\nvkusb_updaterate=20\n";
    const Ended ended = runLauncher(c.name, dir.path());
    const std::string output = "--- standard output:\n" + ended.out + "--- standard error:\n" + ended.err;
    ASSERT_TRUE(ended.inTime) << "case " << c.name << " hangs: the process did not end within "
                              << kLimit.count() << " s\n"
                              << output;
    ASSERT_TRUE(WIFEXITED(ended.status)) << output;
    EXPECT_EQ(WEXITSTATUS(ended.status), c.status) << output;
    EXPECT_THAT(ended.out, HasSubstr(c.reached)) << output;
    for (const char* report :
         {"ERROR: AddressSanitizer", "runtime error:", "in native method", "JNI local refs", "case: failed"})
        EXPECT_THAT(output, Not(HasSubstr(report))) << output;

    // No port library is loaded twice.
    for (const char* library : {"libvkcom", "libvktcp", "libvkusb"}) {
        const std::regex init(std::string("calling init: [^\n]*/") + library + R"(\.so[.0-9]*\n)");
        EXPECT_LE(count(ended.loader, init), 1u) << library << " loaded again";
    }
    // libusb: one context at most, nothing after its end.
    std::smatch usb;
    ASSERT_TRUE(std::regex_search(ended.err, usb,
                                  std::regex(R"(launcher: libusb_init (\d+), after libusb_exit: (.*))")))
        << output;
    EXPECT_LE(std::stoi(usb[1]), 1);
    EXPECT_EQ(usb[2], "none");
    // The USB library's trace ends with its own end, after the modules closed their devices.
    const auto start = ended.out.find("vkusb: [exit] cleaning up ...");
    const auto end = ended.out.find("vkusb: [exit] ... done");
    if (end != std::string::npos) {
        EXPECT_EQ(ended.out.find("vkusb: [", end + 1), std::string::npos)
            << "the USB library is called after its end";
    }
    if (c.usbModule) {
        ASSERT_NE(start, std::string::npos) << output;
        const auto closed = ended.out.find("vkusb: [close device]");
        EXPECT_LT(closed, start) << "the USB module's device is not closed before the library ends\n"
                                 << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return name;
});

} // namespace
