// Writes answers a simulated reader holds back, when they are due, from a
// thread of its own that it joins, while the reader goes on answering later
// requests (a reader that serves them while one answer is held up). The
// simulator's send queues the bytes behind the replies already planned on the
// connection and writes them at once when there are none.
#ifndef VKSTRESS_LATE_SENDER_H
#define VKSTRESS_LATE_SENDER_H

#include "harness.h"

#include <krnsim/simulator.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vkstress {

class LateSender {
  public:
    // Told on the sender's thread right before the write begins, and once it
    // is done (`sent`) or the connection was gone and nothing went out. Either
    // may be empty.
    struct Notify {
        std::function<void()> writing;
        std::function<void(bool sent)> written;
    };

    LateSender();
    ~LateSender(); // stops
    LateSender(const LateSender&) = delete;
    LateSender& operator=(const LateSender&) = delete;

    // Writes `bytes` to `connection` of `sim` `after` from now.
    void post(krnsim::Simulator& sim, krnsim::ConnectionId connection, Bytes bytes, Millis after,
              Notify notify = {});
    // Ends and joins the thread; answers not yet written never are, and later
    // posts are dropped. Called before the simulators end.
    void stop();

  private:
    struct Item {
        krnsim::Simulator* sim;
        krnsim::ConnectionId connection;
        Bytes bytes;
        Notify notify;
    };
    void run();

    std::mutex mutex_; // guards items_ and stop_; taken alone, never while a simulator is called
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Item> items_;
    bool stop_ = false;
    std::thread thread_; // last: starts once the rest exists
};

} // namespace vkstress

#endif
