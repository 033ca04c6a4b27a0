// The echo oracle of the com family against libvkcom and a simulated reader on
// pseudo-terminals, in a case a run meets only now and then: a late answer to a
// transceive on a port since closed, which the reader writes later than it
// planned to (a loaded machine holds its thread back), reaches the first
// transceive of the port opened again on that line. The window belongs to the
// open port: nothing drops it, and the transceive may take it.
#include "../echo_oracle.h"

#include <vkcom/vizer.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vkstress {
namespace {

using namespace std::chrono_literals;

constexpr int kTimeout = -1030;
// A command of the simulated reader whose handler holds the reader's thread
// until the test lets it go: every answer it is to write waits meanwhile.
constexpr std::uint8_t kHoldCommand = 0xB3;

// A gate the reader's thread waits at.
class Hold {
  public:
    void wait() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 5s, [this] { return released_; });
    }
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return entered_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_; // guards the two flags; taken alone
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

int openPort(int number, int timeoutMs) {
    std::string text = std::to_string(number);
    const int handle = VIZER_OpenPort(text.data());
    if (handle <= 0) return handle;
    std::string key = "BAUD";
    std::string value = "115200";
    VIZER_SetPortPara(handle, key.data(), value.data());
    key = "TIMEOUT";
    value = std::to_string(timeoutMs);
    VIZER_SetPortPara(handle, key.data(), value.data());
    return handle;
}

class EchoOracleTest : public ::testing::Test {
  protected:
    EchoOracleTest()
        : run_(Options{.family = Family::Com, .seconds = 60}, codeBook(Family::Com)),
          oracle_(run_, {.family = "com",
                         .timeoutCode = kTimeout,
                         .closedCodes = {-1023, -1001},
                         .pastFlush = {kTimeout, -1032, -1037, -1070},
                         .lengthFramedAtOpen = false,
                         .shortestTimeout = Millis(kEchoShortestTimeoutMs),
                         .settle = Millis(20),
                         .troubleChance = 0,
                         .holdBackLeast = kEchoHoldBackLeast,
                         .holdBackMost = kEchoHoldBackMost,
                         .dropFault = "hang-up"}) {
        oracle_.serve(sim_);
        sim_.reader().setHandler(kHoldCommand, [this](const krnsim::Request&, krnsim::ConnectionContext&) {
            hold_.wait();
            return krnsim::Reply::frame(0x00);
        });
        std::string key = "PORTPREFIX";
        std::string prefix = dir_.prefix();
        VIZER_SetPortPara(0, key.data(), prefix.data());
        line_ = sim_.openPty(dir_.link(1)).connection;
        sim_.openPty(dir_.link(2));
    }
    ~EchoOracleTest() override {
        hold_.release();
        oracle_.stop();
    }

    vkstress::Run run_;
    Worker worker_{run_, 0};
    LinkDir dir_;
    Hold hold_;         // before the simulator, whose thread may wait at it
    EchoOracle oracle_; // before the simulator, whose loop calls it until it ends
    krnsim::Simulator sim_;
    krnsim::ConnectionId line_ = 0;
};

TEST_F(EchoOracleTest, ALateAnswerWrittenLaterThanPlannedMayReachTheNextPortOnTheLine) {
    const int first = openPort(1, 250);
    ASSERT_GT(first, 0);
    oracle_.opened(first, line_);
    const int holder = openPort(2, 250);
    ASSERT_GT(holder, 0);

    // The first transceive times out; its answer is planned 600 ms after the
    // reader saw the request, and then held back further while the reader's
    // thread is held.
    krnsim::Bytes request;
    Trouble late;
    late.kind = Trouble::Kind::Late;
    late.holdBack = 600ms;
    EchoOracle::Ticket ticket = oracle_.begin(worker_, first, EchoOracle::Kind::Transceive, request, late);
    std::thread holding([&] {
        ASSERT_TRUE(sim_.reader().log().waitFor(1, 2000ms));
        krnsim::Bytes hold = krnsim::buildRequest(krnsim::Form::Standard, kBusAddress, kHoldCommand, {});
        ASSERT_EQ(VIZER_Transmit(holder, hold.data(), static_cast<int>(hold.size())), 0);
    });
    std::uint8_t reply[512];
    int n = VIZER_Transceive(first, request.data(), static_cast<int>(request.size()), reply, sizeof reply);
    holding.join();
    ASSERT_EQ(n, kTimeout);
    oracle_.end(ticket, "VIZER_Transceive", n, reply, sizeof reply);
    ASSERT_TRUE(hold_.waitEntered());
    const Bytes lateAnswer = EchoOracle::owedTo(ticket);

    // The port is closed and opened again on the same line.
    ASSERT_EQ(VIZER_ClosePort(first), 0);
    oracle_.closed(first);
    const int second = openPort(1, 1000);
    ASSERT_GT(second, 0);
    oracle_.opened(second, line_);

    // Its first transceive begins once the late answer was planned to be at
    // the port, and the reader's thread goes on only after the request went out.
    std::this_thread::sleep_until(ticket.begun + 600ms + 150ms);
    EchoOracle::Ticket next =
        oracle_.begin(worker_, second, EchoOracle::Kind::Transceive, request, Trouble{});
    std::thread releasing([&] {
        std::this_thread::sleep_for(100ms);
        hold_.release();
    });
    n = VIZER_Transceive(second, request.data(), static_cast<int>(request.size()), reply, sizeof reply);
    releasing.join();
    ASSERT_GE(n, static_cast<int>(lateAnswer.size()));
    EXPECT_EQ(Bytes(reply, reply + lateAnswer.size()), lateAnswer)
        << "the transceive did not get the late answer";
    oracle_.end(next, "VIZER_Transceive", n, reply, sizeof reply);

    EXPECT_EQ(run_.brokenCount(), 0);
    const auto elsewhere = run_.matchedElsewhere();
    EXPECT_EQ(elsewhere.count("late answer"), 1u);

    EXPECT_EQ(VIZER_ClosePort(second), 0);
    EXPECT_EQ(VIZER_ClosePort(holder), 0);
}

} // namespace
} // namespace vkstress
