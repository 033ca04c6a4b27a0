#include "board_replies.h"

#include <iterator>

namespace vkstress::board {
namespace {

// FNV-1a over the salt, the command and the bytes.
std::uint32_t digest(std::uint8_t salt, std::uint8_t command, const Bytes& bytes) {
    std::uint32_t h = 2166136261u;
    auto add = [&h](std::uint8_t b) { h = (h ^ b) * 16777619u; };
    add(salt);
    add(command);
    for (std::uint8_t b : bytes)
        add(b);
    return h;
}

// The next byte of a sequence seeded by `h`.
std::uint8_t nextByte(std::uint32_t& h) {
    h = h * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(h >> 16);
}

// Mostly 0; one request in five gets one of the firmware's statuses.
std::uint8_t statusFor(std::uint32_t h) {
    if ((h >> 4) % 5 != 0) return 0;
    return kFirmwareStatuses[(h >> 8) % std::size(kFirmwareStatuses)];
}

} // namespace

Reply statusReply(std::uint8_t salt, std::uint8_t command, const Bytes& parameters) {
    return {statusFor(digest(salt, command, parameters)), {}};
}

Reply rawTransferReply(std::uint8_t salt, const Bytes& tx) {
    std::uint32_t h = digest(salt, kRawTransfer, tx);
    Reply reply{statusFor(h), {}};
    // One answer in four leads every report after its first with the log
    // packets' mark: a report sent twice leaves such a report behind its answer.
    const bool marked = (h >> 20) % 4 == 0;
    for (int i = 0; i < 4; ++i)
        reply.payload.push_back(nextByte(h));
    for (std::uint8_t b : tx)
        reply.payload.push_back(static_cast<std::uint8_t>(b ^ nextByte(h)));
    if (marked) {
        for (std::size_t at = kReportPayload - kTelegramHeader; at < reply.payload.size();
             at += kReportPayload)
            reply.payload[at] = kLogPacketMark;
    }
    return reply;
}

Reply directReply(std::uint8_t salt, std::uint8_t code) {
    std::uint32_t h = digest(salt, kDirect, {code});
    Reply reply{statusFor(h), {}};
    const std::size_t n = 1 + (h >> 12) % 4;
    for (std::size_t i = 0; i < n; ++i)
        reply.payload.push_back(nextByte(h));
    return reply;
}

Reply pollReply(std::uint8_t salt, std::uint8_t mask) {
    std::uint32_t h = digest(salt, kPollInterrupt, {mask});
    Reply reply{statusFor(h), {}};
    if (reply.status == 0) reply.payload = {nextByte(h), nextByte(h)};
    return reply;
}

Reply frameReply(std::uint8_t salt, std::uint8_t command, const Bytes& parameters, std::size_t announced) {
    Bytes key = parameters;
    key.push_back(static_cast<std::uint8_t>(announced >> 8));
    key.push_back(static_cast<std::uint8_t>(announced));
    std::uint32_t h = digest(salt, command, key);
    Reply reply{statusFor(h), {}};
    const std::size_t n = (h >> 8) % 200;
    const std::size_t reported = (h >> 20) % 4 == 0 ? n + 1000 : n;
    reply.payload = {static_cast<std::uint8_t>(reported >> 8), static_cast<std::uint8_t>(reported)};
    for (std::size_t i = 0; i < n; ++i)
        reply.payload.push_back(nextByte(h));
    return reply;
}

Reply obvsModeReply() {
    return {0, {0, 0, 0}};
}

} // namespace vkstress::board
