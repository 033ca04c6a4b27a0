/*
 * Builds the echo traffic and the misbehaviour the families run against simulated KRN readers, and
 * opens and closes ports through the TCP and serial libraries. makeEcho pairs each request with
 * the exact reply frame that the handler from installEcho will send, so a success can be compared
 * byte for byte. drawTrouble and queueTrouble turn random draws into simulator faults. LinkDir
 * owns a temporary directory whose path plus one port digit stays within the serial library's
 * length limit.
 */
#include "sim_parts.h"

#include <krnsim/fault.h>
#include <krnsim/frame.h>
#include <vkcom/vizer.h>
#include <vktcp.h>

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace vkstress {

void installEcho(krnsim::Reader& reader) {
    // Status 0x00 and the request's own data: the same status and data makeEcho builds its
    // expected reply from, so the two must change together.
    reader.setHandler(kEchoCommand, [](const krnsim::Request& r, krnsim::ConnectionContext&) {
        return krnsim::Reply::frame(0x00, r.data);
    });
}

Echo makeEcho(Worker& worker) {
    Echo echo;
    echo.data = worker.run().uniqueTag();
    // The bounds are inclusive: 0 to 27 extra bytes after the tag give the 5 to 32 data bytes the
    // header states. The unique tag at the front tells this echo's reply apart from any other.
    const krnsim::Bytes rest = worker.bytes(static_cast<std::size_t>(worker.uniform(0, 32 - kTagLength)));
    echo.data.insert(echo.data.end(), rest.begin(), rest.end());
    echo.request = krnsim::buildRequest(krnsim::Form::Standard, kBusAddress, kEchoCommand, echo.data);
    // The reply form is chosen from the data length by the simulator's own replyForm, so the
    // expected frame is laid out the way the reader lays it out.
    echo.reply = krnsim::buildReply(krnsim::replyForm(krnsim::Form::Standard, echo.data.size(), false),
                                    kBusAddress, kEchoCommand, 0x00, echo.data);
    return echo;
}

krnsim::Bytes echoRequest(Worker& worker) {
    return makeEcho(worker).request;
}

std::optional<krnsim::Fault> Trouble::fault() const {
    switch (kind) {
    case Kind::None: return std::nullopt;
    case Kind::Late: return krnsim::Fault::delay(holdBack);
    case Kind::Lost: return krnsim::Fault::silence();
    // A duplicate with no delay goes out right behind the answer.
    case Kind::Twice: return krnsim::Fault::twice(Millis(0));
    case Kind::Surplus: return krnsim::Fault::surplus(extra);
    case Kind::Close: return krnsim::Fault::close();
    case Kind::Reset: return krnsim::Fault::reset();
    case Kind::CloseAfter: return krnsim::Fault::closeAfter(kept);
    }
    return std::nullopt;
}

const char* Trouble::name() const {
    switch (kind) {
    case Kind::None: return "none";
    case Kind::Late: return "late";
    case Kind::Lost: return "lost";
    case Kind::Twice: return "twice";
    case Kind::Surplus: return "surplus";
    case Kind::Close: return "close";
    case Kind::Reset: return "reset";
    case Kind::CloseAfter: return "close after";
    }
    return "?";
}

Trouble drawTrouble(Worker& worker, double chance, Millis holdBackLeast, Millis holdBackMost) {
    Trouble trouble;
    if (!worker.chance(chance)) return trouble;
    using Kind = Trouble::Kind;
    static constexpr std::array<Kind, 7> kKinds = {Kind::Late,  Kind::Lost,  Kind::Twice,     Kind::Surplus,
                                                   Kind::Close, Kind::Reset, Kind::CloseAfter};
    // The weights total 100 and follow kKinds' order. Of the troubled requests, 30% are late; 15%
    // each are lost, doubled or given surplus bytes; 9% are closed; 8% are reset; and 8% are cut
    // after a few bytes.
    static constexpr std::array<int, 7> kWeights = {30, 15, 15, 15, 9, 8, 8};
    trouble.kind = kKinds[worker.pick(kWeights)];
    switch (trouble.kind) {
    case Kind::Late:
        // Whole milliseconds between the caller's bounds, both inclusive.
        trouble.holdBack = Millis(
            worker.uniform(static_cast<int>(holdBackLeast.count()), static_cast<int>(holdBackMost.count())));
        trouble.aside = worker.chance(0.5);
        break;
    // Surplus adds 1 to 8 random bytes. CloseAfter keeps 1 to 4 bytes of the answer before the
    // line ends.
    case Kind::Surplus: trouble.extra = worker.bytes(static_cast<std::size_t>(worker.uniform(1, 8))); break;
    case Kind::CloseAfter: trouble.kept = static_cast<std::size_t>(worker.uniform(1, 4)); break;
    default: break;
    }
    return trouble;
}

void queueTrouble(Worker& worker, krnsim::Reader& reader, Millis timeout) {
    const int t = static_cast<int>(timeout.count());
    // Five cases, one fifth each. With a 200 ms time-out the delay is 100 to 400 ms, so some
    // delayed replies still arrive in time.
    switch (worker.uniform(0, 4)) {
    case 0: reader.queueFault(krnsim::Fault::close()); break;
    case 1: reader.queueFault(krnsim::Fault::reset()); break;
    case 2: reader.queueFault(krnsim::Fault::delay(Millis(worker.uniform(t / 2, 2 * t)))); break;
    case 3: reader.queueFault(krnsim::Fault::silence()); break;
    default:
        reader.queueFault(krnsim::Fault::closeAfter(static_cast<std::size_t>(worker.uniform(1, 4))));
        break;
    }
    // One call in twenty clears the log, which keeps it short without emptying it at every fault.
    if (worker.chance(0.05)) reader.log().clear();
}

void queueDrop(Worker& worker, krnsim::Reader& reader) {
    reader.queueFault(worker.chance(0.5) ? krnsim::Fault::close() : krnsim::Fault::reset());
    if (worker.chance(0.05)) reader.log().clear();
}

LinkDir::LinkDir() {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array. Its 13
    // characters plus "/" and one digit make the 15 the serial library opens.
    char dir[] = "/tmp/vsXXXXXX";
    if (::mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = dir;
}

LinkDir::~LinkDir() {
    // Ports 1 to 10 have links 0 to 9. Unlinking a link that was never made just fails, and rmdir
    // succeeds only once the directory is empty.
    for (int number = 1; number <= 10; ++number)
        ::unlink(link(number).c_str());
    ::rmdir(path_.c_str());
}

bool serving(krnsim::Simulator& sim, krnsim::ConnectionId connection) {
    for (const krnsim::ConnectionInfo& info : sim.connections()) {
        if (info.id == connection) return true;
    }
    return false;
}

namespace {

// The port libraries' own codes: these calls go to them, whatever the family.
const CodeBook kTcpCodes = codeBook(Family::Tcp);
const CodeBook kComCodes = codeBook(Family::Com);

} // namespace

int openPort(Worker& w, bool tcp, int tcpPort, int comNumber, Millis timeout, Millis limit) {
    // The reply time-out as decimal milliseconds, written once for either library's TIMEOUT
    // parameter.
    const std::string value = std::to_string(timeout.count());
    if (tcp) {
        const int port = w.callTo(kTcpCodes, "VKTCP_Connect", 0, limit,
                                  [&] { return VKTCP_Connect("127.0.0.1", tcpPort); });
        // A handle is positive. Zero or a negative value is the library's code: it is handed back
        // unchanged, and no parameters are set.
        if (port <= 0) return port;
        w.callTo(kTcpCodes, "VKTCP_SetSocketPara", port, limit,
                 [&] { return VKTCP_SetSocketPara(port, "TIMEOUT", value.c_str()); });
        w.callTo(kTcpCodes, "VKTCP_SetSocketPara", port, limit,
                 [&] { return VKTCP_SetSocketPara(port, "CHARTIMEOUT", "30"); });
        return port;
    }
    // The serial calls take non-const char pointers, so the number, key and value are held in
    // mutable strings rather than literals.
    std::string number = std::to_string(comNumber);
    const int port =
        w.callTo(kComCodes, "VIZER_OpenPort", 0, limit, [&] { return VIZER_OpenPort(number.data()); });
    if (port <= 0) return port;
    std::string key = "BAUD";
    std::string text = "115200";
    // BAUD is set first, then TIMEOUT, both before the handle is returned.
    w.callTo(kComCodes, "VIZER_SetPortPara", port, limit,
             [&] { return VIZER_SetPortPara(port, key.data(), text.data()); });
    key = "TIMEOUT";
    text = value;
    w.callTo(kComCodes, "VIZER_SetPortPara", port, limit,
             [&] { return VIZER_SetPortPara(port, key.data(), text.data()); });
    return port;
}

void closePort(Worker& w, bool tcp, int port, Millis limit) {
    // A failed open's code (zero or negative) may be passed here. It is skipped, so only real
    // handles are closed.
    if (port <= 0) return;
    if (tcp)
        w.callTo(kTcpCodes, "VKTCP_DisConnect", port, limit, [&] { return VKTCP_DisConnect(port); });
    else
        w.callTo(kComCodes, "VIZER_ClosePort", port, limit, [&] { return VIZER_ClosePort(port); });
}

} // namespace vkstress
