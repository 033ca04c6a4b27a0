/*
 * Builds one simulated board: a boardsim::Board shared with the TelegramBoard in front of it,
 * whose registers from kFirstFixedRegister up are seeded with salt-derived values and whose
 * commands are each answered by the board_replies.h function for that command. plug and unplug
 * move the board on and off the simulated hidapi; each plug counts a generation into the firmware
 * number and power-cycles the board. device_ holds the hidapi id while plugged and 0 otherwise;
 * recentTraffic and sendLastAnswerAgain return early when it is 0.
 */
#include "board_model.h"

#include "board_replies.h"
#include "harness.h"

#include <hidsim/hidsim.h>

#include <string>

namespace vkstress::board {

// Each thread's registers form a block of kOwnedPerThread starting at kFirstOwnedRegister: thread
// 2, index 1 gives 0x40 + 6 + 1 = 0x47. Only the low byte is kept, so thread must stay below
// kMostOwners (thread 63, index 2 gives 0xFF).
std::uint8_t ownedRegister(int thread, int index) {
    return static_cast<std::uint8_t>(kFirstOwnedRegister + thread * kOwnedPerThread + index);
}

// Keeps the low byte of `value`, sets bit 4, multiplies by 8 and keeps the low byte: 3 gives 0x13
// * 8 = 0x98; 0x20 gives 0x30 * 8 = 0x180, stored as 0x80.
std::uint8_t trimValue(int value) {
    return static_cast<std::uint8_t>(((static_cast<unsigned>(value) & 0xFFu) | 0x10u) * 8u);
}

BoardModel::BoardModel(std::uint16_t product, std::uint8_t salt, std::uint8_t bitrateCommand)
    : product_(product), salt_(salt), board_(std::make_shared<boardsim::Board>()), telegrams_(board_) {
    // An int counter, since a uint8_t one could never pass 0xFF. The owned registers from 0x40 on
    // are seeded here too, and BoardOperations takes fixedValue as their first known value.
    for (int reg = kFirstFixedRegister; reg <= 0xFF; ++reg) {
        const auto r = static_cast<std::uint8_t>(reg);
        telegrams_.setRegister(r, fixedValue(r));
    }
    answerCommands(bitrateCommand);
}

BoardModel::~BoardModel() {
    unplug();
}

// Computed in unsigned arithmetic and cut to a byte: salt 1 and register 0x21 give 29 + 4983 + 7 =
// 5019, which is 0x9B.
std::uint8_t BoardModel::fixedValue(std::uint8_t reg) const {
    return static_cast<std::uint8_t>(salt_ * 29u + reg * 151u + 7u);
}

void BoardModel::answerCommands(std::uint8_t bitrateCommand) {
    const std::uint8_t salt = salt_;
    // Only this handler captures `this`, to unplug the board from inside its own answer; the reply
    // is still derived from the request.
    telegrams_.setCommand(kRawTransfer, [this, salt](const Bytes& tx, std::size_t) {
        // Pulled out while it answers: the answer goes nowhere.
        if (tx == Bytes{kPullThePlug}) unplug();
        const Reply r = rawTransferReply(salt, tx);
        return boardsim::CommandReply{r.status, r.payload};
    });
    // An empty parameter list counts as code or mask 0.
    telegrams_.setCommand(kDirect, [salt](const Bytes& p, std::size_t) {
        const Reply r = directReply(salt, p.empty() ? 0 : p[0]);
        return boardsim::CommandReply{r.status, r.payload};
    });
    telegrams_.setCommand(kPollInterrupt, [salt](const Bytes& p, std::size_t) {
        const Reply r = pollReply(salt, p.empty() ? 0 : p[0]);
        return boardsim::CommandReply{r.status, r.payload};
    });
    telegrams_.setCommand(kObvsMode, [](const Bytes&, std::size_t) {
        const Reply r = obvsModeReply();
        return boardsim::CommandReply{r.status, r.payload};
    });
    // The bitrate command varies by board family, so the caller picks it. The command is passed to
    // statusReply too, so the reply depends on it as well as on the parameters.
    for (std::uint8_t command : {kField, kInitialize, kDeinitialize, kSetMode, kSetFdtPoll, kSetFdtListen,
                                 kSetGt, kStartTransceive, kBlockingTx, bitrateCommand}) {
        telegrams_.setCommand(command, [salt, command](const Bytes& p, std::size_t) {
            const Reply r = statusReply(salt, command, p);
            return boardsim::CommandReply{r.status, r.payload};
        });
    }
    // These handlers also get the length the request announced for its answer, which frameReply
    // takes into account.
    for (std::uint8_t command : {kTransceiveStatus, kShortFrame, kBlockingRx, kBlockingTxRx}) {
        telegrams_.setCommand(command, [salt, command](const Bytes& p, std::size_t announced) {
            const Reply r = frameReply(salt, command, p, announced);
            return boardsim::CommandReply{r.status, r.payload};
        });
    }
}

void BoardModel::plug() {
    // generation_ is a uint8_t, so it wraps to 0 after 255 plugs.
    ++generation_;
    telegrams_.setFirmwareNumber(salt_, generation_, 7);
    // Salt in bits 16 to 23, generation in bits 8 to 15, 7 in the low byte: salt 5 on its second
    // plug gives 0x050207.
    firmware_.store(static_cast<std::uint32_t>(salt_) << 16 | static_cast<std::uint32_t>(generation_) << 8 |
                    7u);
    // What the board held before it was pulled out is gone.
    board_->powerCycle();
    device_.store(boardsim::plug(board_, product_));
}

std::string BoardModel::recentTraffic(std::size_t count) const {
    const int device = device_.load();
    if (device == 0) return "  (the board is pulled out)\n";
    const std::vector<hidsim::Traffic> traffic = hidsim::traffic(device);
    std::string text;
    // Starts `count` records from the end: with 10 records and count 4 it starts at 6; with fewer
    // records than count, at 0.
    for (std::size_t i = traffic.size() > count ? traffic.size() - count : 0; i < traffic.size(); ++i) {
        const hidsim::Traffic& t = traffic[i];
        text += t.out ? "  written " : "  read    ";
        text += std::to_string(t.bytes.size()) + " bytes: " + hexBytes(t.bytes.data(), t.bytes.size()) + "\n";
    }
    return text;
}

bool BoardModel::sendLastAnswerAgain() {
    const int device = device_.load();
    if (device == 0) return false;
    const std::vector<hidsim::Traffic> traffic = hidsim::traffic(device);
    // Walks back over the trailing read reports to just after the last written one: for write,
    // read, read it stops at 1 and queues both reads again.
    std::size_t from = traffic.size();
    while (from > 0 && !traffic[from - 1].out)
        --from;
    // The last report was a write, so there is no answer to repeat.
    if (from == traffic.size()) return false;
    for (std::size_t i = from; i < traffic.size(); ++i)
        hidsim::queueInput(device, traffic[i].bytes);
    return true;
}

void BoardModel::unplug() {
    // exchange lets only one caller see the id, so hidsim::unplug runs once even when the
    // raw-transfer handler and the destructor both call unplug.
    if (const int device = device_.exchange(0); device != 0) hidsim::unplug(device);
}

// Clears both the firmware's record and the board's record.
void BoardModel::clearRecords() {
    telegrams_.clearRecord();
    board_->clearRecord();
}

} // namespace vkstress::board
