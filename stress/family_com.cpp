// libvkcom: three serial ports on pseudo-terminals of one simulated reader.
// Every thread opens, sets up, transfers on, closes and reopens any of them,
// with the handle it last saw (which another thread may have closed), while
// the reader answers each request late, not at all, twice, with surplus bytes,
// or hangs its line up (a hung-up pty is replaced when the port is opened
// again), as drawn for that request. Every success is compared with its own
// request's answer (echo_oracle.h says when the port cannot promise it).
#include "echo_oracle.h"
#include "families.h"
#include "open_handles.h"

#include <vkcom/vizer.h>

#include <cstdlib>
#include <memory>

namespace vkstress {
namespace {

constexpr int kPorts = 3;
// A transfer may wait out the window of the time-out before it (one time-out)
// and then its own, plus the character time-outs of a reply completed by a
// quiet line.
constexpr Millis kTransferLimit{2 * kEchoLongestTimeoutMs + 300};
constexpr Millis kCallLimit{500};
// Bytes the reader wrote are at the port this long after their write ended,
// at the latest (the simulator tells when it wrote them, however much later
// than it planned a loaded machine let it), and a flush of the input drops
// what the pty has not yet passed on as well.
constexpr Millis kSettle{20};
// Codes the program reacts to as an application does: the line is gone.
constexpr int kRead = -1032;
constexpr int kTransmit = -1037;
constexpr int kFlushInput = -1034;
constexpr int kTimeout = -1030;
// A transfer on a closed handle: no open port has the handle, or no port is
// open at all.
constexpr int kClosed = -1023;
constexpr int kNoneOpen = -1001;

struct Port {
    int number = 0;
    std::string link;
    std::string resource; // "serial port <number>", for the handle book
    std::atomic<int> handle{0};
    // Held by the thread that replaces the port's pseudo-terminal and reopens the
    // port; guards `pty`. First in the program's lock order: the calls it makes
    // meanwhile take the handle book's, the oracle's and the run's locks.
    std::mutex lifecycle;
    krnsim::ConnectionId pty = 0;
    // The pty the link names, 0 while it is being replaced: the oracle's line.
    std::atomic<krnsim::ConnectionId> line{0};
    // The handle open for the number, as this family's opens and closes tell.
    OpenHandles openHandles;
};

class ComStress {
  public:
    explicit ComStress(Run& run)
        : run_(run), book_(run), oracle_(run, {.family = "com",
                                               .timeoutCode = kTimeout,
                                               .closedCodes = {kClosed, kNoneOpen},
                                               .pastFlush = {kTimeout, kRead, kTransmit, -1070},
                                               .lengthFramedAtOpen = false,
                                               .shortestTimeout = Millis(kEchoShortestTimeoutMs),
                                               .settle = kSettle,
                                               .troubleChance = kEchoTroubleChance,
                                               .holdBackLeast = kEchoHoldBackLeast,
                                               .holdBackMost = kEchoHoldBackMost,
                                               .dropFault = "hang-up"}) {
        oracle_.serve(sim_);
        std::string key = "PORTPREFIX";
        std::string prefix = dir_.prefix();
        VIZER_SetPortPara(0, key.data(), prefix.data());
        for (int i = 0; i < kPorts; ++i) {
            Port& p = ports_[static_cast<std::size_t>(i)];
            p.number = i + 1;
            p.link = dir_.link(p.number);
            p.resource = "serial port " + std::to_string(p.number);
            p.pty = sim_.openPty(p.link).connection;
            p.line.store(p.pty);
        }
    }

    ~ComStress() { oracle_.stop(); } // before the simulator ends

    void work(Worker& w) {
        while (w.next()) {
            Port& p = ports_[static_cast<std::size_t>(w.uniform(0, kPorts - 1))];
            // Mostly, what an application does first without a handle: open the port.
            if (p.handle.load() == 0 && w.chance(0.8)) {
                reopen(w, p);
                continue;
            }
            enum {
                Transceive,
                TransmitReceive,
                Close,
                Open,
                Reopen,
                SetPara,
                PortNumber,
                PortHandle,
                List,
                LastError,
                Handler,
                Flush
            };
            static constexpr std::array<int, 12> kWeights = {30, 8, 10, 8, 5, 8, 6, 12, 3, 3, 2, 2};
            switch (w.pick(kWeights)) {
            case Transceive: transceive(w, p); break;
            case TransmitReceive: transmitReceive(w, p); break;
            case Close: close(w, p, p.handle.load()); break;
            case Open: open(w, p); break;
            case Reopen: reopen(w, p); break;
            case SetPara: setPara(w, p); break;
            case PortNumber: portNumber(w, p); break;
            case PortHandle: portHandle(w, p); break;
            case List: list(w); break;
            case LastError: lastError(w, p); break;
            case Handler: handler(w, p); break;
            case Flush: flush(w, p); break;
            }
        }
    }

    // Closes every port still open; the list must then be empty.
    void finish(Worker& w) {
        for (int h = VIZER_GetPortList(0); h > 0; h = VIZER_GetPortList(0)) {
            if (w.call("VIZER_ClosePort", h, kCallLimit, [&] { return VIZER_ClosePort(h); }) != 0) {
                run_.broken("VIZER_ClosePort(" + hex(h) + ") failed for a port the list names");
                break;
            }
        }
    }

  private:
    void transceive(Worker& w, Port& p) {
        const int h = p.handle.load();
        krnsim::Bytes request;
        EchoOracle::Ticket ticket = oracle_.begin(w, h, EchoOracle::Kind::Transceive, request);
        std::uint8_t reply[512];
        const int n = w.call("VIZER_Transceive", h, kTransferLimit, [&] {
            return VIZER_Transceive(h, request.data(), static_cast<int>(request.size()), reply, sizeof reply);
        });
        oracle_.end(ticket, "VIZER_Transceive", n, reply, sizeof reply);
        lost(w, p, n);
    }

    // The line reports an error: an application mostly opens the port again.
    void lost(Worker& w, Port& p, int result) {
        if ((result == kRead || result == kTransmit || result == kFlushInput) && w.chance(0.5)) reopen(w, p);
    }

    void transmitReceive(Worker& w, Port& p) {
        const int h = p.handle.load();
        krnsim::Bytes request;
        EchoOracle::Ticket ticket = oracle_.begin(w, h, EchoOracle::Kind::Pair, request);
        const int sent = w.call("VIZER_Transmit", h, kTransferLimit, [&] {
            return VIZER_Transmit(h, request.data(), static_cast<int>(request.size()));
        });
        if (sent < 0) {
            oracle_.end(ticket, "VIZER_Transmit", sent, nullptr, 0);
            lost(w, p, sent);
            return;
        }
        std::uint8_t reply[512];
        const int n =
            w.call("VIZER_Receive", h, kTransferLimit, [&] { return VIZER_Receive(h, reply, sizeof reply); });
        oracle_.end(ticket, "VIZER_Receive", n, reply, sizeof reply);
        lost(w, p, n);
    }

    // Opening and closing a port number wait behind each other.
    static Lane lane(const Port& p) { return reinterpret_cast<Lane>(&p); }

    void close(Worker& w, Port& p, int h) {
        OpenHandles::Change change(p.openHandles);
        if (w.callOn(lane(p), "VIZER_ClosePort", h, kCallLimit, [&] { return VIZER_ClosePort(h); }) == 0) {
            change.closed(h);
            book_.closed(h);
            oracle_.closed(h);
            p.handle.compare_exchange_strong(h, 0);
        }
    }

    void open(Worker& w, Port& p) {
        std::string number = std::to_string(p.number);
        const HandleBook::Stamp before = book_.stamp();
        const krnsim::ConnectionId line = p.line.load();
        int h = 0;
        {
            OpenHandles::Change change(p.openHandles);
            h = w.callOn(lane(p), "VIZER_OpenPort", 0, kCallLimit,
                         [&] { return VIZER_OpenPort(number.data()); });
            if (h > 0) change.opened(h);
        }
        if (h <= 0) return;
        book_.handedOut("VIZER_OpenPort", h, p.resource, before, true);
        oracle_.opened(h, openedOn(p, line));
        // A fast line, so that a transfer takes little more than its reply's way.
        std::string key = "BAUD";
        std::string value = "115200";
        w.call("VIZER_SetPortPara", h, kCallLimit,
               [&] { return VIZER_SetPortPara(h, key.data(), value.data()); });
        key = "TIMEOUT";
        value = std::to_string(w.uniform(kEchoShortestTimeoutMs, kEchoLongestTimeoutMs));
        w.call("VIZER_SetPortPara", h, kCallLimit,
               [&] { return VIZER_SetPortPara(h, key.data(), value.data()); });
        p.handle.store(h);
    }

    // The pty a port opened while the link named `before` is on: that one,
    // unless it was replaced meanwhile. Then the port may have opened the
    // pty that hung up, where nothing succeeds any more, or the new one: its
    // successes are the new one's.
    static krnsim::ConnectionId openedOn(Port& p, krnsim::ConnectionId before) {
        if (before != 0 && p.line.load() == before) return before;
        // The replacement ends under the lock (which this thread holds when
        // it opens from reopen(), and then nothing changed).
        std::lock_guard lock(p.lifecycle);
        return p.line.load();
    }

    // What an application does when the line is gone: close, wait for the
    // device to be back (here: a new pseudo-terminal), open again.
    void reopen(Worker& w, Port& p) {
        std::lock_guard lock(p.lifecycle);
        close(w, p, p.handle.load());
        if (!serving(sim_, p.pty)) {
            p.line.store(0);
            oracle_.lineGone(p.pty);
            p.pty = sim_.openPty(p.link).connection;
            p.line.store(p.pty);
        }
        open(w, p);
    }

    void setPara(Worker& w, Port& p) {
        const int h = p.handle.load();
        static constexpr std::array<const char*, 4> kKeys = {"TIMEOUT", "USENUBO", "TXDELAYTIME",
                                                             "CHARTIMEOUTMPY"};
        const std::size_t k = static_cast<std::size_t>(w.uniform(0, kKeys.size() - 1));
        std::string key = kKeys[k];
        std::string value = std::to_string(k == 0   ? w.uniform(kEchoShortestTimeoutMs, kEchoLongestTimeoutMs)
                                           : k == 1 ? w.uniform(0, 1)
                                           : k == 2 ? w.uniform(0, 5)
                                                    : w.uniform(1, 3));
        if (k == 1) oracle_.framingChanging(h);
        const int rc = w.call("VIZER_SetPortPara", h, kCallLimit,
                              [&] { return VIZER_SetPortPara(h, key.data(), value.data()); });
        if (k == 1) oracle_.framingChanged(h, value == "1", rc == 0);
    }

    // A handle answers for the port it was opened for.
    void portNumber(Worker& w, Port& p) {
        const int h = p.handle.load();
        std::string key = "PORTNR";
        char value[256] = {};
        if (w.call("VIZER_GetPortPara", h, kCallLimit,
                   [&] { return VIZER_GetPortPara(h, key.data(), value); }) != 0)
            return;
        if (std::atoi(value) != p.number)
            run_.broken("VIZER_GetPortPara(" + hex(h) + ", \"PORTNR\") gave " + value + " for a handle of " +
                        p.resource);
    }

    // The look-up answers from the ports open at one moment: while no open or
    // close of the port runs, the port's handle or nothing, whatever other
    // ports do; never a failure but "no port is open".
    void portHandle(Worker& w, Port& p) {
        std::string number = std::to_string(p.number);
        const HandleBook::Stamp before = book_.stamp();
        const OpenHandles::Look was = p.openHandles.look();
        const int h =
            w.call("VIZER_GetPortHnd", 0, kCallLimit, [&] { return VIZER_GetPortHnd(number.data()); });
        if (const std::string wrong = OpenHandles::judge(was, p.openHandles.look(), h, kNoneOpen);
            !wrong.empty())
            run_.broken("VIZER_GetPortHnd(\"" + number + "\") " + wrong);
        if (h > 0) book_.handedOut("VIZER_GetPortHnd", h, p.resource, before, false);
    }

    void list(Worker& w) {
        int h = 0;
        for (int i = 0; i <= 2 * kPorts; ++i) {
            const HandleBook::Stamp before = book_.stamp();
            h = w.call("VIZER_GetPortList", h, kCallLimit, [&] { return VIZER_GetPortList(h); });
            if (h <= 0) return;
            book_.listed("VIZER_GetPortList", h, before);
        }
        run_.broken("VIZER_GetPortList walked more than " + std::to_string(2 * kPorts) + " handles for " +
                    std::to_string(kPorts) + " ports");
    }

    void lastError(Worker& w, Port& p) {
        const int h = p.handle.load();
        int code = 0;
        char text[256];
        if (w.call("VIZER_GetLastError", h, kCallLimit, [&] { return VIZER_GetLastError(h, &code, text); }) ==
            0)
            run_.expectDocumented("VIZER_GetLastError's code", h, code);
    }

    static void onLine(int, int) {}

    void handler(Worker& w, Port& p) {
        const int h = p.handle.load();
        _VIZER_EVENT_INIT record{};
        record.eventId = static_cast<std::uint32_t>(w.uniform(VIZER_EVENT_CTS, VIZER_EVENT_DTR));
        record.flag = VIZER_EVENT_FLAG_CALLBACK;
        record.callback = &onLine;
        if (w.chance(0.5))
            w.call("VIZER_AddEventHandler", h, kCallLimit, [&] { return VIZER_AddEventHandler(h, &record); });
        else
            w.call("VIZER_DelEventHandler", h, kCallLimit, [&] { return VIZER_DelEventHandler(h, &record); });
    }

    void flush(Worker& w, Port& p) {
        const int h = p.handle.load();
        std::string command = w.chance(0.5) ? "FLUSHINQ" : "FLUSHOUTQ";
        char value[256] = "";
        const Clock::time_point begun = Clock::now();
        if (w.call("VIZER_DoPortCmd", h, kCallLimit,
                   [&] { return VIZER_DoPortCmd(h, command.data(), value); }) == 0 &&
            command == "FLUSHINQ")
            oracle_.flushed(h, begun);
    }

    Run& run_;
    HandleBook book_;
    LinkDir dir_;
    EchoOracle oracle_; // before the simulator, whose loop calls it until it ends
    krnsim::Simulator sim_;
    std::array<Port, kPorts> ports_;
};

} // namespace

void runCom(Run& run) {
    auto stress = std::make_unique<ComStress>(run);
    drive(run, *stress);
}

} // namespace vkstress
