// Asynchronous tasks through the exports: inventory once and per trigger, the
// reply reader behind 0xBC and 0xC0, cancel, the port test and deletion with
// workers running, against the simulated reader on loopback TCP and a
// pseudo-terminal.
#include "loaded_library.h"
#include "sim_link.h"
#include "task_recorder.h"

#include <krnsim/frame.h>
#include <vkkrn.h>
#include <vktesting/exit_program.h>
#include <vktesting/loopback_listener.h>
#include <vktesting/temp_dir.h>
#include <vktesting/wait_until.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using krnsim::Bytes;
using krnsim::Fault;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A port's parameter through the port library that serves it.
class PortParameters {
  public:
    // Picks the port library from the link kind and takes only the getter that kind needs, so
    // exactly one of the two function pointers is set.
    explicit PortParameters(LinkKind kind)
        : kind_(kind), library_(kind == LinkKind::Tcp ? "libvktcp.so" : "libvkcom.so") {
        if (kind == LinkKind::Tcp)
            tcpGet_ = library_.symbol<VKTCP_GetSocketPara_Fn>("VKTCP_GetSocketPara");
        else
            comGet_ = library_.symbol<int (*)(int, char*, char*)>("VIZER_GetPortPara");
    }
    std::string get(int port, const char* key) {
        char value[256] = {};
        std::string k = key;
        // The loopback getter takes a const key and the serial one a mutable key, so the key is
        // copied into a string that can hand out either form.
        const int rc =
            kind_ == LinkKind::Tcp ? tcpGet_(port, k.c_str(), value) : comGet_(port, k.data(), value);
        // A failed get becomes "error <code>", which never equals a number string. A comparison
        // against a timeout value therefore fails instead of matching stale bytes, and the zeroed
        // buffer keeps a short value terminated.
        return rc == 0 ? value : "error " + std::to_string(rc);
    }

  private:
    LinkKind kind_;
    // Keeps the port library loaded for as long as the two symbols taken from it may be called.
    LoadedLibrary library_;
    VKTCP_GetSocketPara_Fn tcpGet_ = nullptr;
    int (*comGet_)(int, char*, char*) = nullptr;
};

// Fixture for one simulated link with one reader on it. open() must run before sim(), requests()
// or ports_ are used, and tests that never call it leave link_ and ports_ null.
class TaskTest : public vktesting::TempDirTest {
  protected:
    // The ASSERT only ends open() itself. Callers see the failure through the test state, not
    // through a return value.
    void open(LinkKind kind) {
        link_ = std::make_unique<SimLink>(kind);
        reader_ = VKKRN_NewReader(link_->handle);
        ASSERT_GT(reader_, 0);
        ports_ = std::make_unique<PortParameters>(kind);
    }
    // The reader is deleted before the link is released, so its worker is joined while the port
    // still exists. reader_ may be 0 when a test has already deleted it.
    void TearDown() override {
        VKKRN_DeleteReader(reader_);
        ports_.reset();
        link_.reset();
        vktesting::TempDirTest::TearDown();
    }
    krnsim::Reader& sim() { return link_->sim.reader(); }
    // Filters the simulator's request log by command byte. Tests clear the log between rounds so
    // that earlier requests do not count.
    std::vector<krnsim::LogEntry> requests(std::uint8_t command) {
        std::vector<krnsim::LogEntry> out;
        for (const krnsim::LogEntry& e : sim().log().entries())
            if (e.command == command) out.push_back(e);
        return out;
    }
    std::size_t countRequests(std::uint8_t command) { return requests(command).size(); }
    // Returns only the code and drops the text. Tests compare it with the code the previous call
    // on reader_ returned.
    int readerLastError() {
        int code = 0;
        char text[256];
        VKKRN_GetLastError(reader_, &code, text);
        return code;
    }
    // An echo of 0xB2 through the transparent exchange: true when it came back.
    bool echo() {
        const Bytes data{7, 8};
        Bytes frame = krnsim::buildRequest(krnsim::Form::Standard, 1, 0xB2, data);
        unsigned char rx[64];
        // Any positive length counts as an answer; the bytes are not compared.
        return VKKRN_SendTransparent(reader_, frame.data(), static_cast<int>(frame.size()), rx, sizeof rx, 0,
                                     0) > 0;
    }
    // Replies status 0 with the request's own data, so the echo always has something to return.
    void answerEcho() {
        sim().setHandler(0xB2, [](const krnsim::Request& r, krnsim::ConnectionContext&) {
            return krnsim::Reply::frame(0x00, r.data);
        });
    }
    // Each call replaces the 0xB0 handler. Tests pass their own data to tell the rounds apart.
    void answerInventory(Bytes data = {0x01, 0xE0, 0x04}) {
        sim().setHandler(0xB0, [data](const krnsim::Request&, krnsim::ConnectionContext&) {
            return krnsim::Reply::frame(0x00, data);
        });
    }

    std::unique_ptr<SimLink> link_;
    std::unique_ptr<PortParameters> ports_;
    int reader_ = 0;
};

// ---- Checks -------------------------------------------------------------------

TEST_F(TaskTest, ExportChecksInOrder) {
    TaskRecorder recorder;
    _VKKRN_TASK_INIT r = recorder.record();
    unsigned char data[2] = {1, 2};
    // Handle 5 is used before any reader exists, so all three exports give -4001 whatever their
    // arguments.
    EXPECT_EQ(VKKRN_StartAsyncTask(5, 1, &r, nullptr), -4001) << "no reader at all";
    EXPECT_EQ(VKKRN_CancelAsyncTask(5), -4001);
    EXPECT_EQ(VKKRN_TriggerAsyncTask(5), -4001);
    // A reader with port 0 is still created, and reader_ holds it so that TearDown deletes it.
    reader_ = VKKRN_NewReader(0);
    ASSERT_GT(reader_, 0);
    struct Case {
        int handle;
        bool null;
        int expected;
    };
    // With handle -1, a null record gives -4002 rather than -4022, so the record is checked before
    // the handle. Handles 0 and reader_+7 then show the two further handle codes.
    const Case cases[] = {
        {-1, true, -4002}, {-1, false, -4022}, {0, false, -4021}, {reader_ + 7, false, -4023}};
    for (const Case& c : cases) {
        _VKKRN_TASK_INIT* record = c.null ? nullptr : &r;
        EXPECT_EQ(VKKRN_StartAsyncTask(c.handle, 1, record, nullptr), c.expected);
        EXPECT_EQ(VKKRN_0xBC_CmdQueue(c.handle, 1, 2, data, 2, record), c.expected);
        EXPECT_EQ(VKKRN_0xC0_SAMCmd(c.handle, 1, data, 2, record), c.expected);
        // Null data gives -4002 even with a bad handle, so 0xBC and 0xC0 check data before the
        // handle.
        EXPECT_EQ(VKKRN_0xBC_CmdQueue(c.handle, 1, 2, nullptr, 2, &r), -4002) << "null data first";
        EXPECT_EQ(VKKRN_0xC0_SAMCmd(c.handle, 1, nullptr, 2, &r), -4002);
        // Cancel and trigger take no record. The null-record case would expect -4002, which they
        // cannot return, so it is skipped.
        if (!c.null) {
            EXPECT_EQ(VKKRN_CancelAsyncTask(c.handle), c.expected);
            EXPECT_EQ(VKKRN_TriggerAsyncTask(c.handle), c.expected);
        }
    }
    int code = 0;
    char text[256];
    // The handle is checked here too, so the text buffer is never reached.
    EXPECT_EQ(VKKRN_GetLastError(-1, &code, text), -4022);

    struct IdCase {
        int id;
        bool callback;
        int expected;
    };
    // Ids 0, 8 and -1 give -4050 with a callback. Ids 1, 2, 4 and 6 without a callback give -4002,
    // and 3, 6 and 7 with one give -4081. For id 6 the missing callback wins over -4081.
    const IdCase ids[] = {{0, true, -4050},  {8, true, -4050},  {-1, true, -4050}, {1, false, -4002},
                          {2, false, -4002}, {4, false, -4002}, {3, true, -4081},  {6, true, -4081},
                          {7, true, -4081},  {6, false, -4002}};
    for (const IdCase& c : ids) {
        _VKKRN_TASK_INIT t = recorder.record();
        if (!c.callback) t.callback.form1 = nullptr;
        EXPECT_EQ(VKKRN_StartAsyncTask(reader_, c.id, &t, nullptr), c.expected) << c.id;
        // Each refusal also becomes the reader's last error, whatever the code.
        EXPECT_EQ(readerLastError(), c.expected) << c.id;
    }
    EXPECT_EQ(VKKRN_CancelAsyncTask(reader_), -4081);
    EXPECT_EQ(VKKRN_TriggerAsyncTask(reader_), -4081);
    EXPECT_EQ(readerLastError(), -4081);
    // The checks passed, and only the missing port refuses the 0xC0 request.
    EXPECT_EQ(VKKRN_0xC0_SAMCmd(reader_, 1, data, 2, &r), -4004) << "a reader without a port";
    // No refusal in this test may reach the callback.
    EXPECT_EQ(recorder.count(), 0);
}

TEST_F(TaskTest, TheRecordsTcpPortMustBeFree) {
    open(LinkKind::Tcp);
    TaskRecorder recorder;
    unsigned char data[2] = {1, 2};
    // Task id 0 is always refused with -4050 after the port check. A -4050 therefore means the
    // port passed, and -4086 means it was refused first.
    auto refusedWith = [&](unsigned int port) {
        _VKKRN_TASK_INIT r = recorder.record();
        r.uiTcpPort = port;
        return VKKRN_StartAsyncTask(reader_, 0, &r, nullptr); // -4050 once the port passed
    };
    // LISTEN is free.
    auto listener = std::make_unique<vktesting::LoopbackListener>();
    const std::uint16_t port = listener->port();
    // The listener is still open, so the port is only in LISTEN. 0 and 70000 pass as well.
    EXPECT_EQ(refusedWith(port), -4050);
    EXPECT_EQ(refusedWith(0), -4050);
    EXPECT_EQ(refusedWith(70000), -4050);

    // ESTABLISHED: an accepted connection on the listener's port.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // A real client connection on the listener's port, accepted below, puts the port into
    // ESTABLISHED.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    vktesting::UniqueFd accepted = listener->accept(1s);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(refusedWith(port), -4086);
    _VKKRN_TASK_INIT r = recorder.record();
    r.uiTcpPort = port;
    // The log size is taken before the two refusals to show that neither sent a frame.
    const std::size_t before = sim().log().size();
    EXPECT_EQ(VKKRN_0xBC_CmdQueue(reader_, 1, 2, data, 2, &r), -4086);
    EXPECT_EQ(VKKRN_0xC0_SAMCmd(reader_, 1, data, 2, &r), -4086);
    EXPECT_EQ(sim().log().size(), before) << "nothing sent";

    // TIME_WAIT: the accepted side closes first.
    listener.reset();
    accepted.reset();
    char byte;
    ASSERT_EQ(::read(client, &byte, 1), 0);
    ::close(client);
    // TIME_WAIT still counts as busy, as ESTABLISHED did.
    EXPECT_EQ(refusedWith(port), -4086);
    EXPECT_EQ(recorder.count(), 0);
}

// ---- Task 1 -------------------------------------------------------------------

class InventoryOnce : public TaskTest, public ::testing::WithParamInterface<LinkKind> {};

TEST_P(InventoryOnce, OneCallbackWithTheReplyAndThePortTimeoutPutBack) {
    open(GetParam());
    // The port's Timeout is read before any task, so the test can check that the task puts it
    // back.
    const std::string before = ports_->get(link_->handle, "Timeout");
    for (const unsigned int t : {0u, 5u, 300u}) {
        SCOPED_TRACE(t);
        sim().log().clear();
        // The 150 ms delay keeps the inventory waiting long enough for the raised Timeout to be
        // read below.
        sim().queueFault(Fault::delay(150ms).onlyCommand(0xB0));
        answerInventory({0x01, static_cast<std::uint8_t>(t)});
        TaskRecorder recorder;
        // The record is built with t, and t shows up both in the raised Timeout and in the
        // request's third byte.
        _VKKRN_TASK_INIT r = recorder.record(t);
        ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 1, &r, nullptr), 0);
        // The callback still reports context &recorder after pAny is cleared, which shows the task
        // kept its own copy of the record.
        r.pAny = nullptr; // the caller's record may change at once
        r.callback.form1 = nullptr;
        // While the inventory waits, the port's Timeout reads t*110+7000: 7000 for t=0, 7550 for
        // t=5 and 40000 for t=300.
        const std::string waiting = std::to_string(t * 110 + 7000);
        EXPECT_TRUE(
            vktesting::waitUntil([&] { return ports_->get(link_->handle, "Timeout") == waiting; }, 5s));
        ASSERT_TRUE(recorder.waitFor(1));
        const TaskCall call = recorder.last();
        EXPECT_EQ(call.context, &recorder);
        EXPECT_EQ(call.reader, reader_);
        EXPECT_EQ(call.task, 1);
        EXPECT_EQ(call.status, 0);
        EXPECT_EQ(call.command, 0xB0);
        EXPECT_EQ(call.data, (Bytes{0x01, static_cast<std::uint8_t>(t)}));
        EXPECT_EQ(call.length, 2);
        // Task 1 ends by itself after its one callback. The test takes cancel's -4081 as the sign
        // of that end, and a trigger then gets -4081 as well.
        EXPECT_TRUE(vktesting::waitUntil([&] { return VKKRN_CancelAsyncTask(reader_) == -4081; }));
        EXPECT_EQ(VKKRN_TriggerAsyncTask(reader_), -4081);
        EXPECT_EQ(ports_->get(link_->handle, "Timeout"), before);
        const auto sent = requests(0xB0);
        ASSERT_EQ(sent.size(), 1u);
        // The third byte is t's low byte: 0, 5, and 300 & 0xFF = 44 (0x2C).
        EXPECT_EQ(sent[0].data, (Bytes{0x01, 0x40, static_cast<std::uint8_t>(t & 0xFF)}));
        EXPECT_EQ(recorder.count(), 1);
    }
}

TEST_P(InventoryOnce, AReaderStatusAndARefusedModeReachTheCallback) {
    open(GetParam());
    // Status 0x01 with no data reaches the callback as status 1 with length 0.
    sim().setHandler(
        0xB0, [](const krnsim::Request&, krnsim::ConnectionContext&) { return krnsim::Reply::frame(0x01); });
    TaskRecorder recorder;
    _VKKRN_TASK_INIT r = recorder.record();
    ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 1, &r, nullptr), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.last().status, 1);
    EXPECT_EQ(recorder.last().length, 0);

    TaskRecorder refused;
    _VKKRN_TASK_INIT m = refused.record();
    // Mode 3 makes the start return -4081, yet the callback still runs with -4054 for command
    // 0xB0.
    m.uiMode = 3;
    EXPECT_EQ(VKKRN_StartAsyncTask(reader_, 1, &m, nullptr), -4081);
    ASSERT_TRUE(refused.waitFor(1));
    EXPECT_EQ(refused.last().status, -4054);
    EXPECT_EQ(refused.last().command, 0xB0);
    EXPECT_EQ(refused.last().length, 0);

    TaskRecorder variant;
    _VKKRN_TASK_INIT v = variant.record();
    // Variant 2 is refused with -4081 and no callback. The 30 ms sleep gives a stray callback time
    // to show.
    v.uiCallbackVariant = 2;
    // The earlier task must have ended first, so that -4081 here comes from the variant and not
    // from a task still running.
    EXPECT_TRUE(vktesting::waitUntil([&] { return VKKRN_CancelAsyncTask(reader_) == -4081; }));
    EXPECT_EQ(VKKRN_StartAsyncTask(reader_, 1, &v, nullptr), -4081);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(variant.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, InventoryOnce, ::testing::Values(LinkKind::Tcp, LinkKind::Pty),
                         [](const auto& info) { return std::string(linkName(info.param)); });

// ---- Task 2 -------------------------------------------------------------------

TEST_F(TaskTest, OneInventoryAtTheStartAndOnePerTrigger) {
    open(LinkKind::Tcp);
    answerInventory();
    TaskRecorder recorder;
    _VKKRN_TASK_INIT r = recorder.record();
    // Task 2 runs one inventory at its start. The 50 ms pause shows that no second inventory
    // follows without a trigger.
    ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 2, &r, nullptr), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(countRequests(0xB0), 1u) << "none without a trigger";
    for (int k = 2; k <= 4; ++k) {
        ASSERT_EQ(VKKRN_TriggerAsyncTask(reader_), 0);
        ASSERT_TRUE(recorder.waitFor(k));
    }
    // Several triggers during one inventory: one more.
    sim().queueFault(Fault::delay(150ms).onlyCommand(0xB0));
    // The delayed fifth inventory is seen in the log while it is still waiting. The three triggers
    // sent during it produce only one more inventory: 6 callbacks and 6 requests, not 8.
    ASSERT_EQ(VKKRN_TriggerAsyncTask(reader_), 0);
    ASSERT_TRUE(vktesting::waitUntil([&] { return countRequests(0xB0) == 5; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(VKKRN_TriggerAsyncTask(reader_), 0);
    ASSERT_TRUE(recorder.waitFor(6));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.count(), 6);
    EXPECT_EQ(countRequests(0xB0), 6u);

    const auto start = Clock::now();
    // The task is idle between triggers, so cancel returns 0 at once. Cancel and trigger then both
    // find it gone.
    EXPECT_EQ(VKKRN_CancelAsyncTask(reader_), 0);
    EXPECT_LT(Clock::now() - start, 1s) << "an idle task ends at once";
    EXPECT_EQ(VKKRN_CancelAsyncTask(reader_), -4081);
    EXPECT_EQ(VKKRN_TriggerAsyncTask(reader_), -4081);
}

TEST_F(TaskTest, TriggersFromFourThreads) {
    open(LinkKind::Tcp);
    answerInventory();
    TaskRecorder recorder;
    _VKKRN_TASK_INIT r = recorder.record();
    ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 2, &r, nullptr), 0);
    // 4 threads each send 20 triggers 1 ms apart. Triggers that come during an inventory merge, so
    // only at least 2 callbacks are certain.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                EXPECT_EQ(VKKRN_TriggerAsyncTask(reader_), 0);
                std::this_thread::sleep_for(1ms);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(recorder.waitFor(2));
    // The cancel may find the task already ended, so 0 and -4081 are both accepted.
    const int cancelled = cancelOutsideTheCallback(reader_);
    EXPECT_TRUE(cancelled == 0 || cancelled == -4081) << cancelled;
    // The count is taken after the cancel. Staying unchanged 30 ms later shows no callback ran
    // after the cancel.
    const int calls = recorder.count();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(recorder.count(), calls);
    // An inventory under way when the cancel came gets no callback.
    EXPECT_TRUE(vktesting::waitUntil([&] {
        const int requests = static_cast<int>(countRequests(0xB0));
        return requests == calls || requests == calls + 1;
    })) << countRequests(0xB0)
        << " requests, " << calls << " callbacks";
}

// ---- Cancel -------------------------------------------------------------------

TEST_F(TaskTest, CancelWhileTheCallbackRunsIsRefusedAndTheTaskEndsAfterIt) {
    // Turns on the log file so the busy refusal and the number of finishing threads can be counted
    // below.
    writeFile("vkkrn.ini", "logfile;loglevel=14");
    open(LinkKind::Tcp);
    answerInventory();
    TaskRecorder recorder;
    std::atomic<bool> release{false};
    std::atomic<bool> inside{false};
    // The callback blocks until release is set, which keeps the worker inside it while cancel is
    // tried.
    recorder.onCall = [&](const TaskCall&) {
        inside = true;
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    };
    _VKKRN_TASK_INIT r = recorder.record();
    ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 2, &r, nullptr), 0);
    ASSERT_TRUE(vktesting::waitUntil([&] { return inside.load(); }));
    // A cancel during the callback is refused with -4084, and that code also becomes the reader's
    // last error.
    EXPECT_EQ(VKKRN_CancelAsyncTask(reader_), -4084);
    EXPECT_EQ(readerLastError(), -4084);
    release = true;
    // After release the task still ends, having sent only its first inventory. The log must show
    // one finishing thread.
    EXPECT_TRUE(vktesting::waitUntil([&] { return VKKRN_CancelAsyncTask(reader_) == -4081; }));
    EXPECT_EQ(countRequests(0xB0), 1u) << "no further request";
    const std::string log = readFile("vkkrn_log.txt");
    EXPECT_NE(log.find("Cancel of async task failed: VKKRN_ERR_TASK_BUSY"), std::string::npos) << log;
    std::size_t finishes = 0;
    for (std::size_t at = log.find("Finish notification thread"); at != std::string::npos;
         at = log.find("Finish notification thread", at + 1))
        ++finishes;
    EXPECT_EQ(finishes, 1u) << log;

    recorder.onCall = nullptr;
    // The same record starts task 1 on the reader, which shows the ended task left it free.
    ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 1, &r, nullptr), 0);
    EXPECT_TRUE(recorder.waitFor(2));
}

TEST_F(TaskTest, CancelOrDeleteFromTheCallbackIsRefused) {
    open(LinkKind::Tcp);
    answerInventory();
    answerEcho();
    TaskRecorder recorder;
    std::atomic<int> cancel{0};
    std::atomic<int> erase{0};
    std::atomic<bool> command{false};
    // Cancel and delete from inside the callback both give -4084. A transparent echo from the same
    // thread still works.
    recorder.onCall = [&](const TaskCall& call) {
        cancel = VKKRN_CancelAsyncTask(call.reader);
        erase = VKKRN_DeleteReader(call.reader);
        command = echo();
    };
    _VKKRN_TASK_INIT r = recorder.record();
    ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 2, &r, nullptr), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(cancel.load(), -4084);
    EXPECT_EQ(erase.load(), -4084);
    EXPECT_TRUE(command.load()) << "a command from the callback works";
    // The reader was not deleted, so the task is still stopped here and the reader is deleted in
    // TearDown.
    const int cancelled = cancelOutsideTheCallback(reader_);
    EXPECT_TRUE(cancelled == 0 || cancelled == -4081) << cancelled;
}

TEST_F(TaskTest, TwoCancellersOneWins) {
    open(LinkKind::Tcp);
    answerInventory();
    TaskRecorder recorder;
    _VKKRN_TASK_INIT r = recorder.record();
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 2, &r, nullptr), 0);
        ASSERT_TRUE(recorder.waitFor(round + 1));
        // The 20 ms leaves the first callback, so neither cancel meets -4084.
        std::this_thread::sleep_for(20ms); // out of the callback: idle
        std::atomic<int> results[2];
        std::thread a([&] { results[0] = VKKRN_CancelAsyncTask(reader_); });
        std::thread b([&] { results[1] = VKKRN_CancelAsyncTask(reader_); });
        a.join();
        b.join();
        // Expects 0 + -4081: one cancel ends the task and the other finds none.
        EXPECT_EQ(results[0] + results[1], -4081);
    }
}

TEST_F(TaskTest, CancelInASlowCallbackThenStart) {
    open(LinkKind::Tcp);
    answerInventory();
    TaskRecorder recorder;
    // The 50 ms callback lets cancels at 10, 30 and 50 ms fall either in it (-4084) or after it
    // (0).
    recorder.onCall = [](const TaskCall&) { std::this_thread::sleep_for(50ms); };
    _VKKRN_TASK_INIT r = recorder.record();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 2, &r, nullptr), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + 20 * round));
        const int rc = VKKRN_CancelAsyncTask(reader_);
        EXPECT_TRUE(rc == 0 || rc == -4084) << rc;
        // After -4084 the task ends once the callback returns. A later cancel then gives -4081 or
        // 0, and the next round's start can succeed.
        EXPECT_TRUE(vktesting::waitUntil([&] {
            const int again = VKKRN_CancelAsyncTask(reader_);
            return again == -4081 || again == 0;
        }));
    }
}

TEST_F(TaskTest, StopFlagsAndTheLockTest) {
    open(LinkKind::Tcp);
    answerInventory();
    answerEcho();
    EXPECT_EQ(VKKRN_IsLockReady(), 1);
    // LOGPROT=1, together with the event handler below, is what makes events counted by the
    // handler appear for exchanges.
    ASSERT_EQ(VKKRN_SetReaderPara(reader_, "LOGPROT", "1"), 0);
    std::atomic<int> events{0};
    _VKKRN_EVENT_INIT handler{};
    handler.pAny = &events;
    handler.uiUse = 1;
    handler.uiFlag = 6;
    handler.callback.form6 = [](void* any, unsigned char*, int) {
        static_cast<std::atomic<int>*>(any)->fetch_add(1);
    };
    ASSERT_EQ(VKKRN_AddEventHandler(reader_, &handler), 0);
    // The stop flag is set before the task starts. The echo after the cancel raises no event, so
    // the cancel did not clear it.
    ASSERT_EQ(VKKRN_SetStopFlag(), 0);
    TaskRecorder recorder;
    _VKKRN_TASK_INIT r = recorder.record();
    ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 2, &r, nullptr), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(VKKRN_CancelAsyncTask(reader_), 0);
    EXPECT_TRUE(echo());
    // Only ClearStopFlag lets events through, and the next echo then counts at least one.
    EXPECT_EQ(events.load(), 0) << "the application's stop flag survives a cancel";
    ASSERT_EQ(VKKRN_ClearStopFlag(), 0);
    EXPECT_TRUE(echo());
    EXPECT_GT(events.load(), 0);
    EXPECT_EQ(VKKRN_DelEventHandler(reader_, &handler), 0);
}

// ---- 0xBC and 0xC0 ------------------------------------------------------------

class ReplyReader : public TaskTest, public ::testing::WithParamInterface<LinkKind> {};

TEST_P(ReplyReader, ALateReplyComesThroughOneCallback) {
    open(GetParam());
    for (const std::uint8_t cmd : {0xBC, 0xC0}) {
        SCOPED_TRACE(static_cast<int>(cmd));
        // The handler replies with the first two request bytes. Those are the head the library put
        // before the caller's data.
        sim().setHandler(cmd, [](const krnsim::Request& req, krnsim::ConnectionContext&) {
            return krnsim::Reply::frame(0x00, Bytes(req.data.begin(), req.data.begin() + 2));
        });
        // The 100 ms delay means the reply arrives after the request call has already returned 0.
        sim().queueFault(Fault::delay(100ms).onlyCommand(cmd));
        TaskRecorder recorder;
        _VKKRN_TASK_INIT r = recorder.record(30);
        unsigned char data[3] = {0xA1, 0xA2, 0xA3};
        // For 0xBC the head is 0x01, 0x02 from arguments 0x101 and 2. For 0xC0 it is 0x02 then
        // 0x1E, and 0x1E is 30, the value given to record().
        const int rc = cmd == 0xBC ? VKKRN_0xBC_CmdQueue(reader_, 0x101, 0x02, data, 3, &r)
                                   : VKKRN_0xC0_SAMCmd(reader_, 2, data, 3, &r);
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(recorder.waitFor(1));
        const TaskCall call = recorder.last();
        EXPECT_EQ(call.context, &recorder);
        EXPECT_EQ(call.reader, reader_);
        // 0xBC callbacks report task 5 and 0xC0 callbacks task 4.
        EXPECT_EQ(call.task, cmd == 0xBC ? 5 : 4);
        EXPECT_EQ(call.status, 0);
        EXPECT_EQ(call.command, cmd);
        const Bytes head = cmd == 0xBC ? Bytes{0x01, 0x02} : Bytes{0x02, 0x1E};
        EXPECT_EQ(call.data, head);
        const auto sent = requests(cmd);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].data, (Bytes{head[0], head[1], 0xA1, 0xA2, 0xA3}));
        EXPECT_TRUE(vktesting::waitUntil([&] { return VKKRN_CancelAsyncTask(reader_) == -4081; }));
        unsigned char last[64];
        // The last frame sent through the reader has the same length as the raw request the
        // simulator logged.
        EXPECT_EQ(VKKRN_GetLastSendProt(reader_, last, 0), static_cast<int>(sent[0].raw.size()));
    }
}

TEST_P(ReplyReader, SilenceEndsWithATimeoutAfterTheLimit) {
    open(GetParam());
    sim().setHandler(
        0xBC, [](const krnsim::Request&, krnsim::ConnectionContext&) { return krnsim::Reply::nothing(); });
    TaskRecorder recorder;
    // With no reply the callback comes after at least 240 ms, with status -4082 and no data. Data
    // length 0 is accepted.
    _VKKRN_TASK_INIT r = recorder.record(2);
    unsigned char data[1] = {0};
    const auto start = Clock::now();
    ASSERT_EQ(VKKRN_0xBC_CmdQueue(reader_, 1, 2, data, 0, &r), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_GE(Clock::now() - start, 240ms);
    EXPECT_EQ(recorder.last().status, -4082);
    EXPECT_EQ(recorder.last().command, 0xBC);
    EXPECT_EQ(recorder.last().length, 0);
}

TEST_P(ReplyReader, ACommandFromTheCallbackWorks) {
    open(GetParam());
    answerEcho();
    TaskRecorder recorder;
    std::atomic<bool> command{false};
    // The echo runs on the callback's thread, however the 0xBC exchange itself ended.
    recorder.onCall = [&](const TaskCall&) { command = echo(); };
    _VKKRN_TASK_INIT r = recorder.record(20);
    unsigned char data[1] = {0};
    ASSERT_EQ(VKKRN_0xBC_CmdQueue(reader_, 1, 2, data, 1, &r), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_TRUE(command.load());
}

INSTANTIATE_TEST_SUITE_P(Links, ReplyReader, ::testing::Values(LinkKind::Tcp, LinkKind::Pty),
                         [](const auto& info) { return std::string(linkName(info.param)); });

TEST_F(TaskTest, RequestsWhoseReplyCannotBeReadSendNothing) {
    open(LinkKind::Tcp);
    answerInventory();
    TaskRecorder recorder;
    unsigned char data[4] = {};
    _VKKRN_TASK_INIT variant = recorder.record();
    // Variant 2 and a null callback are refused before anything is sent.
    variant.uiCallbackVariant = 2;
    EXPECT_EQ(VKKRN_0xBC_CmdQueue(reader_, 1, 2, data, 1, &variant), -4081);
    EXPECT_EQ(VKKRN_0xC0_SAMCmd(reader_, 1, data, 1, &variant), -4081);
    _VKKRN_TASK_INIT none = recorder.record();
    none.callback.form1 = nullptr;
    EXPECT_EQ(VKKRN_0xBC_CmdQueue(reader_, 1, 2, data, 1, &none), -4002);
    _VKKRN_TASK_INIT r = recorder.record();
    // Lengths -1 and 65527 are out of range and give -4051, which also becomes the last error.
    EXPECT_EQ(VKKRN_0xBC_CmdQueue(reader_, 1, 2, data, -1, &r), -4051);
    EXPECT_EQ(VKKRN_0xBC_CmdQueue(reader_, 1, 2, data, 65527, &r), -4051);
    EXPECT_EQ(readerLastError(), -4051);

    // A task that does not end: -4080 after three waits, nothing sent.
    ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 2, &r, nullptr), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    const auto start = Clock::now();
    // Task 2 stays running after its first callback. 0xBC waits at least 300 ms before giving
    // -4080, and a task 1 start is refused the same way.
    EXPECT_EQ(VKKRN_0xBC_CmdQueue(reader_, 1, 2, data, 1, &r), -4080);
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_EQ(VKKRN_StartAsyncTask(reader_, 1, &r, nullptr), -4080);
    // None of the refused requests reached the simulator.
    EXPECT_EQ(countRequests(0xBC), 0u);
    EXPECT_EQ(VKKRN_CancelAsyncTask(reader_), 0);

    // A port that is gone: its code, no task.
    ASSERT_EQ(link_->disconnect(), 0);
    // Once the link is disconnected, the port library's own code comes back, anywhere from -1299
    // to -1200, and no task is left behind.
    const int rc = VKKRN_0xBC_CmdQueue(reader_, 1, 2, data, 1, &r);
    EXPECT_LT(rc, -1199);
    EXPECT_GT(rc, -1300);
    EXPECT_EQ(VKKRN_CancelAsyncTask(reader_), -4081);
}

TEST_F(TaskTest, ADisconnectionDuringTheWaitsEndsTheTask) {
    // Each round opens a fresh link and reader. The previous link is released when link_ is
    // replaced.
    for (const bool inventory : {true, false}) {
        SCOPED_TRACE(inventory);
        open(LinkKind::Tcp);
        sim().setHandler(0xBC, [](const krnsim::Request&, krnsim::ConnectionContext&) {
            return krnsim::Reply::nothing();
        });
        // The 2000 ms delay on 0xB0 and the silent 0xBC keep either task waiting when the link
        // drops.
        sim().queueFault(Fault::delay(2000ms).onlyCommand(0xB0));
        answerInventory();
        TaskRecorder recorder;
        _VKKRN_TASK_INIT r = recorder.record(50);
        unsigned char data[1] = {0};
        if (inventory)
            ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 1, &r, nullptr), 0);
        else
            ASSERT_EQ(VKKRN_0xBC_CmdQueue(reader_, 1, 2, data, 1, &r), 0);
        // The 20 ms after the request is seen puts the disconnect inside the wait. The callback
        // then gets a negative status and no data.
        ASSERT_TRUE(vktesting::waitUntil([&] { return countRequests(inventory ? 0xB0 : 0xBC) == 1; }));
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(link_->disconnect(), 0);
        ASSERT_TRUE(recorder.waitFor(1));
        EXPECT_LT(recorder.last().status, 0);
        EXPECT_EQ(recorder.last().length, 0);
        EXPECT_TRUE(vktesting::waitUntil([&] { return VKKRN_CancelAsyncTask(reader_) == -4081; }));
        // reader_ is zeroed so that TearDown does not delete the reader a second time.
        VKKRN_DeleteReader(reader_);
        reader_ = 0;
    }
}

// ---- Lifetime -----------------------------------------------------------------

TEST_F(TaskTest, DeletionJoinsTheWorkerInEachState) {
    open(LinkKind::Tcp);
    answerInventory();
    enum class State { Idle, Polling, Waiting, InCallback };
    for (const State state : {State::Idle, State::Polling, State::Waiting, State::InCallback}) {
        SCOPED_TRACE(static_cast<int>(state));
        // Each state deletes the reader, so a new one is made on the same link.
        if (reader_ == 0) reader_ = VKKRN_NewReader(link_->handle);
        ASSERT_GT(reader_, 0);
        TaskRecorder recorder;
        std::atomic<bool> inside{false};
        if (state == State::InCallback)
            recorder.onCall = [&](const TaskCall&) {
                inside = true;
                std::this_thread::sleep_for(100ms);
            };
        _VKKRN_TASK_INIT r = recorder.record(30);
        unsigned char data[1] = {0};
        switch (state) {
        // Idle means task 2 after its first callback. Polling means a silent 0xBC 30 ms in.
        // Waiting means a delayed inventory already sent. InCallback means a 100 ms callback in
        // progress.
        case State::Idle:
            ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 2, &r, nullptr), 0);
            ASSERT_TRUE(recorder.waitFor(1));
            break;
        case State::Polling:
            sim().setHandler(0xBC, [](const krnsim::Request&, krnsim::ConnectionContext&) {
                return krnsim::Reply::nothing();
            });
            ASSERT_EQ(VKKRN_0xBC_CmdQueue(reader_, 1, 2, data, 1, &r), 0);
            std::this_thread::sleep_for(30ms);
            break;
        case State::Waiting:
            sim().queueFault(Fault::delay(200ms).onlyCommand(0xB0));
            ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 1, &r, nullptr), 0);
            ASSERT_TRUE(vktesting::waitUntil([&] { return countRequests(0xB0) > 0; }));
            break;
        case State::InCallback:
            ASSERT_EQ(VKKRN_StartAsyncTask(reader_, 2, &r, nullptr), 0);
            ASSERT_TRUE(vktesting::waitUntil([&] { return inside.load(); }));
            break;
        }
        const int before = recorder.count();
        EXPECT_EQ(VKKRN_DeleteReader(reader_), 0);
        reader_ = 0;
        const int after = recorder.count();
        // In the InCallback state, delete returns only after the running callback has finished, so
        // the count is already 1.
        if (state == State::InCallback) {
            EXPECT_EQ(after, 1) << "the running callback was waited out";
        }
        // The 250 ms exceeds every delay left pending, so a late callback would show here.
        std::this_thread::sleep_for(250ms);
        EXPECT_EQ(recorder.count(), after) << "no callback after the deletion";
        EXPECT_LE(after - before, state == State::InCallback ? 1 : 0);
        // Clearing the log lets the Waiting state's request check see only its own inventory, not
        // the one Idle sent.
        sim().log().clear();
    }
}

TEST_F(TaskTest, ThreeReadersTasksAtOnce) {
    open(LinkKind::Tcp);
    answerInventory();
    // Three readers share one port handle. readers[0] is reader_, so TearDown deletes it.
    int readers[3] = {reader_, VKKRN_NewReader(link_->handle), VKKRN_NewReader(link_->handle)};
    TaskRecorder recorders[3];
    for (int i = 0; i < 3; ++i) {
        _VKKRN_TASK_INIT r = recorders[i].record();
        ASSERT_EQ(VKKRN_StartAsyncTask(readers[i], 2, &r, nullptr), 0);
    }
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(VKKRN_TriggerAsyncTask(readers[i]), 0);
    for (int i = 0; i < 3; ++i) {
        // Each reader has its own worker and recorder, and every call must carry its own reader's
        // handle.
        EXPECT_TRUE(recorders[i].waitFor(2));
        // A third trigger's callback may still be on its way out.
        EXPECT_EQ(cancelOutsideTheCallback(readers[i]), 0);
        for (const TaskCall& c : recorders[i].calls())
            EXPECT_EQ(c.reader, readers[i]);
    }
    VKKRN_DeleteReader(readers[1]);
    VKKRN_DeleteReader(readers[2]);
}

TEST_F(TaskTest, AProgramExitsWithWorkersRunning) {
    open(LinkKind::Tcp);
    answerInventory();
    // The child program gets only the simulator's TCP port and must start its own reader.
    const std::string port = std::to_string(link_->tcpPort());
    // If exec fails, _exit(127) keeps the child from running the rest of the parent's test.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(VKKRN_TASK_EXIT_CHILD, VKKRN_TASK_EXIT_CHILD, port.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child's task sent exactly one inventory before the child exited with status 0.
    EXPECT_EQ(countRequests(0xB0), 1u);
}

// A program ends while a thread of the library is inside a callback: the exit
// waits for no such thread, nor for one that waits for a lock it holds. Each
// case runs in a process of its own, which must end with the case's status
// within a limit that only a hang comes near.
TEST(TaskExit, AProgramEndsWhileACallbackRuns) {
    // Each case runs in its own process, which must end with that case's status within 10 s.
    const struct {
        const char* name;
        int status;
    } cases[] = {
        {"exit-from-main-scan-handler-waits-for-main", 21},
        {"exit-from-main-task-callback-waits-for-main", 22},
        {"exit-in-scan-handler", 23},
        {"exit-in-task-callback", 24},
        {"exit-from-main-command-handler-waits-for-main-inventory-waits", 25},
    };
    for (const auto& c : cases)
        vktesting::expectProgramEnds(VKKRN_CALLBACK_EXIT_CHILD, c.name, c.status, 10s);
}

// ---- Time ---------------------------------------------------------------------

TEST(TaskTime, DateTimeAndTimestamp) {
    // The buffer is filled with 'x' first, so bytes the call does not write stay visible.
    char text[40];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(VKGetDateTime(text), text);
    // The whole text must match the pattern, so the 21-character stamp must be followed by its
    // terminator.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d)"))) << text;
    // Byte 36 still holding 'x' shows the call wrote nothing that far into the buffer.
    EXPECT_EQ(text[36], 'x');
    EXPECT_EQ(VKGetDateTime(nullptr), nullptr);
    const unsigned long long now = VKGetUTCTimestamp();
    const unsigned long long seconds = static_cast<unsigned long long>(std::time(nullptr));
    // Dividing by 1 000 000 reads the stamp as microseconds. The result must be within one second
    // of time(), either way.
    EXPECT_LE(now / 1000000ULL, seconds + 1);
    EXPECT_GE(now / 1000000ULL + 1, seconds);
}

} // namespace
