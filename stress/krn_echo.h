// The krn family's echo requests and the misbehaviour each one asks of the
// simulated reader. A request's data carry its unique tag, the fault its reply
// is to suffer and the fault's parameters; the reader's echo handler applies
// that fault to that very reply (so the oracle knows which answer a fault
// struck) and reports the strike. Every other reply frame of an echo request
// goes out on time: a fault queued for the reader never strikes an echo.
//
// A late answer is written by the family's own thread (LateSender) through the
// simulator's send when it is due, and the oracle is told when the write began
// and ended: a machine that holds that thread back delays the write, and the
// oracle sees by how much. Meanwhile the reader goes on answering later
// requests, as a reader that serves them while one answer is held up.
#ifndef VKSTRESS_KRN_ECHO_H
#define VKSTRESS_KRN_ECHO_H

#include "harness.h"
#include "late_sender.h"

#include <krnsim/simulator.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vkstress {

enum class EchoFault : std::uint8_t {
    None,
    Late,      // the answer held back past the caller's time-out, within one more
    Lost,      // no answer
    Twice,     // the answer, then the same answer again a few milliseconds later
    Surplus,   // bytes that are no frame right after the answer, in the same write
    Empty,     // authenticated channel: a 0xAF reply that carries no inner frame
    TwoFrames, // a second frame of the reader's own right after the answer, in the same write
    Drop,      // no answer or part of it, and the line closed or reset (a pseudo-terminal hangs up)
};
inline constexpr int kEchoFaults = 8;

// The name the run's fault count and reports use.
const char* faultName(EchoFault fault);

// The time-outs the family gives its command ports, and the hold-back of a
// late answer: later than every time-out in use (the request reaches the
// reader after the caller's clock started), and early enough to come within
// one more time-out of every one, with room for a loaded machine.
inline constexpr Millis kShortestTimeout{200};
inline constexpr Millis kLongestTimeout{240};
inline constexpr Millis kShortestLate{kLongestTimeout + Millis(15)};
inline constexpr Millis kLongestLate{2 * kShortestTimeout - Millis(110)};
static_assert(kShortestLate < kLongestLate);
// The longest pause of a reply the simulator itself holds back (the second
// copy of Twice): a late answer's write may wait behind it.
inline constexpr Millis kLongestTwiceGap{3};

struct EchoRequest {
    Bytes data;  // [tag: 5][fault][parameter][parameter][payload]
    Bytes frame; // the whole request frame (standard form, to the simulated reader's bus address)
    EchoFault fault = EchoFault::None;
    std::uint64_t key = 0; // the tag as a number
};

// An echo request with a fresh tag and `fault` (its parameters drawn by `w`).
EchoRequest echoRequest(Worker& w, EchoFault fault);
// The tag of echo request data as a number; 0 for data too short to carry one.
std::uint64_t tagKey(const std::uint8_t* data, std::size_t size);

// The reply frame the echo of `data` gets, and the second frame TwoFrames adds.
Bytes echoReply(const Bytes& data);
Bytes secondReply(const Bytes& data);
// The 0xAF reply without an inner frame that EchoFault::Empty sends.
Bytes emptySecuredReply();
// The answers the caller may get for `request` in one read, as frames written
// one after another: every read a port completes by the length field takes the
// first frame alone; a read completed by a quiet line (`wholeRead`) takes what
// the reader sent at once. Empty when no success is its own (lost, empty,
// surplus bytes read with the frame).
std::vector<Bytes> ownAnswers(const EchoRequest& request, bool wholeRead);

// What the reader's echo and the late answers' writer tell the line's oracle.
class EchoObserver {
  public:
    // On the simulator's thread: the answer to `data` gets `applied` (`name`
    // for the run's count); `enciphered`: the request came through the channel.
    virtual void struck(const Bytes& data, EchoFault applied, const char* name, bool enciphered) = 0;
    // On the simulator's thread: the reader took bytes from the host (a request
    // of any command, or bytes that are none), and answered them at once or not.
    virtual void requestTaken(bool answered) = 0;
    // Right before the write of the late answer to `key` begins.
    virtual void writing(std::uint64_t key) = 0;
    // Its write is done (`sent`), or the connection was gone and nothing went out.
    virtual void written(std::uint64_t key, bool sent) = 0;

  protected:
    ~EchoObserver() = default;
};

// Makes the reader of `sim` echo kEchoCommand with the fault each request asks
// for, late answers written by `late`, and tells `line` what it does.
void installFaultyEcho(krnsim::Simulator& sim, LateSender& late, EchoObserver& line);

} // namespace vkstress

#endif
