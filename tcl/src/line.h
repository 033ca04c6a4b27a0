// The line to one reader as this library's exchanges share it. They take turns
// on it, each for a whole exchange (an APDU, a ping or a deselect), so that no
// exchange reads the answers of another, and the port time-out that waiting
// times raise is one state of the line: read when an exchange starts, set back
// when it ends, before the next one starts.
#ifndef VKTCL_LINE_H
#define VKTCL_LINE_H

#include "owed_answers.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace vktcl {

// The port time-out of a line, used by the exchange that holds its turn.
struct LineTimeout {
    int base = 0;         // read at the start of the exchange; compared with a waiting time
    int inForce = 0;      // the port time-out in force
    int restoreValue = 0; // written back at the end: the last value read on the line (0: none yet)
};

// The turn works as a lock that an exchange holds across its libvkkrn calls: it
// comes before libvkkrn's reader locks, and no lock of this library is held
// while waiting for it. It goes in the order asked: those who wait queue, and
// one who asks while others wait queues behind them, also the holder that has
// just given it.
class Line {
  public:
    enum class Take { Taken, Cancelled, HeldHere };

    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Waits for the turn. Cancelled: `cancel` was set meanwhile (looked at
    // every few milliseconds); the place in the queue is given up. HeldHere:
    // this thread holds the turn already (a call made from inside an exchange
    // on the line), so it would wait for itself. Allocates nothing.
    Take take(const std::atomic<bool>& cancel);
    void give();

    // Used only by the exchange that holds the turn.
    LineTimeout timeout;
    // An exchange stopped before the last answer to its request block came:
    // the next exchange first reads and drops what is still on the line.
    bool owed = false;
    // The answer ids the last request block on the line was still owed when
    // its exchange ended: its late answers, which the next exchange drops.
    OwedAnswers owedIds;

  private:
    // A place in the queue, on the waiting thread's stack.
    struct Waiter {
        Waiter* next = nullptr;
    };
    void leave(Waiter& waiter);

    std::mutex mutex_; // guards busy_, owner_ and the queue; a leaf
    std::condition_variable changed_;
    bool busy_ = false;
    std::thread::id owner_;
    Waiter* first_ = nullptr; // the queue, in the order asked
    Waiter* last_ = nullptr;
};

// The turn on a line, given back when it ends.
class LineTurn {
  public:
    explicit LineTurn(Line& line) : line_(line) {}
    ~LineTurn() { line_.give(); }
    LineTurn(const LineTurn&) = delete;
    LineTurn& operator=(const LineTurn&) = delete;

  private:
    Line& line_;
};

// Which line: a serial or TCP port by its port handle (the direct routes), any
// other reader by its reader handle (the reader library's route).
struct LineKey {
    bool port = false;
    int value = 0;
    bool operator<(const LineKey& o) const { return std::pair(port, value) < std::pair(o.port, o.value); }
};

// The lines in use: one per key, kept while a transponder uses it (its state
// outlives each exchange).
class LineBook {
  public:
    // The line of `key`, made on first use. Throws std::bad_alloc.
    std::shared_ptr<Line> line(LineKey key);

  private:
    std::mutex mutex_; // guards lines_; a leaf
    std::map<LineKey, std::weak_ptr<Line>> lines_;
};

} // namespace vktcl

#endif
