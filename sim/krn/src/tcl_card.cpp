/*
 * Simulates a contactless card behind the reader's 0xB2 command. install registers handle with the
 * reader. handle checks each request against the reader's buffer sizes and the card state, then
 * reads the mode byte as either an S-block (presence check or deselect) or an I-block that adds to
 * a pending APDU. When an I-block ends a chain, runApdu passes the gathered APDU to the model and
 * splits the response into numbered frames, after any configured waiting-time frames. The setters
 * and log readers take the same mutex as the handler, so tests can reconfigure the card and read
 * its logs while requests arrive.
 */
#include <krnsim/tcl_card.h>

#include <algorithm>

namespace krnsim {

namespace {

// Status bytes of the card's answers; recordAnswer treats every status other than kMoreData as the
// end of an answer.
constexpr std::uint8_t kCommand = 0xB2;
constexpr std::uint8_t kNoCard = 0x01;
constexpr std::uint8_t kLengthError = 0x81;
constexpr std::uint8_t kMoreData = 0x94;
constexpr std::uint8_t kIsoError = 0x96;

// Builds the three-byte frame head: the PSTAT byte, then id as a big-endian 16-bit value, so
// larger ids wrap; e.g. id 258 gives {pstat, 0x01, 0x02}.
Bytes idBytes(std::uint8_t pstat, std::size_t id) {
    return Bytes{pstat, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
}

} // namespace

// The default model echoes the APDU with 0x90 0x00 appended, so the card can run APDUs before
// setModel is called.
TclCard::TclCard(Reader& reader) : reader_(reader) {
    model_ = [](const Bytes& apdu) {
        Bytes response = apdu;
        response.push_back(0x90);
        response.push_back(0x00);
        return response;
    };
}

// The lambda captures this, so the card must outlive the reader's use of the handler.
void TclCard::install() {
    reader_.setHandler(kCommand,
                       [this](const Request& request, ConnectionContext&) { return handle(request); });
}

void TclCard::setModel(Model model) {
    std::lock_guard lock(mutex_);
    model_ = std::move(model);
}
// A deselect leaves halted_ set until this is called, and the call clears it whether presence
// turns on or off.
void TclCard::setPresent(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
    halted_ = false;
}
void TclCard::setCid(std::uint8_t cid) {
    std::lock_guard lock(mutex_);
    cid_ = cid;
}
void TclCard::setResponseTime(Millis time) {
    std::lock_guard lock(mutex_);
    responseTime_ = time;
}
void TclCard::setWaitingTimes(std::vector<WaitingTimeRequest> requests) {
    std::lock_guard lock(mutex_);
    waitingTimes_ = std::move(requests);
}
void TclCard::setChainingSize(std::size_t size) {
    std::lock_guard lock(mutex_);
    chainingSize_ = size;
}
// Count of I-block attempts the card ignores; handle spends up to kNakRetries + 1 of them on each
// block.
void TclCard::setMute(int blocks) {
    std::lock_guard lock(mutex_);
    mute_ = blocks;
}
void TclCard::setIsoError(std::optional<std::uint8_t> byte) {
    std::lock_guard lock(mutex_);
    isoError_ = byte;
}
void TclCard::setFaultHook(FaultHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}
void TclCard::setApduHook(ApduHook hook) {
    std::lock_guard lock(mutex_);
    apduHook_ = std::move(hook);
}
// Builds a standalone waiting-time frame with id 0 and no delay; when an APDU hook adds it to the
// answers, number gives it its place in the id sequence.
CardAnswer TclCard::waitingTimeAnswer(std::uint8_t wtxm, std::uint8_t fwi) {
    Bytes data = idBytes(0x01, 0);
    data.push_back(wtxm);
    data.push_back(fwi);
    return CardAnswer{kMoreData, std::move(data), Millis{0}, false, false, std::nullopt};
}
bool TclCard::halted() const {
    std::lock_guard lock(mutex_);
    return halted_;
}
std::vector<AirBlock> TclCard::airLog() const {
    std::lock_guard lock(mutex_);
    return air_;
}
void TclCard::clearAirLog() {
    std::lock_guard lock(mutex_);
    air_.clear();
}
std::vector<Bytes> TclCard::apdus() const {
    std::lock_guard lock(mutex_);
    return apdus_;
}
std::size_t TclCard::oversizeCount() const {
    std::lock_guard lock(mutex_);
    return oversize_;
}
// Yields nullopt both when the APDU never ran and when none of its runs produced a complete
// answer; see recordAnswer.
std::optional<TimePoint> TclCard::wholeAnswerDue(const Bytes& apdu) const {
    std::lock_guard lock(mutex_);
    const auto it = wholeAnswers_.find(apdu);
    return it == wholeAnswers_.end() ? std::nullopt : it->second;
}

// Reads the reader's info block: bytes 7–8 give the receive size and bytes 9–10 the transmit size,
// both big-endian. An info block shorter than 11 bytes falls back to 256 for each. handle calls
// this before it takes the mutex.
std::pair<std::size_t, std::size_t> TclCard::bufferSizes() const {
    const Bytes info = reader_.readerInfo(0);
    if (info.size() < 11) return {256, 256};
    return {static_cast<std::size_t>(info[7] << 8 | info[8]),
            static_cast<std::size_t>(info[9] << 8 | info[10])};
}

// Every refusal drops a partly gathered chained APDU, so the next I-block starts a new one.
Answer TclCard::refuse(std::uint8_t status) {
    pending_.reset();
    return Answer{status, {}};
}

Reply TclCard::handle(const Request& request) {
    // The receive time is taken first, so recordAnswer measures deadlines from the request's
    // arrival.
    const TimePoint received = Clock::now();
    const auto [receiveSize, transmitSize] = bufferSizes();
    std::vector<CardAnswer> answers;
    {
        std::lock_guard lock(mutex_);
        std::optional<Bytes> ran; // the APDU the card ran for this request
        // Wraps a one-frame answer with the configured response time.
        auto single = [&](Answer answer) {
            answers.push_back(
                CardAnswer{answer.status, std::move(answer.data), responseTime_, false, false, std::nullopt});
        };
        const Bytes& d = request.data;
        // The size check uses the whole raw request, not its data, and it runs first, so an
        // oversize request is counted even when no card is present.
        if (request.raw.size() > receiveSize) {
            ++oversize_;
            single(refuse(kLengthError));
        } else if (d.size() < 2 || d[0] != 0xBE) {
            single(refuse(kLengthError));
        } else if (!present_ || halted_) {
            single(refuse(kNoCard));
        } else {
            // Mode bits as used below: 0x01 I-block rather than S-block, 0x02 CID follows, 0x04
            // NAD follows, 0x08 presence check, 0x40 more blocks chained, 0x80 first block of a
            // chain.
            const std::uint8_t mode = d[1];
            const bool useCid = (mode & 0x02) != 0;
            const bool useNad = (mode & 0x04) != 0;
            // A block starts a chain when it says so or when nothing is pending, so a block
            // without 0x80 that follows a refusal still begins a new APDU.
            const bool starts = (mode & 0x80) != 0 || !pending_;
            std::size_t at = 2;
            AirBlock block;
            // The CID byte is read only on a starting block; follow-on chain blocks carry none and
            // are never checked against cid_.
            if (starts && useCid && at < d.size()) block.cid = d[at++];
            const bool wrongCid = useCid && starts && (!block.cid || *block.cid != cid_);
            if ((mode & 0x01) == 0) {
                const bool ping = (mode & 0x08) != 0;
                block.kind = ping ? AirBlock::Kind::Presence : AirBlock::Kind::SDeselect;
                air_.push_back(block);
                // A deselect must be exactly 0x80 apart from the CID bit: 0x80 and 0x82 are
                // accepted, while 0xC0 is refused.
                if (wrongCid || (!ping && (mode & ~0x02) != 0x80)) {
                    single(refuse(kNoCard));
                } else {
                    // Only a deselect halts the card; a presence check leaves it running. Both
                    // drop any pending chain.
                    if (!ping) halted_ = true;
                    pending_.reset();
                    single(Answer{0x00, idBytes(0x02, 0)});
                }
            } else if (wrongCid) {
                single(refuse(kNoCard));
            } else {
                // The NAD is taken only on a block flagged 0x80, not on a block that starts a
                // chain only because nothing was pending.
                if (starts && useNad && (mode & 0x80) != 0 && at < d.size()) block.nad = d[at++];
                if ((mode & 0x80) != 0 || !pending_) {
                    pending_.emplace();
                    chainIndex_ = 0;
                }
                const bool chained = (mode & 0x40) != 0;
                block.kind = AirBlock::Kind::I;
                block.number = blockNumber_;
                block.chaining = chained;
                block.payload.assign(d.begin() + static_cast<std::ptrdiff_t>(std::min(at, d.size())),
                                     d.end());
                pending_->insert(pending_->end(), block.payload.begin(), block.payload.end());
                air_.push_back(block);
                // The block number toggles once for each accepted I-block and once for each
                // response frame in runApdu. The NAK and ACK entries carry the toggled value.
                blockNumber_ ^= 1;
                // This block uses up to kNakRetries + 1 muted attempts and logs at most
                // kNakRetries NAKs. Only when all kNakRetries + 1 are used does the card refuse
                // with no card; with fewer, the block is still answered after its NAKs.
                int silent = std::min(mute_, kNakRetries + 1);
                mute_ -= silent;
                for (int i = 0; i < std::min(silent, kNakRetries); ++i)
                    air_.push_back(AirBlock{false, AirBlock::Kind::RNak, blockNumber_, false, {}, {}, {}});
                if (silent > kNakRetries) {
                    single(refuse(kNoCard));
                } else if (chained) {
                    air_.push_back(AirBlock{true, AirBlock::Kind::RAck, blockNumber_, false, {}, {}, {}});
                    // Each ACK carries the chain position, counting from 0 for the first chained
                    // block of this APDU.
                    const Bytes ack = idBytes(0xFF, static_cast<std::size_t>(chainIndex_++));
                    single(Answer{0x00, ack});
                } else {
                    // runApdu fills ran with the gathered APDU, and the APDU hook may then change
                    // the answers. number renumbers the ids afterwards, so inserted or removed
                    // frames keep a continuous sequence.
                    answers = runApdu(transmitSize, ran.emplace());
                    if (apduHook_) apduHook_(*ran, answers);
                    number(answers);
                }
            }
        }
        // The fault hook sees every answer, refusals included, after numbering, so any ids it
        // changes stay as it left them.
        if (hook_) hook_(answers);
        // Deadlines are recorded only for requests that ran an APDU.
        if (ran) recordAnswer(*ran, answers, received);
    }
    // Frames are built after the lock is released.
    return reply(std::move(answers));
}

// Consumes the pending APDU; handle calls this only when pending_ holds one.
std::vector<CardAnswer> TclCard::runApdu(std::size_t transmitSize, Bytes& apdu) {
    apdu = std::move(*pending_);
    pending_.reset();
    apdus_.push_back(apdu);
    std::vector<CardAnswer> answers;
    std::size_t id = 0;
    // Waiting-time frames come first, with ids from 0. Each frame waits the delay of the request
    // before it, and the first waits the response time. E.g. a 10 ms response time and requests
    // with delays of 50 and 70 ms send frames at 10 and 50 ms, then the response's first frame at
    // 70 ms.
    Millis delay = responseTime_;
    for (const WaitingTimeRequest& wtx : waitingTimes_) {
        Bytes data = idBytes(0x01, id++);
        data.push_back(wtx.wtxm);
        data.push_back(wtx.fwi);
        air_.push_back(AirBlock{true, AirBlock::Kind::SWtx, 0, false, {}, {}, Bytes{wtx.wtxm, wtx.fwi}});
        answers.push_back(CardAnswer{kMoreData, std::move(data), delay, false, false, std::nullopt});
        delay = wtx.delay;
    }
    // An ISO error replaces the model's response entirely: the model is not called, but the APDU
    // stays in apdus_.
    if (isoError_) {
        answers.push_back(CardAnswer{kIsoError, Bytes{*isoError_}, delay, false, false, std::nullopt});
        return answers;
    }
    const Bytes response = model_(apdu);
    // A reply frame carries 8 bytes of its own at most, and the PSTAT and id.
    const std::size_t room = transmitSize > 12 ? transmitSize - 11 : 1;
    const std::size_t chunk = chainingSize_ > 0 ? chainingSize_ : room;
    std::size_t offset = 0;
    // do-while, so an empty response still yields one final frame with no body. E.g. 600 bytes
    // with a chunk of 245 give frames of 245, 245 and 110 bytes; the first two are marked
    // kMoreData and the last has status 0.
    do {
        const std::size_t n = std::min(chunk, response.size() - offset);
        const bool last = offset + n >= response.size();
        Bytes data = idBytes(0x02, id++);
        data.insert(data.end(), response.begin() + static_cast<std::ptrdiff_t>(offset),
                    response.begin() + static_cast<std::ptrdiff_t>(offset + n));
        air_.push_back(AirBlock{true,
                                AirBlock::Kind::I,
                                blockNumber_,
                                !last,
                                {},
                                {},
                                Bytes(response.begin() + static_cast<std::ptrdiff_t>(offset),
                                      response.begin() + static_cast<std::ptrdiff_t>(offset + n))});
        blockNumber_ ^= 1;
        answers.push_back(CardAnswer{last ? std::uint8_t{0} : kMoreData, std::move(data), delay, false, false,
                                     std::nullopt});
        // Only the first response frame waits; the rest follow at once.
        delay = Millis{0};
        offset += n;
    } while (offset < response.size());
    return answers;
}

// Rewrites bytes 1–2 of each frame with a running id. ISO error frames and frames shorter than 3
// bytes are skipped and do not use up an id.
void TclCard::number(std::vector<CardAnswer>& answers) {
    std::size_t id = 0;
    for (CardAnswer& answer : answers) {
        if (answer.status == kIsoError || answer.data.size() < 3) continue;
        answer.data[1] = static_cast<std::uint8_t>(id >> 8);
        answer.data[2] = static_cast<std::uint8_t>(id);
        ++id;
    }
}

// Records when the complete answer to apdu is due: delays add up from received until the first
// frame whose status is not kMoreData. A spoiling fault before that frame leaves no deadline.
void TclCard::recordAnswer(const Bytes& apdu, const std::vector<CardAnswer>& answers, TimePoint received) {
    // Faults after which the frame's bytes do not arrive as they were.
    auto spoils = [](const CardAnswer& answer) {
        if (answer.badCrc) return true;
        if (!answer.fault) return false;
        // The listed kinds leave the frame's bytes intact; every other kind spoils it.
        switch (answer.fault->kind()) {
        case FaultKind::Split:
        case FaultKind::Delay:
        case FaultKind::Noise:
        case FaultKind::Surplus:
        case FaultKind::Twice: return false;
        default: return true;
        }
    };
    std::optional<TimePoint> due;
    TimePoint at = received;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const CardAnswer& answer = answers[i];
        // The reader drops the pause of a frame sent together with the one before.
        if (i == 0 || !answer.sameWrite) at += answer.delay;
        // A spoiled frame stops the search even if a later frame would end the answer, so due
        // stays empty.
        if (spoils(answer)) break;
        if (answer.status != kMoreData) {
            due = at;
            break;
        }
    }
    // For repeated APDUs the earliest deadline is kept, and any deadline replaces an empty entry.
    // A spoiled run never clears an earlier deadline.
    const auto [it, fresh] = wholeAnswers_.try_emplace(apdu, due);
    if (!fresh && due && (!it->second || *due < *it->second)) it->second = due;
}

Reply TclCard::reply(std::vector<CardAnswer> answers) {
    std::vector<TimedAnswer> frames;
    for (CardAnswer& answer : answers) {
        TimedAnswer frame{Answer{answer.status, std::move(answer.data)}, answer.delay, answer.sameWrite,
                          std::move(answer.fault)};
        // badCrc is carried as a fault and overrides any other fault on the same answer.
        if (answer.badCrc) frame.fault = Fault::badCrc();
        frames.push_back(std::move(frame));
    }
    return Reply::frames(std::move(frames));
}

} // namespace krnsim
