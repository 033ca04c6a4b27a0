// The port list changed by one thread while another looks up a port: look-ups
// by number while unrelated ports close. (Two opens of one port number at once
// are held at known points in open_race_test.cpp.)
#include "library_fixture.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vkcom_test {
namespace {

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
