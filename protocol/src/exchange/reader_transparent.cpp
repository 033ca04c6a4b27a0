// The transparent exchange: frames the caller built itself, sent with or
// without waiting, and frames received without sending. Each method takes the
// command lock for its whole exchange.
#include "reader/reader.h"
#include "security/crypto_plugin.h"
#include "texts/error_codes.h"

#include <vkkrn_codec/crc16.h>
#include <vkkrn_codec/frame.h>
#include <vkkrn_codec/hex.h>
#include <vkkrn_plugin.h>

#include <cstring>

namespace {

using namespace vkkrn;

// A first byte of 0x02 marks the advanced frame form, whose head is two bytes longer than the
// standard one (5 bytes against 3 in headOf).
constexpr unsigned char kAdvancedMark = 0x02;
// A standard frame whose first byte is below 5 is refused by takeCallerFrame with kErrLengthError.
constexpr unsigned char kShortestStandardLength = 5;

char* chars(unsigned char* p) {
    return reinterpret_cast<char*>(p);
}

// Bytes a frame needs to hold its bus address and command byte.
int headOf(const unsigned char* frame) {
    // The bus address and the command byte are the last two bytes of the head: bytes 1 and 2 of a
    // standard frame, bytes 3 and 4 of an advanced one. This is why callers read frame[head - 2]
    // and frame[head - 1].
    return frame[0] == kAdvancedMark ? 5 : 3;
}

// Whether `count` frame bytes fit `rxSize` in the form they are written.
bool fitsCaller(int count, int rxSize, int hex) {
    // Hex output takes two characters per byte plus the one extra byte that encodeHex is given
    // room for. For example, 10 frame bytes need 21, so an rxSize of 20 is refused while 21 fits.
    const long long needed = hex != 0 ? 2LL * count + 1 : count;
    return needed <= rxSize;
}

} // namespace

void VKKRNReader::SendLineWithoutApp(int len) {
    // The flag is swapped to 0 for this one line and then put back, so the line is still written
    // but is not handed to the application.
    const unsigned char toApp = sendProtToAppFlag_.exchange(0);
    SendProtStrToApp(len, false, false);
    sendProtToAppFlag_.store(toApp);
}

// The frame lands in sendFrame_ in either form, so everything after this works on sendFrame_ and
// never on `tx`. A negative result has already been stored as the last error.
int VKKRNReader::takeCallerFrame(const unsigned char* tx, int txLen, int crc, int hex, bool crcOnEveryPort) {
    int n = txLen;
    if (hex != 0) {
        // Two hex characters make one byte, so an odd count is refused before any decoding starts.
        if (txLen % 2 != 0) return failLogged(kErrOddHex);
        const auto decoded =
            codec::decodeHex({tx, static_cast<std::size_t>(txLen)},
                             {sendFrame_.data(), static_cast<std::size_t>(kReaderBufferSize)});
        if (!decoded) return failLogged(kErrOddHex);
        n = static_cast<int>(*decoded);
    } else {
        if (txLen > kReaderBufferSize) return failLogged(kErrOutOfRange);
        std::memcpy(sendFrame_.data(), tx, static_cast<std::size_t>(txLen));
    }
    const int type = GetCommMode();
    // The CRC is appended here for serial (0), TCP (2) and second-generation USB. Exe_Transmit
    // passes crcOnEveryPort as true, so for it crc 1 appends a CRC on any port.
    const bool framedHere = type == 0 || type == 2 || (type == 1 && usbGeneration_.load() == 1);
    if (crc == 1 && (crcOnEveryPort || framedHere)) {
        // Two bytes of room are needed for the CRC.
        if (n + 2 > kReaderBufferSize) return failLogged(kErrOutOfRange);
        const std::uint16_t sum = codec::crc16({sendFrame_.data(), static_cast<std::size_t>(n)});
        // The CRC is stored low byte first: a sum of 0x1234 appends 0x34 and then 0x12.
        sendFrame_[n] = static_cast<unsigned char>(sum);
        sendFrame_[n + 1] = static_cast<unsigned char>(sum >> 8);
        n += 2;
    }
    // A standard frame {0x05, 0x00} has a valid first byte but is shorter than its 3-byte head, so
    // it fails. This failure is stored directly and is not logged through failLogged.
    if (n < 1 || (sendFrame_[0] != kAdvancedMark && sendFrame_[0] < kShortestStandardLength) ||
        n < headOf(sendFrame_.data())) {
        SetLastError(kErrLengthError);
        return kErrLengthError;
    }
    return n;
}

int VKKRNReader::writeCallerReply(unsigned char* rx, int count, int hex) {
    // The caller has already checked with fitsCaller that `rx` holds the reply in the form it is
    // written. In hex the result counts only the 2*count characters.
    const std::span<const std::uint8_t> frame{receiveFrame_.data(), static_cast<std::size_t>(count)};
    if (hex != 0) {
        codec::encodeHex(frame, std::span<std::uint8_t>(rx, 2 * static_cast<std::size_t>(count) + 1));
        return 2 * count;
    }
    std::memcpy(rx, receiveFrame_.data(), static_cast<std::size_t>(count));
    return count;
}

int VKKRNReader::splitReadFrames(int count, unsigned char* adr, unsigned char* cmd) {
    const std::span<const std::uint8_t> read{receiveFrame_.data(), static_cast<std::size_t>(count)};
    // Only the first reply, taken by its own length, is split into dataBuffer_. The rest of the
    // read is only checked.
    const int first = static_cast<int>(codec::leadingReplyLength(read));
    int dataLen = 0;
    const int status =
        SplitAsyncRecProtocol(receiveFrame_.data(), first, adr, cmd, dataBuffer_.data(), &dataLen, 0, false);
    // Take count 20 and first 12: the last 8 bytes must be whole reply frames. Their error wins
    // over the status; otherwise the first reply's status is returned.
    if (status < 0 || first == count) return status;
    const int rest = codec::checkReplies(read.subspan(static_cast<std::size_t>(first)));
    return rest < 0 ? rest : status;
}

int VKKRNReader::Exe_SendTransparent(unsigned char* tx, int txLen, unsigned char* rx, int rxSize, int crc,
                                     int hex) {
    // This refusal comes before Lock(), because a handler of this reader calling in here would
    // deadlock on the non-recursive command lock.
    if (RefuseReentry()) return kErrBusy;
    if (txLen < 1 || rxSize < 1) return failLogged(kErrOutOfRange);
    auto lock = Lock();
    VKKRN_PlugIn* plugIn = plugIn_;
    if (plugIn == nullptr) return failLogged(kErrNoPlugIn);
    receiveFrame_[0] = 0;
    receiveFrame_[1] = 0;
    const int n = takeCallerFrame(tx, txLen, crc, hex, false);
    if (n < 0) return n;
    // The request's bus address and command are kept so the reply can be checked against them
    // further down.
    const int head = headOf(sendFrame_.data());
    const unsigned char adr = sendFrame_[head - 2];
    const unsigned char cmd = sendFrame_[head - 1];
    SendProtStrToApp(n, false, false);

    int count = 0;
    bool replied = false;
    bool lineWritten = false; // a 0x19 reply, its line written by the secured exchange
    // With a cipher active the frame goes out wrapped. kSecuredEnded leaves `replied` false, so
    // the same frame is then sent in plain through transceive_protocol below.
    if (auto cipher = Cipher().load()) {
        WrappedFrames rest;
        const int result = exchangeSecured(plugIn, cipher, adr, cmd, n, &count, &rest);
        if (result < 0) return result;
        if (result == kSecuredEnded) {
            // The send line is written again because the frame now goes out a second time,
            // unwrapped.
            SendProtStrToApp(n, false, false);
        } else {
            // Every frame read is unwrapped before the reply is weighed against
            // rxSize: a refused reply moves the cipher stream on as the reader's did.
            bool ended = false;
            if (const int rc = unwrapFrames(*cipher, rest, &count, &ended); rc < 0)
                return receiveFailure(0, rc);
            replied = true;
            // For a 0x19 answer exchangeSecured has already written the receive line, so the line
            // at the end of this method is skipped.
            lineWritten = result == kSecuredStatus;
        }
    }
    if (!replied) {
        count = plugIn->transceive_protocol(chars(sendFrame_.data()), n, chars(receiveFrame_.data()),
                                            kReaderBufferSize);
        if (count < 0) return receiveFailure(0, count);
        // The read was limited to kReaderBufferSize, so a larger count is treated as overflow.
        if (count > kReaderBufferSize) return receiveFailure(0, kErrBufferOverflow);
    }
    if (!fitsCaller(count, rxSize, hex)) return receiveFailure(0, kErrBufferOverflow);
    // An empty reply returns 0 with the last error cleared and no receive line written.
    if (count == 0) {
        SetLastError(0);
        return 0;
    }

    const int type = GetCommMode();
    // A first-generation USB reply is not split. With a standard head the status is byte 2, so a
    // 3-byte reply gives receiveFrame_[2] and a 2-byte reply gives status 0.
    const bool firstGenerationUsb = type == 1 && usbGeneration_.load() == 0;
    int status = 0;
    if (firstGenerationUsb) {
        // Its replies carry neither bus address nor CRC: status after the command.
        const int at = receiveFrame_[0] == kAdvancedMark ? 4 : 2;
        status = count > at ? receiveFrame_[at] : 0;
    } else {
        unsigned char replyAdr = 0;
        unsigned char replyCmd = 0;
        status = splitReadFrames(count, &replyAdr, &replyCmd);
        if (status < 0) return receiveFailure(count, status);
        // The reply must answer the same command and, as busAddressDiffers judges, the same bus
        // address.
        if (replyCmd != cmd) return receiveFailure(count, kErrWrongCommand);
        if (busAddressDiffers(adr, replyAdr)) return receiveFailure(count, kErrWrongBusAddress);
    }
    // Port type 7 gets no receive line here.
    if (type != 7 && !lineWritten) RecProtStrToLogDoc(count, status, false, false);
    SetLastError(0);
    // The result is the number of bytes written to `rx`, doubled in hex.
    return writeCallerReply(rx, count, hex);
}

int VKKRNReader::Exe_Transmit(unsigned char* tx, int txLen, int crc, int hex) {
    if (RefuseReentry()) return kErrBusy;
    if (txLen < 1) return failLogged(kErrOutOfRange);
    auto lock = Lock();
    VKKRN_PlugIn* plugIn = plugIn_;
    if (plugIn == nullptr) return failLogged(kErrNoPlugIn);
    // Passing true means crc 1 appends a CRC whatever the port.
    const int n = takeCallerFrame(tx, txLen, crc, hex, true);
    if (n < 0) return n;
    const int head = headOf(sendFrame_.data());
    SendProtStrToApp(n, false, false);
    const auto cipher = Cipher().load();
    // Without a cipher the plug-in's result is returned as it is, neither stored nor logged.
    if (cipher == nullptr) return plugIn->transmit_protocol(chars(sendFrame_.data()), n);

    // The wrapped data are a leading 0x00 followed by the enciphered frame, sent as command 0xAF
    // to the request's own bus address.
    wrapData_[0] = 0x00;
    int enciphered = 0;
    if (const int rc = cipher->encipher(sendFrame_.data(), n, wrapData_.data() + 1, enciphered))
        return failLogged(rc);
    // This keeps the enciphered bytes plus the leading byte within kReaderBufferSize - 1.
    if (enciphered < 0 || enciphered > kReaderBufferSize - 2) return failLogged(kErrOutOfRange);
    const int wrappedLen = BuildAsyncSndProtocol(sendFrame_[head - 2], 0xAF, wrapData_.data(), enciphered + 1,
                                                 wrappedRequest_.data(), 0, false);
    if (wrappedLen < 0) return failLogged(wrappedLen);
    return plugIn->transmit_protocol(chars(wrappedRequest_.data()), wrappedLen);
}

int VKKRNReader::Exe_Receive(unsigned char* rx, int rxSize, int hex) {
    if (RefuseReentry()) return kErrBusy;
    if (rxSize < 1) return failLogged(kErrOutOfRange);
    auto lock = Lock();
    VKKRN_PlugIn* plugIn = plugIn_;
    if (plugIn == nullptr) return failLogged(kErrNoPlugIn);

    int count = 0;
    bool received = false;
    if (auto cipher = Cipher().load()) {
        // The read goes to wrappedReply_. unwrapFrames then appends each plain frame to
        // receiveFrame_, starting at count 0.
        const int read = plugIn->receive_protocol(chars(wrappedReply_.data()), kReaderBufferSize);
        if (read < 0) return failLogged(read);
        if (read > kReaderBufferSize) return failLogged(kErrBufferOverflow);
        // Unwrapped before they are weighed against rxSize, as in Exe_SendTransparent.
        bool ended = false;
        if (const int rc = unwrapFrames(*cipher, {0, read}, &count, &ended); rc < 0)
            return rc == kErrWrongCommand ? receiveFailure(0, rc) : failLogged(rc);
        // A read of nothing but the 0x82 that ended the channel: a plain frame follows.
        received = !ended || count > 0;
    }
    if (!received) {
        receiveFrame_[0] = 0;
        receiveFrame_[1] = 0;
        count = plugIn->receive_protocol(chars(receiveFrame_.data()), kReaderBufferSize);
    }
    // Only the plain receive can bring a negative count here.
    if (count < 0) return receiveFailure(0, count);
    if (count > kReaderBufferSize || !fitsCaller(count, rxSize, hex))
        return receiveFailure(0, kErrBufferOverflow);
    if (count == 0) {
        RecProtStrToLogDoc(0, 0, false, false);
        return 0;
    }

    int dataLen = -1;
    // The plug-in may split the frame itself. A status of 0 with dataLen left at -1 means it did
    // not, so the reader splits it with its own rules; there is no request here to compare command
    // or address against.
    int status = plugIn->split_protocol(0, 0, chars(receiveFrame_.data()), count, chars(dataBuffer_.data()),
                                        kReaderBufferSize, &dataLen);
    if (status < 0) return receiveFailure(count, status);
    if (status == 0 && dataLen == -1) {
        unsigned char replyAdr = 0;
        unsigned char replyCmd = 0;
        status = splitReadFrames(count, &replyAdr, &replyCmd);
        if (status < 0) return receiveFailure(count, status);
    }
    // The reply is written before the last error is cleared and the receive line is logged, unlike
    // Exe_SendTransparent.
    const int written = writeCallerReply(rx, count, hex);
    SetLastError(0);
    RecProtStrToLogDoc(count, status, false, false);
    return written;
}
