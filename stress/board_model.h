// One simulated evaluation board of the board family: the report-level model
// with the telegram firmware in front of it, answering every board command the
// family sends with the reply board_replies.h derives from the request, its
// register file set up for the oracle, and its place on the simulated hidapi
// (pulled out and plugged in again as a new device).
#ifndef VKSTRESS_BOARD_MODEL_H
#define VKSTRESS_BOARD_MODEL_H

#include <boardsim/board.h>
#include <boardsim/telegram_board.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vkstress::board {

// The register file as the family uses it. Registers 2 to 0x3F hold values no
// one writes; the chip registers 0x21 and 0x23 among them are the ones
// antennaGetTriTre reads (KX10EVALOComm's antennaSetTrimVal writes 0x21).
// From 0x40 on, each thread owns three registers on each board, which no
// other thread writes.
inline constexpr std::uint8_t kFirstFixedRegister = 0x02;
inline constexpr std::uint8_t kLastFixedRegister = 0x3F;
inline constexpr std::uint8_t kTrimRegister = 0x21;
inline constexpr std::uint8_t kTreRegister = 0x23;
inline constexpr std::uint8_t kFirstOwnedRegister = 0x40;
inline constexpr int kOwnedPerThread = 3;
inline constexpr int kMostOwners = (256 - kFirstOwnedRegister) / kOwnedPerThread;

// The register `index` (0 to kOwnedPerThread - 1) of thread `thread`.
std::uint8_t ownedRegister(int thread, int index);
// The value antennaSetTrimVal(value) writes to the trim register.
std::uint8_t trimValue(int value);

class BoardModel {
  public:
    // `salt` makes the board's replies its own; `product` is its product id.
    BoardModel(std::uint16_t product, std::uint8_t salt, std::uint8_t bitrateCommand);
    ~BoardModel();
    BoardModel(const BoardModel&) = delete;
    BoardModel& operator=(const BoardModel&) = delete;

    std::uint8_t salt() const { return salt_; }
    std::uint16_t product() const { return product_; }
    // The value register `reg` holds when the run begins (and keeps, when no
    // thread writes it).
    std::uint8_t fixedValue(std::uint8_t reg) const;

    // Puts the board on the simulated hidapi (a new device each time) with a
    // new firmware number, which getFirmwareVersion then reports.
    void plug();
    // Pulls it out: every call on a handle open on it fails from now on.
    void unplug();
    bool plugged() const { return device_.load() != 0; }
    // The firmware number the board reports since its last plug.
    std::uint32_t firmwareNumber() const { return firmware_.load(); }

    void injectFault(const boardsim::Fault& fault) { board_->injectFault(fault); }
    std::size_t pendingFaults() const { return board_->pendingFaults(); }
    // The faults that struck since the last call.
    std::vector<boardsim::Fault> takeStruck() { return board_->takeStruck(); }
    // Empties the records that grow through a long run.
    void clearRecords();
    std::vector<std::string> violations() const { return board_->violations(); }
    // The last `count` reports on the wire (written and read) since the
    // records were last cleared, one line each, for the report of a broken
    // promise.
    std::string recentTraffic(std::size_t count) const;
    // Sends the reports of the last answer the host read once more, as a
    // board whose answer came again too late for the check behind it: a
    // report between operations. False when it read none since its last write.
    bool sendLastAnswerAgain();
    // What register `reg` holds now (the oracle's ground truth for a register
    // only the asking thread writes).
    std::uint8_t registerValue(std::uint8_t reg) const { return telegrams_.registerValue(reg); }

  private:
    void answerCommands(std::uint8_t bitrateCommand);

    const std::uint16_t product_;
    const std::uint8_t salt_;
    std::shared_ptr<boardsim::Board> board_;
    boardsim::TelegramBoard telegrams_; // the firmware, the board's responder
    std::atomic<int> device_{0};        // the simulated hidapi's id while plugged, else 0
    std::atomic<std::uint32_t> firmware_{0};
    std::uint8_t generation_ = 0; // plugs so far; the plugging thread's alone
};

} // namespace vkstress::board

#endif
