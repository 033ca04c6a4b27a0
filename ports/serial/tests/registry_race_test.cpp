// The port list changed by one thread while another opens or looks up a port:
// two opens of one port number at once, and look-ups by number while unrelated
// ports close.
#include "library_fixture.h"

#include <vksim/host_frame.h>

#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vkcom_test {
namespace {

using vksim::Script;
using Clock = std::chrono::steady_clock;

using RegistryRaces = LibraryTest;

// A second thread kept for many rounds: each round runs work(0) on the calling
// thread and work(1) on the partner, the two released together.
class RoundPartner {
  public:
    using Work = std::function<void(int side)>;

    RoundPartner() : thread_([this] { serve(); }) {}
    ~RoundPartner() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        started_.notify_one();
        thread_.join();
    }
    RoundPartner(const RoundPartner&) = delete;
    RoundPartner& operator=(const RoundPartner&) = delete;

    void run(const Work& work) {
        arrived_.store(0);
        {
            std::lock_guard lock(mutex_);
            work_ = &work;
            ++round_;
        }
        started_.notify_one();
        arrive();
        work(0);
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return done_ == round_; });
    }

  private:
    void serve() {
        for (long seen = 0;;) {
            const Work* work = nullptr;
            {
                std::unique_lock lock(mutex_);
                started_.wait(lock, [&] { return stop_ || round_ != seen; });
                if (stop_) return;
                seen = round_;
                work = work_;
            }
            arrive();
            (*work)(1);
            {
                std::lock_guard lock(mutex_);
                done_ = seen;
            }
            ended_.notify_one();
        }
    }
    void arrive() {
        arrived_.fetch_add(1);
        while (arrived_.load() < 2)
            std::this_thread::yield();
    }

    std::atomic<int> arrived_{0};
    // Guards the round's work, its number, the last round done and stop_.
    std::mutex mutex_;
    std::condition_variable started_, ended_;
    const Work* work_ = nullptr;
    long round_ = 0;
    long done_ = 0;
    bool stop_ = false;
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

std::string hex(const Bytes& bytes) {
    std::ostringstream text;
    for (const std::uint8_t byte : bytes)
        text << ' ' << std::hex << static_cast<int>(byte);
    return text.str();
}

// Bytes a cooked line would change or swallow: CR, LF, XON, XOFF, DEL.
Bytes request(std::uint8_t tag) {
    return {0x0A, 0xFF, 0x52, tag, 0x0D, 0x0A, 0x11, 0x13, 0x7F, 0x0D};
}

// The simulated reader answers with the request's tag among the same bytes.
Bytes answerTo(const Bytes& request) {
    return vksim::standardReply(0xFF, request.at(2), 0, {0x0D, request.at(3), 0x0A, 0x11, 0x13, 0x7F});
}

// Two threads open one port number at once, round after round, on a line that
// starts cooked. One gets the handle and the other -1013, and the winner's line
// is raw at 9600 baud as opened: the loser writes nothing onto it. A transfer
// then carries every byte unchanged both ways, and the close restores the line
// as found. The rounds go on until enough of them had both opens inside the
// library at once.
TEST_F(RegistryRaces, TwoOpensOfOnePortNumberLeaveTheWinnersLineRaw) {
    PtyLines lines(api, 1);
    const int slave = lines.line(0).slave();
    lines.peer(0).respond([](const Bytes& request) { return Script::reply(answerTo(request)); });
    constexpr int kWantedOverlaps = 100;
    constexpr int kMaxRounds = 3000;
    int overlaps = 0;
    int rounds = 0;
    // Rounds that went wrong, by what went wrong, with the first of each kind.
    struct Wrong {
        int count = 0;
        std::string first;
        void add(int round, const std::string& what) {
            if (count++ == 0) first = "round " + std::to_string(round) + ": " + what;
        }
    } loserWrong, lineNotRaw, transferWrong, notRestored;
    RoundPartner partner;
    while (rounds < kMaxRounds && overlaps < kWantedOverlaps && lineNotRaw.count == 0) {
        const int round = rounds++;
        makeSlaveCooked(slave);
        int results[2] = {0, 0};
        Clock::time_point began[2], ended[2];
        partner.run([&](int side) {
            std::string text = lines.portText(0);
            began[side] = Clock::now();
            results[side] = api.OpenPort(text.data());
            ended[side] = Clock::now();
        });
        const bool overlapped = began[0] < ended[1] && began[1] < ended[0];
        if (overlapped) ++overlaps;
        const int winner = results[0] > 0 ? results[0] : results[1];
        const int loser = results[0] > 0 ? results[1] : results[0];
        ASSERT_GT(winner, 0) << "round " << round;
        if (loser != -1013) loserWrong.add(round, "the other open gave " + std::to_string(loser));

        const std::string faults = rawLineFaults(slave);
        if (!faults.empty()) lineNotRaw.add(round, "left on the line:" + faults);
        set(winner, "TIMEOUT", "300");
        set(winner, "UseNUBO", "1");
        const Bytes sent = request(static_cast<std::uint8_t>(round));
        Bytes reply;
        if (overlapped || !faults.empty()) {
            // A transfer takes a few milliseconds on a pseudo-terminal: made
            // where the opens could have interfered.
            const int n = transceive(winner, sent, reply, 64);
            const std::vector<Bytes> seen = lines.peer(0).requests();
            if (n <= 0 || reply != answerTo(sent) || seen.empty() || seen.back() != sent)
                transferWrong.add(round, std::to_string(n) + " bytes" + hex(reply) + " for" +
                                             hex(answerTo(sent)) + ", the reader got" +
                                             (seen.empty() ? " nothing" : hex(seen.back())));
        }
        EXPECT_EQ(get(winner, "FRAME"), "8E1");
        EXPECT_EQ(api.ClosePort(winner), 0);
        termios restored{};
        ::tcgetattr(slave, &restored);
        if (::cfgetospeed(&restored) != B38400 || !(restored.c_lflag & ICANON))
            notRestored.add(round, "the close did not restore the line as found");
    }
    std::cout << "[          ] " << overlaps << " of " << rounds << " rounds had both opens at once\n";
    EXPECT_GT(overlaps, 0) << "no round had both opens inside the library at once";
    EXPECT_EQ(loserWrong.count, 0) << loserWrong.first;
    EXPECT_EQ(lineNotRaw.count, 0) << lineNotRaw.first;
    EXPECT_EQ(transferWrong.count, 0) << transferWrong.first;
    EXPECT_EQ(notRestored.count, 0) << notRestored.first;
}

// One thread closes ports listed before the port looked up, while another looks
// up that port (open throughout) and a port number that is not open. Every
// look-up answers as if the closed ports had been closed before it began: the
// open port's handle, and 0 for the other number, never -1020 or -1023.
TEST_F(RegistryRaces, LookUpByNumberSkipsPortsClosedMeanwhile) {
    constexpr int kClosing = 8;
    PtyLines lines(api, kClosing + 2);
    const int target = kClosing;
    std::string targetText = lines.portText(target);
    std::string notOpenText = lines.portText(kClosing + 1);
    constexpr int kRounds = 60;
    long long lookUps = 0;
    RoundPartner partner;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<int> closing;
        for (int i = 0; i < kClosing; ++i) {
            closing.push_back(api.OpenPort(lines.portText(i).data()));
            ASSERT_GT(closing.back(), 0);
        }
        const int open = api.OpenPort(targetText.data());
        ASSERT_GT(open, 0);
        std::atomic<bool> closed{false};
        std::vector<std::string> wrong;
        partner.run([&](int side) {
            if (side == 1) {
                for (const int handle : closing)
                    EXPECT_EQ(api.ClosePort(handle), 0);
                closed = true;
                return;
            }
            do {
                const int found = api.GetPortHnd(targetText.data());
                const int none = api.GetPortHnd(notOpenText.data());
                ++lookUps;
                if (found != open || none != 0)
                    wrong.push_back(std::to_string(found) + " and " + std::to_string(none));
            } while (!closed.load() && wrong.size() < 5);
        });
        ASSERT_EQ(api.ClosePort(open), 0);
        ASSERT_TRUE(wrong.empty()) << "round " << round << ": the open port and the other number gave "
                                   << wrong.front() << " (expected " << open << " and 0)";
    }
    std::cout << "[          ] " << lookUps << " look-ups while ports closed\n";
}

} // namespace
} // namespace vkcom_test
