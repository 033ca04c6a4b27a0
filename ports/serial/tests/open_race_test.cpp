// Two opens of one port number at once, with the library's core linked and a
// simulated UART under its line operations: the first open is held at a known
// point of setting up its line while the second comes in, so that the two are
// certainly inside the library together.
#include "fake_uart.h"
#include "library_fixture.h"
#include "linked_api.h"

#include <vksim/host_frame.h>
#include <vktesting/thread_state.h>
#include <vktesting/wait_until.h>

#include <termios.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vkcom_test {
namespace {

using namespace std::chrono_literals;
using Op = FakeUart::Op;
using vksim::Script;

class RegistryRaces : public PortTest {
  protected:
    void bind() override { api = linkedVizerApi(); }

    FakeUart uart;
};

// One VIZER_OpenPort on a thread of its own, joined by finish() or when this
// goes.
class Opening {
  public:
    Opening(const VizerApi& api, std::string portText)
        : text_(std::move(portText)), thread_([this, &api] {
              tid_ = vktesting::currentThreadId();
              result_ = api.OpenPort(text_.data());
              done_ = true;
          }) {}
    ~Opening() {
        if (thread_.joinable()) thread_.join();
    }
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

    bool done() const { return done_.load(); }
    // True while the open sleeps on the registry's lock or on its condition
    // variable: it waits inside the library.
    bool waitsOnRegistry() const {
        const pid_t tid = tid_.load();
        return tid != 0 && vktesting::threadWaitsOnFutexIn(tid, &g_LibVizerDrvHnd, sizeof g_LibVizerDrvHnd);
    }
    // Waits for the open to return and gives its result.
    int finish() {
        if (thread_.joinable()) thread_.join();
        return result_.load();
    }

  private:
    std::string text_;
    std::atomic<pid_t> tid_{0};
    std::atomic<int> result_{0};
    std::atomic<bool> done_{false};
    std::thread thread_; // last: started once the members above exist
};

// What a pseudo-terminal starts with: the line discipline on, with echo, CR read
// as LF, LF written as CR LF and XON/XOFF; at a speed other than the library's.
void makeSlaveCooked(int slave) {
    termios line{};
    ::tcgetattr(slave, &line);
    line.c_lflag |= ICANON | ECHO | ECHOE | IEXTEN;
    line.c_iflag |= ICRNL | IXON;
    line.c_oflag |= OPOST | ONLCR;
    ::cfsetispeed(&line, B38400);
    ::cfsetospeed(&line, B38400);
    ::tcsetattr(slave, TCSANOW, &line);
}

// Empty when the slave is raw at 9600 baud as an opened port leaves it, else
// what is left of the cooked settings.
std::string rawLineFaults(int slave) {
    termios line{};
    ::tcgetattr(slave, &line);
    std::ostringstream faults;
    if (line.c_lflag & ICANON) faults << " ICANON";
    if (line.c_lflag & ECHO) faults << " ECHO";
    if (line.c_iflag & ICRNL) faults << " ICRNL";
    if (line.c_iflag & IXON) faults << " IXON";
    if (line.c_oflag & OPOST) faults << " OPOST";
    if (::cfgetospeed(&line) != B9600) faults << " speed " << ::cfgetospeed(&line);
    return faults.str();
}

// Bytes a cooked line would change or swallow: CR, LF, XON, XOFF, DEL.
Bytes request(std::uint8_t tag) {
    return {0x0A, 0xFF, 0x52, tag, 0x0D, 0x0A, 0x11, 0x13, 0x7F, 0x0D};
}

// The simulated reader answers with the request's tag among the same bytes.
Bytes answerTo(const Bytes& request) {
    return vksim::standardReply(0xFF, request.at(2), 0, {0x0D, request.at(3), 0x0A, 0x11, 0x13, 0x7F});
}

// Where the first open is held: before it reads the line's settings, or once
// it has read them (the line still as found) and before it applies its own.
struct HoldPoint {
    const char* name;
    Op op;
};
constexpr HoldPoint kHoldPoints[] = {
    {"held before reading the line's settings", Op::GetAttr},
    {"held between reading the line's settings and setting its own", Op::SetAttr},
};

// Two threads open one port number at once on a line that starts cooked. The
// first is held inside the library, at one of the points above, until the
// second has come in: it has either returned or sleeps on the registry. The
// first gets the handle, the second -1013 without touching the line: the two
// read and set the line's settings as one open does, and the winner's line is
// raw at 9600 baud with 8E1 as opened. A transfer then carries every byte
// unchanged both ways, and the close restores the line as found.
TEST_F(RegistryRaces, TwoOpensOfOnePortNumberLeaveTheWinnersLineRaw) {
    PtyLines lines(api, 1);
    const int slave = lines.line(0).slave();
    lines.peer(0).respond([](const Bytes& request) { return Script::reply(answerTo(request)); });
    std::uint8_t tag = 0;
    for (const HoldPoint& point : kHoldPoints) {
        SCOPED_TRACE(point.name);
        makeSlaveCooked(slave);
        const int readsBefore = uart.calls(Op::GetAttr);
        const int setsBefore = uart.calls(Op::SetAttr);
        vktesting::Hold& hold = uart.hold(point.op);

        hold.arm();
        Opening firstOpen(api, lines.portText(0));
        EXPECT_TRUE(hold.waitHeld(30s)) << "the first open never reached the line";
        Opening secondOpen(api, lines.portText(0));
        EXPECT_TRUE(
            vktesting::waitUntil([&] { return secondOpen.done() || secondOpen.waitsOnRegistry(); }, 30s))
            << "the second open neither returned nor waited on the registry";
        const bool secondReturnedFirst = secondOpen.done();
        hold.release();
        const int first = firstOpen.finish();
        const int second = secondOpen.finish();

        EXPECT_FALSE(secondReturnedFirst)
            << "the second open returned " << second << " while the first was still opening the port";
        EXPECT_GT(first, 0) << "the first open";
        EXPECT_EQ(second, -1013) << "the second open";
        const int reads = uart.calls(Op::GetAttr) - readsBefore;
        const int sets = uart.calls(Op::SetAttr) - setsBefore;
        EXPECT_TRUE(reads == 1 && sets == 1)
            << "the two opens read the line's settings " << reads << " times and set them " << sets
            << " times; one open alone does each once";

        const int winner = first > 0 ? first : second;
        const int loser = first > 0 ? second : first;
        if (winner <= 0) {
            ADD_FAILURE() << "neither open got the port";
            continue;
        }
        EXPECT_EQ(rawLineFaults(slave), "") << "left on the winner's line";
        EXPECT_EQ(uart.lastControlFlags() & (CSIZE | CSTOPB | PARENB | PARODD), tcflag_t{CS8 | PARENB})
            << "the line's frame is not 8E1";
        EXPECT_EQ(get(winner, "FRAME"), "8E1");
        set(winner, "TIMEOUT", "5000"); // the reader may be slow on a loaded machine
        set(winner, "UseNUBO", "1");
        const Bytes sent = request(tag++);
        const std::size_t requestsBefore = lines.peer(0).requests().size();
        Bytes reply;
        const int n = transceive(winner, sent, reply, 64);
        EXPECT_EQ(n, static_cast<int>(answerTo(sent).size()));
        EXPECT_EQ(reply, answerTo(sent));
        const std::vector<Bytes> seen = lines.peer(0).requests();
        EXPECT_EQ(seen.size(), requestsBefore + 1) << "requests the reader got";
        if (seen.size() > requestsBefore) {
            EXPECT_EQ(seen[requestsBefore], sent) << "what the reader got";
        }

        EXPECT_EQ(api.ClosePort(winner), 0);
        if (loser > 0) api.ClosePort(loser);
        termios restored{};
        ::tcgetattr(slave, &restored);
        EXPECT_EQ(::cfgetospeed(&restored), speed_t{B38400}) << "the close did not restore the line as found";
        EXPECT_NE(restored.c_lflag & ICANON, 0u) << "the close did not restore the line as found";
    }
}

} // namespace
} // namespace vkcom_test
