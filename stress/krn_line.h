// The krn family's oracle for one simulated reader: the echo requests sent to
// it (by tag, with the fault each one's answer got and when a late one was
// written), what may still be on its line that no exchange asked for, and the
// verdict on each exchange's result.
//
// What the libraries promise, and so what is checked:
// - A transparent exchange (VKKRN_SendTransparent) or a reader command goes
//   through the port's Transceive, which drops what waits before it sends and,
//   after a time-out, waits out one more time-out before its next request,
//   dropping a late answer. Its success carries its own answer: the echo's
//   reply frame, in the form asked (bytes or hex text), or the frames the
//   reader sent at once when the port completes a read by a quiet line; a
//   command's data are what the simulator's model gives.
// - The window belongs to the open port: closing the port ends it, so a late
//   answer that comes after its port was closed (the pseudo-terminal stays, a
//   new port opens on it) may reach the next exchange, as may a late answer
//   whose exchange ended otherwise than by a time-out (no window opened).
// - A late answer that reaches a later Transceive is judged by when it came,
//   known from the simulator's write (on TCP its stack may hold a small write
//   back while an earlier answer waits for its acknowledgement, until the host
//   sends or the longest delayed acknowledgement has passed). Come before
//   twice the shortest time-out after its exchange began, it was surely within
//   the window its port keeps: a broken promise. Written later than the
//   longest time-out after its exchange returned, it came surely after the
//   window; in between, the window may have ended (its exchange waited before
//   it sent, or the machine stood still). Those two are exempt, and counted by
//   their reason.
// - VKKRN_Transmit sends without dropping or waiting, and VKKRN_Receive takes
//   the next frame on the line: between the two, another thread's exchange on
//   that reader may take the pair's answer and leave its own for the Receive
//   ("One line, one exchange"). Answers nobody waits for any more (the pair's,
//   a displaced exchange's, a second copy, a second frame, late answers after a
//   Receive, late answers no window covers, or any late answer that a
//   following Transmit does not wait out) are "stray". On a plain line an
//   exchange that ran while stray answers could come may succeed with whole
//   frames that are other requests' answers to this reader: exempt, and
//   counted. Anything else is a broken promise.
// - The channel is each reader handle's own: a handle that authenticated
//   enciphers, one made anew on the same port does not, and the simulated
//   reader keeps one channel per connection, keyed by the last handshake. On
//   the channel nothing is exempt: both ends run one cipher stream, so another
//   request's answer cannot decipher as a frame there.
// - An echo exchange with nothing else on the line (no other exchange
//   overlapping it, no stray answer due, its channel off or in step) whose own
//   answer came clean (or as two frames to a read until a quiet line) and fits
//   rxSize must not fail with -4030 or -4070; a command or an authentication
//   with nothing else on the line must not fail with a code its answer's frame
//   gives (-4030, -4031, -4035, -4037, -4070; an authentication also -4066,
//   -4092).
// - The port completes a read by a quiet line or by the length field as set
//   last; a new reader on a serial port sets the length field ("UseNUBO" 1). An
//   exchange that ran while that changed may have met either.
#ifndef VKSTRESS_KRN_LINE_H
#define VKSTRESS_KRN_LINE_H

#include "krn_echo.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vkstress {

// The argument and handle checks of libvkkrn that send nothing (vkkrn.h, at
// VKKRN_0xAE_ReaderAuthent): they leave the channel as it was.
bool sentNothing(int code);

class ReaderLine final : public EchoObserver {
  public:
    enum class Kind : std::uint8_t { Transceive, Pair, Authentication };

    // One exchange on the line, from before its first call to after its last.
    struct Exchange {
        Kind kind = Kind::Transceive;
        int handle = 0;
        long long startNs = 0;
        std::uint64_t starts = 0;     // exchanges begun on the line, this one included
        bool quietAtStart = false;    // nothing else open, its channel off or in step
        int pairsAtStart = 0;         // other pairs open
        long long flushedAtStart = 0; // the last drop of waiting input before it
        bool enciphered = false;      // its handle's channel was on
        std::uint64_t modeChanges = 0;
        std::optional<bool> wholeRead; // the port's read mode, when known
    };

    // `name` says which reader it is in reports; `tcp`: its line is a TCP
    // connection (else a pseudo-terminal).
    ReaderLine(Run& run, std::string name, bool tcp, bool authenticated, std::vector<Bytes> modelFrames);

    bool authenticated() const { return authenticated_; }
    // Around a call that may change how the port completes a read: before it,
    // and after it with the mode it left (true: by a quiet line; none: unknown).
    void readModeChanging();
    void readModeSet(std::optional<bool> wholeRead);
    // A new reader handle on the line: its channel is off.
    void readerMade(int handle);
    void readerDeleted(int handle);
    // The port is closed, to be opened anew: the window it kept ends, and
    // answers still due may come to the next port.
    void portClosed();

    // Before an echo request goes out.
    void sent(const EchoRequest& request, bool viaTransmit);
    void struck(const Bytes& data, EchoFault applied, const char* name, bool enciphered) override;
    void requestTaken(bool answered) override;
    void writing(std::uint64_t key) override;
    void written(std::uint64_t key, bool sent) override;

    Exchange begin(Kind kind, int handle);
    // Ends an exchange that carries no echo (an authentication, a command):
    // the reader's `call` on `handle` gave `result`; `got` is what a success
    // handed over, `expected` what the model gives (both empty when the
    // exchange has no output to compare).
    void judgeCommand(const char* call, int handle, Exchange& exchange, int result, const Bytes& got,
                      const Bytes& expected);
    // Ends an echo exchange: `result` is the call's length or code, `rx` what
    // it wrote (hex text when `hex`) into a buffer of `rxSize` bytes.
    void judgeEcho(const char* call, int handle, Exchange& exchange, const EchoRequest& request, int result,
                   const std::uint8_t* rx, int rxSize, bool hex);

  private:
    enum class Cipher : std::uint8_t { Off, On, Unknown };
    // Where a late answer came, against the window its port keeps.
    enum class Window : std::uint8_t {
        Unwritten, // not written (yet)
        Within,    // surely within: no later Transceive may take it
        After,     // surely after
        Edge,      // the window may have ended before it came
        None,      // no window: sent by VKKRN_Transmit, its exchange ended otherwise, or its port was closed
    };
    struct Sent {
        Bytes data;
        bool viaTransmit = false;
        bool struck = false;
        EchoFault applied = EchoFault::None;
        std::uint64_t epoch = 0; // the port it was sent on
        // Its exchange: when it went out (right before its first call) and
        // ended (0: not yet), its result, and whether it took its own answer.
        long long callStartNs = 0;
        long long callEndNs = 0;
        int result = 0;
        bool own = false;
        // Its late answer's write: begun and ended (0: not yet), on which port.
        long long writeStartNs = 0;
        long long writeEndNs = 0;
        std::uint64_t writeEpoch = 0;
        bool writeFailed = false;
        // Until when the simulator's TCP stack may hold it back (0: not at all).
        long long heldUntilNs = 0;
    };
    struct Standing {
        bool exposed = false;    // stray answers could reach it
        bool quiet = false;      // nothing but its own answer could
        bool enciphered = false; // on its handle's channel from start to end
        bool framed = false;     // it may have met reads completed by the length field
        bool whole = false;      // it may have met reads completed by a quiet line
    };
    struct Outcome {
        bool own = false; // it handed over its own answer
        int result = 0;
        bool spoils = false; // its own answer's fault put the channel out of step
    };

    // Under the lock.
    Cipher cipherOf(int handle) const;
    bool channelQuiet(const Exchange& exchange) const;
    bool framedPossible() const { return !wholeRead_.has_value() || !*wholeRead_; }
    Window windowOf(const Sent& sent) const;
    void exposeFrom(long long ns);
    // Exposes the line when the late answer to `sent` may reach an exchange.
    void settleLate(const Sent& sent);

    Standing standing(const Exchange& exchange);
    void finish(const Exchange& exchange, const Standing& standing, const Outcome& outcome,
                std::uint64_t key = 0);
    // The fault the answer to `key` got; None when the reader never saw it.
    std::pair<bool, EchoFault> appliedFault(std::uint64_t key);
    // Why a success of `exchange` that handed over `bytes`, not its own answer,
    // is no broken promise; none when it is one.
    std::optional<std::string> foreignReason(const Exchange& exchange, const Standing& standing,
                                             const Bytes& bytes);
    // Which answer of this reader a whole reply `frame` is (empty: none).
    // Under the lock.
    std::string answerOf(const Bytes& frame) const;
    // The entry whose late answer `frame` is, or null. Under the lock.
    const Sent* lateAnswer(const Bytes& frame) const;
    // When the late answer in `frame` was written against its exchange, for a report.
    std::string lateStory(const Sent& sent) const;
    // Whose answers `bytes` are, for a report.
    std::string whose(const Bytes& bytes);

    Run& run_;
    const std::string name_;
    const bool tcp_;
    const bool authenticated_;
    const std::vector<Bytes> modelFrames_;

    // Guards everything below; taken before the run's locks (a report is made
    // while it is held), never the other way round.
    mutable std::mutex mutex_;
    std::condition_variable changed_; // a late write or an exchange ended
    std::map<std::uint64_t, Sent> ledger_;
    std::optional<bool> wholeRead_{false};
    std::uint64_t modeChanges_ = 0;
    std::map<int, Cipher> ciphers_; // by reader handle; a handle not named is off
    int keyedBy_ = 0;               // the handle whose handshake keyed the connection's channel
    bool inStep_ = false;           // its stream and the reader's are in step
    int open_ = 0;
    int pairs_ = 0;
    int writesUnderWay_ = 0;
    std::uint64_t starts_ = 0;
    std::uint64_t epoch_ = 0; // ports opened on the line
    long long strayBy_ = 0;   // stray answers may still come until then
    long long lateBy_ = 0;    // late answers a Transceive drops may still come until then
    long long flushedAt_ = 0; // a Transceive that began then dropped what waited
    // When the reader last took bytes from the host, and last answered.
    long long lastRequestNs_ = 0;
    long long lastAnswerNs_ = 0;
    std::vector<std::uint64_t> held_; // late answers the TCP stack may hold back now
};

} // namespace vkstress

#endif
