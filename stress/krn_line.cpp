#include "krn_line.h"

#include "sim_parts.h"

#include <krnsim/frame.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace vkstress {
namespace {

// How long after its cause a stray answer may still come: the longest
// hold-back after the longest time-out, and room for a loaded machine.
constexpr long long kStrayLifeNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(kLongestLate + kLongestTimeout + Millis(300))
        .count();
constexpr std::size_t kLedgerSize = 40000;
constexpr long long nsOf(Millis ms) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(ms).count();
}
// What a late answer's write may wait behind in the simulator (a second copy
// of Twice), beyond the time the writer saw.
constexpr long long kWriteMarginNs = nsOf(kLongestTwiceGap + Millis(5));
// The longest a TCP receiver delays its acknowledgement (Linux: 200 ms), and
// with it the sender's next small write while an earlier one waits for it.
constexpr long long kDelayedAckNs = nsOf(Millis(210));
// How long a judgement waits for a late answer's write or its exchange's end
// to be recorded (the answer already reached the exchange judged, so both are
// done or nearly so).
constexpr Millis kSettleWait{2000};
constexpr std::uint8_t kAuthCommand = 0xAE;
constexpr std::uint8_t kSecuredCommand = 0xAF;

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Codes an answer that came whole gives when it is refused: no frame in it
// (-4030) or too large for rxSize (-4070); never the port's codes of a line
// gone or silent.
bool refusedWhole(int code) {
    return code == -4030 || code == -4070;
}

// Codes the frame of an answer gives when it is not the one the call asked
// for (length, CRC, command, bus address) or too large: never the port's codes
// of a line gone or silent. An authentication also refuses a reply without
// data (-4066) and a wrong reply or proof (-4092).
bool frameCode(int code, bool authentication) {
    return code == -4030 || code == -4031 || code == -4035 || code == -4037 || code == -4070 ||
           (authentication && (code == -4066 || code == -4092));
}

bool timeOut(int code) {
    return code == -1230 || code == -1030;
}

// Whether the answer's fault leaves the two ends of the cipher stream apart:
// the reader enciphered a frame the host never deciphers, or the host
// deciphers bytes the reader never enciphered. `framed`: a read may take one
// frame alone.
bool spoilsChannel(EchoFault fault, bool framed) {
    switch (fault) {
    case EchoFault::None: return false;
    case EchoFault::TwoFrames: return framed;
    default: return true;
    }
}

double msOf(long long ns) {
    return static_cast<double>(ns) / 1e6;
}

std::string millis(long long ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", msOf(ns));
    return text;
}

// "%02X" per byte and a closing zero, as the library writes hex text.
Bytes hexText(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    Bytes text;
    for (std::uint8_t b : bytes) {
        text.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
        text.push_back(static_cast<std::uint8_t>(kDigits[b & 0x0F]));
    }
    text.push_back(0);
    return text;
}

int digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of `n` characters of hex text followed by a zero; none when it is not that.
std::optional<Bytes> fromHex(const std::uint8_t* text, int n, int size) {
    if (n % 2 != 0 || n >= size || text[n] != 0) return std::nullopt;
    Bytes bytes;
    for (int i = 0; i < n; i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// `bytes` as whole reply frames, each with a good CRC; none when they are not.
std::optional<std::vector<Bytes>> wholeFrames(const Bytes& bytes) {
    std::vector<Bytes> frames;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t left = bytes.size() - at;
        std::size_t length = bytes[at];
        if (bytes[at] == krnsim::kAdvancedMark) {
            if (left < 3) return std::nullopt;
            length = std::size_t{bytes[at + 1]} << 8 | bytes[at + 2];
        }
        if (length < krnsim::kStandardReplyOverhead || length > left) return std::nullopt;
        Bytes frame(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        if (krnsim::crc16(frame) != 0) return std::nullopt;
        frames.push_back(std::move(frame));
        at += length;
    }
    if (frames.empty()) return std::nullopt;
    return frames;
}

} // namespace

bool sentNothing(int code) {
    return code == -4001 || code == -4002 || code == -4006 || (code >= -4023 && code <= -4021) ||
           code == -4051 || code == -4052 || code == -4060;
}

ReaderLine::ReaderLine(Run& run, std::string name, bool tcp, bool authenticated,
                       std::vector<Bytes> modelFrames)
    : run_(run), name_(std::move(name)), tcp_(tcp), authenticated_(authenticated),
      modelFrames_(std::move(modelFrames)) {}

void ReaderLine::readModeChanging() {
    std::lock_guard lock(mutex_);
    ++modeChanges_;
    wholeRead_.reset();
}

void ReaderLine::readModeSet(std::optional<bool> wholeRead) {
    std::lock_guard lock(mutex_);
    ++modeChanges_;
    wholeRead_ = wholeRead;
}

void ReaderLine::readerMade(int handle) {
    std::lock_guard lock(mutex_);
    ciphers_[handle] = Cipher::Off;
}

void ReaderLine::readerDeleted(int handle) {
    std::lock_guard lock(mutex_);
    ciphers_.erase(handle);
    if (handle == keyedBy_) keyedBy_ = 0;
}

void ReaderLine::portClosed() {
    std::lock_guard lock(mutex_);
    ++epoch_;
    keyedBy_ = 0;
    // Answers of exchanges the close cut short may still come, to the next port.
    if (open_ > 0) exposeFrom(nowNs());
}

void ReaderLine::sent(const EchoRequest& request, bool viaTransmit) {
    std::lock_guard lock(mutex_);
    while (ledger_.size() >= kLedgerSize)
        ledger_.erase(ledger_.begin());
    Sent& sent = ledger_[request.key] = Sent{};
    sent.data = request.data;
    sent.viaTransmit = viaTransmit;
    sent.epoch = epoch_;
    sent.callStartNs = nowNs();
}

void ReaderLine::struck(const Bytes& data, EchoFault applied, const char* name, bool enciphered) {
    {
        std::lock_guard lock(mutex_);
        const auto it = ledger_.find(tagKey(data.data(), data.size()));
        const bool viaTransmit = it != ledger_.end() && it->second.viaTransmit;
        if (it != ledger_.end()) {
            it->second.struck = true;
            it->second.applied = applied;
        }
        const long long until = nowNs() + kStrayLifeNs;
        switch (applied) {
        case EchoFault::Late:
            (viaTransmit ? strayBy_ : lateBy_) = std::max(viaTransmit ? strayBy_ : lateBy_, until);
            break;
        case EchoFault::Twice: strayBy_ = std::max(strayBy_, until); break;
        case EchoFault::Surplus:
        case EchoFault::TwoFrames:
            if (framedPossible()) strayBy_ = std::max(strayBy_, until);
            break;
        default: break;
        }
        // The reader's stream moved on for an answer the host never deciphers.
        if (enciphered && spoilsChannel(applied, framedPossible())) inStep_ = false;
    }
    if (applied != EchoFault::None) run_.countFault(name);
}

void ReaderLine::requestTaken(bool answered) {
    std::lock_guard lock(mutex_);
    const long long now = nowNs();
    lastRequestNs_ = now;
    // A second copy of Twice follows its answer within its gap.
    if (answered) lastAnswerNs_ = now + nsOf(kLongestTwiceGap);
    // The host's bytes acknowledged what came before them: a late answer held
    // back for that went out.
    for (const std::uint64_t key : held_) {
        const auto it = ledger_.find(key);
        if (it != ledger_.end()) it->second.heldUntilNs = std::min(it->second.heldUntilNs, now);
    }
    held_.clear();
}

void ReaderLine::writing(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    ++writesUnderWay_;
    const long long now = nowNs();
    const auto it = ledger_.find(key);
    if (it != ledger_.end()) {
        Sent& sent = it->second;
        sent.writeStartNs = now;
        sent.writeEpoch = epoch_;
        // An answer not yet acknowledged (none since the host last sent):
        // the stack may hold this one back until it is.
        if (tcp_ && lastAnswerNs_ >= lastRequestNs_ && lastAnswerNs_ + kDelayedAckNs > now) {
            sent.heldUntilNs = lastAnswerNs_ + kDelayedAckNs;
            held_.push_back(key);
        }
    }
    lastAnswerNs_ = std::max(lastAnswerNs_, now);
}

void ReaderLine::written(std::uint64_t key, bool sent) {
    {
        std::lock_guard lock(mutex_);
        --writesUnderWay_;
        const auto it = ledger_.find(key);
        if (it != ledger_.end()) {
            it->second.writeEndNs = nowNs();
            it->second.writeFailed = !sent;
            settleLate(it->second);
        }
    }
    changed_.notify_all();
}

ReaderLine::Cipher ReaderLine::cipherOf(int handle) const {
    const auto it = ciphers_.find(handle);
    return it == ciphers_.end() ? Cipher::Off : it->second;
}

bool ReaderLine::channelQuiet(const Exchange& e) const {
    if (e.kind == Kind::Authentication) return true; // never enciphered
    switch (cipherOf(e.handle)) {
    case Cipher::Off: return true;
    case Cipher::On: return e.handle == keyedBy_ && inStep_;
    case Cipher::Unknown: return false;
    }
    return false;
}

ReaderLine::Window ReaderLine::windowOf(const Sent& s) const {
    if (s.writeStartNs == 0 || s.writeFailed) return Window::Unwritten;
    if (s.viaTransmit || s.writeEpoch != s.epoch) return Window::None;
    if (s.callEndNs != 0 && !timeOut(s.result)) return Window::None;
    // The exchange's request went out after it began, its time-out came one
    // time-out later, and the window lasts one more.
    const long long end = std::max(s.writeEndNs != 0 ? s.writeEndNs : nowNs(), s.heldUntilNs);
    if (s.callStartNs != 0 && end + kWriteMarginNs < s.callStartNs + 2 * nsOf(kShortestTimeout))
        return Window::Within;
    // Its time-out came before its exchange returned.
    if (s.callEndNs != 0 && s.writeStartNs > s.callEndNs + nsOf(kLongestTimeout)) return Window::After;
    return Window::Edge;
}

void ReaderLine::exposeFrom(long long ns) {
    strayBy_ = std::max(strayBy_, ns + kStrayLifeNs);
}

void ReaderLine::settleLate(const Sent& s) {
    if (s.applied != EchoFault::Late || s.own) return;
    const Window window = windowOf(s);
    if (window == Window::Unwritten) {
        // It will come to whatever runs then, when no window covers it.
        if ((s.callEndNs != 0 && !timeOut(s.result)) || s.epoch != epoch_) exposeFrom(nowNs());
        return;
    }
    if (window != Window::Within) exposeFrom(s.writeStartNs);
}

ReaderLine::Exchange ReaderLine::begin(Kind kind, int handle) {
    std::lock_guard lock(mutex_);
    Exchange e;
    e.kind = kind;
    e.handle = handle;
    e.startNs = nowNs();
    e.quietAtStart = open_ == 0 && channelQuiet(e);
    e.pairsAtStart = pairs_;
    e.flushedAtStart = flushedAt_;
    e.enciphered = kind != Kind::Authentication && cipherOf(handle) == Cipher::On;
    e.modeChanges = modeChanges_;
    e.wholeRead = wholeRead_;
    ++open_;
    if (kind == Kind::Pair) ++pairs_;
    e.starts = ++starts_;
    return e;
}

ReaderLine::Standing ReaderLine::standing(const Exchange& e) {
    std::unique_lock lock(mutex_);
    // A late answer being written now is on the line: its verdict first.
    const bool settled = changed_.wait_for(lock, kSettleWait, [this] { return writesUnderWay_ == 0; });
    const int otherPairs = pairs_ - (e.kind == Kind::Pair ? 1 : 0);
    Standing s;
    if (e.kind == Kind::Pair)
        s.exposed = starts_ != e.starts || e.pairsAtStart > 0 || otherPairs > 0 ||
                    std::max(strayBy_, lateBy_) > e.flushedAtStart;
    else
        s.exposed = e.pairsAtStart > 0 || otherPairs > 0 || strayBy_ > e.startNs;
    s.exposed = s.exposed || !settled;
    s.enciphered = e.enciphered && cipherOf(e.handle) == Cipher::On;
    s.quiet = e.quietAtStart && starts_ == e.starts && channelQuiet(e) && !s.exposed;
    const bool known = e.modeChanges == modeChanges_ && e.wholeRead.has_value();
    s.framed = !known || !*e.wholeRead;
    s.whole = !known || *e.wholeRead;
    return s;
}

void ReaderLine::finish(const Exchange& e, const Standing& s, const Outcome& o, std::uint64_t key) {
    {
        std::lock_guard lock(mutex_);
        --open_;
        if (e.kind == Kind::Pair) --pairs_;
        const long long now = nowNs();
        if (e.kind != Kind::Pair && o.result >= 0) flushedAt_ = std::max(flushedAt_, e.startNs);
        // The pair's answer, or the answer an exchange that took another's left behind.
        if (e.kind == Kind::Pair || (s.exposed && !o.own)) exposeFrom(now);
        if (timeOut(o.result)) lateBy_ = std::max(lateBy_, now + kStrayLifeNs);
        if (e.kind == Kind::Authentication) {
            if (!sentNothing(o.result)) {
                // A failure may leave the handle's channel on: it survives up to
                // the handshake's first answer.
                ciphers_[e.handle] = o.result == 0 ? Cipher::On : Cipher::Unknown;
                keyedBy_ = o.result == 0 ? e.handle : 0;
                inStep_ = o.result == 0;
            }
        } else if (cipherOf(e.handle) != Cipher::Off || e.enciphered) {
            // An enciphered request moves the reader's stream on whichever
            // handle sent it.
            if (e.handle != keyedBy_ || o.result < 0 || o.spoils || !o.own) inStep_ = false;
        }
        if (key != 0) {
            const auto it = ledger_.find(key);
            if (it != ledger_.end()) {
                Sent& sent = it->second;
                sent.callEndNs = now;
                sent.result = o.result;
                sent.own = o.own;
                settleLate(sent);
            }
        }
    }
    changed_.notify_all();
}

std::pair<bool, EchoFault> ReaderLine::appliedFault(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    const auto it = ledger_.find(key);
    if (it == ledger_.end() || !it->second.struck) return {false, EchoFault::None};
    return {true, it->second.applied};
}

std::string ReaderLine::answerOf(const Bytes& frame) const {
    const std::size_t head = krnsim::headerLength(frame[0] == krnsim::kAdvancedMark ? krnsim::Form::Advanced
                                                                                    : krnsim::Form::Standard);
    const std::uint8_t command = frame[head + 1];
    const Bytes data(frame.begin() + static_cast<std::ptrdiff_t>(head + 3), frame.end() - 2);
    if (command == kAuthCommand || command == kSecuredCommand)
        return "an authentication's or enciphered answer";
    for (const Bytes& model : modelFrames_) {
        if (model[2] == command && Bytes(model.begin() + 4, model.end() - 2) == data)
            return "a command's answer";
    }
    const auto it = command == kEchoCommand ? ledger_.find(tagKey(data.data(), data.size())) : ledger_.end();
    if (it == ledger_.end()) return {};
    const Sent& sent = it->second;
    if (frame != echoReply(sent.data) && frame != secondReply(sent.data)) return {};
    return std::string("the answer to echo ") + vkstress::hex(static_cast<int>(it->first >> 8)) +
           " of thread " + std::to_string(it->first & 0xFF) +
           (sent.viaTransmit ? ", sent by VKKRN_Transmit" : "") +
           (sent.struck ? std::string(", its answer ") + faultName(sent.applied)
                        : ", not seen by the reader") +
           (sent.struck && sent.applied == EchoFault::Late ? " (" + lateStory(sent) + ")" : "");
}

const ReaderLine::Sent* ReaderLine::lateAnswer(const Bytes& frame) const {
    if (frame.size() < 4 || frame[0] == krnsim::kAdvancedMark || frame[2] != kEchoCommand) return nullptr;
    const Bytes data(frame.begin() + 4, frame.end() - 2);
    const auto it = ledger_.find(tagKey(data.data(), data.size()));
    if (it == ledger_.end() || !it->second.struck || it->second.applied != EchoFault::Late ||
        frame != echoReply(it->second.data))
        return nullptr;
    return &it->second;
}

std::string ReaderLine::lateStory(const Sent& s) const {
    if (s.writeStartNs == 0) return "not written";
    if (s.callStartNs == 0) return "written before its exchange ended";
    std::string story = "written " + millis(s.writeStartNs - s.callStartNs) + " to " +
                        (s.writeEndNs != 0 ? millis(s.writeEndNs - s.callStartNs) : std::string("?")) +
                        " after its exchange began";
    if (s.callEndNs != 0)
        story += ", which ended with " + std::to_string(s.result) + " after " +
                 millis(s.callEndNs - s.callStartNs);
    if (s.writeEpoch != s.epoch) story += ", on a port opened after its own was closed";
    if (s.heldUntilNs != 0)
        story +=
            ", and may have been held back by the TCP stack until " + millis(s.heldUntilNs - s.callStartNs);
    return story;
}

std::optional<std::string> ReaderLine::foreignReason(const Exchange& e, const Standing& s,
                                                     const Bytes& bytes) {
    const auto frames = wholeFrames(bytes);
    if (!frames) return std::nullopt;
    std::unique_lock lock(mutex_);
    std::optional<std::string> reason;
    for (const Bytes& frame : *frames) {
        const Sent* late = e.kind == Kind::Transceive ? lateAnswer(frame) : nullptr;
        if (late != nullptr && !late->viaTransmit) {
            // It reached this exchange, so its write and its own exchange are
            // done or nearly so: their records decide.
            const std::uint64_t key = tagKey(late->data.data(), late->data.size());
            changed_.wait_for(lock, kSettleWait, [&] {
                const auto it = ledger_.find(key);
                return it == ledger_.end() ||
                       (it->second.callEndNs != 0 && (it->second.writeEndNs != 0 || it->second.writeFailed));
            });
            late = lateAnswer(frame);
        }
        if (late != nullptr) {
            switch (windowOf(*late)) {
            case Window::Within: return std::nullopt;
            case Window::After: reason = "a late answer written after the window its port keeps"; continue;
            case Window::Edge:
                reason = "a late answer that came when its window may have ended (its exchange waited, the "
                         "TCP stack held it back, or the machine stood still)";
                continue;
            case Window::None:
                if (s.enciphered || late->viaTransmit) break;
                reason = late->writeEpoch != late->epoch
                             ? "a late answer that came after its port was closed"
                             : "a late answer whose exchange ended otherwise than by a time-out";
                continue;
            case Window::Unwritten: break; // stray: as any other
            }
        }
        if (answerOf(frame).empty() || !s.exposed || s.enciphered) return std::nullopt;
        if (!reason) reason = "another request's answer on a plain line with stray answers due";
    }
    return reason;
}

std::string ReaderLine::whose(const Bytes& bytes) {
    const auto frames = wholeFrames(bytes);
    if (!frames) return "no whole frames";
    std::string text;
    std::lock_guard lock(mutex_);
    for (const Bytes& frame : *frames) {
        const std::string answer = answerOf(frame);
        text +=
            (text.empty() ? "" : "; ") + (answer.empty() ? "a frame no request to this reader gets" : answer);
    }
    return text;
}

void ReaderLine::judgeCommand(const char* call, int handle, Exchange& e, int result, const Bytes& got,
                              const Bytes& expected) {
    const Standing s = standing(e);
    bool own = result == 0;
    if (result >= 0 && (!got.empty() || !expected.empty())) {
        own = run_.expectAnswer(call, handle, got.data(), static_cast<int>(got.size()), expected);
        if (result != 0) {
            own = false;
            run_.broken(std::string(call) + "(" + hex(handle) + ") succeeded with status " +
                        std::to_string(result) + ", but the reader's answer has status 0");
        }
    } else if (result < 0 && s.quiet && frameCode(result, e.kind == Kind::Authentication)) {
        run_.broken(std::string(call) + " (" + name_ + ")(" + hex(handle) + ") failed with " +
                    std::to_string(result) +
                    " with nothing else on the line: no other exchange, no stray answer due, its channel " +
                    (s.enciphered ? "in step" : "off"));
    }
    finish(e, s, Outcome{own, result, false});
}

void ReaderLine::judgeEcho(const char* call, int handle, Exchange& e, const EchoRequest& request, int result,
                           const std::uint8_t* rx, int rxSize, bool hex) {
    const Standing s = standing(e);
    const auto [struck, applied] = appliedFault(request.key);
    EchoRequest asStruck = request;
    asStruck.fault = applied;
    // A request the reader never saw has no answer of its own.
    std::vector<Bytes> own;
    if (struck) {
        for (const bool whole : {false, true}) {
            if (!(whole ? s.whole : s.framed)) continue;
            for (Bytes& answer : ownAnswers(asStruck, whole))
                own.push_back(std::move(answer));
        }
    }
    // The simulated reader empties the answer on a connection whose channel is
    // on; a reader made anew on that port sends in plain and takes the 0xAF
    // frame as it came.
    if (struck && applied == EchoFault::Empty && !s.enciphered) own = {emptySecuredReply()};
    auto written = [hex](const Bytes& bytes) { return hex ? hexText(bytes) : bytes; };
    auto room = [hex](const Bytes& bytes) {
        return static_cast<int>(hex ? 2 * bytes.size() + 1 : bytes.size());
    };
    const char* mode = !s.framed ? ", reads until quiet" : s.whole ? ", its read mode changed meanwhile" : "";
    const std::string name =
        std::string(call) + " (" + name_ + mode + ", echo, its answer " + faultName(applied) + ")";

    Outcome outcome{false, result, s.enciphered && struck && spoilsChannel(applied, s.framed)};
    // What a success wrote: hex text with its closing zero, when it wrote one.
    const int shown = hex && result >= 0 && result < rxSize && rx[result] == 0 ? result + 1 : result;
    if (result > rxSize || (hex && result == rxSize)) {
        run_.broken(name + "(" + vkstress::hex(handle) + ") returned " + std::to_string(result) +
                    " for an rxSize of " + std::to_string(rxSize));
    } else if (result >= 0) {
        const std::optional<Bytes> bytes =
            hex ? fromHex(rx, result, rxSize) : std::optional<Bytes>(Bytes(rx, rx + result));
        const auto mine = bytes ? std::find(own.begin(), own.end(), *bytes) : own.end();
        if (mine != own.end()) {
            const Bytes out = written(*mine);
            outcome.own = run_.expectAnswer(name, handle, rx, shown, out);
        } else if (const auto reason = bytes ? foreignReason(e, s, *bytes) : std::nullopt) {
            run_.countMatchedElsewhere(*reason);
        } else {
            const Bytes out = written(own.empty() ? echoReply(request.data) : own.front());
            const std::string where =
                name + " on a line " +
                (s.exposed ? "where stray answers could come" : "with no stray answer due") +
                ", handing over " + (bytes ? whose(*bytes) : "no hex text");
            run_.expectAnswer(where, handle, rx, shown, out);
        }
    } else if (s.quiet && refusedWhole(result) && !own.empty() &&
               (applied == EchoFault::None || (applied == EchoFault::TwoFrames && !s.framed)) &&
               rxSize >= room(own.front())) {
        run_.broken(name + "(" + vkstress::hex(handle) + ") failed with " + std::to_string(result) +
                    " though its own answer (" + std::to_string(own.front().size()) +
                    " bytes) came clean and fits rxSize " + std::to_string(rxSize) +
                    ", with nothing else on the line");
    }
    finish(e, s, outcome, request.key);
}

} // namespace vkstress
