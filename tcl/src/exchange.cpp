/*
 * Cuts a request into framed blocks, turns a card's waiting-time values into a time-out, and runs
 * the state machine that feeds answer frames for one request block into a VKResponse. buildRequest
 * lays out the CID, NAD and APDU bytes and slices them by the reader's receive size.
 * BlockExchange::feed first drops late answers still owed to the previous block and enforces the
 * frame and size bounds. It then dispatches by route: direct routes go through feedDirect, and the
 * library route goes through feedFirst, then feedFollowUp.
 */
#include "exchange.h"

#include "codes.h"

#include <algorithm>
#include <vector>

namespace vktcl {

// Bits 28 and 29 of the handle choose the route: 0 is serial, 2 is TCP, and 1 or 3 is the reader
// library.
Route routeOf(int portHandle) {
    switch ((portHandle >> 28) & 3) {
    case 0: return Route::Serial;
    case 2: return Route::Tcp;
    default: return Route::Library;
    }
}

int blockOverhead(int remaining, bool advanced) {
    return advanced || remaining + 2 > 250 ? 7 : 5;
}

// Layout: the CID if used, the NAD only for an APDU that uses it, then the APDU bytes. A ping or
// deselect gets one block carrying at most the CID. An APDU with no bytes and neither CID nor NAD
// gets no block at all.
int buildRequest(VKProtocol& request, RequestKind kind, const std::uint8_t* data, int length,
                 const RequestShape& shape) {
    request.clearProtocol();
    const bool apdu = kind == RequestKind::Apdu;
    const bool nad = apdu && shape.useNad;
    std::vector<std::uint8_t> bytes;
    try {
        if (shape.useCid) bytes.push_back(shape.cid);
        if (nad) bytes.push_back(shape.nad);
        if (apdu && length > 0) bytes.insert(bytes.end(), data, data + length);
        int remaining = static_cast<int>(bytes.size());
        if (!apdu) {
            const std::uint8_t mode = static_cast<std::uint8_t>(
                0x80 | (kind == RequestKind::Ping ? 0x08 : 0) | (shape.useCid ? 0x02 : 0));
            const int room = shape.receiveSize - blockOverhead(remaining, shape.advanced);
            request.addProtocolBlock(
                std::make_unique<VKProtocolBlock>(0, 0, room, 0, mode, bytes.data(), 0, remaining));
            return 0;
        }
        int offset = 0;
        // Each block takes min(remaining + 2, room) bytes, 2 of them for framing. Example:
        // receiveSize 20 and 30 APDU bytes with no CID or NAD give room 15 and payloads of 13, 13
        // and 4. The first two blocks carry 0x40 because more follows, and only the first carries
        // 0x80.
        for (int index = 0; remaining > 0; ++index) {
            const int room = shape.receiveSize - blockOverhead(remaining, shape.advanced);
            const int blockLength = std::min(remaining + 2, room);
            const bool follows = remaining > blockLength - 2;
            const std::uint8_t mode =
                static_cast<std::uint8_t>(0x01 | (index == 0 ? 0x80 : 0) | (shape.useCid ? 0x02 : 0) |
                                          (nad ? 0x04 : 0) | (follows ? 0x40 : 0));
            request.addProtocolBlock(
                std::make_unique<VKProtocolBlock>(index, 0, room, 0, mode, bytes.data(), offset, remaining));
            offset += blockLength - 2;
            remaining -= blockLength - 2;
        }
    } catch (const std::bad_alloc&) {
        request.clearProtocol();
        return kErrMemory;
    }
    return 0;
}

// fwi % 32 keeps the shift defined. Example: wtxm 2 and fwi 10 give 302 << 10 = 309248, times 2 =
// 618496, then / 1000 + 200 = 818 ms. With wtxm 0 the result is fwi clamped, which is always 300.
std::optional<int> wantedTimeout(std::uint8_t wtxm, std::uint8_t fwi) {
    if (wtxm == 0 && fwi == 0) return std::nullopt;
    int wanted = fwi;
    if (wtxm != 0) {
        // The product wraps in 32 bits; read back as signed, a wrapped value
        // ends at the lower clamp.
        const std::uint32_t product = (302u << (fwi % 32)) * wtxm;
        wanted = static_cast<std::int32_t>(product) / 1000 + 200;
    }
    return std::clamp(wanted, 300, 6500);
}

namespace {

bool accepted(int status, int pstat) {
    // A more-data answer may carry a waiting-time, empty or data block; a final status-0 answer
    // must carry a data block.
    if (status == kStatusMoreData)
        return pstat == kPstatWaitingTime || pstat == kPstatNone || pstat == kPstatData;
    return status == kStatusOk && pstat == kPstatData;
}

// Too short for what its status and PSTAT promise.
bool tooShort(const AnswerFrame& answer) {
    // The error byte alone is enough. Other answers need PSTAT and two id bytes, and a
    // waiting-time request also needs data[3] and data[4].
    if (answer.status == kStatusIsoError) return answer.length < 1;
    return answer.length < 3 || (answer.data[0] == kPstatWaitingTime && answer.length < 5);
}

} // namespace

BlockExchange::BlockExchange(Route route, int requestIndex, VKResponse& response, Raise raise,
                             Clock::time_point sent, BlockOptions options)
    : route_(route), kind_(options.kind), owed_(options.owed), deadline_(sent + options.bound),
      response_(response), raise_(std::move(raise)), lastId_(requestIndex) {}

bool BlockExchange::end(int result) {
    ended_ = true;
    result_ = result;
    return true;
}

// This applies only before the block's first answer of its own. An owed id is handed to owed_ and
// the frame is dropped, so feed reports the block as still running.
bool BlockExchange::lateAnswer(const AnswerFrame& answer) {
    if (taken_ || owed_ == nullptr || answer.length < 3 || !accepted(answer.status, answer.data[0]))
        return false;
    const int id = answerId(answer);
    if (!owed_->owes(id)) return false;
    owed_->arrived(answer.status, id);
    return true;
}

bool BlockExchange::feed(const AnswerFrame& answer) {
    if (ended_) return true;
    // Late frames count toward the frame bound too.
    if (++frames_ > kMaxAnswerFrames) return end(kErrResponseTooLarge);
    if (lateAnswer(answer)) return false;
    taken_ = true;
    // Any non-negative status other than more-data marks the last answer; it also marks the reader
    // as having ended, unless the answer is a final data block.
    if (answer.status >= 0 && answer.status != kStatusMoreData) {
        lastAnswerRead_ = true;
        const bool lastDataBlock =
            answer.status == kStatusOk && answer.length >= 3 && answer.data[0] == kPstatData;
        if (!lastDataBlock) readerEnded_ = true;
    }
    const bool ended = feedOne(answer);
    // A response over the cap ends the block, unless the block already ended with a non-zero
    // result, which is then kept.
    if (response_.getResponseLength() > kMaxResponseBytes && (!ended || result_ == 0))
        return end(kErrResponseTooLarge);
    return ended;
}

bool BlockExchange::overdue(Clock::time_point now) {
    if (!ended_ && now > deadline_) end(kErrBlockTime);
    return ended_;
}

OwedAnswers BlockExchange::stillOwed() const {
    OwedAnswers owed;
    // The result is empty when nothing more will come. Otherwise it runs from the lowest missing
    // id to the highest missing one, or stays unbounded while the last block has not come.
    if (response_.isComplete() || readerEnded_) return owed;
    owed.owe(response_.lowestMissingId(),
             response_.lastSeen() ? response_.highestMissingId() : OwedAnswers::kUnbounded);
    return owed;
}

bool BlockExchange::feedOne(const AnswerFrame& answer) {
    if (route_ != Route::Library) return feedDirect(answer);
    if (first_) {
        first_ = false;
        return feedFirst(answer);
    }
    return feedFollowUp(answer);
}

// The answer block of `answer` under `id`; a waiting-time block needs its two
// values.
bool BlockExchange::add(int id, const AnswerFrame& answer, int pstat) {
    response_.addProtocolBlock(
        std::make_unique<VKProtocolBlock>(id, answer.status, 0, pstat, 0, answer.data, 0, answer.length));
    return response_.isComplete();
}

bool BlockExchange::feedDirect(const AnswerFrame& answer) {
    const int status = answer.status;
    if (status < 0) return end(status);
    if (status == kStatusIsoError) {
        if (tooShort(answer)) return end(kErrAnswerLength);
        // The error byte is stored under the previous answer's id.
        add(lastId_, answer, kStatusIsoError);
        return end(kStatusIsoError);
    }
    if (status != kStatusOk && status != kStatusMoreData) return end(status);
    if (tooShort(answer)) return end(kErrAnswerLength);
    const int pstat = answer.data[0];
    if (!accepted(status, pstat)) return end(status);
    // A card not given the time it asks for: the port's code.
    if (pstat == kPstatWaitingTime) {
        if (const int raised = raise_(answer.data[3], answer.data[4]); raised != 0) return end(raised);
    }
    lastId_ = answerId(answer);
    // A complete response does not end the block here; endOfRead ends it after every frame of the
    // read has been fed.
    add(lastId_, answer, pstat);
    return false;
}

bool BlockExchange::endOfRead() {
    if (!ended_ && response_.isComplete()) end(0);
    return ended_;
}

void BlockExchange::readFailed(int code) {
    if (ended_) return;
    // On the library route, a failed read with the last block seen but earlier blocks missing
    // reports kErrListIncomplete instead of the port's code.
    if (route_ == Route::Library && code < 0 && response_.missingBlocks()) code = kErrListIncomplete;
    end(code);
}

bool BlockExchange::feedFirst(const AnswerFrame& answer) {
    const int status = answer.status;
    if (status < 0) return end(status);
    if (status == kStatusIsoError) {
        if (tooShort(answer)) return end(kErrAnswerLength);
        add(0, answer, kStatusIsoError);
        return end(kStatusIsoError);
    }
    if (status != kStatusOk && status != kStatusMoreData) return end(status);
    if (tooShort(answer)) return end(kErrAnswerLength);
    const int pstat = answer.data[0];
    const int id = answerId(answer);
    const bool apdu = kind_ == RequestKind::Apdu;
    if (status == kStatusOk && pstat == kPstatData) {
        // For anything but an APDU, or for id 0, the response is this one block, stored as block
        // 0. An APDU's last block numbered above 0 keeps its id, and the block stays open for the
        // rest.
        if (!apdu || id == 0) return end(add(0, answer, pstat) ? 0 : kErrListIncomplete);
        // The last block of a response whose blocks before it are still to come.
        lastId_ = id;
        return add(id, answer, pstat) && end(0);
    }
    if (!accepted(status, pstat)) return end(status);
    // The reader library's route goes on whatever the raise gave.
    if (pstat == kPstatWaitingTime) raise_(answer.data[3], answer.data[4]);
    // Other accepted replies are stored as block 0; firstIdTaken_ keeps the real id for later
    // renumbering.
    lastId_ = 0;
    if (apdu) firstIdTaken_ = id;
    add(0, answer, pstat);
    return false;
}

bool BlockExchange::feedFollowUp(const AnswerFrame& answer) {
    const int status = answer.status;
    if (status < 0) return end(status);
    if (status == kStatusIsoError) {
        if (tooShort(answer)) return end(kErrAnswerLength);
        // The response's error branch always marks it complete, so this ends with 0 and the error
        // byte as the whole response.
        return end(add(lastId_, answer, kStatusIsoError) ? 0 : kErrListIncomplete);
    }
    if (status != kStatusOk && status != kStatusMoreData) return end(status);
    if (tooShort(answer)) return end(kErrAnswerLength);
    lastId_ = answerId(answer);
    // Renumbering first moves the earlier reply out of id 0, so the reader's own block 0 is not
    // counted as a duplicate.
    if (lastId_ == 0 && firstIdTaken_ != 0) {
        // The reader's own block 0: the reply taken for it was numbered right.
        response_.renumber(0, firstIdTaken_);
        firstIdTaken_ = 0;
    }
    // Follow-ups are not checked with accepted() and raise no waiting time; each one is stored
    // under its own id and PSTAT.
    if (add(lastId_, answer, answer.data[0])) return end(0);
    return false;
}

void walkRead(const std::uint8_t* bytes, int count, const FrameSplit& split, BlockExchange& exchange) {
    // A frame that ends the block stops the walk with rc 0, so endOfRead then finds the block
    // ended and changes nothing.
    const int rc = forEachFrame(bytes, count, [&](const std::uint8_t* frame, int length) {
        exchange.feed(split(frame, length));
        return exchange.ended();
    });
    if (rc != 0)
        exchange.readFailed(rc);
    else
        exchange.endOfRead();
}

} // namespace vktcl
