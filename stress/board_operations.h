// The operations the board family makes on a board's handle, each with its
// oracle: the result must be one the binding header documents for it, and a
// result it calls success must carry exactly the answer the board model
// derives from the request (board_replies.h), byte for byte.
//
// A failed exchange gives 1 (the transfer failed, or the link's error was
// latched and nothing was sent) or 2 (the answer was another telegram's);
// every operation then hands over no answer byte: out-parameters keep their
// values, and in-out lengths and *rcvLen read 0. The register operations map
// failures to RequestError and WriteError.
#ifndef VKSTRESS_BOARD_OPERATIONS_H
#define VKSTRESS_BOARD_OPERATIONS_H

#include "board_replies.h"
#include "board_slot.h"

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vkstress::board {

enum class Operation {
    RawTransfer,   // txrxBytes
    BlockingTxRx,  // mosaTransceiveBlockingTxRx
    BlockingRx,    // mosaTransceiveBlockingRx
    StatusRx,      // mosaGetTransceiveStatus
    ShortFrame,    // mosaISO14443ATransceiveShortFrame
    StatusCommand, // the RF layer's commands answered by their status
    Direct,        // directCommand
    Poll,          // pollInterrupt
    ReadRegister,  // readRegister
    WriteRegister, // writeRegister (verified)
    Trim,          // antennaSetTrimVal (unverified; KX10EVALOComm alone)
    TriTre,        // antennaGetTriTre
    CheckConnection,
    Versions, // getFirmwareVersion and getVersion
};
inline constexpr std::size_t kOperations = 14;

class BoardOperations {
  public:
    BoardOperations(Run& run, const std::vector<Slot*>& slots);

    // One operation on the slot's handle; the caller is inside its gate and
    // the handle is there. True when the operation succeeded.
    bool perform(Worker& w, Slot& s, Operation op);
    // A raw transfer that pulls the board out while the board answers it.
    void pullThePlug(Worker& w, Slot& s);
    // A line of what the run met besides the summary: the results other than
    // 0, and the reads of the trim register another thread's write overlapped.
    std::string summary() const;

  private:
    bool rawTransfer(Worker& w, Slot& s);
    bool blockingTxRx(Worker& w, Slot& s);
    bool blockingRx(Worker& w, Slot& s);
    bool statusRx(Worker& w, Slot& s);
    bool shortFrame(Worker& w, Slot& s);
    bool statusCommand(Worker& w, Slot& s);
    bool direct(Worker& w, Slot& s);
    bool poll(Worker& w, Slot& s);
    bool readRegister(Worker& w, Slot& s);
    bool writeRegister(Worker& w, Slot& s);
    bool trim(Worker& w, Slot& s);
    bool triTre(Worker& w, Slot& s);
    bool checkConnection(Worker& w, Slot& s);
    bool versions(Worker& w, Slot& s);

    // An RF-layer receive: its own reply's status, *rcvLen as the board
    // reported it, and the data copied up to `copyLimit` bytes into `rx`.
    bool checkFrame(const char* call, Slot& s, int result, const Reply& reply, const Bytes& rx,
                    std::size_t copyLimit, std::uint16_t rcvLen);
    // A read of a register only the calling thread writes, or one nobody writes.
    bool checkRead(const char* call, Slot& s, int thread, std::uint8_t reg, std::uint8_t value);
    // What a failed exchange must leave: `unchanged` false is a broken promise.
    void expectNothingHandedOver(const char* call, const Slot& s, int result, bool unchanged,
                                 const std::string& what);
    // A result the header does not give for the call, or not its own request's.
    void unexpected(const char* call, const Slot& s, int result, const std::string& expected);
    std::string name(const char* call, const Slot& s) const;
    void tally(int result);

    Run& run_;
    // [slot][thread][register]: the values each thread's registers may hold.
    std::vector<std::vector<std::array<OwnedRegister, kOwnedPerThread>>> owned_;
    mutable std::mutex tallyMutex_; // guards the three tallies below; taken alone
    std::map<int, long> results_;   // every result other than 0, counted
    long overlapped_ = 0;           // trim register reads overlapped by a write
    long lostWrites_ = 0;           // writes that failed, reported as HW_mismatchError
};

} // namespace vkstress::board

#endif
