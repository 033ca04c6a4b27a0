/*
 * Drives each board-library operation on a slot from a worker thread and checks what it returns
 * against the reply the board model's reply functions derive from the same request. Each operation
 * makes a request of its own (a run-unique tag or sequence number), prefills its outputs with
 * kFill or random values, calls through Worker::callOn on the slot's lane and tallies any nonzero
 * result. It then derives the expected Reply and checks either the bytes handed over or, after a
 * failed exchange (1 or 2), that every output stayed as it was. Register checks use per-slot,
 * per-thread OwnedRegister records and the slot's shared trim register; the tallies behind summary
 * share tallyMutex_.
 */
#include "board_operations.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

namespace vkstress::board {
namespace {

// What buffers hold before a call: bytes the library did not write keep it.
constexpr std::uint8_t kFill = 0xA5;
// *rcvLen holds this before a call: checkFrame wants 0 after a failure and the board's length
// after an answer, so a call that leaves it alone shows either way.
constexpr std::uint16_t kUnsetLength = 0xBEEF;
// The longest RF frame a board model answers with: its length and 199 bytes.
constexpr std::size_t kLongestFrame = 2 + 199;

// The board status byte as the library returns it: read as a signed byte.
int widened(std::uint8_t status) {
    // The cast to int8_t sign-extends: status 0xFF becomes -1 and 0x80 becomes -128, while 1 stays
    // 1.
    return static_cast<std::int8_t>(status);
}

bool failedExchange(int result) {
    // Every check reads 1 and 2 as an exchange that brought no answer, so it wants all outputs as
    // they were before the call.
    return result == 1 || result == 2;
}

// `from` is clamped to the size, so a start at or past the end checks nothing and gives true.
bool untouched(const Bytes& bytes, std::size_t from) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())), bytes.end(),
                       [](std::uint8_t b) { return b == kFill; });
}

// Least significant byte first: 0x11223344 gives 44 33 22 11.
Bytes littleEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::uint16_t bigEndian16(const Bytes& bytes) {
    // at() throws std::out_of_range when there are fewer than two bytes.
    return static_cast<std::uint16_t>(bytes.at(0) << 8 | bytes.at(1));
}

std::uint8_t* data(Bytes& bytes) {
    // A capacity of 0 hands the library a null buffer.
    return bytes.empty() ? nullptr : bytes.data();
}

// A request of its own: the run's unique tag, then up to `most` random bytes.
Bytes taggedRequest(Run& run, Worker& w, int most) {
    Bytes tx = run.uniqueTag();
    // The count is drawn inclusively, so 0 to `most` bytes follow the tag.
    const Bytes rest = w.bytes(static_cast<std::size_t>(w.uniform(0, most)));
    tx.insert(tx.end(), rest.begin(), rest.end());
    return tx;
}

// A request of its own whose raw transfer answer fills its reports exactly
// (2 to 5 of them): a report of it sent twice then stands in for the last
// report whole, which the check behind the answer must find.
Bytes fullReportsRequest(Run& run, Worker& w) {
    Bytes tx = run.uniqueTag();
    const std::size_t reports = static_cast<std::size_t>(w.uniform(2, 5));
    // Leaves room for the telegram header and the four value bytes that lead the raw transfer
    // answer. size - tx.size() takes the tag as shorter than the request.
    const std::size_t size = reports * kReportPayload - kTelegramHeader - 4;
    const Bytes rest = w.bytes(size - tx.size());
    tx.insert(tx.end(), rest.begin(), rest.end());
    return tx;
}

std::uint32_t random32(Worker& w) {
    // Keeps the low 32 bits of one draw of the worker's generator.
    return static_cast<std::uint32_t>(w.random()());
}

} // namespace

// Threads at or past kMostOwners own no registers, and readRegister and writeRegister check this.
// owned_ is indexed by each slot's index, so those indexes must be below slots.size(). Each record
// starts at the model's fixedValue, since the model seeds every register up to 0xFF.
BoardOperations::BoardOperations(Run& run, const std::vector<Slot*>& slots) : run_(run) {
    // Owners are capped at kMostOwners because ownedRegister runs out of registers past it.
    const int owners = std::min(run.options().threads, kMostOwners);
    owned_.resize(slots.size());
    for (const Slot* s : slots) {
        auto& threads = owned_[static_cast<std::size_t>(s->index)];
        threads.resize(static_cast<std::size_t>(owners));
        for (int t = 0; t < owners; ++t)
            for (int i = 0; i < kOwnedPerThread; ++i)
                threads[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] =
                    OwnedRegister(s->model.fixedValue(ownedRegister(t, i)));
    }
}

std::string BoardOperations::name(const char* call, const Slot& s) const {
    return std::string(s.library) + " " + call;
}

// Zero results are not counted, so summary lists only failures and nonzero statuses.
void BoardOperations::tally(int result) {
    if (result == 0) return;
    std::lock_guard lock(tallyMutex_);
    ++results_[result];
}

void BoardOperations::unexpected(const char* call, const Slot& s, int result, const std::string& expected) {
    run_.broken(name(call, s) + "(" + hex(s.label()) + ") returned " + std::to_string(result) + "; " +
                expected);
}

// `unchanged` comes from the caller, which checks the outputs that matter for its call; nothing is
// reported when it holds.
void BoardOperations::expectNothingHandedOver(const char* call, const Slot& s, int result, bool unchanged,
                                              const std::string& what) {
    if (!unchanged)
        run_.broken(name(call, s) + "(" + hex(s.label()) + ") failed with " + std::to_string(result) +
                    " but " + what);
}

bool BoardOperations::perform(Worker& w, Slot& s, Operation op) {
    switch (op) {
    case Operation::RawTransfer: return rawTransfer(w, s);
    case Operation::BlockingTxRx: return blockingTxRx(w, s);
    case Operation::BlockingRx: return blockingRx(w, s);
    case Operation::StatusRx: return statusRx(w, s);
    case Operation::ShortFrame: return shortFrame(w, s);
    case Operation::StatusCommand: return statusCommand(w, s);
    case Operation::Direct: return direct(w, s);
    case Operation::Poll: return poll(w, s);
    case Operation::ReadRegister: return readRegister(w, s);
    case Operation::WriteRegister: return writeRegister(w, s);
    case Operation::Trim: return trim(w, s);
    case Operation::TriTre: return triTre(w, s);
    case Operation::CheckConnection: return checkConnection(w, s);
    case Operation::Versions: return versions(w, s);
    }
    // Reached only for a value outside the enumerators.
    return true;
}

// ---- raw transfer --------------------------------------------------------------

bool BoardOperations::rawTransfer(Worker& w, Slot& s) {
    // Mostly one or two reports each way, now and then many, and now and then
    // an answer of whole reports.
    const Bytes tx =
        w.chance(0.2) ? fullReportsRequest(run_, w) : taggedRequest(run_, w, w.chance(0.1) ? 700 : 150);
    // The capacity runs from 0 to 8 bytes past the request, so answers are sometimes cut short and
    // sometimes fit whole.
    const auto capacity = static_cast<std::size_t>(w.uniform(0, static_cast<int>(tx.size()) + 8));
    Bytes rx(capacity, kFill);
    std::size_t rxLen = capacity;
    // A random prefill, so a failed call that writes *value shows.
    const std::uint32_t before = random32(w);
    std::uint32_t value = before;
    KXx0HANDLE h = s.handle;
    const int result = w.callOn(s.lane(), "txrxBytes", s.label(), exchangesLimit({4 + tx.size()}), [&] {
        return s.api().txrxBytes(h, reinterpret_cast<const char*>(tx.data()), tx.size(),
                                 reinterpret_cast<char*>(data(rx)), &rxLen, &value);
    });
    tally(result);
    const Reply reply = rawTransferReply(s.model.salt(), tx);
    // A matching result may be a nonzero board status, since the library returns it widened; the
    // answer is checked then too.
    if (result == widened(reply.status)) {
        // The value's four bytes, then the answer's bytes up to the capacity.
        const std::size_t copied = std::min(capacity, tx.size());
        // A length past the capacity would read past rx when `got` is built, so it is reported and
        // the check stops there.
        if (rxLen > capacity) {
            run_.broken(name("txrxBytes", s) + "(" + hex(s.label()) + ") set *rxLen to " +
                        std::to_string(rxLen) + ", past the capacity of " + std::to_string(capacity));
            return true;
        }
        // `got` rebuilds the answer as the model sent it: capacity 10 and a 20-byte request copy
        // 10 bytes, compared with the reply's first 14 bytes (the value's 4 and those 10).
        Bytes got = littleEndian(value);
        got.insert(got.end(), rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(rxLen));
        const Bytes expected(reply.payload.begin(),
                             reply.payload.begin() + static_cast<std::ptrdiff_t>(4 + copied));
        // The bytes past `copied` are checked only when the answer matched.
        if (run_.expectAnswer(name("txrxBytes", s), s.label(), got.data(), static_cast<int>(got.size()),
                              expected) &&
            !untouched(rx, copied))
            run_.broken(name("txrxBytes", s) + "(" + hex(s.label()) + ") wrote past the " +
                        std::to_string(copied) + " bytes it handed over");
        return true;
    }
    if (failedExchange(result)) {
        // A failure must leave *rxLen at 0, *value at its random prefill and rx all kFill.
        expectNothingHandedOver("txrxBytes", s, result, rxLen == 0 && value == before && untouched(rx, 0),
                                "set *rxLen to " + std::to_string(rxLen) + ", *value to " +
                                    hex(static_cast<int>(value)) + " (was " + hex(static_cast<int>(before)) +
                                    ") or wrote into rx");
        return false;
    }
    // Any result that is neither the reply's status nor a failure.
    unexpected("txrxBytes", s, result,
               "its own request's answer has status " + std::to_string(reply.status) +
                   ", a failure gives 1 or 2");
    return false;
}

// The model's raw-transfer handler unplugs the board when it meets kPullThePlug, so no reply can
// reach the library.
void BoardOperations::pullThePlug(Worker& w, Slot& s) {
    const std::uint8_t tx = kPullThePlug;
    Bytes rx(8, kFill);
    std::size_t rxLen = rx.size();
    std::uint32_t value = 0;
    KXx0HANDLE h = s.handle;
    const int result = w.callOn(s.lane(), "txrxBytes", s.label(), exchangesLimit({12}), [&] {
        return s.api().txrxBytes(h, reinterpret_cast<const char*>(&tx), 1, reinterpret_cast<char*>(rx.data()),
                                 &rxLen, &value);
    });
    // The outputs are not checked; only the result must be 1 or 2.
    tally(result);
    // Sent or not (a latched link sends nothing), no answer can have come.
    if (!failedExchange(result))
        unexpected("txrxBytes", s, result, "the board was pulled out before it answered: 1 or 2 was due");
}

// ---- RF layer --------------------------------------------------------------------

bool BoardOperations::checkFrame(const char* call, Slot& s, int result, const Reply& reply, const Bytes& rx,
                                 std::size_t copyLimit, std::uint16_t rcvLen) {
    // The reply's payload is a big-endian length of two bytes, then the frame; `got` rebuilds that
    // from *rcvLen and the first `copied` bytes of rx.
    if (result == widened(reply.status)) {
        // *rcvLen as the board reported it, then what was copied.
        const std::size_t copied = std::min(copyLimit, reply.payload.size() - 2);
        Bytes got{static_cast<std::uint8_t>(rcvLen >> 8), static_cast<std::uint8_t>(rcvLen)};
        got.insert(got.end(), rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(copied));
        const Bytes expected(reply.payload.begin(),
                             reply.payload.begin() + static_cast<std::ptrdiff_t>(2 + copied));
        if (run_.expectAnswer(name(call, s), s.label(), got.data(), static_cast<int>(got.size()), expected) &&
            !untouched(rx, copied))
            run_.broken(name(call, s) + "(" + hex(s.label()) + ") copied more than the " +
                        std::to_string(copied) + " bytes the capacity and the answer allow");
        return true;
    }
    if (failedExchange(result)) {
        // A failure must leave *rcvLen at 0 rather than kUnsetLength, and rx all kFill.
        expectNothingHandedOver(call, s, result, rcvLen == 0 && untouched(rx, 0),
                                "set *rcvLen to " + std::to_string(rcvLen) + " or wrote into rx");
        return false;
    }
    unexpected(call, s, result,
               "its own request's answer has status " + std::to_string(reply.status) +
                   ", a failure gives 1 or 2");
    return false;
}

bool BoardOperations::blockingTxRx(Worker& w, Slot& s) {
    const Bytes tx = taggedRequest(run_, w, 120);
    // Up to 260 bytes, past the longest frame's 199, so frames come both cut short and whole.
    const auto rxCap = static_cast<std::uint16_t>(w.uniform(0, 260));
    const std::uint32_t flags = random32(w);
    // fwt counts cycles, up to five milliseconds' worth.
    const auto fwt = static_cast<std::uint32_t>(w.uniform(0, 5 * static_cast<int>(kCyclesPerMillisecond)));
    Bytes rx(rxCap, kFill);
    std::uint16_t rcvLen = kUnsetLength;
    KXx0HANDLE h = s.handle;
    // The wait grows by fwt in whole milliseconds: 2.5 milliseconds' worth of cycles adds 2.
    const Millis readTimeout = Millis(fwt / kCyclesPerMillisecond) + kReadTimeout;
    const int result = w.callOn(
        s.lane(), "mosaTransceiveBlockingTxRx", s.label(), exchangesLimit({kLongestFrame}, readTimeout), [&] {
            return s.api().mosaTransceiveBlockingTxRx(h, tx.data(), static_cast<std::uint16_t>(tx.size()),
                                                      data(rx), rxCap, &rcvLen, flags, fwt);
        });
    tally(result);
    // The model derives its reply from the parameters it receives, so the expected reply is
    // derived from the same encoding: length, bytes, flags, fwt, capacity.
    const Params params =
        Params().be16(static_cast<std::uint32_t>(tx.size())).bytes(tx).be32(flags).be32(fwt).be16(rxCap);
    // The announced length is the capacity plus the two length bytes.
    return checkFrame("mosaTransceiveBlockingTxRx", s, result,
                      frameReply(s.model.salt(), kBlockingTxRx, params.get(), rxCap + 2u), rx, rxCap, rcvLen);
}

bool BoardOperations::blockingRx(Worker& w, Slot& s) {
    // No request parameters: the reply comes from the salt and the capacity alone.
    const auto rxCap = static_cast<std::uint16_t>(w.uniform(0, 260));
    Bytes rx(rxCap, kFill);
    std::uint16_t rcvLen = kUnsetLength;
    KXx0HANDLE h = s.handle;
    const int result = w.callOn(s.lane(), "mosaTransceiveBlockingRx", s.label(),
                                exchangesLimit({kLongestFrame}, kBlockingReceiveTimeout), [&] {
                                    return s.api().mosaTransceiveBlockingRx(h, data(rx), rxCap, &rcvLen);
                                });
    tally(result);
    return checkFrame("mosaTransceiveBlockingRx", s, result,
                      frameReply(s.model.salt(), kBlockingRx, {}, rxCap + 2u), rx, rxCap, rcvLen);
}

bool BoardOperations::statusRx(Worker& w, Slot& s) {
    // The capacity counts bits; the buffer holds the bytes they need.
    const auto rxBits = static_cast<std::uint16_t>(w.uniform(0, 2000));
    // Bits round up to bytes: 13 bits need 2 bytes and 0 bits none, which hands over a null
    // buffer.
    const std::size_t bytes = (rxBits + 7u) / 8u;
    Bytes rx(bytes, kFill);
    std::uint16_t rcvLen = kUnsetLength;
    KXx0HANDLE h = s.handle;
    const int result =
        w.callOn(s.lane(), "mosaGetTransceiveStatus", s.label(), exchangesLimit({kLongestFrame}),
                 [&] { return s.api().mosaGetTransceiveStatus(h, data(rx), rxBits, &rcvLen); });
    tally(result);
    // The announcement counts bits plus two, while the copy limit counts bytes.
    return checkFrame("mosaGetTransceiveStatus", s, result,
                      frameReply(s.model.salt(), kTransceiveStatus, {}, rxBits + 2u), rx, bytes, rcvLen);
}

bool BoardOperations::shortFrame(Worker& w, Slot& s) {
    const auto frameCode = static_cast<std::uint8_t>(w.uniform(0, 255));
    // The code byte alone repeats across calls, so a sequence number makes the request unique.
    const std::uint32_t fwt = run_.nextSequence(); // the request's own
    const auto rxCap = static_cast<std::uint8_t>(w.uniform(0, 255));
    Bytes rx(rxCap, kFill);
    std::uint16_t rcvLen = kUnsetLength;
    KXx0HANDLE h = s.handle;
    const int result = w.callOn(
        s.lane(), "mosaISO14443ATransceiveShortFrame", s.label(), exchangesLimit({kLongestFrame}), [&] {
            return s.api().mosaISO14443ATransceiveShortFrame(h, frameCode, data(rx), rxCap, &rcvLen, fwt);
        });
    tally(result);
    const Reply reply =
        frameReply(s.model.salt(), kShortFrame, Params().u8(frameCode).be32(fwt).get(), rxCap + 2u);
    // At most the length the board reports is copied, and at most the capacity.
    const std::size_t limit = std::min<std::size_t>(bigEndian16(reply.payload), rxCap);
    return checkFrame("mosaISO14443ATransceiveShortFrame", s, result, reply, rx, limit, rcvLen);
}

// Picks one of thirteen draws (11 and 12 fall to default) and sets the function name, the board
// command, the parameters as the model should receive them and the call itself; the result is then
// compared with statusReply of those.
bool BoardOperations::statusCommand(Worker& w, Slot& s) {
    const BoardApi& api = s.api();
    KXx0HANDLE h = s.handle;
    const char* call = nullptr;
    std::uint8_t command = 0;
    Params params;
    std::function<int()> body;
    // One random byte per call of the lambda.
    const auto byte = [&w] { return static_cast<std::uint8_t>(w.uniform(0, 255)); };
    // Cases 0 to 3 capture by reference; api and h outlive callOn, which runs the body before the
    // switch's locals go.
    switch (w.uniform(0, 12)) {
    case 0:
        call = "mosaInitialize";
        command = kInitialize;
        body = [&] { return api.mosaInitialize(h); };
        break;
    case 1:
        call = "mosaDeinitialize";
        command = kDeinitialize;
        body = [&] { return api.mosaDeinitialize(h); };
        break;
    case 2:
        call = "mosaFieldOnAndStarGT";
        command = kField;
        // Field on and field off share kField and differ only in the parameter byte, 1 or 0.
        params.u8(1);
        body = [&] { return api.mosaFieldOnAndStarGT(h); };
        break;
    case 3:
        call = "mosaFieldOff";
        command = kField;
        params.u8(0);
        body = [&] { return api.mosaFieldOff(h); };
        break;
    case 4: {
        const bool on = w.chance(0.5);
        call = "antennaEnableRFField";
        command = kField;
        params.u8(on ? 1 : 0);
        body = [&api, h, on] { return api.antennaEnableRFField(h, on); };
        break;
    }
    case 5: {
        const std::uint8_t mode = byte(), tx = byte(), rx = byte();
        call = "mosaSetMode";
        command = kSetMode;
        params.u8(mode).u8(tx).u8(rx);
        body = [&api, h, mode, tx, rx] { return api.mosaSetMode(h, mode, tx, rx); };
        break;
    }
    case 6:
    case 7: {
        const std::uint8_t tx = byte(), rx = byte();
        const bool carrier = w.chance(0.5);
        // Both functions share the slot's bitrate command and parameters, so the check cannot tell
        // which one ran.
        call = carrier ? "setCarrierBitrate" : "mosaSetBitrate";
        command = s.bitrateCommand;
        params.u8(tx).u8(rx);
        body = [&api, h, tx, rx, carrier] {
            return carrier ? api.setCarrierBitrate(h, tx, rx) : api.mosaSetBitrate(h, tx, rx);
        };
        break;
    }
    case 8:
    case 9:
    case 10: {
        // A sequence number of the run: the request is its own.
        const std::uint32_t value = run_.nextSequence();
        const int which = w.uniform(0, 2);
        static constexpr const char* kNames[] = {"mosaSetFDTPoll", "mosaSetFDTListen", "mosaSetGT"};
        static constexpr std::uint8_t kCommands[] = {kSetFdtPoll, kSetFdtListen, kSetGt};
        call = kNames[which];
        command = kCommands[which];
        params.be32(value);
        body = [&api, h, value, which] {
            return which == 0   ? api.mosaSetFDTPoll(h, value)
                   : which == 1 ? api.mosaSetFDTListen(h, value)
                                : api.mosaSetGT(h, value);
        };
        break;
    }
    default: {
        const Bytes tx = taggedRequest(run_, w, 100);
        const std::uint32_t flags = random32(w);
        const std::uint32_t fwt = random32(w);
        if (w.chance(0.5)) {
            call = "mosaTransceiveBlockingTx";
            command = kBlockingTx;
            params.be16(static_cast<std::uint32_t>(tx.size())).bytes(tx).be32(flags).be32(fwt);
            // tx lives only in this block, so the body holds its own copy for callOn to use after
            // the switch.
            body = [&api, h, tx, flags, fwt] {
                return api.mosaTransceiveBlockingTx(h, tx.data(), static_cast<std::uint16_t>(tx.size()),
                                                    flags, fwt);
            };
        } else {
            // Up to seven bits of the last byte may stay unsent; it goes whole.
            const auto bits =
                static_cast<std::uint16_t>(tx.size() * 8 - static_cast<std::size_t>(w.uniform(0, 7)));
            call = "mosaStartTransceive";
            command = kStartTransceive;
            // The parameters carry the whole bytes: a 5-byte request passes 33 to 40 bits, while
            // the model receives 40.
            params.be16(static_cast<std::uint32_t>(tx.size() * 8)).bytes(tx).be32(flags).be32(fwt);
            body = [&api, h, tx, bits, flags, fwt] {
                return api.mosaStartTransceive(h, tx.data(), bits, flags, fwt);
            };
        }
        break;
    }
    }
    // Each of these calls expects one exchange.
    const int result = w.callOn(s.lane(), call, s.label(), exchangesLimit({1}), body);
    tally(result);
    const Reply reply = statusReply(s.model.salt(), command, params.get());
    // A status command has no payload, so a matching status counts as one comparison.
    if (result == widened(reply.status)) {
        run_.countCompared();
        return true;
    }
    if (!failedExchange(result))
        unexpected(call, s, result,
                   "its own request's answer has status " + std::to_string(reply.status) +
                       ", a failure gives 1 or 2");
    return false;
}

// ---- direct command and interrupt poll ------------------------------------------

bool BoardOperations::direct(Worker& w, Slot& s) {
    const auto code = static_cast<std::uint8_t>(w.uniform(0, 255));
    // A random prefill, so a change on failure shows.
    const auto before = static_cast<int>(random32(w));
    int answer = before;
    KXx0HANDLE h = s.handle;
    const int result = w.callOn(s.lane(), "directCommand", s.label(), exchangesLimit({4}),
                                [&] { return s.api().directCommand(h, code, &answer); });
    tally(result);
    const Reply reply = directReply(s.model.salt(), code);
    // Only result 0 is taken as an answer, whatever the reply's status.
    if (result == 0) {
        // The answer's bytes from the least significant byte on; the rest stays.
        Bytes expected = littleEndian(static_cast<std::uint32_t>(before));
        std::copy(reply.payload.begin(), reply.payload.end(), expected.begin());
        const Bytes got = littleEndian(static_cast<std::uint32_t>(answer));
        run_.expectAnswer(name("directCommand", s), s.label(), got.data(), static_cast<int>(got.size()),
                          expected);
        return true;
    }
    if (failedExchange(result)) {
        // A failure must leave *answer at its prefill.
        expectNothingHandedOver("directCommand", s, result, answer == before,
                                "changed *answer from " + hex(before) + " to " + hex(answer));
        return false;
    }
    unexpected("directCommand", s, result,
               "its own request's answer has bytes (0 is due), a failure gives 1 or 2");
    return false;
}

bool BoardOperations::poll(Worker& w, Slot& s) {
    const auto mask = static_cast<std::uint8_t>(w.uniform(0, 255));
    // Two random bytes as the prefill of the two outputs.
    const Bytes before = w.bytes(2);
    std::uint8_t first = before[0];
    std::uint8_t second = before[1];
    KXx0HANDLE h = s.handle;
    const int result = w.callOn(s.lane(), "pollInterrupt", s.label(), exchangesLimit({2}),
                                [&] { return s.api().pollInterrupt(h, mask, &first, &second); });
    tally(result);
    const Reply reply = pollReply(s.model.salt(), mask);
    const Bytes got{first, second};
    // An answer is expected only when the library returns 0 and the board's status is 0.
    if (result == 0 && reply.status == 0) {
        run_.expectAnswer(name("pollInterrupt", s), s.label(), got.data(), 2, reply.payload);
        return true;
    }
    // A nonzero status that matches, or a failure: both outputs must stay. A status counts as
    // compared and returns true; a failure returns false.
    if (result == widened(reply.status) || failedExchange(result)) {
        // A status without answer bytes, or a failure: both outputs stay.
        if (got != before)
            run_.broken(name("pollInterrupt", s) + "(" + hex(s.label()) + ") returned " +
                        std::to_string(result) + " but changed its outputs");
        else if (!failedExchange(result))
            run_.countCompared();
        return !failedExchange(result);
    }
    unexpected("pollInterrupt", s, result,
               "its own request's answer has status " + std::to_string(reply.status) +
                   ", a failure gives 1 or 2");
    return false;
}

// ---- registers -----------------------------------------------------------------

bool BoardOperations::checkRead(const char* call, Slot& s, int thread, std::uint8_t reg, std::uint8_t value) {
    // The thread comes from the caller, and the slot within its block from (reg - 0x40) % 3: 0x47
    // gives 1, thread 2's second register.
    const std::string what =
        name(call, s) + "(" + hex(s.label()) + ", register " + hex(reg) + ") read " + hex(value);
    if (reg >= kFirstOwnedRegister) {
        // The record knows what the register may hold; a value it allows becomes the one it holds.
        OwnedRegister& owned =
            owned_[static_cast<std::size_t>(s.index)][static_cast<std::size_t>(thread)]
                  [static_cast<std::size_t>((reg - kFirstOwnedRegister) % kOwnedPerThread)];
        run_.countCompared();
        if (!owned.mayHold(value)) {
            run_.broken(what + ", but only this thread writes it and it holds " + owned.text());
            return false;
        }
        owned.holds(value);
        return true;
    }
    // Registers below 0x40 are never written, so they must still hold their seeded value.
    run_.countCompared();
    if (value != s.model.fixedValue(reg)) {
        run_.broken(what + ", but nobody writes it and it holds " + hex(s.model.fixedValue(reg)));
        return false;
    }
    return true;
}

bool BoardOperations::readRegister(Worker& w, Slot& s) {
    const int thread = w.index();
    // Threads without registers of their own, and 30% of the others, read a fixed register.
    const bool owns = thread < kMostOwners && w.chance(0.7);
    std::uint8_t reg = 0;
    if (owns)
        reg = ownedRegister(thread, w.uniform(0, kOwnedPerThread - 1));
    else
        reg = static_cast<std::uint8_t>(w.uniform(kFirstFixedRegister, kLastFixedRegister));
    // Only the first board binds antennaSetTrimVal, so only there does register 0x21 change; on
    // other boards it is a fixed register.
    const bool shared = reg == kTrimRegister && s.firstBoard;
    const auto before = static_cast<std::uint8_t>(w.uniform(0, 255));
    std::uint8_t value = before;
    KXx0HANDLE h = s.handle;
    std::optional<SharedRegister::Read> read;
    // The read record is made before the call and judged after it.
    if (shared) read.emplace(s.trim);
    const int result = w.callOn(s.lane(), "readRegister", s.label(), exchangesLimit({1}),
                                [&] { return s.api().readRegister(h, reg, &value); });
    tally(result);
    // RequestError must leave *value at its random prefill.
    if (result == RequestError) {
        expectNothingHandedOver("readRegister", s, result, value == before,
                                "changed *value from " + hex(before) + " to " + hex(value));
        return false;
    }
    if (result != 0) {
        unexpected("readRegister", s, result, "it gives 0 or RequestError");
        return false;
    }
    if (!shared) return checkRead("readRegister", s, thread, reg, value);
    bool overlapped = false;
    run_.countCompared();
    // returned() decides whether some write could have left the value and reports whether the read
    // overlapped a write.
    if (!read->returned(value, overlapped)) {
        run_.broken(name("readRegister", s) + "(" + hex(s.label()) + ", register " + hex(reg) + ") read " +
                    hex(value) + ", which no write left there (" + read->text() + ")");
        return false;
    }
    if (overlapped) {
        std::lock_guard lock(tallyMutex_);
        ++overlapped_;
    }
    return true;
}

bool BoardOperations::writeRegister(Worker& w, Slot& s) {
    const int thread = w.index();
    // Threads without registers skip the write and count it as done.
    if (thread >= kMostOwners) return true;
    const int index = w.uniform(0, kOwnedPerThread - 1);
    const std::uint8_t reg = ownedRegister(thread, index);
    OwnedRegister& owned = owned_[static_cast<std::size_t>(s.index)][static_cast<std::size_t>(thread)]
                                 [static_cast<std::size_t>(index)];
    // A value the register may not hold yet, so that the read-back tells.
    auto value = static_cast<std::uint8_t>(w.uniform(0, 255));
    // Up to eight redraws for a value the record says the register may not hold; after that, the
    // last draw is written anyway.
    for (int tries = 0; tries < 8 && owned.mayHold(value); ++tries)
        value = static_cast<std::uint8_t>(w.uniform(0, 255));
    KXx0HANDLE h = s.handle;
    const int result = w.callOn(s.lane(), "writeRegister", s.label(), exchangesLimit({0, 1}),
                                [&] { return s.api().writeRegister(h, reg, value); });
    tally(result);
    // Only this thread writes the register: what the model holds now is what
    // the write left there.
    const std::uint8_t now = s.model.registerValue(reg);
    const std::string what =
        "writing " + hex(value) + " to register " + hex(reg) + ", which holds " + hex(now);
    // The library reads the register back after writing: NoError means it found the value,
    // HW_mismatchError another.
    if (result == NoError || result == HW_mismatchError) {
        run_.countCompared();
        // 0: the read-back found the value; HW_mismatchError: it found another.
        if ((result == NoError) != (now == value)) {
            unexpected("writeRegister", s, result, what + " now: the read-back was not its own");
            owned.mayHoldToo(value);
            return false;
        }
        // A mismatch whose value the record allows is counted as a lost write; one it does not
        // allow is reported first.
        if (result == NoError) {
            owned.holds(value);
            return true;
        }
        // The write did not reach the board, yet no WriteError: another thread's
        // call on the handle took the link's error first (any of them clears it).
        if (!owned.mayHold(now))
            run_.broken(name("writeRegister", s) + "(" + hex(s.label()) + ") " + what +
                        ", which it did not hold before (" + owned.text() + ")");
        std::lock_guard lock(tallyMutex_);
        ++lostWrites_;
        return false;
    }
    // After WriteError or RequestError the write may have landed or not, so the record allows
    // both.
    owned.mayHoldToo(value);
    if (result != WriteError && result != RequestError)
        unexpected("writeRegister", s, result,
                   what + " now; it gives 0, HW_mismatchError, WriteError or RequestError");
    return false;
}

bool BoardOperations::trim(Worker& w, Slot& s) {
    // Boards without antennaSetTrimVal read the trim register instead.
    if (s.api().antennaSetTrimVal == nullptr) return triTre(w, s);
    const int value = w.uniform(0, 255);
    KXx0HANDLE h = s.handle;
    // The write record covers the whole call; the library's result is not checked and the call
    // counts as 0.
    SharedRegister::Write write(s.trim, trimValue(value));
    w.callOn(s.lane(), "antennaSetTrimVal", s.label(), exchangesLimit({0}), [&] {
        s.api().antennaSetTrimVal(h, value);
        return 0;
    });
    return true;
}

bool BoardOperations::triTre(Worker& w, Slot& s) {
    // Negative prefills that no register byte can produce, so any write to them shows.
    const int firstBefore = w.uniform(-9999, -1000);
    const int secondBefore = w.uniform(-9999, -1000);
    int first = firstBefore;
    int second = secondBefore;
    KXx0HANDLE h = s.handle;
    SharedRegister::Read read(s.trim);
    const int result = w.callOn(s.lane(), "antennaGetTriTre", s.label(), exchangesLimit({1, 1}),
                                [&] { return s.api().antennaGetTriTre(h, &first, &second); });
    tally(result);
    const std::string what = name("antennaGetTriTre", s) + "(" + hex(s.label()) + ")";
    if (result != 0 && !failedExchange(result)) {
        unexpected("antennaGetTriTre", s, result,
                   "it gives 0, or 1 or 2 for a read whose answer did not come whole");
        return false;
    }
    // Register 0x21 is read first into *second: it came, or it stays.
    if (result == 0 || second != secondBefore) {
        // *second is checked when the call succeeded or changed it: a failed call may have read
        // 0x21 before its second read broke.
        bool overlapped = false;
        run_.countCompared();
        // Register 0x21 holds a byte, so a value outside 0 to 255 cannot be one it read.
        if (second < 0 || second > 255 || !read.returned(static_cast<std::uint8_t>(second), overlapped)) {
            run_.broken(what + " read " + std::to_string(second) +
                        " from register 0x21, which no write left there (" + read.text() + ")");
            return false;
        }
        if (overlapped) {
            std::lock_guard lock(tallyMutex_);
            ++overlapped_;
        }
    }
    if (result == 0) {
        run_.countCompared();
        // Register 0x23 is never written, so it must hold its seeded value.
        if (first != s.model.fixedValue(kTreRegister))
            run_.broken(what + " read " + std::to_string(first) + " from register 0x23, which holds " +
                        std::to_string(s.model.fixedValue(kTreRegister)));
        return true;
    }
    // After a failure, *first must keep its prefill, since 0x23 is read second.
    expectNothingHandedOver("antennaGetTriTre", s, result, first == firstBefore,
                            "set *first (register 0x23) to " + std::to_string(first));
    return false;
}

// ---- connection and versions -----------------------------------------------------

bool BoardOperations::checkConnection(Worker& w, Slot& s) {
    KXx0HANDLE h = s.handle;
    const int result = w.callOn(s.lane(), "checkConnection", s.label(), exchangesLimit({3}),
                                [&] { return s.api().checkConnection(h); });
    tally(result);
    // A link error is reported as a negative number (the code book checks its range).
    if (result > 0) unexpected("checkConnection", s, result, "it gives 0 or a negative link error");
    return result == 0;
}

bool BoardOperations::versions(Worker& w, Slot& s) {
    KXx0HANDLE h = s.handle;
    // A random prefill, so a failed call that changes nothing is not mistaken for an answer.
    const std::uint32_t before = random32(w);
    std::uint32_t version = before;
    const int result = w.callOn(s.lane(), "getFirmwareVersion", s.label(), kReadTimeout,
                                [&] { return s.api().getFirmwareVersion(h, &version); });
    tally(result);
    if (result == 0) {
        // The number the board reported when the handle was made.
        run_.expectAnswer(name("getFirmwareVersion", s), s.label(), littleEndian(version).data(), 4,
                          littleEndian(s.firmware));
    } else if (result != RequestError) {
        unexpected("getFirmwareVersion", s, result, "it gives 0 or RequestError");
    }
    // Both buffers are filled with 'x', so their last bytes are 0 only if the library wrote them.
    char library[50];
    char version10[10];
    std::memset(library, 'x', sizeof library);
    std::memset(version10, 'x', sizeof version10);
    const int own = w.callOn(s.lane(), "getVersion", s.label(), kReadTimeout,
                             [&] { return s.api().getVersion(library, version10); });
    tally(own);
    run_.countCompared();
    // Fails unless the call returned 0, both last bytes are 0, the name matches the slot's library
    // and the version is not empty.
    if (own != 0 || library[sizeof library - 1] != 0 || version10[sizeof version10 - 1] != 0 ||
        std::strcmp(library, s.library) != 0 || version10[0] == 0)
        run_.broken(name("getVersion", s) + " returned " + std::to_string(own) + " and the name \"" +
                    std::string(library, strnlen(library, sizeof library)) +
                    "\"; its own name and a version were due");
    // Only the firmware call's result decides the return value.
    return result == 0;
}

// Takes tallyMutex_, which guards every tally update.
std::string BoardOperations::summary() const {
    std::lock_guard lock(tallyMutex_);
    std::string results;
    for (const auto& [result, count] : results_)
        results += (results.empty() ? "" : ", ") + std::to_string(result) + " x" + std::to_string(count);
    return "results other than 0: " + (results.empty() ? std::string("none") : results) + "; " +
           std::to_string(overlapped_) +
           " reads of the trim register overlapped another thread's write (checked against the values "
           "written); " +
           std::to_string(lostWrites_) +
           " register writes failed and gave HW_mismatchError, another thread's call "
           "having taken their error";
}

} // namespace vkstress::board
