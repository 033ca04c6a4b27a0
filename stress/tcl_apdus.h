// The oracle of the tcl family: every APDU carries content no other carries
// (the run's unique tag), the simulated card's response is derived from it,
// and the thread that makes an APDU also draws what the card does with its
// answer (late, lost, waiting-time requests, the connection dropped). The book
// keeps every APDU, so that a response that is not its own names the APDU
// whose answer it carries.
#ifndef VKSTRESS_TCL_APDUS_H
#define VKSTRESS_TCL_APDUS_H

#include "harness.h"

#include <krnsim/tcl_card.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vkstress {

// What the card does with one APDU's answer blocks.
enum class AnswerFault : std::uint8_t {
    None,
    LateFirst,   // the first block held back past the port's time-out, the rest after it
    LateMiddle,  // a block between the first and the last held back
    LateLast,    // the last block held back
    Lost,        // no answer at all
    WaitingTime, // a waiting-time request first, the response later than the port's time-out
    Drop,        // the connection closed or reset in place of one block
};

// The card's response blocks are this long, so that a long response has a
// first, middle and last block.
inline constexpr std::size_t kChainingSize = 100;

class ApduBook {
  public:
    // Lengths of the APDUs the workers make.
    static constexpr std::size_t kShortest = 5; // the tag alone
    static constexpr std::size_t kLongest = 300;

    explicit ApduBook(Run& run) : run_(run) {}

    // The card's response to `apdu`: each byte inverted, then 90 00 (not an
    // echo, so that a request handed back is not taken for its answer).
    static Bytes response(const Bytes& apdu);

    // Makes `card`, the card of reader `reader`, answer with response() and
    // apply each APDU's fault. `timeoutMs` gives the reader's port time-out now;
    // `dropped` runs when the card drops the connection.
    void attach(krnsim::TclCard& card, int reader, std::function<int()> timeoutMs,
                std::function<void()> dropped);

    // A new APDU for transponder `handle` of reader `reader`, with its fault
    // and a length that lets the fault strike, drawn from `w`'s sequence.
    Bytes make(Worker& w, int reader, int handle);
    // A short APDU without a fault (on a library's thread, which has no sequence).
    Bytes makePlain(int reader, int handle);

    // `call` on `handle` reported 0 for `apdu` at this moment: the card of its
    // reader must have its whole answer out by now. `note` ends a report.
    void expectAnswerOut(const std::string& call, int handle, const krnsim::TclCard& card, const Bytes& apdu,
                         const std::string& note = {});
    // The response `got` (`length` bytes) fetched after `apdu` gave 0 on
    // `handle` must be apdu's own. A response that is the whole answer of an
    // APDU whose first block came later than the port's time-out is let pass:
    // the library may hand it to the next exchange of the reader (vktcl.h).
    void expectResponse(const std::string& call, int handle, const Bytes& apdu, const std::uint8_t* got,
                        int length);
    // How `apdu`, sent on transponder `handle`, ended: its result.
    void ended(const Bytes& apdu, int handle, int result);

  private:
    struct Entry {
        int reader = 0;
        int handle = 0;
        Bytes apdu;
        AnswerFault fault = AnswerFault::None;
        int draw = 0;        // 0 to 999: which block, how late, close or reset
        bool ran = false;    // the card ran it
        bool struck = false; // its fault took place
        std::optional<int> result;
    };

    Bytes add(Entry entry);
    // Applies the fault of the APDU the card runs; on the simulator's thread.
    void shape(int reader, int timeoutMs, const std::function<void()>& dropped, const Bytes& apdu,
               std::vector<krnsim::CardAnswer>& answers);
    // Whose answer blocks `got` carries, if any other APDU's: for a report.
    std::string whose(const Bytes& apdu, const std::uint8_t* got, int length) const;
    bool takenLate(const Bytes& apdu, const std::uint8_t* got, int length) const;

    Run& run_;
    mutable std::mutex mutex_;       // guards entries_; taken alone (also on the simulators' threads)
    std::map<Bytes, Entry> entries_; // by tag
};

} // namespace vkstress

#endif
