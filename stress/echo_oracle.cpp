#include "echo_oracle.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vkstress {
namespace {

// A late answer written this long before its window ends surely arrived
// within it.
constexpr Millis kWindowMargin{30};
// A request the reader has not seen this long after its call ended never reached it.
constexpr Millis kForgotten{5000};
// Exchanges kept for naming whose answer a call handed over.
constexpr std::size_t kRecent = 4096;
// Where the data begin in a standard reply frame: [LEN][ADR][CMD][STATUS].
constexpr std::size_t kReplyDataOffset = 4;

std::uint64_t tagKey(const std::uint8_t* tag) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < kTagLength; ++i)
        key = key << 8 | tag[i];
    return key;
}

bool same(const Bytes& bytes, const std::uint8_t* got, int length) {
    return length >= 0 && static_cast<std::size_t>(length) == bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), got);
}

Bytes joined(Bytes front, const Bytes& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

long long millisBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<Millis>(to - from).count();
}

} // namespace

struct EchoOracle::Exchange {
    Echo echo;
    Trouble trouble;
    std::weak_ptr<Line> line;
    Kind kind = Kind::Transceive;
    int handle = 0;
    Clock::time_point begun{};
    bool answered = false;      // the reader has seen the request and planned what it sends
    std::uint64_t order = 0;    // the reader saw it as the line's request number `order`
    Clock::time_point sentBy{}; // the reader planned its last byte for it to go out then
    // The writes of its answer the reader reported (a copy's is the second),
    // and when each ended: a loaded machine may hold the reader back past its plan.
    int writes = 0;
    std::array<Clock::time_point, 2> written{};
    bool taken = false; // a call handed its answer over
    bool ended = false; // the call that sent it has ended
    Clock::time_point endedAt{};
    int result = 0;

    std::uint64_t key() const { return tagKey(echo.data.data()); }
    // Its answer (`copy`: the copy of it) is at the port by then at the
    // latest; never while it is not written.
    Clock::time_point arrivedBy(Millis settle, bool copy = false) const {
        const int needed = copy ? 2 : 1;
        return writes >= needed ? written[static_cast<std::size_t>(needed - 1)] + settle
                                : Clock::time_point::max();
    }
    // The reader sends bytes for it (the head of its answer, when it then ends the line).
    bool sends() const {
        return trouble.kind != Trouble::Kind::Lost && trouble.kind != Trouble::Kind::Close &&
               trouble.kind != Trouble::Kind::Reset;
    }
};

struct EchoOracle::Stray {
    std::shared_ptr<Exchange> exchange;
    bool leftover = false;         // a duplicate or surplus bytes, not an answer nobody took
    int windowHandle = 0;          // a Transceive on this handle timed out on it: the next one drops it
    Clock::time_point windowEnd{}; // that window ends no earlier than this
    Clock::time_point since{};
    // The call that dropped it had ended then: transfers begun later cannot meet it.
    Clock::time_point droppedBy = Clock::time_point::max();

    // The late answer went out early enough to arrive within the window.
    bool withinWindow() const { return windowHandle != 0 && exchange->arrivedBy(kWindowMargin) <= windowEnd; }
    // The bytes are at the port by then at the latest.
    Clock::time_point arrivedBy(Millis settle) const {
        return exchange->arrivedBy(settle, leftover && exchange->trouble.kind == Trouble::Kind::Twice);
    }
};

struct EchoOracle::Line {
    std::uint64_t seen = 0;        // requests the reader saw on it
    Clock::time_point busyUntil{}; // answers planned now wait behind one held back until then
    std::vector<Stray> strays;     // bytes on the line no call took (yet)
    // The transfers under way, and those ended since the oldest of them began.
    std::deque<std::shared_ptr<Exchange>> transfers;
};

EchoOracle::EchoOracle(Run& run, Setup setup) : run_(run), setup_(std::move(setup)) {}

EchoOracle::~EchoOracle() = default;

void EchoOracle::serve(krnsim::Simulator& sim) {
    sim.reader().setHandler(kEchoCommand,
                            [this, &sim](const krnsim::Request& request, krnsim::ConnectionContext& context) {
                                return answer(request, sim, context.id());
                            });
    sim.setWriteObserver([this](krnsim::ConnectionId, const krnsim::Bytes& bytes, krnsim::TimePoint at) {
        written(bytes, at);
    });
}

void EchoOracle::written(const krnsim::Bytes& bytes, Clock::time_point at) {
    // A reply frame of the echo, or what begins with one: [LEN][ADR][CMD][STATUS][tag].
    if (bytes.size() < kReplyDataOffset + kTagLength || bytes[2] != kEchoCommand) return;
    const std::uint64_t key = tagKey(bytes.data() + kReplyDataOffset);
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(recent_.rbegin(), recent_.rend(),
                                    [key](const std::shared_ptr<Exchange>& x) { return x->key() == key; });
    if (found == recent_.rend()) return;
    Exchange& x = **found;
    if (x.writes < static_cast<int>(x.written.size())) x.written[static_cast<std::size_t>(x.writes)] = at;
    ++x.writes;
}

void EchoOracle::stop() {
    late_.stop();
}

krnsim::Reply EchoOracle::answer(const krnsim::Request& request, krnsim::Simulator& sim,
                                 krnsim::ConnectionId connection) {
    if (request.data.size() < kTagLength) return krnsim::Reply::frame(0x00, request.data);
    Trouble trouble;
    Bytes reply;
    {
        std::lock_guard lock(mutex_);
        const auto found = unanswered_.find(tagKey(request.data.data()));
        if (found == unanswered_.end()) return krnsim::Reply::frame(0x00, request.data);
        Exchange& x = *found->second;
        trouble = x.trouble;
        x.answered = true;
        const Clock::time_point now = Clock::now();
        const std::shared_ptr<Line> line = x.line.lock();
        if (line) x.order = ++line->seen;
        // The simulator sends the answers of one line in order: this one waits
        // behind an answer held back, unless the reader answers it aside.
        const bool aside = trouble.kind == Trouble::Kind::Late && trouble.aside;
        const Clock::time_point start = line && !aside ? std::max(now, line->busyUntil) : now;
        x.sentBy = start + (trouble.kind == Trouble::Kind::Late ? trouble.holdBack : Millis(0));
        if (line && x.sends() && !aside) line->busyUntil = x.sentBy;
        if (aside) reply = x.echo.reply;
        if (line && (trouble.kind == Trouble::Kind::Twice || trouble.kind == Trouble::Kind::Surplus))
            line->strays.push_back(Stray{found->second, true, 0, {}, now});
        if (x.ended) unanswered_.erase(found);
    }
    // A lost answer, a duplicate, surplus bytes and an ended line strike as the
    // reader answers; a late answer only once its caller timed out (end()).
    if (trouble.endsLine())
        run_.countFault(setup_.dropFault);
    else if (trouble.kind != Trouble::Kind::None && trouble.kind != Trouble::Kind::Late)
        run_.countFault(trouble.name());
    if (!reply.empty()) {
        late_.post(sim, connection, std::move(reply), trouble.holdBack);
        return krnsim::Reply::nothing();
    }
    std::optional<krnsim::Fault> fault = trouble.fault();
    if (!fault) return krnsim::Reply::frame(0x00, request.data);
    return krnsim::Reply::frames(
        {krnsim::TimedAnswer{{0x00, request.data}, Millis(0), false, std::move(fault)}});
}

void EchoOracle::opened(int handle, std::uint64_t line) {
    std::lock_guard lock(mutex_);
    if (ports_.count(handle) != 0) return;
    Port port;
    port.framing.lengthFramed = setup_.lengthFramedAtOpen;
    if (line != 0) {
        std::shared_ptr<Line>& known = lines_[line];
        if (!known) known = std::make_shared<Line>();
        port.line = known;
    }
    ports_.emplace(handle, std::move(port));
}

void EchoOracle::closed(int handle) {
    std::lock_guard lock(mutex_);
    if (const auto port = ports_.find(handle); port != ports_.end()) {
        port->second.closed = true;
        port->second.line.reset();
    }
}

void EchoOracle::lineGone(std::uint64_t line) {
    std::lock_guard lock(mutex_);
    lines_.erase(line);
}

void EchoOracle::framingChanging(int handle) {
    std::lock_guard lock(mutex_);
    if (const auto port = ports_.find(handle); port != ports_.end()) ++port->second.framing.changing;
}

void EchoOracle::framingChanged(int handle, bool lengthFramed, bool applied) {
    std::lock_guard lock(mutex_);
    const auto port = ports_.find(handle);
    if (port == ports_.end()) return;
    Framing& framing = port->second.framing;
    framing.changing = std::max(0, framing.changing - 1);
    if (!applied) return;
    framing.lengthFramed = lengthFramed;
    ++framing.generation;
}

void EchoOracle::flushed(int handle, Clock::time_point begun) {
    std::lock_guard lock(mutex_);
    const auto port = ports_.find(handle);
    if (port != ports_.end() && port->second.line) resolve(*port->second.line, 0, begun, Clock::now());
}

EchoOracle::Ticket EchoOracle::begin(Worker& worker, int handle, Kind kind, krnsim::Bytes& request) {
    Echo echo = makeEcho(worker);
    Trouble trouble = drawTrouble(worker, setup_.troubleChance, setup_.holdBackLeast, setup_.holdBackMost);
    return start(std::move(echo), std::move(trouble), handle, kind, request);
}

EchoOracle::Ticket EchoOracle::begin(Worker& worker, int handle, Kind kind, krnsim::Bytes& request,
                                     Trouble trouble) {
    return start(makeEcho(worker), std::move(trouble), handle, kind, request);
}

EchoOracle::Ticket EchoOracle::start(Echo echo, Trouble trouble, int handle, Kind kind,
                                     krnsim::Bytes& request) {
    auto x = std::make_shared<Exchange>();
    x->echo = std::move(echo);
    x->trouble = std::move(trouble);
    request = x->echo.request;
    x->kind = kind;
    x->handle = handle;
    Ticket ticket;
    ticket.exchange = x;
    ticket.kind = kind;
    ticket.handle = handle;
    std::lock_guard lock(mutex_);
    ticket.begun = x->begun = Clock::now();
    if (const auto port = ports_.find(handle); port != ports_.end()) {
        ticket.closedBefore = port->second.closed;
        ticket.framing = port->second.framing.generation;
        ticket.framingSettled = port->second.framing.changing == 0;
        if (const std::shared_ptr<Line>& line = port->second.line) {
            x->line = line;
            ticket.line = line;
            line->transfers.push_back(x);
        }
    }
    unanswered_[x->key()] = x;
    recent_.push_back(x);
    if (recent_.size() > kRecent) recent_.pop_front();
    return ticket;
}

const Bytes& EchoOracle::owedTo(const Ticket& ticket) {
    return ticket.exchange->echo.reply;
}

std::vector<Bytes> EchoOracle::candidates(const Exchange& x, bool lengthFramed, bool quiet) const {
    const Bytes& frame = x.echo.reply;
    std::vector<Bytes> answers;
    if (lengthFramed) answers.push_back(frame);
    if (!quiet) return answers;
    // A reply completed by a quiet line is what the reader sent without a pause.
    switch (x.trouble.kind) {
    case Trouble::Kind::Twice:
        answers.push_back(joined(frame, frame));
        answers.push_back(frame); // the copy came after the character time-out
        break;
    case Trouble::Kind::Surplus: answers.push_back(joined(frame, x.trouble.extra)); break;
    case Trouble::Kind::CloseAfter:
        answers.emplace_back(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(x.trouble.kept, frame.size())));
        break;
    default: answers.push_back(frame); break;
    }
    return answers;
}

const char* EchoOracle::exemption(const Ticket& ticket, const Line& line) const {
    const Exchange& own = *ticket.exchange;
    const bool transceive = ticket.kind == Kind::Transceive;
    // Where the reader saw this request among the others of the line: a
    // request it never saw came after all it saw.
    const std::uint64_t order = own.answered ? own.order : UINT64_MAX;
    for (const std::shared_ptr<Exchange>& other : line.transfers) {
        const Exchange& x = *other;
        if (&x == &own || !x.answered) continue;
        // A pair whose request went out before this one's and whose Receive
        // had not ended when this call began: this call may take its answer.
        const bool pairBefore =
            x.kind == Kind::Pair && x.order < order && (!x.ended || x.endedAt > ticket.begun);
        // A request that went out between this pair's Transmit and Receive:
        // the reader saw it after this one's, and before this Receive ended
        // (a request written during a transfer waits for it).
        const bool between = !transceive && x.order > order;
        // A transfer whose request went out before this one's and whose call
        // has not yet told whether it took its answer (that answer did not
        // wait when this Transceive began).
        const bool untold = !x.ended && x.order < order && x.sends() &&
                            (!transceive || x.arrivedBy(setup_.settle) > ticket.begun);
        if (pairBefore || between || untold) return "interleaved";
    }
    for (const Stray& stray : line.strays) {
        const Exchange& x = *stray.exchange;
        if (&x == &own || !x.answered || !x.sends() || stray.droppedBy <= ticket.begun) continue;
        // A Transceive drops what waited when it began, and on its own handle
        // a late answer within the window of the time-out before.
        if (transceive && (stray.arrivedBy(setup_.settle) <= ticket.begun ||
                           (stray.windowHandle == ticket.handle && stray.withinWindow())))
            continue;
        return stray.leftover ? "leftover" : "late answer";
    }
    return nullptr;
}

std::vector<OwedPiece> EchoOracle::owedOn(const Line& line) const {
    std::vector<OwedPiece> pieces;
    for (const std::shared_ptr<Exchange>& x : recent_) {
        if (!x->answered || !x->sends() || x->line.lock().get() != &line) continue;
        const Bytes& frame = x->echo.reply;
        switch (x->trouble.kind) {
        case Trouble::Kind::Twice: pieces.push_back({frame, 2}); break;
        case Trouble::Kind::Surplus:
            // Read whole after a quiet line, or by the frame's length with the
            // surplus left for the next read.
            pieces.push_back({joined(frame, x->trouble.extra)});
            pieces.push_back({frame});
            pieces.push_back({x->trouble.extra});
            break;
        case Trouble::Kind::CloseAfter:
            pieces.push_back({Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                       x->trouble.kept, frame.size()))),
                              1, true});
            break;
        default: pieces.push_back({frame}); break;
        }
    }
    return pieces;
}

void EchoOracle::resolve(Line& line, int handle, Clock::time_point begun, Clock::time_point ended) {
    for (Stray& stray : line.strays) {
        const Exchange& x = *stray.exchange;
        if (!x.answered || stray.droppedBy != Clock::time_point::max()) continue;
        // This Transceive, or one before it on the handle, took the window.
        const bool window =
            handle != 0 && stray.windowHandle == handle && stray.since <= begun && stray.withinWindow();
        if (!x.sends() || stray.arrivedBy(setup_.settle) <= begun || window) stray.droppedBy = ended;
    }
}

void EchoOracle::prune(Clock::time_point now) {
    const auto forgotten = [now](const Exchange& x) {
        return !x.answered && x.ended && now - x.endedAt > kForgotten;
    };
    std::erase_if(unanswered_, [&](const auto& entry) { return forgotten(*entry.second); });
    // An answer the reader planned and had not written this long after its
    // plan went with its line, which ended first.
    const auto unwritten = [now](const Exchange& x) {
        return x.answered && x.writes == 0 && now - x.sentBy > kForgotten;
    };
    for (auto& [key, line] : lines_)
        std::erase_if(line->strays, [&](const Stray& stray) {
            return forgotten(*stray.exchange) || unwritten(*stray.exchange);
        });
}

std::shared_ptr<EchoOracle::Exchange> EchoOracle::recentOf(const std::uint8_t* got, int length) const {
    if (length < static_cast<int>(kReplyDataOffset + kTagLength)) return nullptr;
    const std::uint64_t key = tagKey(got + kReplyDataOffset);
    const auto found = std::find_if(recent_.rbegin(), recent_.rend(),
                                    [key](const std::shared_ptr<Exchange>& x) { return x->key() == key; });
    return found != recent_.rend() ? *found : nullptr;
}

void EchoOracle::taken(Exchange& x, bool withLeftover) {
    x.taken = true;
    const std::shared_ptr<Line> line = x.line.lock();
    if (!line) return;
    std::erase_if(line->strays, [&](const Stray& stray) {
        return stray.exchange.get() == &x && (withLeftover || !stray.leftover);
    });
}

void EchoOracle::forget(Line& line) {
    // Transfers that ended before every one under way began concern none of them.
    Clock::time_point oldest = Clock::time_point::max();
    for (const std::shared_ptr<Exchange>& x : line.transfers) {
        if (!x->ended) oldest = std::min(oldest, x->begun);
    }
    std::erase_if(line.transfers,
                  [&](const std::shared_ptr<Exchange>& x) { return x->ended && x->endedAt < oldest; });
    // So do strays dropped by a call that ended before they all began.
    std::erase_if(line.strays, [&](const Stray& stray) { return stray.droppedBy < oldest; });
}

std::string EchoOracle::story(const Exchange& x, const Line* line, Clock::time_point now) const {
    std::string text =
        "the answer to a " + std::string(x.kind == Kind::Transceive ? "Transceive" : "Transmit and Receive") +
        " on " + hex(x.handle) + (x.line.lock().get() == line ? "" : " on another line") + " begun " +
        std::to_string(millisBetween(x.begun, now)) + " ms ago, trouble " + x.trouble.name();
    if (x.answered)
        text += ", the line's request " + std::to_string(x.order) + ", planned to be sent " +
                std::to_string(millisBetween(x.sentBy, now)) + " ms ago, " +
                (x.writes > 0 ? "written " + std::to_string(millisBetween(x.written[0], now)) + " ms ago"
                              : std::string("not written"));
    else
        text += ", not seen by the reader";
    if (x.ended)
        text += ", its call ended " + std::to_string(millisBetween(x.endedAt, now)) + " ms ago with " +
                std::to_string(x.result);
    return text;
}

std::string EchoOracle::whose(const std::uint8_t* got, int length, const Line* line) const {
    const Clock::time_point now = Clock::now();
    const auto n = static_cast<std::size_t>(std::max(length, 0));
    std::string text;
    // A standard frame's first byte is its length.
    for (std::size_t at = 0, frame = 1; at < n; ++frame) {
        const std::size_t size = got[at];
        text += "\nstress:   bytes " + std::to_string(at) + " on: ";
        if (size < kReplyDataOffset + kTagLength || at + size > n) {
            text += "no whole frame [" + hexBytes(got + at, n - at) + "]";
            break;
        }
        const std::shared_ptr<Exchange> x = recentOf(got + at, static_cast<int>(size));
        text += "a frame of " + std::to_string(size) + " bytes, " +
                (x ? story(*x, line, now) + (same(x->echo.reply, got + at, static_cast<int>(size))
                                                 ? ""
                                                 : ", but not that answer's frame")
                   : "with the tag of no recent request");
        at += size;
    }
    return text;
}

void EchoOracle::end(Ticket& ticket, const char* call, int result, const std::uint8_t* got,
                     std::size_t size) {
    const std::string named = std::string(call) + "(" + hex(ticket.handle) + ")";
    if (result > static_cast<int>(size)) {
        run_.broken(named + " returned " + std::to_string(result) + " for a buffer of " +
                    std::to_string(size));
        return;
    }
    Exchange& x = *ticket.exchange;
    const bool transceive = ticket.kind == Kind::Transceive;
    std::vector<Bytes> expected;
    const Bytes* match = nullptr;
    const char* reason = nullptr;
    bool owed = false; // made of answers the reader sent on the line
    bool late = false;
    std::string whoseText;
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        x.ended = true;
        x.endedAt = now;
        x.result = result;
        const std::shared_ptr<Line>& line = ticket.line;
        // The framing the port read it with: the handle's, unless it changed meanwhile.
        const auto port = ports_.find(ticket.handle);
        const bool settled = ticket.framingSettled && port != ports_.end() &&
                             port->second.framing.changing == 0 &&
                             port->second.framing.generation == ticket.framing;
        const bool lengthFramed =
            port != ports_.end() ? port->second.framing.lengthFramed : setup_.lengthFramedAtOpen;
        const auto answers = [&](const Exchange& of) {
            return candidates(of, !settled || lengthFramed, !settled || !lengthFramed);
        };
        expected = answers(x);
        for (const Bytes& answer : expected) {
            if (result >= 0 && same(answer, got, result)) match = &answer;
        }
        if (result >= 0 && match == nullptr && line) {
            reason = exemption(ticket, *line);
            // A Transceive reads from what comes after it sent: by the length
            // field one frame, until a quiet line whatever came in one go. A
            // Receive reads on where the last read stopped, which a surplus
            // byte taken for a length field may have put inside an answer.
            const Reading reading = !transceive               ? Reading::Anywhere
                                    : settled && lengthFramed ? Reading::OnePiece
                                                              : Reading::Pieces;
            if (reason != nullptr)
                owed = madeOfOwed(got, static_cast<std::size_t>(result), owedOn(*line), reading);
        }
        if (match != nullptr) {
            x.taken = true;
        } else if (result >= 0) {
            // Another request's answer: that one's will not come any more.
            if (const std::shared_ptr<Exchange> other = recentOf(got, result)) {
                for (const Bytes& answer : answers(*other)) {
                    if (same(answer, got, result)) taken(*other, answer.size() > other->echo.reply.size());
                }
            }
        }
        if (line) {
            if (!x.taken) {
                // Its answer may still come, and reach a later call.
                const bool window = transceive && result == setup_.timeoutCode;
                line->strays.push_back(Stray{ticket.exchange, false, window ? ticket.handle : 0,
                                             ticket.begun + 2 * setup_.shortestTimeout, now});
            } else if (match != nullptr) {
                taken(x, match->size() > x.echo.reply.size());
            }
            const auto& past = setup_.pastFlush;
            if (transceive && (result >= 0 || std::find(past.begin(), past.end(), result) != past.end()))
                resolve(*line, ticket.handle, ticket.begun, now);
            forget(*line);
        }
        late = result == setup_.timeoutCode && x.answered && x.trouble.kind == Trouble::Kind::Late;
        if (x.answered) unanswered_.erase(x.key());
        if (result >= 0 && match == nullptr && !owed) whoseText = whose(got, result, line.get());
        if (++ends_ % 256 == 0) prune(now);
    }
    if (late) run_.countFault(x.trouble.name());
    if (ticket.closedBefore) {
        const auto& closed = setup_.closedCodes;
        if (std::find(closed.begin(), closed.end(), result) == closed.end())
            run_.broken(named + " began after the close of its handle had returned, and gave " +
                        (result >= 0 ? "success with " + std::to_string(result) + " bytes [" +
                                           hexBytes(got, static_cast<std::size_t>(result)) + "]"
                                     : std::to_string(result)) +
                        ", not " + std::to_string(closed.front()));
        return;
    }
    if (result < 0) return;
    if (match == nullptr && !ticket.line) {
        run_.broken(named + " succeeded on a handle that no open handed out");
        return;
    }
    if (match == nullptr && owed) {
        run_.countMatchedElsewhere(reason);
        return;
    }
    const std::string what = reason != nullptr ? std::string(call) + " (" + reason +
                                                     ", but not made of answers the reader sent on its line)"
                                               : std::string(call);
    if (!run_.expectAnswer(what, ticket.handle, got, result, match != nullptr ? *match : expected.front())) {
        std::printf("stress: what the bytes are:%s\n", whoseText.c_str());
        std::fflush(stdout);
    }
}

} // namespace vkstress
