/*
 * Implements the shared stress machinery: a Run holds the options, deadline, counters and
 * broken-promise reports, and each thread's Worker registers itself in a thread-local so that
 * Run::current() can tell worker threads from library threads. Every library call goes through
 * Run::call, which takes a Watchdog slot, times the body, records statistics and checks the result
 * against the code book. The watchdog's own thread wakes every pass, derives each running call's
 * limit from its lane's concurrency and the machine's stalls, and aborts the process on an
 * overrun. HandleBook orders handle events with one logical clock, and Holdings snapshots /proc so
 * that expectReturned can compare descriptors and threads before and after.
 */
#include "harness.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vkstress {
namespace {

// Set by the Worker constructor and cleared by its destructor; null on any thread with no live
// Worker, which is how library threads are recognised.
thread_local Worker* tWorker = nullptr;

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Builds the "where" part of a broken report: a worker's index and operation number, the main
// thread once no worker is current, or otherwise a library's thread.
std::string context(const Run& run) {
    char at[32];
    std::snprintf(at, sizeof at, "%.1f s into the run", run.elapsedSeconds());
    std::string text = "seed " + std::to_string(run.options().seed) + ", " + at;
    if (const Worker* w = Run::current())
        text += ", thread " + std::to_string(w->index()) + ", operation " + std::to_string(w->operation());
    else if (run.onMainThread())
        text += ", after the workers";
    else
        text += ", on a thread of the library";
    return text;
}

// The entries of a /proc directory, not counting "." and "..".
std::vector<std::string> entries(const char* path) {
    std::vector<std::string> names;
    // A directory that cannot be opened yields an empty list; skipping every name that starts with
    // '.' drops "." and "..".
    if (DIR* dir = ::opendir(path)) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

} // namespace

// The cast to unsigned prints negative codes in two's complement, so -1 gives "0xFFFFFFFF"; 16
// chars hold "0x", eight digits and the terminator.
std::string hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// ---- Watchdog ------------------------------------------------------------------

namespace {

// The watchdog's wait between passes; a pass that comes later than this counts toward the stall
// time.
constexpr Millis kPass{100};
// A pass later than this is the machine standing still, not the watchdog.
constexpr long long kLatePassNs = 50'000'000;

} // namespace

// The free list is filled in descending order so that back() hands out slot 0 first; the running
// watchdog thread reads only slots_, never free_, so filling it after the thread starts does not
// race with it.
Watchdog::Watchdog(const Run& run) : run_(run), thread_([this] { watch(); }) {
    std::lock_guard lock(freeMutex_);
    free_.reserve(kSlots);
    for (std::size_t i = kSlots; i > 0; --i)
        free_.push_back(i - 1);
}

// stop_ is set under mutex_ so that the wait predicate in watch() sees it; join then waits for the
// current pass to finish.
Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// Returns the slot index for leave(), or kNoSlot when all kSlots slots are busy.
std::size_t Watchdog::enter(const char* call, int handle, Lane lane, Millis limit, int worker,
                            long operation) {
    std::size_t slot = kNoSlot;
    {
        std::lock_guard lock(freeMutex_);
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        }
    }
    if (slot == kNoSlot) return slot; // more calls at once than slots: this one goes unwatched
    Slot& s = slots_[slot];
    // Bumping the generation first makes check() treat the slot as a new call and reset its Seen
    // record, even if the same call name comes back.
    s.generation.fetch_add(1, std::memory_order_relaxed);
    s.handle.store(handle, std::memory_order_relaxed);
    s.lane.store(lane, std::memory_order_relaxed);
    s.worker.store(worker, std::memory_order_relaxed);
    s.operation.store(operation, std::memory_order_relaxed);
    s.limitNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count(),
                    std::memory_order_relaxed);
    // Snapshot of the total stall so far; check() subtracts it so that only stalls during this
    // call extend its limit.
    s.stallAtStartNs.store(stallNs_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    s.startNs.store(nowNs(), std::memory_order_relaxed);
    // Stored last with release: once check() acquires a non-null call, the relaxed stores above
    // are visible to it.
    s.call.store(call, std::memory_order_release);
    return slot;
}

// The slot is cleared before it goes back on the free list, so check() stops watching it before
// another call can take it.
void Watchdog::leave(std::size_t slot) {
    if (slot == kNoSlot) return;
    slots_[slot].call.store(nullptr, std::memory_order_release);
    std::lock_guard lock(freeMutex_);
    free_.push_back(slot);
}

// mutex_ is held except while waiting; wait_for returns the predicate, so the loop ends only when
// stop_ is set. A pass 180 ms after the last gives late = 80 ms, which is added to stallNs_; a
// pass after 140 ms gives 40 ms, which is under kLatePassNs and is ignored.
void Watchdog::watch() {
    std::unique_lock lock(mutex_);
    long long last = nowNs();
    while (!wake_.wait_for(lock, kPass, [this] { return stop_; })) {
        const long long now = nowNs();
        const long long late =
            now - last - std::chrono::duration_cast<std::chrono::nanoseconds>(kPass).count();
        if (late > kLatePassNs) stallNs_.fetch_add(late, std::memory_order_relaxed);
        last = now;
        check(now);
    }
}

// The first loop counts the running calls on each nonzero lane; the second computes each running
// call's limit and aborts on the first one past it.
void Watchdog::check(long long now) {
    // The calls running on each lane now.
    std::map<Lane, int> running;
    for (const Slot& s : slots_) {
        if (s.call.load(std::memory_order_acquire) == nullptr) continue;
        if (const Lane lane = s.lane.load(std::memory_order_relaxed); lane != 0) ++running[lane];
    }
    const long long margin =
        std::chrono::duration_cast<std::chrono::nanoseconds>(run_.options().margin).count();
    for (std::size_t i = 0; i < kSlots; ++i) {
        const Slot& s = slots_[i];
        const char* call = s.call.load(std::memory_order_acquire);
        if (call == nullptr) continue;
        const unsigned generation = s.generation.load(std::memory_order_relaxed);
        Seen& seen = seen_[i];
        // A new generation starts a fresh record with peak 1, so a lane-0 call keeps peak 1 and is
        // allowed its own time-out alone.
        if (seen.generation != generation) seen = {generation, 1};
        const Lane lane = s.lane.load(std::memory_order_relaxed);
        // running[lane] includes this call itself; the peak only grows across passes, so a crowd
        // seen once keeps widening the limit until the call ends.
        if (lane != 0) seen.peak = std::max(seen.peak, running[lane]);
        const long long took = now - s.startNs.load(std::memory_order_relaxed);
        const long long own = s.limitNs.load(std::memory_order_relaxed);
        const long long stall =
            stallNs_.load(std::memory_order_relaxed) - s.stallAtStartNs.load(std::memory_order_relaxed);
        // For example, a 3000 ms time-out seen with 2 calls on its lane, a 1000 ms margin and 200
        // ms of stall gives 3000*2 + 1000 + 200 = 7200 ms.
        const long long limit = own * seen.peak + margin + stall;
        if (took <= limit) continue;
        // The same call may have ended and another begun meanwhile.
        if (s.call.load(std::memory_order_acquire) != call ||
            s.generation.load(std::memory_order_relaxed) != generation)
            continue;
        // worker is -1 when enter() ran on a library's thread.
        const int worker = s.worker.load();
        const std::string where = worker < 0 ? std::string("on a thread of the library")
                                             : "thread " + std::to_string(worker) + ", operation " +
                                                   std::to_string(s.operation.load());
        std::printf(
            "stress: BROKEN PROMISE: %s(%s) has not returned after %lld ms; its limit is %lld ms: its "
            "time-out %lld ms times %d (the most calls running on its %s at once), the margin %lld ms "
            "and %lld ms the machine stood still (seed %llu, %.1f s into the run, %s); aborting\n",
            call, hex(s.handle.load()).c_str(), took / 1000000, limit / 1000000, own / 1000000, seen.peak,
            lane == 0 ? "own" : "handle or line", margin / 1000000, stall / 1000000,
            static_cast<unsigned long long>(run_.options().seed), run_.elapsedSeconds(), where.c_str());
        // Flushed by hand because abort() does not flush stdio buffers.
        std::fflush(stdout);
        std::abort();
    }
}

// ---- Run -----------------------------------------------------------------------

Run::Run(const Options& options, CodeBook codes)
    : options_(options), codes_(std::move(codes)), start_(Clock::now()),
      deadline_(start_ +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds))),
      watchdog_(std::make_unique<Watchdog>(*this)) {}

// Defined here, where Watchdog is complete, so the unique_ptr can destroy it; destroying it joins
// the watchdog thread.
Run::~Run() = default;

Worker* Run::current() {
    return tWorker;
}

// Incrementing broken_ makes ending() true, so every worker's next() returns false and the run
// winds down.
void Run::broken(const std::string& message) {
    broken_.fetch_add(1);
    std::printf("stress: BROKEN PROMISE: %s (%s)\n", message.c_str(), context(*this).c_str());
    std::fflush(stdout);
}

bool Run::ending() const {
    return broken_.load() != 0 || Clock::now() >= deadline_;
}

// Each Worker is built on its own thread, so tWorker is set there; its destructor merges its
// statistics before join() returns. body is captured by reference, which holds because every
// thread is joined before the function returns.
void Run::parallel(const std::function<void(Worker&)>& body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < options_.threads; ++i) {
        threads.emplace_back([this, &body, i] {
            Worker worker(*this, i);
            body(worker);
        });
    }
    for (std::thread& t : threads)
        t.join();
}

// Nonnegative results always pass. Each negative result is counted in failures_, documented or
// not; a (library, code) pair is then looked up once and cached either way, so an undocumented
// code is reported once and later hits just return false. The key holds the library name as a
// string_view, so that name's storage must outlive the Run.
bool Run::expectDocumented(const char* call, int handle, int result, const CodeBook* book) {
    if (result >= 0) return true;
    const CodeBook& codes = book != nullptr ? *book : codes_;
    const std::pair<std::string_view, int> key{codes.library, result};
    {
        std::lock_guard lock(codesMutex_);
        ++failures_[result];
        if (documented_.count(key) != 0) return true;
        if (refused_.count(key) != 0) return false;
    }
    // Zeroed so that the report adds no text when text() was never called.
    char text[512] = {};
    // A code is documented only if it is in the book's range, the book has a text function, and
    // that function returns 0 for it; codesMutex_ is not held during that call.
    const bool known = codes.inRange(result) && codes.text != nullptr && codes.text(result, text) == 0;
    {
        std::lock_guard lock(codesMutex_);
        (known ? documented_ : refused_).insert(key);
    }
    if (!known) {
        broken(std::string(call) + "(" + hex(handle) + ") returned " + std::to_string(result) +
               ", not a code " + std::string(codes.library) + " documents" +
               (text[0] != '\0' ? " (its text: \"" + std::string(text) + "\")" : ""));
    }
    return known;
}

// Each byte takes a leading space (except the first), two hex digits and a terminator: {0x01,
// 0xAB} gives "01 AB".
std::string hexBytes(const std::uint8_t* data, std::size_t length) {
    constexpr std::size_t kShown = 40;
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < length && i < kShown; ++i) {
        std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", data[i]);
        text += byte;
    }
    if (length > kShown) text += " ...";
    return text;
}

namespace {

// Where two answers part, with the bytes from there on, when that is past
// what hexBytes shows.
std::string firstDifference(const std::uint8_t* got, int length, const Bytes& expected) {
    // A negative length counts as zero bytes. The scan stops at the first differing byte or at the
    // shorter length, so an answer that is a prefix of the other parts at its own end.
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::size_t at = 0;
    while (at < n && at < expected.size() && got[at] == expected[at])
        ++at;
    // A difference in the first 8 bytes adds nothing; otherwise both sides are shown from 8 bytes
    // before it, e.g. parting at byte 50 shows bytes 42 onward of each.
    if (at < 8) return "";
    const std::size_t from = at - 8;
    return "; they part at byte " + std::to_string(at) + ": from byte " + std::to_string(from) + " [" +
           hexBytes(got + from, n - from) + "] against [" +
           hexBytes(expected.data() + from, expected.size() - from) + "]";
}

} // namespace

bool Run::expectAnswer(const std::string& call, int handle, const std::uint8_t* got, int length,
                       const Bytes& expected) {
    // Counted whether or not the answer matches.
    countCompared();
    // The lengths are checked first, so std::equal reads only length bytes of got.
    if (length >= 0 && static_cast<std::size_t>(length) == expected.size() &&
        std::equal(expected.begin(), expected.end(), got))
        return true;
    broken(call + "(" + hex(handle) + ") succeeded with " + std::to_string(length) + " bytes [" +
           hexBytes(got, length > 0 ? static_cast<std::size_t>(length) : 0) +
           "], but its own request's answer is " + std::to_string(expected.size()) + " bytes [" +
           hexBytes(expected.data(), expected.size()) + "]" + firstDifference(got, length, expected));
    return false;
}

// Five bytes: the sequence number high byte first, then the worker index. For n = 0x01020304 on
// worker 2: 01 02 03 04 02.
Bytes Run::uniqueTag() {
    const std::uint32_t n = nextSequence();
    const Worker* w = current();
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
            static_cast<std::uint8_t>(w != nullptr ? w->index() : 0xFF)};
}

void Run::countFault(const std::string& kind, long count) {
    std::lock_guard lock(statsMutex_);
    faults_[kind] += count;
}

void Run::countMatchedElsewhere(const std::string& reason) {
    std::lock_guard lock(statsMutex_);
    ++matchedElsewhere_[reason];
}

std::map<std::string, long> Run::matchedElsewhere() const {
    std::lock_guard lock(statsMutex_);
    return matchedElsewhere_;
}

std::map<std::string, long> Run::faults() const {
    std::lock_guard lock(statsMutex_);
    return faults_;
}

std::map<int, long> Run::failures() const {
    std::lock_guard lock(codesMutex_);
    return failures_;
}

void Run::CallStats::add(const CallStats& other) {
    calls += other.calls;
    failures += other.failures;
    totalNs += other.totalNs;
    longestNs = std::max(longestNs, other.longestNs);
}

void Run::CallStats::add(int result, long long ns) {
    ++calls;
    failures += result < 0 ? 1 : 0;
    totalNs += ns;
    longestNs = std::max(longestNs, ns);
}

// On a worker thread the worker's own map takes the sample with no lock; it is merged into stats_
// when the worker is destroyed.
void Run::record(const char* name, int result, long long ns) {
    if (Worker* w = current()) {
        w->record(name, result, ns);
        return;
    }
    std::lock_guard lock(statsMutex_);
    stats_[name].add(result, ns);
}

// Worker maps are keyed by the name's address; converting to std::string here merges names with
// the same text but different addresses.
void Run::addStats(const std::map<const char*, CallStats>& stats) {
    std::lock_guard lock(statsMutex_);
    for (const auto& [name, s] : stats)
        stats_[name].add(s);
}

std::map<std::string, Run::CallStats> Run::stats() const {
    std::lock_guard lock(statsMutex_);
    return stats_;
}

// ---- Worker --------------------------------------------------------------------

Worker::Worker(Run& run, int index) : run_(run), index_(index) {
    // Each thread's sequence depends on the seed and its index alone.
    std::seed_seq seq{static_cast<std::uint32_t>(run.options().seed),
                      static_cast<std::uint32_t>(run.options().seed >> 32),
                      static_cast<std::uint32_t>(index)};
    // The seed's low and high 32 bits plus the index fix each thread's sequence, so the same seed
    // and thread count repeat the same draws per thread.
    random_.seed(seq);
    // Only one Worker per thread may be live: a second one would replace this pointer, and either
    // destructor clears it to null.
    tWorker = this;
}

// Statistics reach the run only here, so a worker's calls are missing from stats() until it is
// destroyed.
Worker::~Worker() {
    run_.addStats(stats_);
    tWorker = nullptr;
}

Bytes Worker::bytes(std::size_t n) {
    Bytes b(n);
    for (auto& byte : b)
        byte = static_cast<std::uint8_t>(uniform(0, 255));
    return b;
}

// operation_ is incremented before the operation runs, so operation() is the 1-based number of the
// current one; operations == 0 means no per-thread cap.
bool Worker::next() {
    if (run_.ending()) return false;
    if (run_.options().operations > 0 && operation_ >= run_.options().operations) return false;
    ++operation_;
    run_.countOperation();
    return true;
}

// ---- HandleBook ----------------------------------------------------------------

void HandleBook::handedOut(const char* call, int handle, const std::string& resource, Stamp before,
                           bool fresh) {
    // The report is built under the lock and sent after it is released, so broken() never runs
    // while mutex_ is held.
    std::string problem;
    {
        std::lock_guard lock(mutex_);
        // A new handle gets an entry that keeps the resource by address.
        auto [it, added] = entries_.try_emplace(handle, Entry{&resource});
        Entry& entry = it->second;
        // Reopening under the old handle is accepted only when the book allows it, the resource
        // matches by content, the handle was closed, and the call is not a fresh open; the
        // announced stamp is left as it was.
        if (!added && reopenKeepsHandle_ && *entry.resource == resource && entry.closed != 0 && !fresh) {
            entry.closed = 0; // opened again under its old handle
        } else if (!added) {
            if (*entry.resource != resource) {
                problem = "which is the handle of " + *entry.resource;
            } else if (entry.closed != 0 && entry.closed < before) {
                problem = "whose close had returned before the call began";
            } else if (entry.announced != 0 && entry.announced < before) {
                problem =
                    "whose end the library had announced (its disconnection handler ran) before the call "
                    "began";
            } else if (fresh && entry.opened && entry.closed == 0) {
                problem = "which an earlier open handed out and no close has ended";
            }
        }
        // Once a fresh open has handed the handle out, opened stays true.
        entry.opened = entry.opened || fresh;
    }
    if (!problem.empty())
        run_.broken(std::string(call) + "(" + resource + ") handed out " + hex(handle) + ", " + problem);
}

// Handles not in the book are ignored, and when reopening keeps handles no check is made at all.
void HandleBook::listed(const char* call, int handle, Stamp before) {
    std::string problem;
    {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(handle);
        // A handle not booked yet may come from an open whose caller has not booked it.
        if (it != entries_.end() && !reopenKeepsHandle_ && it->second.closed != 0 &&
            it->second.closed < before)
            problem = "whose close had returned before the call began (" + *it->second.resource + ")";
    }
    if (!problem.empty()) run_.broken(std::string(call) + " listed " + hex(handle) + ", " + problem);
}

// Only the first close is stamped; the +1 keeps every stamp at 1 or more, so 0 still means "not
// closed". Unknown handles are ignored.
void HandleBook::closed(int handle) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(handle);
    if (it != entries_.end() && it->second.closed == 0) it->second.closed = clock_.fetch_add(1) + 1;
}

// As with closed(), only the first announcement is stamped.
void HandleBook::endAnnounced(int handle) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(handle);
    if (it != entries_.end() && it->second.announced == 0) it->second.announced = clock_.fetch_add(1) + 1;
}

// ---- Holdings ------------------------------------------------------------------

Holdings Holdings::now() {
    Holdings h;
    const std::string fdDir = "/proc/self/fd/";
    for (const std::string& fd : entries("/proc/self/fd")) {
        char target[512];
        // readlink does not terminate the string, so n gives its length; targets longer than 511
        // bytes are cut short.
        const ssize_t n = ::readlink((fdDir + fd).c_str(), target, sizeof target - 1);
        if (n <= 0) continue; // the directory this listing used, closed by now
        h.descriptors[std::atoi(fd.c_str())] = std::string(target, static_cast<std::size_t>(n));
    }
    // The listing's own descriptor.
    std::erase_if(h.descriptors, [listing = "/proc/" + std::to_string(::getpid()) + "/fd"](const auto& d) {
        return d.second == listing;
    });
    for (const std::string& task : entries("/proc/self/task")) {
        std::ifstream comm("/proc/self/task/" + task + "/comm");
        std::string name;
        std::getline(comm, name);
        // A thread whose name cannot be read is recorded as "?".
        h.threads[std::atol(task.c_str())] = name.empty() ? "?" : name;
    }
    return h;
}

namespace {

// The entries of `after` that `before` does not hold as they are.
template <typename Key>
std::vector<std::string> extra(const std::map<Key, std::string>& before,
                               const std::map<Key, std::string>& after, const char* separator) {
    std::vector<std::string> names;
    for (const auto& [key, what] : after) {
        const auto it = before.find(key);
        // An entry counts when its key is absent from before or maps to a different target or name
        // there, so a reused descriptor number pointing elsewhere shows up.
        if (it == before.end() || it->second != what) names.push_back(std::to_string(key) + separator + what);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

// Polls every 10 ms until no descriptor is new or changed in either direction and no new thread
// exists, or until limit has passed; threads that have ended are never reported. Each remaining
// kind of difference is then reported separately, so up to three broken promises can come from one
// check.
void expectReturned(Run& run, const Holdings& before, Millis limit) {
    const auto deadline = Clock::now() + limit;
    const auto settled = [&](const Holdings& after) {
        return extra(before.descriptors, after.descriptors, " -> ").empty() &&
               extra(before.threads, after.threads, " ").empty() &&
               extra(after.descriptors, before.descriptors, " -> ").empty();
    };
    Holdings after = Holdings::now();
    while (!settled(after) && Clock::now() < deadline) {
        std::this_thread::sleep_for(Millis(10));
        after = Holdings::now();
    }
    if (const auto left = extra(before.descriptors, after.descriptors, " -> "); !left.empty())
        run.broken("descriptors left behind once everything was closed: " + joined(left));
    if (const auto lost = extra(after.descriptors, before.descriptors, " -> "); !lost.empty())
        run.broken("descriptors held at the start were closed or replaced during the run: " + joined(lost));
    if (const auto threads = extra(before.threads, after.threads, " "); !threads.empty())
        run.broken("threads left behind once everything was closed: " + joined(threads));
}

} // namespace vkstress
