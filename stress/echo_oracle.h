// The oracle of the port families (com, tcp): every echo request carries a tag
// of its own, the simulated reader answers it (or misbehaves, as drawn for that
// request), and every transfer that succeeds must hand over exactly the answer
// its own request gets, unless the port cannot promise it.
//
// What the ports promise. VIZER_Transceive and VKTCP_Transceive drop what waits
// on the line before they send, and a Transceive that timed out opens a window
// of one more time-out in which the next Transceive on that handle drops what
// arrives before it sends. So a Transceive gets its own answer after a late
// answer that came within that window, and after a duplicate or surplus bytes
// that had arrived when it began. Transmit and Receive move bytes as the
// application says: neither drops nor waits out anything, neither opens a
// window, and Receive takes whatever comes first. So the oracle compares:
// - a Transceive, unless the request of a split pair went out before its own
//   while that pair's Receive had not yet ended ("interleaved"), or bytes it
//   could not drop may have reached the line after it began: the answer to a
//   request of another handle (a port closed meanwhile), of a split pair or a
//   call that did not take it, or to its own handle's time-out later than the
//   window ("late answer"), a duplicate or surplus bytes ("leftover");
// - a split pair (Transmit, then Receive), unless another request went out
//   between its Transmit and its Receive, or before its own while the Receive
//   of that pair was still to come ("interleaved"), or an answer or leftover
//   no call took may have been on the line, not dropped since by a Transceive
//   that began after it arrived ("late answer", "leftover").
// The order of the requests is the order the reader saw them in on the line;
// an answer is on the line once the simulator wrote it (it says when: a loaded
// machine may hold it back well past its plan), a settling time later.
// An exempted success that is not its own answer must still be made of the
// answers the reader sent on that line (owed_answers.h); it is counted by the
// exemption's reason in the run's summary. A transfer that began after the
// close of its handle returned must fail with the code for a handle not open.
#ifndef VKSTRESS_ECHO_ORACLE_H
#define VKSTRESS_ECHO_ORACLE_H

#include "late_sender.h"
#include "owed_answers.h"
#include "sim_parts.h"

#include <deque>

namespace vkstress {

// The reply time-outs the port families set ("TIMEOUT", ms) on every port
// before any thread transfers on it, and at random later, and how long a late
// answer is held back: later than the longest time-out (by 20 ms at least),
// and early enough for the shortest one's window (the next Transceive drops
// what comes within one more time-out of the time-out, 500 ms after the
// request at the earliest) with 100 ms to spare for the request's and the
// answer's way.
inline constexpr int kEchoShortestTimeoutMs = 250;
inline constexpr int kEchoLongestTimeoutMs = 300;
inline constexpr Millis kEchoHoldBackLeast{320};
inline constexpr Millis kEchoHoldBackMost{400};
static_assert(kEchoHoldBackLeast.count() > kEchoLongestTimeoutMs);
static_assert(kEchoHoldBackMost.count() + 100 <= 2 * kEchoShortestTimeoutMs);
// The share of requests the readers misbehave on.
inline constexpr double kEchoTroubleChance = 0.1;

class EchoOracle {
  public:
    struct Setup {
        const char* family;           // names the line of counts at the end
        int timeoutCode;              // no answer within "TIMEOUT"
        std::vector<int> closedCodes; // a transfer on a handle closed before it: not open, or none open
        std::vector<int> pastFlush; // failures of Transceive that tell it dropped what waited before it sent
        bool lengthFramedAtOpen;    // "USENUBO" of a handle just opened
        Millis shortestTimeout;     // the least "TIMEOUT" the run ever sets
        Millis settle;              // what the reader sent is at the port this long after, at the latest
        double troubleChance;       // the share of requests the reader misbehaves on
        Millis holdBackLeast;       // a late answer is held back this long, or longer,
        Millis holdBackMost;        // up to this (see drawTrouble)
        const char* dropFault;      // what a line the reader ends is counted as
    };
    enum class Kind : std::uint8_t { Transceive, Pair };

    struct Exchange;
    struct Line;
    // One transfer from its begin to its end.
    struct Ticket {
        std::shared_ptr<Exchange> exchange;
        Kind kind = Kind::Transceive;
        int handle = 0;
        Clock::time_point begun{};
        std::uint64_t framing = 0;   // the handle's framing generation at the begin
        bool framingSettled = false; // no change of the framing was under way at the begin
        // The line the handle was open on at the begin (kept until the end, so
        // that a line ended meanwhile still tells what was on it); null when
        // the handle was not open.
        std::shared_ptr<Line> line;
        bool closedBefore = false; // the close of the handle had returned before the begin
    };

    EchoOracle(Run& run, Setup setup);
    ~EchoOracle();
    EchoOracle(const EchoOracle&) = delete;
    EchoOracle& operator=(const EchoOracle&) = delete;

    // Makes the reader of `sim` echo kEchoCommand, with the trouble drawn for
    // each request, and tell when it wrote each answer.
    void serve(krnsim::Simulator& sim);
    // Ends the writing of answers held back aside: called before the
    // simulators the oracle serves end.
    void stop();

    // A port was opened (or a connection handed out) as `handle`, on the line
    // `line`: its framing is the default. Nothing when the handle is known
    // already (a connection handed out again, or closed before).
    void opened(int handle, std::uint64_t line);
    // The close of `handle` returned success: every transfer on it that
    // begins from now on must fail with one of closedCodes.
    void closed(int handle);
    // Nothing more comes on `line` (its pty hung up, its connection ended);
    // transfers under way on it are judged by what it had.
    void lineGone(std::uint64_t line);
    // "USENUBO" of `handle` is being set, and was set (`applied`) or not.
    void framingChanging(int handle);
    void framingChanged(int handle, bool lengthFramed, bool applied);
    // The input of `handle`'s line was dropped (FLUSHINQ) by a call begun at `begun`.
    void flushed(int handle, Clock::time_point begun);

    // A new echo request (its whole frame into `request`) for a transfer on
    // `handle`, with the trouble the reader is to make of it drawn.
    Ticket begin(Worker& worker, int handle, Kind kind, krnsim::Bytes& request);
    // The same with the trouble given.
    Ticket begin(Worker& worker, int handle, Kind kind, krnsim::Bytes& request, Trouble trouble);
    // The reply frame the reader owes the ticket's request.
    static const Bytes& owedTo(const Ticket& ticket);
    // `call` on the ticket's handle ended with `result` (for a success, the
    // count of bytes at `got`, a buffer of `size`): compares it, or counts why not.
    void end(Ticket& ticket, const char* call, int result, const std::uint8_t* got, std::size_t size);

  private:
    struct Stray;
    struct Framing {
        bool lengthFramed = true;
        int changing = 0;
        std::uint64_t generation = 0;
    };
    struct Port {
        std::shared_ptr<Line> line;
        Framing framing;
        bool closed = false; // its close returned; kept, since a handle is never handed out again
    };

    Ticket start(Echo echo, Trouble trouble, int handle, Kind kind, krnsim::Bytes& request);
    // The reader wrote `bytes` (a reply frame, its copy, ...); the write ended `at`.
    void written(const krnsim::Bytes& bytes, Clock::time_point at);
    krnsim::Reply answer(const krnsim::Request& request, krnsim::Simulator& sim,
                         krnsim::ConnectionId connection);
    // The answers the port may hand over for `x` with the framing given:
    // length-framed, quiet-line framed, or either.
    std::vector<Bytes> candidates(const Exchange& x, bool lengthFramed, bool quiet) const;
    // Why a success of the ticket's transfer may be another request's answer, or null.
    const char* exemption(const Ticket& ticket, const Line& line) const;
    // What the reader sent for the requests of `line` lately (owed_answers.h).
    std::vector<OwedPiece> owedOn(const Line& line) const;
    // Marks the strays a Transceive on `handle` (0: a flush) begun at `begun`
    // and ended at `ended` dropped.
    void resolve(Line& line, int handle, Clock::time_point begun, Clock::time_point ended);
    // A call handed `x`'s answer over (`withLeftover`: with its duplicate or surplus).
    void taken(Exchange& x, bool withLeftover);
    // Forgets the transfers and strays no transfer under way can meet any more.
    void forget(Line& line);
    std::shared_ptr<Exchange> recentOf(const std::uint8_t* got, int length) const;
    void prune(Clock::time_point now);
    // Whose answers the frames in `got` are, one line each, for a report.
    std::string whose(const std::uint8_t* got, int length, const Line* line) const;
    std::string story(const Exchange& x, const Line* line, Clock::time_point now) const;

    Run& run_;
    const Setup setup_;
    // Guards everything below; taken alone (the run is told outside it).
    mutable std::mutex mutex_;
    std::map<int, Port> ports_;
    std::map<std::uint64_t, std::shared_ptr<Line>> lines_;
    std::map<std::uint64_t, std::shared_ptr<Exchange>> unanswered_; // by tag, until the reader saw them
    std::deque<std::shared_ptr<Exchange>> recent_; // the latest, to trace bytes handed over to their request
    long ends_ = 0;
    LateSender late_; // last: its thread calls the simulators, never this oracle
};

} // namespace vkstress

#endif
