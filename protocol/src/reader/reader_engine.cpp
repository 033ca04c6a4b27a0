// The transceive engine: every command's one exchange through the reader's port
// plug-in, wrapped in 0xAF while the reader holds a cipher, with the reply
// checked and split into the data buffer. Nothing is allocated per exchange:
// the frames live in the reader's fixed buffers.
#include "reader/reader.h"
#include "security/crypto_plugin.h"
#include "texts/error_codes.h"

#include <vkkrn_codec/crc16.h>
#include <vkkrn_codec/frame.h>
#include <vkkrn_plugin.h>

#include <cstring>

namespace {

using namespace vkkrn;

// Command byte of the wrapping frame. A wrapped reply must carry this byte back, or it is rejected
// as the wrong command.
constexpr unsigned char kCmdSecured = 0xAF;
constexpr int kStatusNotAvailable = 0x82;
// Status of a reply that the reader sent without enciphering. It is passed on to the caller as it
// stands and is never deciphered.
constexpr int kStatusSecuredCommand = 0x19;
// Requests sent to address 254 or higher are never checked against the reply's address. For
// example, requesting 254 and getting 7 back is accepted.
constexpr unsigned char kFirstBroadcastAddress = 254;

char* chars(unsigned char* p) {
    return reinterpret_cast<char*>(p);
}

} // namespace

// Logs the received frame's length together with the code and records the code as the last error.
// It then returns the code, so callers can fail with a single `return`.
int VKKRNReader::receiveFailure(int len, int code) {
    RecProtStrToLogDoc(len, code, false, false);
    SetLastError(code);
    return code;
}

// The address check is only made while chkRecBusAdrFlag_ is non-zero. It only applies to requests
// below the first broadcast address.
bool VKKRNReader::busAddressDiffers(unsigned char requested, unsigned char received) const {
    return chkRecBusAdrFlag_.load() != 0 && requested < kFirstBroadcastAddress && received != requested;
}

// Rewrites the command byte of the frame held in receiveFrame_ to the plain command, then
// recomputes the trailing CRC. The command byte sits at offset 4 when the frame starts with 0x02,
// otherwise at offset 2. For example, with count 7 and offset 2, the CRC covers bytes 0 to 4 and
// is stored low byte first at 5 and 6. Frames shorter than offset plus 3 are left untouched.
void VKKRNReader::putUnderCommand(unsigned char cmd, int count) {
    std::lock_guard<std::mutex> lock(captureMutex_);
    const bool advanced = receiveFrame_[0] == 0x02;
    const int at = advanced ? 4 : 2;
    if (count < at + 3) return;
    receiveFrame_[at] = cmd;
    const std::uint16_t crc = codec::crc16({receiveFrame_.data(), static_cast<std::size_t>(count - 2)});
    receiveFrame_[count - 2] = static_cast<unsigned char>(crc);
    receiveFrame_[count - 1] = static_cast<unsigned char>(crc >> 8);
}

// Enciphers sendFrame_, wraps it in one 0xAF frame, sends it and checks the first reply frame. The
// result is one of: the deciphered length in receiveFrame_, kSecuredEnded, kSecuredStatus, or a
// negative error. When `rest` is given, it receives where the first reply frame ends and how many
// bytes arrived, so unwrapFrames can process the frames that follow.
int VKKRNReader::exchangeSecured(VKKRN_PlugIn* plugIn, const std::shared_ptr<VKKRN_CryptoPlugIn>& cipher,
                                 unsigned char adr, unsigned char cmd, int frameLen, int* count,
                                 WrappedFrames* rest) {
    *count = 0;
    // The wrapped data is a 0x00 byte followed by the ciphertext, so its length is enciphered + 1.
    wrapData_[0] = 0x00;
    int enciphered = 0;
    if (const int rc = cipher->encipher(sendFrame_.data(), frameLen, wrapData_.data() + 1, enciphered))
        return failLogged(rc);
    // The upper bound keeps enciphered + 1 bytes inside wrapData_.
    if (enciphered < 0 || enciphered > kReaderBufferSize - 2) return failLogged(kErrOutOfRange);
    const int wrappedLen = BuildAsyncSndProtocol(adr, kCmdSecured, wrapData_.data(), enciphered + 1,
                                                 wrappedRequest_.data(), 0, false);
    if (wrappedLen < 0) return failLogged(wrappedLen);

    const int received = plugIn->transceive_protocol(chars(wrappedRequest_.data()), wrappedLen,
                                                     chars(wrappedReply_.data()), kReaderBufferSize);
    // A reply of zero bytes becomes a length error; negative plug-in codes are passed through
    // unchanged.
    if (received < 1) return failLogged(received == 0 ? kErrLengthError : received);
    if (received > kReaderBufferSize) return failLogged(kErrBufferOverflow);
    // Without `rest`, everything received is treated as a single frame.
    const int first = rest == nullptr ? received
                                      : static_cast<int>(codec::leadingReplyLength(
                                            {wrappedReply_.data(), static_cast<std::size_t>(received)}));
    if (rest != nullptr) *rest = WrappedFrames{first, received};

    unsigned char replyAdr = 0;
    unsigned char replyCmd = 0;
    int n = 0;
    // Ends the channel itself on 0x82; `cipher` keeps this exchange's reference.
    const int status = SplitAsyncRecProtocol(wrappedReply_.data(), first, &replyAdr, &replyCmd,
                                             wrapData_.data(), &n, 0, false);
    if (status < 0) {
        ErrorStrToLogDoc(status);
        return status;
    }
    if (replyCmd != kCmdSecured) return receiveFailure(0, kErrWrongCommand);
    if (busAddressDiffers(adr, replyAdr)) return receiveFailure(0, kErrWrongBusAddress);
    // On 0x82 the reader no longer holds the cipher, so the reader's cipher is dropped and later
    // exchanges go plain. This check runs only after the command and address checks have passed.
    if (status == kStatusNotAvailable) {
        Cipher().reset();
        SetLastRecProt(wrappedReply_.data(), first);
        RecProtStrToLogDoc(first, status, false, false);
        return kSecuredEnded;
    }
    if (status == kStatusSecuredCommand) {
        // Not deciphered: the reader did not encipher it, and deciphering would
        // move the stream on.
        SetLastRecProt(wrappedReply_.data(), first);
        putUnderCommand(cmd, first);
        RecProtStrToLogDoc(first, status, false, false);
        *count = first;
        return kSecuredStatus;
    }
    // The deciphered inner frame is written to receiveFrame_. The caller then splits it exactly
    // like a plain reply.
    const int plain = decipherInner(*cipher, wrapData_.data(), n, receiveFrame_.data());
    if (plain < 0) return failLogged(plain);
    *count = plain;
    return plain;
}

// Walks the 0xAF frames from frames.begin to frames.end, appending each result to receiveFrame_ at
// *count. Once *ended is set by a 0x82 frame, later frames are copied unchanged. For example, the
// sequence [0xAF data, 0xAF 0x82, plain frame] is deciphered, then marked ended, then copied.
// Errors are returned without being logged.
int VKKRNReader::unwrapFrames(VKKRN_CryptoPlugIn& cipher, WrappedFrames frames, int* count, bool* ended) {
    // Each inner frame is shorter than its 0xAF frame, and a frame taken as it
    // came keeps its length: the receive frame buffer never fills beyond the
    // bytes read.
    for (int at = frames.begin; at < frames.end;) {
        // Writing must stay behind the read position, because receiveFrame_ is filled as
        // wrappedReply_ is consumed.
        if (*count > at) return kErrBufferOverflow;
        const std::span<const std::uint8_t> left{wrappedReply_.data() + at,
                                                 static_cast<std::size_t>(frames.end - at)};
        codec::ReplyParts parts;
        std::size_t length = 0;
        const int status = codec::splitLeadingReply(left, parts, length);
        if (status < 0) return status;
        const int n = static_cast<int>(length);
        if (*ended || status == kStatusSecuredCommand) {
            // A 0x19 frame is copied unchanged, but only if it is an 0xAF frame.
            if (!*ended && parts.cmd != kCmdSecured) return kErrWrongCommand;
            std::memcpy(receiveFrame_.data() + *count, left.data(), length);
            *count += n;
        } else if (parts.cmd != kCmdSecured) {
            return kErrWrongCommand;
        } else if (status == kStatusNotAvailable) {
            Cipher().reset();
            *ended = true;
        } else {
            const int plain = decipherInner(cipher, parts.data.data(), static_cast<int>(parts.data.size()),
                                            receiveFrame_.data() + *count);
            if (plain < 0) return plain;
            *count += plain;
        }
        at += n;
    }
    return 0;
}

// Deciphers the data into `out` and accepts only 1 to kReaderBufferSize - 1 plain bytes. A cipher
// error code is returned as it is.
int VKKRNReader::decipherInner(VKKRN_CryptoPlugIn& cipher, const unsigned char* data, int n,
                               unsigned char* out) {
    // A reply without data carries no inner frame: the reader could not take the
    // request (its stream is not where ours is), which no later exchange mends.
    int plain = 0;
    if (const int rc = cipher.decipher(data, n, out, plain)) return rc;
    if (plain < 1 || plain > kReaderBufferSize - 1) return kErrLengthError;
    return plain;
}

// Runs one command. The plug-in builds the data stream and frame, the exchange goes plain or
// through the cipher, and the reply is split back into `record`. On entry, *len is the data
// length; on return, it is the reply data length.
int VKKRNReader::Exe_Transceive(unsigned char adr, unsigned char cmd, int mode, void* record, int* len,
                                bool* replyParsing) {
    VKKRN_PlugIn* plugIn = plugIn_;
    if (plugIn == nullptr) return failLogged(kErrNoPlugIn);
    if (len == nullptr) return failLogged(kErrNullPointer);
    // A command listed in subPlugInMap uses that plug-in for every step. A null entry fails the
    // call.
    if (const auto it = plugIn->subPlugInMap.find(cmd); it != plugIn->subPlugInMap.end()) {
        if (it->second == nullptr) return failLogged(kErrNullPointer);
        plugIn = it->second;
    }
    if (*len < 0 || *len > kReaderBufferSize) return failLogged(kErrOutOfRange);
    const char c = static_cast<char>(cmd);

    const int streamed =
        plugIn->build_datastream(c, record, mode, chars(dataBuffer_.data()), kReaderBufferSize);
    if (streamed < 0) return failLogged(streamed);
    if (streamed > kReaderBufferSize) return failLogged(kErrBuildDataStream);
    // When build_datastream returns 0, the caller's *len and the current dataBuffer_ contents are
    // used as they are.
    if (streamed > 0) *len = streamed;

    int frameLen = plugIn->build_protocol(c, static_cast<char>(adr), chars(dataBuffer_.data()), *len,
                                          chars(sendFrame_.data()), kReaderBufferSize);
    if (frameLen < 0) return failLogged(frameLen);
    if (frameLen > kReaderBufferSize) return failLogged(kErrBuildProtocol);
    // When build_protocol returns 0, the plug-in leaves framing to the default builder.
    if (frameLen == 0) {
        frameLen = BuildAsyncSndProtocol(adr, cmd, dataBuffer_.data(), *len, sendFrame_.data(), 0, false);
        if (frameLen < 0) return failLogged(frameLen);
    }
    SendProtStrToApp(frameLen, false, false);

    int count = 0;
    bool replied = false;
    if (auto cipher = Cipher().load()) {
        const int result = exchangeSecured(plugIn, cipher, adr, cmd, frameLen, &count);
        // Releases this call's reference to the cipher before the reply is split.
        cipher.reset();
        if (result < 0) {
            *len = 0;
            return result;
        }
        if (result == kSecuredStatus) {
            *len = 0;
            return kStatusSecuredCommand;
        }
        // The reader dropped its cipher, so the send is logged again and the plain frame is sent
        // below.
        if (result == kSecuredEnded)
            SendProtStrToApp(frameLen, false, false);
        else
            replied = true;
    }
    if (!replied) {
        count = plugIn->transceive_protocol(chars(sendFrame_.data()), frameLen, chars(receiveFrame_.data()),
                                            kReaderBufferSize);
        if (count < 1) {
            *len = 0;
            return receiveFailure(0, count == 0 ? kErrLengthError : count);
        }
        if (count > kReaderBufferSize) {
            *len = 0;
            return receiveFailure(0, kErrBufferOverflow);
        }
    }

    *len = -1;
    int status = plugIn->split_protocol(c, static_cast<char>(adr), chars(receiveFrame_.data()), count,
                                        chars(dataBuffer_.data()), kReaderBufferSize, len);
    // A length written outside 0 to kReaderBufferSize is rejected, even when the status reports
    // success.
    if (*len != -1 && (*len < 0 || *len > kReaderBufferSize)) {
        *len = 0;
        return receiveFailure(count, kErrSplitProtocol);
    }
    if (status < 0) {
        if (*len < 0) *len = 0;
        return receiveFailure(count, status);
    }
    // Example outcomes: status 0 with *len still -1 falls back to the default splitter, while a
    // positive status with -1 means no data.
    if (status == 0 && *len == -1) {
        unsigned char replyAdr = 0;
        unsigned char replyCmd = 0;
        status = SplitAsyncRecProtocol(receiveFrame_.data(), count, &replyAdr, &replyCmd, dataBuffer_.data(),
                                       len, 0, false);
        if (status < 0) {
            *len = 0;
            return receiveFailure(count, status);
        }
        if (replyCmd != cmd) return receiveFailure(count, kErrWrongCommand);
        if (busAddressDiffers(adr, replyAdr)) return receiveFailure(count, kErrWrongBusAddress);
    } else if (*len == -1) {
        *len = 0;
    }

    // split_datastream returning 0 means the plug-in took nothing. A positive return must equal
    // *len exactly, and it also clears *replyParsing.
    if (*len > 0) {
        const int taken = plugIn->split_datastream(c, chars(dataBuffer_.data()), *len, record, mode);
        if (taken < 0) {
            SetLastError(taken);
            return taken;
        }
        if (taken > 0) {
            if (taken != *len) {
                SetLastError(kErrSplitDataStream);
                return kErrSplitDataStream;
            }
            if (replyParsing != nullptr) *replyParsing = false;
        }
    }
    RecProtStrToLogDoc(count, status, false, false);
    // A positive status is returned to the caller, but the last error is left as it was.
    if (status == 0) SetLastError(0);
    return status;
}
