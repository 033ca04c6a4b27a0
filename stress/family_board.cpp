// The board link libraries: KX10EVALOComm and KX20EVALOComm loaded side by
// side in one process, each with its board plugged into the one simulated
// hidapi (each library opens only its own board's product id). Every thread
// works on both boards' handles: raw transfers, the RF layer's transfers and
// commands, the direct command and the interrupt poll, register reads and
// verified writes, the unverified trim write, connection checks and versions,
// while stream faults drawn from the seed strike the boards' answers and a
// thread now and then pulls a board out in the middle of a command, plugs it
// in again and makes its handle anew. The oracle is in board_operations.h.
#include "board_operations.h"
#include "families.h"

#include <hidsim/hidsim.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vkstress {
namespace {

using namespace board;

// The libraries' environment for the run: a configuration home of the run's
// own (they write their session trace under it while loaded), and Qt's debug
// messages off (the KX20 library writes one for every answer of another
// telegram, which the stream faults make thousands of).
class LibraryEnvironment {
  public:
    LibraryEnvironment() {
        char pattern[] = "/tmp/vkboardXXXXXX";
        if (::mkdtemp(pattern) != nullptr) home_ = pattern;
        set("XDG_CONFIG_HOME", home_.c_str());
        set("QT_LOGGING_RULES", "default.debug=false");
    }
    ~LibraryEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
    }
    LibraryEnvironment(const LibraryEnvironment&) = delete;
    LibraryEnvironment& operator=(const LibraryEnvironment&) = delete;

  private:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value, 1);
    }

    std::string home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// How often each operation is drawn (in the order of Operation, then the two
// that concern the board).
constexpr std::array<int, kOperations + 2> kWeights = {
    64, // txrxBytes
    32, // mosaTransceiveBlockingTxRx
    12, // mosaTransceiveBlockingRx
    12, // mosaGetTransceiveStatus
    16, // mosaISO14443ATransceiveShortFrame
    40, // the RF layer's commands answered by their status
    12, // directCommand
    24, // pollInterrupt
    40, // readRegister
    40, // writeRegister
    16, // antennaSetTrimVal (antennaGetTriTre in KX20EVALOComm)
    16, // antennaGetTriTre
    16, // checkConnection
    8,  // getFirmwareVersion and getVersion
    1,  // the board pulled out and plugged in again, its handle made anew
    2,  // the board sends its last answer again between two operations
};
constexpr std::size_t kReplug = kOperations;
constexpr std::size_t kAgain = kOperations + 1;
// A stream fault is queued before this share of the operations.
constexpr double kFaultChance = 0.1;
// After a failure the caller checks the connection (which clears the link's
// latched error) this often; reads and writes of registers clear it too.
constexpr double kCheckAfterFailure = 0.7;
// GetKX10 may meet a fault still pending; a plugged board gets a handle within
// this many tries.
constexpr int kGetTries = 8;
// Reports on the wire shown with a broken promise: enough for the longest
// answer and what came around it.
constexpr std::size_t kReportsShown = 24;
constexpr Millis kGetLimit = exchangesLimit({0, 3, 64, 1, 1, 3, 64, 1, 1});

const char* faultName(boardsim::FaultKind kind) {
    switch (kind) {
    case boardsim::FaultKind::Late: return "late";
    case boardsim::FaultKind::Lost: return "lost";
    case boardsim::FaultKind::Twice: return "twice";
    case boardsim::FaultKind::Surplus: return "surplus";
    case boardsim::FaultKind::WriteFails: return "failed write";
    default: return "other";
    }
}

// The last faults that struck a board, for the report of a broken promise.
class RecentFaults {
  public:
    void add(std::string fault) {
        std::lock_guard lock(mutex_);
        faults_.push_back(std::move(fault));
        if (faults_.size() > kKept) faults_.pop_front();
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const std::string& f : faults_)
            text += (text.empty() ? "" : ", ") + f;
        return text.empty() ? "none" : text;
    }

  private:
    static constexpr std::size_t kKept = 6;
    mutable std::mutex mutex_; // guards faults_; taken alone
    std::deque<std::string> faults_;
};

class BoardStress {
  public:
    BoardStress(Run& run, std::array<std::unique_ptr<Slot>, 2>& slots)
        : run_(run), slots_(slots), operations_(run, {slots[0].get(), slots[1].get()}) {}

    // Plugs both boards in and makes their handles.
    void start(Worker& w) {
        for (auto& s : slots_) {
            s->model.plug();
            s->handle = getHandle(w, *s);
            s->firmware = s->model.firmwareNumber();
            if (s->handle == nullptr)
                run_.broken(std::string(s->library) + " GetKX10 found no board at the start");
        }
    }

    void work(Worker& w) {
        while (w.next()) {
            Slot& s = *slots_[static_cast<std::size_t>(w.uniform(0, 1))];
            // The simulators record every report: keep the records short through a long run.
            if (w.operation() % 256 == 0) tidy();
            const std::size_t op = w.pick(kWeights);
            if (op == kReplug) {
                replug(w, s);
                continue;
            }
            if (op == kAgain) {
                answerAgain(s);
                continue;
            }
            HandleGate::Use use(s.gate);
            if (s.handle == nullptr) continue;
            if (w.chance(kFaultChance)) queueFault(w, s);
            const long brokenBefore = run_.brokenCount();
            const bool succeeded = operations_.perform(w, s, static_cast<Operation>(op));
            countStruck(s);
            if (run_.brokenCount() != brokenBefore)
                std::printf("stress board: the faults that struck the %s board last, oldest first: %s\n"
                            "stress board: its last reports on the wire, oldest first:\n%s",
                            s.library, recent_[static_cast<std::size_t>(s.index)].text().c_str(),
                            s.model.recentTraffic(kReportsShown).c_str());
            if (!succeeded && w.chance(kCheckAfterFailure))
                operations_.perform(w, s, Operation::CheckConnection);
        }
    }

    // Releases both handles: the simulated hidapi must then hold no handle
    // and have seen no misuse.
    void finish(Worker& w) {
        for (auto& s : slots_) {
            countStruck(*s);
            release(w, *s);
        }
        if (const int live = hidsim::counters().liveHandles; live != 0)
            run_.broken("both handles released, the simulated hidapi still has " + std::to_string(live) +
                        " open handles");
        for (const std::string& v : hidsim::violations())
            run_.broken("the simulated hidapi saw a misuse: " + v);
        for (auto& s : slots_)
            for (const std::string& v : s->model.violations())
                run_.broken(std::string("the ") + s->library + " board saw a misuse: " + v);
        std::printf("stress board: %ld times a board was pulled out and its handle made again; %s\n",
                    replugs_.load(), operations_.summary().c_str());
    }

  private:
    KXx0HANDLE getHandle(Worker& w, Slot& s) {
        KXx0HANDLE h = nullptr;
        w.callOn(s.lane(), "GetKX10", s.label(), kGetLimit, [&] {
            h = s.api().GetKX10();
            return 0;
        });
        return h;
    }

    void release(Worker& w, Slot& s) {
        if (s.handle == nullptr) return;
        KXx0HANDLE h = s.handle;
        s.handle = nullptr;
        w.callOn(s.lane(), "ReleaseKX10", s.label(), kReadTimeout, [&] {
            s.api().ReleaseKX10(h);
            return 0;
        });
    }

    // One stream fault for the board's next answer (or output report),
    // drawn from the thread's sequence, unless one is still pending: two in
    // one answer can cancel out (a report lost and another twice leave as
    // many bytes as a whole answer). Most answers take one report: a fault on
    // a later report strikes only the longer ones.
    void queueFault(Worker& w, Slot& s) {
        const boardsim::FaultKind kind =
            boardsim::kStreamFaults[w.uniform(0, std::size(boardsim::kStreamFaults) - 1)];
        int value = 0;
        switch (kind) {
        case boardsim::FaultKind::Surplus: value = w.uniform(1, 61); break;
        case boardsim::FaultKind::WriteFails: value = w.uniform(1, 3); break;
        default: value = w.chance(0.5) ? 1 : w.uniform(2, 4); break;
        }
        std::lock_guard lock(s.faults);
        if (s.model.pendingFaults() == 0) s.model.injectFault({kind, value});
    }

    void countStruck(Slot& s) {
        for (const boardsim::Fault& f : s.model.takeStruck()) {
            run_.countFault(faultName(f.kind));
            recent_[static_cast<std::size_t>(s.index)].add(std::string(faultName(f.kind)) + " " +
                                                           std::to_string(f.value));
        }
    }

    void tidy() {
        hidsim::clearCalls();
        for (auto& s : slots_)
            s->model.clearRecords();
    }

    // While no call is on the board's handle, its last answer comes once
    // more, as one late for the check behind it: whatever waits before a
    // telegram goes out with no answer owed is no answer to it
    // (KXx0EVALOComm.h: "what comes too late for that is dropped before the
    // next command").
    void answerAgain(Slot& s) {
        std::unique_lock hold(s.replug, std::try_to_lock);
        if (!hold.owns_lock()) return;
        s.gate.close();
        if (s.model.sendLastAnswerAgain()) {
            run_.countFault("answer again between operations");
            recent_[static_cast<std::size_t>(s.index)].add("answer again between operations");
        }
        s.gate.open();
    }

    // Pulls the board out in the middle of a command (a raw transfer the
    // board model answers by pulling itself out, or while the other threads'
    // commands run), makes sure GetKX10 finds no board then, plugs it in again
    // and makes a new handle. Other threads wait at the gate meanwhile.
    void replug(Worker& w, Slot& s) {
        std::unique_lock hold(s.replug, std::try_to_lock);
        if (!hold.owns_lock()) return;
        if (w.chance(0.5)) {
            HandleGate::Use use(s.gate);
            if (s.handle != nullptr) operations_.pullThePlug(w, s);
        }
        // Not pulled out yet (a latched link sent nothing): now, under the others' commands.
        s.model.unplug();
        run_.countFault("pulled out");
        recent_[static_cast<std::size_t>(s.index)].add("pulled out");
        s.gate.close();
        release(w, s);
        if (KXx0HANDLE none = getHandle(w, s); none != nullptr) {
            run_.broken(std::string(s.library) +
                        " GetKX10 made a handle while no board of its kind was plugged in");
            s.handle = none;
            release(w, s);
        }
        s.model.plug();
        for (int tries = 0; tries < kGetTries && s.handle == nullptr; ++tries)
            s.handle = getHandle(w, s);
        s.firmware = s.model.firmwareNumber();
        if (s.handle == nullptr)
            run_.broken(std::string(s.library) + " GetKX10 made no handle in " + std::to_string(kGetTries) +
                        " tries with its board plugged in");
        ++replugs_;
        s.gate.open();
    }

    Run& run_;
    std::array<std::unique_ptr<Slot>, 2>& slots_;
    BoardOperations operations_;
    std::array<RecentFaults, 2> recent_;
    std::atomic<long> replugs_{0};
};

} // namespace

void runBoard(Run& run) {
    LibraryEnvironment environment;
    hidsim::reset();
    std::array<std::unique_ptr<Slot>, 2> slots = {
        std::make_unique<Slot>(0, "KX10EVALOComm", true, boardsim::kKx10ProductId, 0x10, kKx10Bitrate),
        std::make_unique<Slot>(1, "KX20EVALOComm", false, boardsim::kKx20ProductId, 0x20, kKx20Bitrate)};
    bool loaded = true;
    for (auto& s : slots) {
        if (const std::string error = s->lib.load(BOARD_LINK_SIM_DIR, s->library, s->firstBoard);
            !error.empty()) {
            run.broken(error);
            loaded = false;
        }
    }
    if (loaded) {
        BoardStress stress(run, slots);
        drive(run, stress);
    }
    for (auto& s : slots) {
        if (const std::string error = s->lib.unload(); !error.empty())
            run.broken(std::string("unloading ") + s->library + ": " + error);
    }
    for (auto& s : slots)
        s->model.unplug();
    hidsim::reset();
}

} // namespace vkstress
