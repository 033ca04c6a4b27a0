/*
 * Builds echo requests that name a fault, makes the simulated reader's echo handler apply that
 * fault to its own reply, and lists the frames the oracle may accept for each fault. echoRequest
 * packs a tag, a fault byte and two parameter bytes into the request data. On the reader, the
 * request filter stores per connection whether the request came inside a 0xAF frame and in which
 * form. Echoer::reply then reads the fault back out of the data, attaches it to the reply and
 * reports the strike through EchoObserver. A Late answer goes instead to LateSender, whose
 * callbacks report when its write starts and ends.
 */
#include "krn_echo.h"

#include "sim_parts.h"

#include <krnsim/authentication.h>
#include <krnsim/frame.h>
#include <krnsim/reply.h>
#include <krnsim/request_log.h>

#include <any>

namespace vkstress {
namespace {

// Data layout: tag in bytes 0..4, fault byte at index 5, two parameter bytes at 6 and 7, so 8
// bytes in all. Shorter data cannot ask for a fault.
constexpr std::size_t kTagSize = 5;
constexpr std::size_t kFaultAt = kTagSize;
constexpr std::size_t kHeadSize = kTagSize + 3;
constexpr std::uint8_t kSecuredCommand = 0xAF;
// Marks the data of the second frame of TwoFrames, after the tag.
constexpr std::uint8_t kSecondMark = 0x5E;

// Sends the frame as it is: a fault of its own, so that no queued fault takes it.
krnsim::Fault onTime() {
    // A zero delay still counts as a fault of the frame's own, which is what keeps a queued fault
    // off it.
    return krnsim::Fault::delay(Millis(0));
}

// sameWrite is set only for the second frame of TwoFrames, so that frame shares the answer's
// write.
krnsim::TimedAnswer timed(krnsim::Answer answer, krnsim::Fault fault, bool sameWrite = false) {
    return krnsim::TimedAnswer{std::move(answer), Millis(0), sameWrite, std::move(fault)};
}

// How the request the handler serves came: inside a 0xAF frame of the
// authenticated channel or not, and the form of the frame it came in (the
// reader's filter keeps it per connection, before the request is unwrapped).
struct Outer {
    bool secured = false;
    krnsim::Form form = krnsim::Form::Standard;
};

// any_cast on a pointer yields null when the state holds no Outer. The default then treats the
// request as plain and of standard form.
Outer outerOf(krnsim::ConnectionContext& context) {
    const Outer* outer = std::any_cast<Outer>(&context.state());
    return outer != nullptr ? *outer : Outer{};
}

// The late answer's bytes as the reader sends it: enciphered inside a 0xAF
// frame when the request came through the channel (the stream moves on now,
// when the reader makes the answer, as it does for every answer).
Bytes lateAnswer(const Bytes& data, krnsim::ConnectionContext& context) {
    Bytes frame = echoReply(data);
    const Outer outer = outerOf(context);
    const auto& session = context.authSession();
    // A plain request, or a connection with no session channel, gets the bare echo frame.
    if (!outer.secured || !session || !session->channel) return frame;
    // The channel is applied when the late answer is posted, not when it is written, so the cipher
    // stream advances at that moment.
    const Bytes enciphered = session->channel->apply(frame);
    return krnsim::buildReply(krnsim::replyForm(outer.form, enciphered.size(), false), kBusAddress,
                              kSecuredCommand, 0x00, enciphered);
}

struct Faulty {
    krnsim::Reply reply;
    EchoFault applied;
    const char* name; // for the run's count
};

struct Echoer {
    krnsim::Simulator& sim;
    LateSender& late;
    EchoObserver& line;

    // The reply to echo data with the fault the data ask for, and the fault it got.
    Faulty reply(const krnsim::Request& r, krnsim::ConnectionContext& context) {
        const Bytes& d = r.data;
        krnsim::Answer answer{0x00, d};
        // Data too short, or a fault byte of 8 or more, gets a plain on-time echo reported as
        // None. For example, 7 bytes of data with no head.
        if (d.size() < kHeadSize || d[kFaultAt] >= kEchoFaults)
            return {krnsim::Reply::frames({timed(answer, onTime())}), EchoFault::None,
                    faultName(EchoFault::None)};
        const auto fault = static_cast<EchoFault>(d[kFaultAt]);
        const std::uint8_t p0 = d[kFaultAt + 1];
        const std::uint8_t p1 = d[kFaultAt + 2];
        switch (fault) {
        case EchoFault::None: break;
        case EchoFault::Late: {
            // The hold-back is read big-endian from the two parameters: p0=1, p1=44 gives 300 ms.
            // The handler itself answers nothing.
            const std::uint64_t key = tagKey(d.data(), d.size());
            EchoObserver* observer = &line;
            late.post(sim, context.id(), lateAnswer(d, context), Millis(p0 << 8 | p1),
                      {[observer, key] { observer->writing(key); },
                       [observer, key](bool sent) { observer->written(key, sent); }});
            return {krnsim::Reply::nothing(), fault, faultName(fault)};
        }
        case EchoFault::Lost:
            return {krnsim::Reply::frames({timed(answer, krnsim::Fault::silence())}), fault,
                    faultName(fault)};
        case EchoFault::Twice:
            // p0 is the gap in milliseconds before the copy. echoRequest draws it from 0 up to
            // kLongestTwiceGap.
            return {krnsim::Reply::frames({timed(answer, krnsim::Fault::twice(Millis(p0)))}), fault,
                    faultName(fault)};
        case EchoFault::Surplus: {
            // A first byte no frame starts with, then bytes of the tag.
            Bytes extra(std::size_t{1} + p0 % 8, 0x00);
            for (std::size_t i = 1; i < extra.size(); ++i)
                extra[i] = d[i % kTagSize];
            return {krnsim::Reply::frames({timed(answer, krnsim::Fault::surplus(std::move(extra)))}), fault,
                    faultName(fault)};
        }
        case EchoFault::Empty: {
            const auto& session = context.authSession();
            // break leads to the plain reply after the switch, which is reported as None, not as
            // Empty.
            if (!session || !session->channel) break; // not on the authenticated channel: nothing to empty
            return {krnsim::Reply::frames({timed(answer, krnsim::Fault::raw(emptySecuredReply()))}), fault,
                    faultName(fault)};
        }
        case EchoFault::Drop: {
            // p0 % 5 picks the cut: 0–1 close, 2–3 reset, 4 close after 1 to 4 bytes. For example,
            // p0=9 gives 4 and closeAfter(1 + p1 % 4). The names counted here differ from
            // faultName(Drop).
            if (p0 % 5 < 2)
                return {krnsim::Reply::frames({timed(answer, krnsim::Fault::close())}), fault, "line closed"};
            if (p0 % 5 < 4)
                return {krnsim::Reply::frames({timed(answer, krnsim::Fault::reset())}), fault, "line reset"};
            return {
                krnsim::Reply::frames({timed(answer, krnsim::Fault::closeAfter(std::size_t{1} + p1 % 4))}),
                fault, "line cut"};
        }
        case EchoFault::TwoFrames: {
            // The bounds are safe because d already holds at least kHeadSize bytes. These bytes
            // match what secondReply builds for the oracle.
            Bytes second(d.begin(), d.begin() + kTagSize);
            second.push_back(kSecondMark);
            return {krnsim::Reply::frames({timed(answer, onTime()),
                                           timed(krnsim::Answer{0x00, std::move(second)}, onTime(), true)}),
                    fault, faultName(fault)};
        }
        }
        // Reached by None, and by Empty when there is no channel.
        return {krnsim::Reply::frames({timed(answer, onTime())}), EchoFault::None,
                faultName(EchoFault::None)};
    }
};

} // namespace

const char* faultName(EchoFault fault) {
    switch (fault) {
    case EchoFault::None: return "none";
    case EchoFault::Late: return "late";
    case EchoFault::Lost: return "lost";
    case EchoFault::Twice: return "twice";
    case EchoFault::Surplus: return "surplus";
    case EchoFault::Empty: return "empty inner frame";
    case EchoFault::TwoFrames: return "two frames";
    case EchoFault::Drop: return "line dropped";
    }
    // Returned for a value outside the enumeration, such as a cast from an out-of-range byte.
    return "?";
}

EchoRequest echoRequest(Worker& w, EchoFault fault) {
    EchoRequest r;
    r.fault = fault;
    r.data = w.run().uniqueTag();
    r.key = tagKey(r.data.data(), r.data.size());
    std::uint8_t p0 = 0;
    std::uint8_t p1 = 0;
    if (fault == EchoFault::Late) {
        // The delay is drawn between kShortestLate and kLongestLate in milliseconds, then split
        // into high and low bytes that the handler joins again.
        const int ms =
            w.uniform(static_cast<int>(kShortestLate.count()), static_cast<int>(kLongestLate.count()));
        p0 = static_cast<std::uint8_t>(ms >> 8);
        p1 = static_cast<std::uint8_t>(ms);
    } else if (fault == EchoFault::Twice) {
        p0 = static_cast<std::uint8_t>(w.uniform(0, static_cast<int>(kLongestTwiceGap.count())));
    } else if (fault == EchoFault::Surplus || fault == EchoFault::Drop) {
        p0 = static_cast<std::uint8_t>(w.uniform(0, 255));
        p1 = static_cast<std::uint8_t>(w.uniform(0, 255));
    }
    // The handler reads the fault at index kFaultAt, so this lines up only when the tag is
    // kTagSize bytes long.
    r.data.insert(r.data.end(), {static_cast<std::uint8_t>(fault), p0, p1});
    // 0 to 24 random bytes follow the head. They are echoed back and otherwise ignored.
    const Bytes payload = w.bytes(static_cast<std::size_t>(w.uniform(0, 24)));
    r.data.insert(r.data.end(), payload.begin(), payload.end());
    r.frame = krnsim::buildRequest(krnsim::Form::Standard, kBusAddress, kEchoCommand, r.data);
    return r;
}

// The key is big-endian over the tag: bytes 01 02 03 04 05 give 0x0102030405. All data shorter
// than the tag share key 0.
std::uint64_t tagKey(const std::uint8_t* data, std::size_t size) {
    if (size < kTagSize) return 0;
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < kTagSize; ++i)
        key = key << 8 | data[i];
    return key;
}

Bytes emptySecuredReply() {
    return krnsim::buildReply(krnsim::Form::Advanced, kBusAddress, kSecuredCommand, 0x00, Bytes{});
}

Bytes echoReply(const Bytes& data) {
    return krnsim::buildReply(krnsim::Form::Standard, kBusAddress, kEchoCommand, 0x00, data);
}

Bytes secondReply(const Bytes& data) {
    // min keeps the copy in bounds for data shorter than a tag.
    Bytes second(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(kTagSize, data.size())));
    second.push_back(kSecondMark);
    return krnsim::buildReply(krnsim::Form::Standard, kBusAddress, kEchoCommand, 0x00, second);
}

// A whole read of Twice may hold both copies joined, or one copy when the second came after the
// line went quiet. Surplus read whole takes the extra bytes with it, so no answer counts as its
// own. TwoFrames read whole returns both frames joined.
std::vector<Bytes> ownAnswers(const EchoRequest& request, bool wholeRead) {
    const Bytes reply = echoReply(request.data);
    auto joined = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    switch (request.fault) {
    case EchoFault::None:
    case EchoFault::Late: return {reply};
    case EchoFault::Lost:
    case EchoFault::Empty:
    case EchoFault::Drop: return {};
    case EchoFault::Twice:
        // The copy may come after the line fell quiet.
        if (wholeRead) return {joined(reply, reply), reply};
        return {reply};
    case EchoFault::Surplus:
        if (wholeRead) return {};
        return {reply};
    case EchoFault::TwoFrames:
        if (wholeRead) return {joined(reply, secondReply(request.data))};
        return {reply};
    }
    return {};
}

void installFaultyEcho(krnsim::Simulator& sim, LateSender& late, EchoObserver& line) {
    krnsim::Reader& reader = sim.reader();
    reader.setRequestFilter([](krnsim::Request& r, krnsim::ConnectionContext& context) {
        // Each request, whatever its command, overwrites the connection's state before unwrapping.
        // outerOf reads this state later, in the handler and in lateAnswer.
        context.state() = Outer{r.command == kSecuredCommand, r.form};
        return true;
    });
    reader.log().setObserver(
        [&line](const krnsim::LogEntry& entry) { line.requestTaken(!entry.reply.empty()); });
    reader.setHandler(kEchoCommand,
                      [echoer = Echoer{sim, late, line}](const krnsim::Request& r,
                                                         krnsim::ConnectionContext& context) mutable {
                          Faulty faulty = echoer.reply(r, context);
                          // The strike is reported before the reply is returned, together with the
                          // secured flag the filter stored for this connection.
                          echoer.line.struck(r.data, faulty.applied, faulty.name, outerOf(context).secured);
                          return std::move(faulty.reply);
                      });
}

} // namespace vkstress
