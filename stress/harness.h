// The machinery every family of vk_stress shares: the run (options, its end,
// the broken promises), one worker per thread with its own random sequence, a
// watchdog over every library call, the documented-code check, a book of the
// handles the libraries handed out, and the process's descriptors and threads.
#ifndef VKSTRESS_HARNESS_H
#define VKSTRESS_HARNESS_H

#include "codes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vkstress {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

struct Options {
    Family family = Family::Com;
    std::uint64_t seed = 1;
    int threads = 4;
    double seconds = 3.0;
    long operations = 0;  // per thread; 0: until the time is up
    bool verbose = false; // a table of the calls after the summary
    // Added to every call's limit before the watchdog calls it hung. It must
    // stay below the libraries' default time-outs (the shortest is 3 s), so that
    // a port that ignores the time-out it was given is found.
    Millis margin{kSanitized ? 2000 : 1000};
};

using Bytes = std::vector<std::uint8_t>;

// What a call waits behind: the calls on one handle, or on whatever the
// libraries serve one call at a time (a reader's line, a board). 0: nothing
// the program knows of; the call is allowed its own time-out alone.
using Lane = std::uintptr_t;

class Run;

// The watchdog: every call, on a worker or on a library's thread, takes a slot
// for as long as it runs; a call still running past its limit is reported with
// its context and the program aborts. A call's limit is its own time-out times
// the most calls seen running on its lane at once while it ran (each of them
// may be served before it), plus the margin, plus the time the whole machine
// stood still (a watchdog pass that came late).
class Watchdog {
  public:
    static constexpr std::size_t kSlots = 512;
    static constexpr std::size_t kNoSlot = kSlots;

    explicit Watchdog(const Run& run);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // `worker` -1: a thread of a library.
    std::size_t enter(const char* call, int handle, Lane lane, Millis limit, int worker, long operation);
    void leave(std::size_t slot);

  private:
    struct Slot {
        std::atomic<const char*> call{nullptr};
        std::atomic<unsigned> generation{0};
        std::atomic<int> handle{0};
        std::atomic<Lane> lane{0};
        std::atomic<int> worker{0};
        std::atomic<long> operation{0};
        std::atomic<long long> startNs{0};
        std::atomic<long long> limitNs{0};
        std::atomic<long long> stallAtStartNs{0};
    };
    // What the watchdog's own thread keeps of a slot's call.
    struct Seen {
        unsigned generation = 0;
        int peak = 1;
    };
    void watch();
    void check(long long now);

    const Run& run_;
    std::array<Slot, kSlots> slots_;
    std::array<Seen, kSlots> seen_;     // the watchdog's thread alone
    std::atomic<long long> stallNs_{0}; // how long the watchdog's passes came late, in all
    std::mutex freeMutex_;              // guards free_; taken alone
    std::vector<std::size_t> free_;
    std::mutex mutex_; // guards stop_; taken alone
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_; // last: starts once the slots exist
};

class Worker;

// One run of one family.
class Run {
  public:
    Run(const Options& options, CodeBook codes);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    const Options& options() const { return options_; }
    const CodeBook& codes() const { return codes_; }
    // The error-text function of a library loaded during the run (libvkusb).
    void setCodeText(CodeBook::TextFn text) { codes_.text = text; }

    // Reports a broken promise with the seed and the context of the calling
    // thread, and ends the run.
    void broken(const std::string& message);
    long brokenCount() const { return broken_.load(); }
    // The time is up or a promise was broken.
    bool ending() const;
    double elapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    // Runs `body` on options().threads workers and joins them.
    void parallel(const std::function<void(Worker&)>& body);
    // The worker of the calling thread, or null on a library's thread.
    static Worker* current();
    bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }

    // Runs one library call under the watchdog, on any thread (a worker's, or
    // a library's inside a callback), and checks that its result is
    // documented (by `book`, the library the call goes to, when it is not the
    // family's). `limit` is the call's own time-out; `lane` what it may wait
    // behind.
    template <typename Body>
    int call(const char* name, int handle, Lane lane, Millis limit, Body&& body,
             const CodeBook* book = nullptr);

    // `result` of `call` on `handle`: a documented code of the family (or of
    // `book`), else a broken promise. True when it is documented.
    bool expectDocumented(const char* call, int handle, int result, const CodeBook* book = nullptr);

    // The oracle: a success of `call` on `handle` must hand over exactly the
    // answer its own request gets, `expected`: the same bytes, no more, no
    // fewer. Else a broken promise that shows both. Counts the comparison.
    bool expectAnswer(const std::string& call, int handle, const std::uint8_t* got, int length,
                      const Bytes& expected);
    // Counts a success the oracle compared with its own answer by other means.
    void countCompared() { compared_.fetch_add(1, std::memory_order_relaxed); }
    long compared() const { return compared_.load(); }
    // A success that handed over exactly the answer of another request of its
    // line, handle or reader, where the library may do so: counted by the
    // reason it may (its README names each reason and the header's sentence
    // that allows it). Anything else is a broken promise.
    void countMatchedElsewhere(const std::string& reason);
    std::map<std::string, long> matchedElsewhere() const;
    // A number no other request of the run carries: requests put it into
    // their content (with the thread), so that their answers are their own.
    std::uint32_t nextSequence() { return sequence_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Four bytes of nextSequence() (high byte first) and the calling worker's
    // index (0xFF on a library's thread).
    Bytes uniqueTag();

    // A misbehaviour of a simulated device that took place, by kind, for the
    // summary: a run shows that it provoked the faults it is meant to.
    void countFault(const std::string& kind, long count = 1);
    std::map<std::string, long> faults() const;

    Watchdog& watchdog() { return *watchdog_; }
    void countCall() { calls_.fetch_add(1, std::memory_order_relaxed); }
    long calls() const { return calls_.load(); }
    long operations() const { return operations_.load(); }
    void countOperation() { operations_.fetch_add(1, std::memory_order_relaxed); }
    // The codes every call gave, for the summary.
    std::map<int, long> failures() const;

    // How often each call was made, how often it failed and how long it took.
    struct CallStats {
        long calls = 0;
        long failures = 0;
        long long totalNs = 0;
        long long longestNs = 0;
        void add(const CallStats& other);
        void add(int result, long long ns);
    };
    void addStats(const std::map<const char*, CallStats>& stats);
    std::map<std::string, CallStats> stats() const;

  private:
    void record(const char* name, int result, long long ns);

    const Options options_;
    CodeBook codes_;
    const std::thread::id mainThread_ = std::this_thread::get_id();
    const Clock::time_point start_;
    const Clock::time_point deadline_;
    std::atomic<long> broken_{0};
    std::atomic<long> calls_{0};
    std::atomic<long> operations_{0};
    std::atomic<long> compared_{0};
    std::atomic<std::uint32_t> sequence_{0};
    mutable std::mutex codesMutex_;                         // guards the three code sets; taken alone
    std::set<std::pair<std::string_view, int>> documented_; // (library, code) whose text it gave
    std::set<std::pair<std::string_view, int>> refused_;    // (library, code) already reported
    std::map<int, long> failures_;                          // negative code -> count
    mutable std::mutex statsMutex_; // guards stats_, faults_ and matchedElsewhere_; taken alone
    std::map<std::string, CallStats> stats_;
    std::map<std::string, long> faults_;
    std::map<std::string, long> matchedElsewhere_;
    std::unique_ptr<Watchdog> watchdog_;
};

// One thread of a run: its random sequence (from the seed and its index) and
// its operation count.
class Worker {
  public:
    // `index`: 0 to threads - 1 for the workers; threads for the main thread.
    Worker(Run& run, int index);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    Run& run() { return run_; }
    int index() const { return index_; }
    long operation() const { return operation_; }
    // Counts the next operation: false once the run ends or this worker has
    // made its share.
    bool next();

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    // An index drawn with the given weights.
    template <std::size_t N> std::size_t pick(const std::array<int, N>& weights) {
        return std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(random_);
    }
    std::mt19937_64& random() { return random_; }
    // `n` random bytes.
    Bytes bytes(std::size_t n);

    // One library call on `handle`, which waits behind the other calls on that
    // handle (see Run::call).
    template <typename Body> int call(const char* name, int handle, Millis limit, Body&& body) {
        return run_.call(name, handle, static_cast<Lane>(static_cast<unsigned>(handle)), limit,
                         std::forward<Body>(body));
    }
    // The same on another lane (a reader's line, a board), and to another
    // library than the family's, whose codes `book` gives (a port library a
    // family opens itself).
    template <typename Body>
    int callOn(Lane lane, const char* name, int handle, Millis limit, Body&& body,
               const CodeBook* book = nullptr) {
        return run_.call(name, handle, lane, limit, std::forward<Body>(body), book);
    }
    template <typename Body>
    int callTo(const CodeBook& book, const char* name, int handle, Millis limit, Body&& body) {
        return callOn(static_cast<Lane>(static_cast<unsigned>(handle)), name, handle, limit,
                      std::forward<Body>(body), &book);
    }

    void record(const char* name, int result, long long ns) { stats_[name].add(result, ns); }

  private:
    Run& run_;
    int index_;
    std::mt19937_64 random_;
    long operation_ = 0;
    std::map<const char*, Run::CallStats> stats_; // by the name's address; handed to the run at the end
};

template <typename Body>
int Run::call(const char* name, int handle, Lane lane, Millis limit, Body&& body, const CodeBook* book) {
    const Worker* w = current();
    const std::size_t slot = watchdog_->enter(name, handle, lane, limit, w != nullptr ? w->index() : -1,
                                              w != nullptr ? w->operation() : 0);
    const auto start = Clock::now();
    const int result = body();
    const long long took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    watchdog_->leave(slot);
    countCall();
    record(name, result, took);
    expectDocumented(name, handle, result, book);
    return result;
}

// The handles the libraries handed out, what each was handed out for, and when
// its close returned or its end was announced. A call that began after that
// must not hand the handle out again, nor a handle listed for another resource.
class HandleBook {
  public:
    using Stamp = std::uint64_t;

    // `reopenKeepsHandle`: a resource opened again after its close may get the
    // handle it had (libvkusb keeps one handle per reader it scanned).
    explicit HandleBook(Run& run, bool reopenKeepsHandle = false)
        : run_(run), reopenKeepsHandle_(reopenKeepsHandle) {}

    // Taken right before a call that may hand a handle out.
    Stamp stamp() { return clock_.fetch_add(1) + 1; }
    // `call`, begun at `before`, handed out `handle` for `resource` (a name
    // that outlives the book: it is kept by address). `fresh`:
    // the call opens a new connection, so the handle must not be in use.
    void handedOut(const char* call, int handle, const std::string& resource, Stamp before, bool fresh);
    void handedOut(const char* call, int handle, std::string&& resource, Stamp before, bool fresh) = delete;
    // `call`, begun at `before`, named `handle` in a list of open handles.
    void listed(const char* call, int handle, Stamp before);
    // The close of `handle` returned success.
    void closed(int handle);
    // The library announced the end of `handle` (a handler of its end runs).
    void endAnnounced(int handle);

  private:
    struct Entry {
        const std::string* resource;
        Stamp closed = 0;    // 0: not closed
        Stamp announced = 0; // 0: no end announced
        bool opened = false; // a call that opens a new connection handed it out
    };
    Run& run_;
    const bool reopenKeepsHandle_;
    std::atomic<Stamp> clock_{0};
    mutable std::mutex mutex_; // guards entries_; taken alone (a report is made after it is released)
    std::map<int, Entry> entries_;
};

// What the process holds: its open descriptors (number and target) and its
// threads (id and name).
struct Holdings {
    std::map<int, std::string> descriptors; // number -> the target of /proc/self/fd/<number>
    std::map<long, std::string> threads;    // id -> the name in /proc/self/task/<id>/comm
    static Holdings now();
};

// Waits (polling, up to `limit`) until the process holds nothing it did not
// hold at `before`; a broken promise names each descriptor and thread left
// over, and each descriptor held at the start that another took the place of
// or closed (so that one left over and one closed too many do not cancel out).
void expectReturned(Run& run, const Holdings& before, Millis limit);

std::string hex(int value);
// The first 40 bytes in hex, " ..." after them when there are more.
std::string hexBytes(const std::uint8_t* data, std::size_t length);

// Drives one family's stress object through the run: its start(), when it has
// one, on a worker numbered after the threads; work() on every thread at once;
// then finish() on the next worker.
template <class Stress> void drive(Run& run, Stress& stress) {
    int index = run.options().threads;
    if constexpr (requires(Worker & w) { stress.start(w); }) {
        Worker first(run, index++);
        stress.start(first);
    }
    run.parallel([&](Worker& w) { stress.work(w); });
    Worker last(run, index);
    stress.finish(last);
}

} // namespace vkstress

#endif
