// The watch thread: readers plugged and unplugged, found by polling passes
// (mode 1) or by libusb's hot-plug callbacks (mode 2), reported to the
// registered handlers.
//
// No sleeps: after a change a test waits until the device-list calls rose by
// two, so one whole pass ran after the change and reported what it found
// (which also proves that it reported nothing else).
#include "vkusb_fixture.h"

#include <gtest/gtest.h>
#include <vktesting/wait_until.h>

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vkusbtest {
namespace {

using namespace std::chrono_literals;
using usbsim::Fn;

// --- What the handlers heard -------------------------------------------------------

struct Event {
    int type; // VKUSB_EVENT_CONNECT or VKUSB_EVENT_DISCONNECT
    int handle;
    std::uint32_t id;
    // All three fields are compared, and connect() builds events with handle 0, so tests comparing
    // against it expect connect reports to carry handle 0.
    bool operator==(const Event& other) const {
        return type == other.type && handle == other.handle && id == other.id;
    }
};

// gtest picks this up to print Events in failure messages, with handle and id in lowercase hex:
// {DISCONNECT, 0x10, 0xA} prints as "disconnect(0x10, 0xa)".
void PrintTo(const Event& e, std::ostream* os) {
    *os << (e.type == VKUSB_EVENT_CONNECT ? "connect(" : "disconnect(") << std::hex << "0x" << e.handle
        << ", 0x" << e.id << ")";
}

Event connect(std::uint32_t id) {
    return {VKUSB_EVENT_CONNECT, 0, id};
}
Event disconnect(int handle, std::uint32_t id) {
    return {VKUSB_EVENT_DISCONNECT, handle, id};
}

// Guards g_events, g_eventThreads and g_order. Handlers append on the library's thread while the
// test thread reads.
std::mutex g_eventsMutex;
std::vector<Event> g_events;
std::vector<std::thread::id> g_eventThreads;

// The event and the id of the thread that reported it are pushed under one lock, so index i of
// both vectors describes the same report.
void record(int type, int handle, std::uint32_t id) {
    std::lock_guard lock(g_eventsMutex);
    g_events.push_back({type, handle, id});
    g_eventThreads.push_back(std::this_thread::get_id());
}

void onConnect(int handle, std::uint32_t id) {
    record(VKUSB_EVENT_CONNECT, handle, id);
}
void onDisconnect(int handle, std::uint32_t id) {
    record(VKUSB_EVENT_DISCONNECT, handle, id);
}

// Returns a copy, so callers compare and print without holding the lock while handlers keep
// appending.
std::vector<Event> events() {
    std::lock_guard lock(g_eventsMutex);
    return g_events;
}

// Deleting with a freshly built struct succeeds in these tests, so a registration is matched by
// its contents, not by the struct's address.
_VKUSB_EVENT_INIT handler(std::uint32_t eventId, VKUSB_EVENT_CALLBACK callback) {
    _VKUSB_EVENT_INIT init{};
    init.eventId = eventId;
    init.flag = VKUSB_EVENT_FLAG;
    init.callback = callback;
    return init;
}

class WatcherTest : public VkUsbLoadTest {
  protected:
    // The recording globals outlive each test, so they are emptied before the test body runs.
    void SetUp() override {
        VkUsbLoadTest::SetUp();
        std::lock_guard lock(g_eventsMutex);
        g_events.clear();
        g_eventThreads.clear();
    }

    // Loads with `config` as the configuration file, registers the recording
    // handlers and sets a 2 ms interval.
    void loadWatching(const std::string& config = "") {
        // The file is written before load() because the library reads its configuration when it is
        // loaded. The default leaves it empty.
        writeFile("vkusb.conf", config);
        load();
        addHandlers();
        // "2000" is the 2 ms interval named above, so the value is in microseconds.
        ASSERT_EQ(api.setPara(-1, "HOTPLUG-UPDATERATE", "2000"), 0);
    }

    // The same with the readers plugged so far scanned before the first pass:
    // polling starts after the scan.
    void loadScanned(const std::string& config = "") {
        // With the "nopnp" line the watcher makes no pass until suspend is cleared (see
        // ModeZeroPollsOnlyWhileSuspendIsCleared). The scan therefore happens before any pass, and
        // clearCalls leaves only calls made by passes to count.
        loadWatching("nopnp\n" + config);
        ASSERT_EQ(api.Scan(VKUSB_SCAN_ALL, nullptr), 0);
        usbsim::clearCalls();
        resume();
    }

    void addHandlers() {
        auto c = handler(VKUSB_EVENT_CONNECT, onConnect);
        auto d = handler(VKUSB_EVENT_DISCONNECT, onDisconnect);
        // The recording handlers are registered first, so handlers that tests add later run after
        // them within the same report.
        ASSERT_EQ(api.AddEventHandler(0, &c), 0);
        ASSERT_EQ(api.AddEventHandler(0, &d), 0);
    }

    // A whole pass ran (and reported) after this call began.
    void waitPass() {
        const std::size_t now = usbsim::callCount(Fn::GetDeviceList);
        // An ASSERT failure here returns only from this helper, not from the calling test, which
        // goes on running.
        ASSERT_TRUE(usbsim::waitForCalls(Fn::GetDeviceList, now + 2, 10s)) << "no watcher pass";
    }

    void waitEvents(std::size_t n) {
        ASSERT_TRUE(vktesting::waitUntil([n] { return events().size() >= n; }, 10s))
            << "only " << events().size() << " events";
    }

    // Suspends the watcher and waits until a pass that may be running is over:
    // closing an unknown handle takes the scan mutex, which a pass holds.
    void suspend() {
        ASSERT_EQ(api.setPara(-1, "HOTPLUG-SUSPEND", "1"), 0);
        // No test ever opens handle 0x7FFFFFFF, so the call only fails with -1123. The wait it
        // causes on the scan mutex is the point.
        EXPECT_EQ(api.CloseDevice(0x7FFFFFFF), -1123);
    }
    void resume() { ASSERT_EQ(api.setPara(-1, "HOTPLUG-SUSPEND", "0"), 0); }

    // Unloads on another thread while the watch thread is held in a libusb call
    // (blockNext): unloading stops and joins the thread, so it waits for the
    // release.
    void unloadWhileHeld() {
        std::atomic<bool> unloaded{false};
        std::thread unloader([&] {
            unload();
            unloaded = true;
        });
        // Unloading must still be unfinished after 50 ms, which shows it waits for the held thread
        // rather than abandoning it.
        EXPECT_FALSE(vktesting::waitUntil([&] { return unloaded.load(); }, 50ms));
        usbsim::release();
        unloader.join();
        EXPECT_TRUE(unloaded);
    }

    std::size_t opensOf(int reader) {
        // Counts the Open calls made on one reader, which shows whether and how often a pass
        // touched it.
        const auto opens = usbsim::calls(Fn::Open);
        return static_cast<std::size_t>(std::count_if(
            opens.begin(), opens.end(), [reader](const usbsim::Call& c) { return c.reader == reader; }));
    }
};

// --- Mode 1: polling passes -------------------------------------------------------

TEST_F(WatcherTest, AnUnscannedReaderIsReportedOnceUntilTheNextScan) {
    // There is no "nopnp" line, so polling starts at once, and the reader plugged afterwards is
    // found by a pass, not by a scan.
    loadWatching();
    const int reader = plug(0xA);
    waitEvents(1);
    usbsim::unplug(reader);
    waitPass();
    usbsim::replug(reader);
    waitPass();
    EXPECT_EQ(events(), std::vector<Event>{connect(0xA)});

    usbsim::unplug(reader);
    // The reader is unplugged, so the scan finds nothing and returns -1112. The expected second
    // connect shows that the reader counts as new again.
    EXPECT_EQ(api.Scan(VKUSB_SCAN_ALL, nullptr), -1112) << "an enumeration without it empties the sets";
    usbsim::replug(reader);
    waitEvents(2);
    // The extra pass after the second connect would show any further report.
    waitPass();
    EXPECT_EQ(events(), (std::vector<Event>{connect(0xA), connect(0xA)}));
}

TEST_F(WatcherTest, AScannedReaderIsReportedGoneOnceAndReplacedSilentlyWhenBack) {
    // The reader is plugged before loading, so the scan inside loadScanned puts it on the scan
    // list.
    const int reader = plug(0xA);
    loadScanned();
    waitPass();
    EXPECT_EQ(opensOf(reader), 0u) << "a pass over scanned readers opens nothing";

    usbsim::unplug(reader);
    waitEvents(1);
    const std::vector<Event> gone = events();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].type, VKUSB_EVENT_DISCONNECT);
    EXPECT_EQ(gone[0].id, 0xAu);

    // Only the Open calls made after the replug are counted: two, by the message below.
    usbsim::clearCalls();
    usbsim::replug(reader);
    waitPass();
    EXPECT_EQ(opensOf(reader), 2u) << "the id read and the new object's identification";
    EXPECT_EQ(api.GetScanListSize(), 1);
    EXPECT_EQ(api.scanListPara(0, "DEVICE-ID"), "A");
    usbsim::unplug(reader);
    waitPass();
    // After the one disconnect, a replug followed by another unplug reports nothing.
    EXPECT_EQ(events(), gone) << "nothing more until the next scan";
}

TEST_F(WatcherTest, AnOpenReaderThatComesBackIsOpenAgainUnderItsHandle) {
    const int reader = plug(0xA);
    loadScanned();
    // The handle is taken before the unplug, so the disconnect carries it and the comeback must
    // restore it.
    const int handle = api.OpenDevice(0xA);
    ASSERT_GT(handle, 0);
    usbsim::unplug(reader);
    waitEvents(1);
    EXPECT_EQ(events(), std::vector<Event>{disconnect(handle, 0xA)});
    usbsim::replug(reader);
    waitPass();
    // Two passes leave room for a connect report that must not come. The single event checked next
    // proves none came.
    waitPass();
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(api.GetDeviceHnd(0xA), handle);
    EXPECT_EQ(api.GetDeviceList(0), handle);
    EXPECT_EQ(api.IsDevicePresent(handle), 1);
    answerEvery(reader, {0x42});
    std::uint8_t tx[] = {1, 2, 3};
    std::uint8_t rx[8] = {};
    // The 1 is the length of the one-byte answer set up just above.
    EXPECT_EQ(api.Transceive(handle, const_cast<char*>(kInterface), 0, tx, 3, rx, 8), 1);
    EXPECT_EQ(rx[0], 0x42);
    EXPECT_EQ(api.CloseDevice(handle), 0);
}

TEST_F(WatcherTest, AMixedPassReportsDisconnectsInScanListOrderBeforeConnectsInBusOrder) {
    const int a = plug(0xA);
    const int b = plug(0xB);
    loadScanned();
    const int handleA = api.OpenDevice(0xA);
    ASSERT_GT(handleA, 0);
    // Suspending makes all four changes land between passes, so a single pass sees them together.
    suspend();
    usbsim::replug(b); // both back under new connections before the next pass
    usbsim::replug(a);
    plug(0xD);
    plug(0xC);
    resume();
    // The expected order follows from the setup. A and B are disconnected in scan-list order, A
    // then B, because A was scanned first. D and C are connected in plugging order, D then C.
    waitEvents(4);
    waitPass();
    const std::vector<Event> seen = events();
    ASSERT_EQ(seen.size(), 4u) << testing::PrintToString(seen);
    EXPECT_EQ(seen[0], disconnect(handleA, 0xA)) << "the open one keeps its handle";
    EXPECT_EQ(seen[1].type, VKUSB_EVENT_DISCONNECT);
    EXPECT_EQ(seen[1].id, 0xBu);
    EXPECT_EQ(seen[2], connect(0xD));
    EXPECT_EQ(seen[3], connect(0xC));
    EXPECT_EQ(api.GetDeviceHnd(0xA), handleA);
    EXPECT_EQ(api.scanListPara(0, "DEVICE-ID"), "A");
    EXPECT_EQ(api.scanListPara(1, "DEVICE-ID"), "B");
}

TEST_F(WatcherTest, UnreadableIdsAreRetriedAndForeignDevicesNeverOpened) {
    loadWatching();
    usbsim::ReaderProfile foreign = readerProfile(0xF);
    // Vendor 0x1234, product 0 and product 5 are each expected never to be opened, while the
    // profile's product 2 is read.
    foreign.vendor = 0x1234;
    const int foreignVendor = usbsim::plug(foreign);
    usbsim::ReaderProfile product0 = readerProfile(0xF0);
    product0.product = 0;
    const int noProduct = usbsim::plug(product0);
    usbsim::ReaderProfile product5 = readerProfile(0xF5);
    product5.product = 5;
    const int highProduct = usbsim::plug(product5);
    usbsim::ReaderProfile notHex = readerProfile(0);
    // String 1 carries the id, so this reader's id text cannot be read as hex.
    notHex.strings[1] = "xyz";
    const int bad = usbsim::plug(notHex);

    suspend();
    // Plugged while suspended, so its failing id read and the retry both fall in passes after
    // resume().
    const int late = plug(0xE);
    usbsim::injectResult(late, Fn::GetStringDescriptor, 1, LIBUSB_ERROR_IO);
    resume();
    waitEvents(1);
    waitPass();
    EXPECT_EQ(events(), std::vector<Event>{connect(0xE)});
    // At least two opens: the failed read, then one that succeeds and leads to the connect.
    EXPECT_GE(opensOf(late), 2u) << "read again after the failed read";
    EXPECT_GE(opensOf(bad), 2u) << "a text that is not hex is read each pass";
    EXPECT_EQ(opensOf(foreignVendor) + opensOf(noProduct) + opensOf(highProduct), 0u);
}

TEST_F(WatcherTest, AReconnectedReaderFailingIdentificationKeepsItsOldEntry) {
    const int reader = plug(0xA);
    loadScanned();
    suspend();
    usbsim::replug(reader);
    // Per the trailing comment, only the second Open of the reconnected reader fails.
    usbsim::injectResult(reader, Fn::Open, 2, LIBUSB_ERROR_ACCESS); // the id reads, identification fails
    usbsim::clearCalls();
    resume();
    waitEvents(1);
    const std::vector<Event> seen = events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, VKUSB_EVENT_DISCONNECT);
    EXPECT_EQ(seen[0].id, 0xAu);
    // The failed identification still reports the departure, while the scan list keeps its entry
    // for A.
    EXPECT_EQ(api.GetScanListSize(), 1);
    EXPECT_EQ(api.scanListPara(0, "DEVICE-ID"), "A");
}

// --- Handlers ------------------------------------------------------------------------

std::vector<int> g_order;
// Gives the plain-function callbacks a way to reach the fixture's api. The test sets it and clears
// it again.
VkUsbApi* g_api = nullptr;
// Each result starts at 1, a value none of the expected results take, so a handler that never ran
// leaves 1 behind.
std::atomic<int> g_addResult{1};
std::atomic<int> g_delResult{1};
std::atomic<int> g_scanResult{1};

void first(int, std::uint32_t) {
    std::lock_guard lock(g_eventsMutex);
    g_order.push_back(1);
}
void second(int, std::uint32_t) {
    std::lock_guard lock(g_eventsMutex);
    g_order.push_back(2);
}
void removed(int, std::uint32_t) {
    std::lock_guard lock(g_eventsMutex);
    g_order.push_back(3);
}
// Tries to add a handler and to remove itself from inside a callback. The test expects both calls
// to return -1107.
void changesHandlers(int, std::uint32_t) {
    auto init = handler(VKUSB_EVENT_CONNECT, removed);
    g_addResult = g_api->AddEventHandler(0, &init);
    auto mine = handler(VKUSB_EVENT_CONNECT, changesHandlers);
    g_delResult = g_api->DelEventHandler(0, &mine);
}
void scansAndCloses(int, std::uint32_t id) {
    g_scanResult = g_api->Scan(VKUSB_SCAN_ALL, nullptr);
    g_api->CloseDevice(g_api->GetDeviceHnd(id));
    // Recorded last, so waitEvents(2) returns only after this handler's Scan and CloseDevice have
    // finished.
    record(VKUSB_EVENT_CONNECT, 0, id);
}

TEST_F(WatcherTest, HandlersRunInRegistrationOrderAndARemovedOneIsNotCalled) {
    loadWatching();
    g_order.clear();
    auto h1 = handler(VKUSB_EVENT_CONNECT, first);
    auto h2 = handler(VKUSB_EVENT_CONNECT, second);
    auto h3 = handler(VKUSB_EVENT_CONNECT, removed);
    ASSERT_EQ(api.AddEventHandler(0, &h1), 0);
    // The handler h3 sits between h1 and h2 and is then deleted. The result {1, 2} therefore shows
    // that registration order is kept and that the deleted handler is skipped.
    ASSERT_EQ(api.AddEventHandler(0, &h3), 0);
    ASSERT_EQ(api.AddEventHandler(0, &h2), 0);
    ASSERT_EQ(api.DelEventHandler(0, &h3), 0);
    plug(0xA);
    waitEvents(1);
    waitPass(); // the handlers after the recording one ran too
    // The lock is held while g_order is read, because the handlers write it under the same mutex.
    std::lock_guard lock(g_eventsMutex);
    EXPECT_EQ(g_order, (std::vector<int>{1, 2}));
}

TEST_F(WatcherTest, AHandlerCannotChangeHandlersButMayScanAndClose) {
    loadWatching();
    g_api = &api;
    g_addResult = 1;
    g_delResult = 1;
    auto changer = handler(VKUSB_EVENT_CONNECT, changesHandlers);
    auto scanner = handler(VKUSB_EVENT_CONNECT, scansAndCloses);
    ASSERT_EQ(api.AddEventHandler(0, &changer), 0);
    ASSERT_EQ(api.AddEventHandler(0, &scanner), 0);
    plug(0xA);
    waitEvents(2); // the recording handler and scansAndCloses
    EXPECT_EQ(g_addResult, -1107);
    EXPECT_EQ(g_delResult, -1107);
    EXPECT_EQ(g_scanResult, 0);
    // The Scan made inside the handler found reader 0xA.
    EXPECT_EQ(api.GetScanListSize(), 1);
    auto mine = handler(VKUSB_EVENT_CONNECT, changesHandlers);
    EXPECT_EQ(api.DelEventHandler(0, &mine), 0) << "still registered: the call inside changed nothing";
    auto other = handler(VKUSB_EVENT_CONNECT, removed);
    // The handler removed was never registered in this test, so deleting it fails with -1150.
    EXPECT_EQ(api.DelEventHandler(0, &other), -1150);
    g_api = nullptr;
}

// --- Suspending, the interval, unloading ----------------------------------------------

TEST_F(WatcherTest, ModeZeroPollsOnlyWhileSuspendIsCleared) {
    loadWatching("nopnp\n");
    plug(0xA);
    // The "nopnp" line with suspend still set means no pass at all, not even a first one.
    EXPECT_FALSE(usbsim::waitForCalls(Fn::GetDeviceList, 1, 50ms));
    resume();
    waitEvents(1);
    suspend();
    const std::size_t passes = usbsim::callCount(Fn::GetDeviceList);
    // Once suspend is set again, no new pass starts within 50 ms.
    EXPECT_FALSE(usbsim::waitForCalls(Fn::GetDeviceList, passes + 1, 50ms));
}

TEST_F(WatcherTest, AnIntervalPast32BitsIsWaitedInFull) {
    loadWatching();
    waitPass();
    // 4294967306 is 2^32 + 10. Cut to 32 bits it would be a 10 µs interval, giving many passes
    // within 200 ms instead of at most one.
    ASSERT_EQ(api.setPara(-1, "HOTPLUG-UPDATERATE", "4294967306"), 0);
    const std::size_t passes = usbsim::callCount(Fn::GetDeviceList);
    EXPECT_FALSE(usbsim::waitForCalls(Fn::GetDeviceList, passes + 2, 200ms)) << "at most one pass";
}

TEST_F(WatcherTest, UnloadDoesNotWaitOutALongInterval) {
    loadWatching();
    // 3600000000 µs is one hour. Unloading must end in under 1 s, so the wait for the next pass
    // must be broken off when the thread stops.
    ASSERT_EQ(api.setPara(-1, "HOTPLUG-UPDATERATE", "3600000000"), 0);
    const auto start = std::chrono::steady_clock::now();
    unload();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(WatcherTest, UnloadWaitsForAPassHeldInOpen) {
    loadWatching();
    const int reader = plug(0xA);
    usbsim::blockNext(reader, Fn::Open);
    // Waiting until the thread is actually held makes sure the unload below starts while it is
    // blocked inside Open.
    ASSERT_TRUE(vktesting::waitUntil([] { return usbsim::isBlocked(); }, 10s));
    unloadWhileHeld();
    // Checked here as well as in TearDown, right after the held pass was released and unloading
    // finished.
    expectBusReleased();
}

// --- Trace --------------------------------------------------------------------------

std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    // Splits at '\n' and keeps the lines that contain part. A last line without a newline is kept,
    // and a trailing newline adds no empty line: "a\nb" with part "b" gives {"b"}.
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos) result.push_back(line);
        start = end + 1;
    }
    return result;
}

TEST_F(WatcherTest, TraceLevelOneShowsOnlyTheReports) {
    loadWatching("vkusb_debuglevel=1\n");
    StdoutCapture capture;
    plug(0xA);
    waitEvents(1);
    waitPass();
    const std::string out = capture.stop();
    const auto update = linesWith(out, "[update]");
    // Level 1 is expected to print exactly one [update] line, the report, and no [thread] lines.
    ASSERT_EQ(update.size(), 1u) << out;
    EXPECT_NE(update[0].find("[update] MESSAGE \"connect\": devId=0xA"), std::string::npos) << update[0];
    EXPECT_TRUE(linesWith(out, "[thread]").empty()) << out;
}

TEST_F(WatcherTest, TraceLevelThreeShowsThePass) {
    const int reader = plug(0xA);
    loadScanned("vkusb_debuglevel=3\n");
    const int handle = api.OpenDevice(0xA);
    // Capturing starts after OpenDevice, so only output from passes and the report is read.
    StdoutCapture capture;
    waitPass();
    usbsim::unplug(reader);
    waitEvents(1);
    const std::string out = capture.stop();
    EXPECT_FALSE(linesWith(out, "[thread] next update").empty()) << out;
    EXPECT_FALSE(linesWith(out, "[update] known device in scan-list: devId=0xA usbDevPtr=0x").empty()) << out;
    char expected[96];
    // Built from the actual handle in uppercase hex: handle 0x10 gives "devHnd=0x10".
    std::snprintf(expected, sizeof expected, "[update] MESSAGE \"disconnect\": devId=0xA devHnd=0x%X",
                  static_cast<unsigned>(handle));
    EXPECT_EQ(linesWith(out, expected).size(), 1u) << out;
}

// --- Mode 2: libusb's hot-plug callbacks -------------------------------------------

class HotplugTest : public WatcherTest {
  protected:
    // "vkusb_hotplug=2" in the configuration selects mode 2, libusb's hot-plug callbacks.
    void loadHotplug() { loadWatching("vkusb_hotplug=2\n"); }
};

TEST_F(HotplugTest, TwoRegistrationsAndNoPasses) {
    loadHotplug();
    EXPECT_EQ(api.para(-1, "HOTPLUG-MODE"), "2");
    const auto registered = usbsim::calls(Fn::HotplugRegister);
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[0].value, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    EXPECT_EQ(registered[1].value, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    for (const auto& call : registered) {
        EXPECT_EQ(call.flags, 0);
        EXPECT_EQ(call.vendor, VKUSB_VENDOR_ID);
        EXPECT_EQ(call.product, LIBUSB_HOTPLUG_MATCH_ANY);
        EXPECT_EQ(call.deviceClass, LIBUSB_HOTPLUG_MATCH_ANY);
        EXPECT_NE(call.userData, nullptr);
        // Both registrations must share one non-null userData and filter on the maker's vendor id
        // only.
        EXPECT_EQ(call.userData, registered[0].userData);
    }
    EXPECT_EQ(usbsim::counters().hotplugRegistrations, 2);
    // Mode 2 makes no polling passes, so no device list is requested.
    EXPECT_FALSE(usbsim::waitForCalls(Fn::GetDeviceList, 1, 50ms));
}

TEST_F(HotplugTest, ArrivalsAndDeparturesAreReportedOnTheWatchThreadInOrder) {
    loadHotplug();
    usbsim::ReaderProfile unreadable = readerProfile(0xB);
    // Without string 1 this reader's id cannot be read.
    unreadable.strings.erase(1);
    usbsim::plug(unreadable);
    usbsim::ReaderProfile foreign = readerProfile(0xF);
    foreign.vendor = 0x1234;
    const int foreignReader = usbsim::plug(foreign);
    const int reader = plug(0xA);
    waitEvents(1); // unplugged at once, it could not be read
    usbsim::unplug(reader);
    waitEvents(2);
    EXPECT_EQ(events(), (std::vector<Event>{connect(0xA), disconnect(0, 0)}));
    // No libusb call is made inside libusb's callback itself. Together with the thread ids checked
    // below, this shows the handlers run on the watch thread, not the test thread.
    EXPECT_EQ(usbsim::counters().callsInHotplugCallback, 0);
    EXPECT_EQ(opensOf(foreignReader), 0u);
    std::lock_guard lock(g_eventsMutex);
    for (const auto& thread : g_eventThreads)
        EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(HotplugTest, UnloadDeregistersBothAndReleasesTheQueue) {
    loadHotplug();
    const auto registered = usbsim::calls(Fn::HotplugRegister);
    ASSERT_EQ(registered.size(), 2u);
    usbsim::blockNext(1, Fn::Open); // the watch thread is held reading the first reader's id
    // The bus was just reset, so the first plug gets number 1, the reader blockNext named above.
    ASSERT_EQ(plug(0xA), 1);
    ASSERT_TRUE(vktesting::waitUntil([] { return usbsim::isBlocked(); }, 10s));
    plug(0xB); // queued behind it, with a device reference
    plug(0xC);
    unloadWhileHeld();
    const auto deregistered = usbsim::calls(Fn::HotplugDeregister);
    ASSERT_EQ(deregistered.size(), 2u);
    EXPECT_EQ(deregistered[0].handle, registered[0].handle);
    EXPECT_EQ(deregistered[1].handle, registered[1].handle);
    // Plugged after deregistration, so it must add no event.
    plug(0xD); // no callback left to call
    EXPECT_EQ(events(), std::vector<Event>{connect(0xA)}) << "the queued arrivals were dropped";
    // Zero extra references means the references held for the queued 0xB and 0xC arrivals were
    // released.
    EXPECT_EQ(usbsim::counters().extraReferences, 0);
}

TEST_F(HotplugTest, OnlyTheRegistrationThatSucceededIsDeregistered) {
    // By the expectation below, which deregisters only registered[1], the first registration
    // fails.
    usbsim::injectResult(0, Fn::HotplugRegister, 1, LIBUSB_ERROR_NO_MEM);
    loadHotplug();
    const auto registered = usbsim::calls(Fn::HotplugRegister);
    ASSERT_EQ(registered.size(), 2u);
    unload();
    const auto deregistered = usbsim::calls(Fn::HotplugDeregister);
    ASSERT_EQ(deregistered.size(), 1u);
    EXPECT_EQ(deregistered[0].handle, registered[1].handle);
}

TEST_F(HotplugTest, NothingIsRegisteredWithoutCapabilityOrContext) {
    usbsim::setCapability(LIBUSB_CAP_HAS_HOTPLUG, 0);
    loadHotplug();
    // Without the hot-plug capability the mode reads back as "0", and no registration is
    // attempted.
    EXPECT_EQ(api.para(-1, "HOTPLUG-MODE"), "0");
    EXPECT_TRUE(usbsim::calls(Fn::HotplugRegister).empty());
    unload();
    expectBusReleased();
    // The bus is reset so the second load starts on a fresh bus whose initialisation fails.
    usbsim::reset();
    usbsim::setInitResult(LIBUSB_ERROR_OTHER);
    loadHotplug();
    resume(); // even polling touches no libusb without a context
    EXPECT_FALSE(usbsim::waitForCalls(Fn::GetDeviceList, 1, 50ms));
    unload();
    EXPECT_TRUE(usbsim::calls(Fn::HotplugRegister).empty());
}

// --- Threads ----------------------------------------------------------------------

TEST_F(WatcherTest, PassesRaceWithCallersOnOtherThreads) {
    loadWatching();
    // A 100 µs interval makes passes run often while the three threads below churn.
    ASSERT_EQ(api.setPara(-1, "HOTPLUG-UPDATERATE", "100"), 0);
    const int a = plug(0xA);
    const int b = plug(0xB);
    // Reader a echoes each request back, so a Transceive to it can succeed during the race.
    usbsim::setHandler(a, [](const std::vector<std::uint8_t>& out) { return out; });
    std::atomic<bool> done{false};
    std::thread churn([&] {
        // Forty replugs alternate between a and b, so passes keep seeing connections change.
        for (int i = 0; i < 40; ++i)
            usbsim::replug(i % 2 == 0 ? a : b);
    });
    std::thread caller([&] {
        std::uint8_t tx[] = {1};
        std::uint8_t rx[4] = {};
        while (!done) {
            api.Scan(VKUSB_SCAN_ALL, nullptr);
            const int handle = api.OpenDevice(0xA);
            if (handle > 0) {
                api.Transceive(handle, const_cast<char*>(kInterface), 0, tx, 1, rx, 4);
                api.CloseDevice(handle);
            }
        }
    });
    std::thread handlers([&] {
        auto h = handler(VKUSB_EVENT_CONNECT, removed);
        while (!done) {
            api.AddEventHandler(0, &h);
            api.DelEventHandler(0, &h);
        }
    });
    churn.join();
    waitPass();
    // done is set only after churn is finished and a further pass has run, so callers and handler
    // changes overlap the whole churn. This test makes no assertions of its own: finishing, and
    // the bus-release check in TearDown, are its outcome.
    done = true;
    caller.join();
    handlers.join();
}

} // namespace
} // namespace vkusbtest
