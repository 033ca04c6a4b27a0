// Checking and splitting received frames. Every read is preceded by a check of
// the count against the smallest frame of the form, so no input can make the
// splitter read past it.
#include "frame_bytes.h"
#include "vkkrn_codec/frame.h"

namespace vkkrn::codec {

// Picks the form by the first byte and checks the count against that form's smallest frame before
// it reads the length field. The stated length must then equal frame.size() exactly, so a frame
// one byte short or one byte long fails with kLengthError before the CRC is checked.
int splitRequest(std::span<const std::uint8_t> frame, RequestParts& parts) noexcept {
    if (frame.empty()) return kLengthError;
    std::size_t header;
    std::size_t length;
    if (frame[0] == kAdvancedMark) {
        if (frame.size() < kAdvancedRequestOverhead) return kLengthError;
        length = readBigEndian16(&frame[1]);
        header = 3;
    } else {
        if (frame.size() < kStandardRequestOverhead) return kLengthError;
        length = frame[0];
        header = 1;
    }
    if (length != frame.size()) return kLengthError;
    if (!hasValidCrc(frame)) return kChecksumError;
    parts.adr = frame[header];
    parts.cmd = frame[header + 1];
    // The data lie between CMD and the two CRC bytes. A standard frame of length 15 gives 15 - 1 -
    // 4 = 10 data bytes from offset 3.
    parts.data = frame.subspan(header + 2, length - header - 4);
    return 0;
}

bool isUndersizedStandardReply(std::span<const std::uint8_t> frame) noexcept {
    // A second byte is needed, so a lone byte stays a plain length fault. The advanced mark 0x02
    // is below 6 but is not counted here.
    return frame.size() > 1 && frame[0] != kAdvancedMark && frame[0] < kStandardReplyOverhead;
}

int splitReply(std::span<const std::uint8_t> frame, ReplyParts& parts) noexcept {
    if (frame.size() <= 1) return kLengthError;
    std::size_t header;
    std::size_t length;
    if (frame[0] == kAdvancedMark) {
        if (frame.size() < kAdvancedReplyOverhead) return kLengthError;
        length = readBigEndian16(&frame[1]);
        header = 3;
    } else {
        if (isUndersizedStandardReply(frame) || frame.size() < kStandardReplyOverhead) return kLengthError;
        length = frame[0];
        header = 1;
    }
    if (length != frame.size()) return kLengthError;
    if (!hasValidCrc(frame)) return kChecksumError;
    parts.adr = frame[header];
    parts.cmd = frame[header + 1];
    parts.status = frame[header + 2];
    parts.data = frame.subspan(header + 3, length - header - 5);
    // STATUS is the success result, so callers tell a frame from a failure by its sign alone.
    return parts.status;
}

std::size_t leadingReplyLength(std::span<const std::uint8_t> bytes) noexcept {
    const std::size_t stated = statedLength(bytes, kStandardReplyOverhead);
    // With no stated length, or one that reaches the end or goes past it, the whole input counts
    // as one frame and is left for splitReply to refuse.
    return stated > 0 && stated < bytes.size() ? stated : bytes.size();
}

int splitLeadingReply(std::span<const std::uint8_t> bytes, ReplyParts& parts, std::size_t& length) noexcept {
    const std::size_t stated = statedLength(bytes, kStandardReplyOverhead);
    if (stated == 0 || stated > bytes.size()) return kLengthError;
    const int status = splitReply(bytes.first(stated), parts);
    if (status >= 0) length = stated;
    return status;
}

int checkReplies(std::span<const std::uint8_t> bytes) noexcept {
    while (!bytes.empty()) {
        ReplyParts parts;
        std::size_t length = 0;
        if (const int status = splitLeadingReply(bytes, parts, length); status < 0) return status;
        // Each success takes at least 6 bytes (the shortest reply), so the loop always moves on
        // and ends.
        bytes = bytes.subspan(length);
    }
    return 0;
}

} // namespace vkkrn::codec
