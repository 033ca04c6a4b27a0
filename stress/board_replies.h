// What the simulated boards of the board family answer. Every board command's
// reply is derived from its request alone (the parameter bytes, the answer
// length it announced) and the board's salt, by the functions here: the board
// model answers with them, and the oracle derives from them the answer each
// request must get. Requests carry unique content (a tag, a sequence number),
// so their replies are their own.
//
// The parameter layouts are the firmware's: multi-byte values most
// significant byte first.
#ifndef VKSTRESS_BOARD_REPLIES_H
#define VKSTRESS_BOARD_REPLIES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vkstress::board {

using Bytes = std::vector<std::uint8_t>;

// The board commands the family sends (the bit-rate command is the variant's).
inline constexpr std::uint8_t kDirect = 0x15;
inline constexpr std::uint8_t kRawTransfer = 0x18;
inline constexpr std::uint8_t kPollInterrupt = 0x21;
inline constexpr std::uint8_t kField = 0x22;
inline constexpr std::uint8_t kObvsMode = 0x23;
inline constexpr std::uint8_t kInitialize = 0x40;
inline constexpr std::uint8_t kDeinitialize = 0x42;
inline constexpr std::uint8_t kSetMode = 0x43;
inline constexpr std::uint8_t kSetFdtPoll = 0x47;
inline constexpr std::uint8_t kSetFdtListen = 0x49;
inline constexpr std::uint8_t kSetGt = 0x4B;
inline constexpr std::uint8_t kStartTransceive = 0x4F;
inline constexpr std::uint8_t kTransceiveStatus = 0x50;
inline constexpr std::uint8_t kShortFrame = 0x51;
inline constexpr std::uint8_t kBlockingTx = 0x57;
inline constexpr std::uint8_t kBlockingRx = 0x58;
inline constexpr std::uint8_t kBlockingTxRx = 0x59;
inline constexpr std::uint8_t kKx10Bitrate = 0x19;
inline constexpr std::uint8_t kKx20Bitrate = 0x45;

// A raw transfer of this one byte pulls the board out while it answers (the
// raw transfers of the run carry at least a tag of five bytes).
inline constexpr std::uint8_t kPullThePlug = 0xF7;

struct Reply {
    std::uint8_t status = 0;
    Bytes payload;
};

// Firmware statuses the boards answer with besides 0; never 1 or 2, which a
// caller cannot tell from the library's own transfer and pid failures.
inline constexpr std::uint8_t kFirmwareStatuses[] = {3, 4, 6, 9, 21, 22, 29};

// Parameter bytes, most significant first.
class Params {
  public:
    Params& u8(std::uint32_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Params& be16(std::uint32_t v) { return u8(v >> 8).u8(v); }
    Params& be32(std::uint32_t v) { return be16(v >> 16).be16(v); }
    Params& bytes(const Bytes& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    const Bytes& get() const { return bytes_; }

  private:
    Bytes bytes_;
};

// A command answered by its status alone: the status follows from the request.
Reply statusReply(std::uint8_t salt, std::uint8_t command, const Bytes& parameters);
// An answer's report carries 61 bytes of the telegram, whose header has 5; a
// report that begins with 0x6A looks like a KX20 log packet.
inline constexpr std::size_t kReportPayload = 61;
inline constexpr std::size_t kTelegramHeader = 5;
inline constexpr std::uint8_t kLogPacketMark = 0x6A;

// The raw transfer: four value bytes, then as many bytes as the request had,
// each made from the request (one answer in four with every report after the
// first led by 0x6A).
Reply rawTransferReply(std::uint8_t salt, const Bytes& tx);
// The direct chip command: one to four answer bytes.
Reply directReply(std::uint8_t salt, std::uint8_t code);
// The interrupt poll: two answer bytes, or a status without them.
Reply pollReply(std::uint8_t salt, std::uint8_t mask);
// A received RF frame, [length the board reports, BE16][data], for a request
// with `parameters` that announced `announced` answer bytes. The reported
// length is the board's word: now and then it is larger than the data.
Reply frameReply(std::uint8_t salt, std::uint8_t command, const Bytes& parameters, std::size_t announced);
// checkConnection's mode query: three bytes, status 0.
Reply obvsModeReply();

} // namespace vkstress::board

#endif
