// libvktcp: connections to three simulated readers on loopback. Every thread
// connects, sets up, transfers on, disconnects and reconnects any of them with
// the handle it last saw, while the readers answer each request late, not at
// all, twice, with surplus bytes, or drop the connection, as drawn for that
// request. Every success is compared with its own request's answer
// (echo_oracle.h says when the port cannot promise it). Connections carry a
// disconnection handler that reconnects, as an application does; neither it
// nor any call that begins after it ran may be handed the handle whose
// disconnection is under way.
//
// Where the machine allows a network namespace of the run's own, the family
// runs in one whose connects give up after one SYN retry, and a fourth host
// never answers a connect (a listener whose accept queue is full): now and
// then one thread connects to it and others queue behind that connect, and
// every one of them must end with that connect's code, when it ends
// (vktcp.h: "A VKTCP_Connect to a host text and port that another caller is
// connecting to at that moment waits for that connect and takes its result").
#include "echo_oracle.h"
#include "families.h"

#include <vktcp.h>
#include <vktesting/full_listener.h>
#include <vktesting/private_network.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace vkstress {
namespace {

constexpr int kTargets = 3;
constexpr char kHost[] = "127.0.0.1";
// The character time-out. Every thread that is handed a connection sets it and
// the reply time-out (echo_oracle.h) before any thread transfers on it, and
// threads set them anew at random: the library's own (3000 and 250 ms) never
// apply.
constexpr int kCharTimeoutMs = 30;
// A transfer may wait out the window of the time-out before it, then its own
// time-out, and character time-outs.
constexpr Millis kTransferLimit{3 * kEchoLongestTimeoutMs + 2 * kCharTimeoutMs};
// A disconnection waits up to half a second for the connection's end, then
// runs the handlers (which may connect again).
constexpr Millis kDisconnectLimit{1500};
// A connect waits for the end of a disconnection of its host and port under
// way (its close and up to half a second of polls), then connects on loopback.
constexpr Millis kConnectLimit{1000};
constexpr Millis kCallLimit{500};
// A connect that gets no answer gives up after this long in the run's network
// namespace (one SYN retry: the first SYN, one more after a second, two
// seconds for its answer).
constexpr int kSynRetries = 1;
constexpr Millis kUnansweredConnect{3000};
// No answer within the connect time-out.
constexpr int kConnectFailed = -1211;
// A round of connects to the host that never answers begins this long after
// the last began, at the earliest; at most this many callers are in it at once.
constexpr Millis kHangRoundGap{6000};
constexpr int kMostHanging = 3;
// A caller that began this long before the connect it queued behind failed
// must end with it, within the slack (a loaded machine holds threads back).
constexpr Millis kQueuedAhead{500};
constexpr Millis kQueuedSlack{1000};
// Bytes the reader wrote are at the port this long after their write ended,
// at the latest. The readers' sockets hold a small write back while the one before
// it waits for its acknowledgement (a duplicate right behind its answer, an
// answer behind one held back), which the port may delay up to 200 ms.
constexpr Millis kSettle{250};
constexpr int kTimeout = -1230;
constexpr int kRead = -1232;
constexpr int kTransmit = -1237;
// A transfer on a closed handle: no connection has the handle (or it is
// closing), or no connection is open at all.
constexpr int kClosed = -1223;
constexpr int kNoneOpen = -1201;

class TcpStress;

struct Target {
    TcpStress* owner = nullptr;
    krnsim::Simulator sim;
    int port = 0;
    std::string resource; // "127.0.0.1:<port>"
    std::atomic<int> handle{0};
};

// The host whose connects hang, and the round of callers in a connect to it.
class HangingHost {
  public:
    bool open() { return listener_.open(); }
    int port() const { return listener_.port(); }

    // Whether the calling thread joins a round now: the first of a new one
    // when none is under way and the last began long enough ago, or a caller
    // queued behind the connect of one under way.
    std::optional<Clock::time_point> enter() {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        if (inside_ == 0 ? now - roundBegan_ < kHangRoundGap : inside_ >= kMostHanging) return std::nullopt;
        if (inside_ == 0) {
            roundBegan_ = now;
            firstEnd_.reset();
        }
        ++inside_;
        return now;
    }

    // A caller that entered at `began` ended now with `result`: what is wrong
    // with it (empty: nothing).
    std::string leave(Clock::time_point began, int result) {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        --inside_;
        if (result != kConnectFailed)
            return "gave " + std::to_string(result) + " for a host that never answers a connect, not " +
                   std::to_string(kConnectFailed);
        if (!firstEnd_) {
            firstEnd_ = now;
            return {};
        }
        if (began + kQueuedAhead <= *firstEnd_ && now > *firstEnd_ + kQueuedSlack)
            return "began " + std::to_string(std::chrono::duration_cast<Millis>(*firstEnd_ - began).count()) +
                   " ms before the connect it queued behind failed, and ended " +
                   std::to_string(std::chrono::duration_cast<Millis>(now - *firstEnd_).count()) +
                   " ms after it: it did not take that connect's result";
        return {};
    }

  private:
    vktesting::FullListener listener_;
    std::mutex mutex_; // guards the round; taken alone
    int inside_ = 0;
    Clock::time_point roundBegan_{};
    std::optional<Clock::time_point> firstEnd_; // the first caller of the round ended then
};

class TcpStress {
  public:
    // `namespaced`: the run has a network namespace of its own, with the
    // connect time-out kUnansweredConnect.
    TcpStress(Run& run, bool namespaced)
        : run_(run), book_(run), oracle_(run, {.family = "tcp",
                                               .timeoutCode = kTimeout,
                                               .closedCodes = {kClosed, kNoneOpen},
                                               .pastFlush = {kTimeout, kTransmit, -1270},
                                               .lengthFramedAtOpen = true,
                                               .shortestTimeout = Millis(kEchoShortestTimeoutMs),
                                               .settle = kSettle,
                                               .troubleChance = kEchoTroubleChance,
                                               .holdBackLeast = kEchoHoldBackLeast,
                                               .holdBackMost = kEchoHoldBackMost,
                                               .dropFault = "drop"}) {
        for (Target& t : targets_) {
            t.owner = this;
            oracle_.serve(t.sim);
            t.port = t.sim.listenTcp().port;
            t.resource = std::string(kHost) + ":" + std::to_string(t.port);
        }
        if (namespaced && hanging_.open()) {
            hangs_ = true;
        } else {
            std::printf("stress tcp: %s: no host whose connects hang\n",
                        namespaced ? "no listener with a full queue"
                                   : "no network namespace of the run's own");
            std::fflush(stdout);
        }
    }

    ~TcpStress() { oracle_.stop(); } // before the simulators end

    void work(Worker& w) {
        while (w.next()) {
            Target& t = targets_[static_cast<std::size_t>(w.uniform(0, kTargets - 1))];
            // Mostly, what an application does first without a handle: connect.
            if (t.handle.load() == 0 && w.chance(0.8)) {
                connect(w, t);
                continue;
            }
            enum {
                Transceive,
                TransmitReceive,
                Connect,
                Disconnect,
                Reconnect,
                SocketHandle,
                SetPara,
                PortNumber,
                List,
                LastError,
                State,
                Detect,
                Handler,
                Hang
            };
            static constexpr std::array<int, 14> kWeights = {25, 6, 10, 10, 4, 6, 6, 4, 3, 3, 1, 1, 4, 2};
            switch (w.pick(kWeights)) {
            case Transceive: transceive(w, t); break;
            case TransmitReceive: transmitReceive(w, t); break;
            case Connect: connect(w, t); break;
            case Disconnect: disconnect(w, t, t.handle.load()); break;
            case Reconnect:
                disconnect(w, t, t.handle.load());
                connect(w, t);
                break;
            case SocketHandle: socketHandle(w, t, 0); break;
            case SetPara: setPara(w, t); break;
            case PortNumber: portNumber(w, t); break;
            case List: list(w); break;
            case LastError: lastError(w, t); break;
            case State:
                w.call("VKTCP_GetSocketState", 0, kCallLimit,
                       [&] { return VKTCP_GetSocketState(kHost, t.port); });
                break;
            case Detect:
                w.call("VKTCP_Detect", 0, kCallLimit, [&] { return VKTCP_Detect(kHost, t.port); });
                break;
            case Handler: handler(w, t); break;
            case Hang: hang(w); break;
            }
        }
    }

    // Disconnects every socket still listed (the handlers no longer
    // reconnect); the list must then be empty.
    void finish(Worker& w) {
        closing_.store(true);
        for (int h = VKTCP_GetSocketList(0); h > 0; h = VKTCP_GetSocketList(0)) {
            const int rc =
                w.call("VKTCP_DisConnect", h, kDisconnectLimit, [&] { return VKTCP_DisConnect(h); });
            if (rc < 0) {
                run_.broken("VKTCP_DisConnect(" + hex(h) + ") failed with " + std::to_string(rc) +
                            " for a socket the list names");
                break;
            }
        }
    }

    // The disconnection handler: the socket's end is under way.
    static void onDisconnect(void* any, int socket, int eventId, int value) {
        Target& t = *static_cast<Target*>(any);
        t.owner->disconnecting(t, socket, eventId, value);
    }

  private:
    void disconnecting(Target& t, int socket, int eventId, int value) {
        if (eventId != VKTCP_EVENT_DISCONNECT || value != 0) {
            run_.broken("the DISCONNECT handler of " + hex(socket) + " was called with event " +
                        std::to_string(eventId) + ", value " + std::to_string(value));
            return;
        }
        book_.endAnnounced(socket);
        Worker* w = Run::current();
        if (w == nullptr) {
            run_.broken("the DISCONNECT handler of " + hex(socket) +
                        " ran on a thread that did not disconnect");
            return;
        }
        if (closing_.load()) return;
        // An application connects anew, or finds its reader again, from here.
        if (w->chance(0.7)) connect(*w, t, socket);
        socketHandle(*w, t, socket);
    }

    void transceive(Worker& w, Target& t) {
        const int h = t.handle.load();
        krnsim::Bytes request;
        EchoOracle::Ticket ticket = oracle_.begin(w, h, EchoOracle::Kind::Transceive, request);
        std::uint8_t reply[512];
        const int n = w.call("VKTCP_Transceive", h, kTransferLimit, [&] {
            return VKTCP_Transceive(h, request.data(), static_cast<int>(request.size()), reply, sizeof reply);
        });
        oracle_.end(ticket, "VKTCP_Transceive", n, reply, sizeof reply);
        lost(w, t, h, n);
    }

    void transmitReceive(Worker& w, Target& t) {
        const int h = t.handle.load();
        krnsim::Bytes request;
        EchoOracle::Ticket ticket = oracle_.begin(w, h, EchoOracle::Kind::Pair, request);
        int rc = w.call("VKTCP_Transmit", h, kTransferLimit,
                        [&] { return VKTCP_Transmit(h, request.data(), static_cast<int>(request.size())); });
        if (rc < 0) {
            oracle_.end(ticket, "VKTCP_Transmit", rc, nullptr, 0);
        } else {
            std::uint8_t reply[512];
            rc = w.call("VKTCP_Receive", h, kTransferLimit,
                        [&] { return VKTCP_Receive(h, reply, sizeof reply); });
            oracle_.end(ticket, "VKTCP_Receive", rc, reply, sizeof reply);
        }
        lost(w, t, h, rc);
    }

    // The port reports the connection gone: an application mostly connects again.
    void lost(Worker& w, Target& t, int h, int result) {
        if ((result == kRead || result == kTransmit) && w.chance(0.5)) {
            disconnect(w, t, h);
            connect(w, t);
        }
    }

    // Connects and disconnects of one host and port wait behind each other.
    static Lane lane(const Target& t) { return reinterpret_cast<Lane>(&t); }

    // `ending`: the socket whose disconnection handler runs on this thread (0: none).
    void connect(Worker& w, Target& t, int ending = 0) {
        const HandleBook::Stamp before = book_.stamp();
        const int h = run_.call("VKTCP_Connect", ending, lane(t), kConnectLimit,
                                [&] { return VKTCP_Connect(kHost, t.port); });
        if (h <= 0) return;
        if (h == ending) {
            // What the application gets: a closed connection.
            krnsim::Bytes request = echoRequest(w);
            const int sent = w.call("VKTCP_Transmit", h, kTransferLimit, [&] {
                return VKTCP_Transmit(h, request.data(), static_cast<int>(request.size()));
            });
            run_.broken("VKTCP_Connect(" + t.resource + ") in the DISCONNECT handler of " + hex(ending) +
                        " handed out that very handle; VKTCP_Transmit on it gave " + std::to_string(sent));
            return;
        }
        book_.handedOut("VKTCP_Connect", h, t.resource, before, false);
        oracle_.opened(h, static_cast<std::uint64_t>(h));
        const std::string timeout = std::to_string(w.uniform(kEchoShortestTimeoutMs, kEchoLongestTimeoutMs));
        w.call("VKTCP_SetSocketPara", h, kCallLimit,
               [&] { return VKTCP_SetSocketPara(h, "TIMEOUT", timeout.c_str()); });
        const std::string charTimeout = std::to_string(w.uniform(5, kCharTimeoutMs));
        w.call("VKTCP_SetSocketPara", h, kCallLimit,
               [&] { return VKTCP_SetSocketPara(h, "CHARTIMEOUT", charTimeout.c_str()); });
        t.handle.store(h);
        // Most connections carry the handler; adding it again adds nothing.
        if (w.chance(0.8)) addHandler(w, t, h);
    }

    void disconnect(Worker& w, Target& t, int h) {
        if (w.callOn(lane(t), "VKTCP_DisConnect", h, kDisconnectLimit, [&] { return VKTCP_DisConnect(h); }) >=
            0) {
            book_.closed(h);
            oracle_.closed(h);
            oracle_.lineGone(static_cast<std::uint64_t>(h));
            t.handle.compare_exchange_strong(h, 0);
        }
    }

    // A connect to the host that never answers, alone or queued behind
    // another's: allowed its own connect time-out alone.
    void hang(Worker& w) {
        if (!hangs_) return;
        const std::optional<Clock::time_point> began = hanging_.enter();
        if (!began) return;
        run_.countFault("connect hangs");
        const int port = hanging_.port();
        const int h =
            w.callOn(0, "VKTCP_Connect", 0, kUnansweredConnect, [&] { return VKTCP_Connect(kHost, port); });
        if (const std::string wrong = hanging_.leave(*began, h); !wrong.empty())
            run_.broken("VKTCP_Connect(" + std::string(kHost) + ":" + std::to_string(port) + ") " + wrong);
        if (h > 0) disconnect(w, targets_[0], h);
    }

    void socketHandle(Worker& w, Target& t, int ending) {
        const HandleBook::Stamp before = book_.stamp();
        const int h = w.call("VKTCP_GetSocketHnd", ending, kCallLimit,
                             [&] { return VKTCP_GetSocketHnd(kHost, t.port); });
        if (h <= 0) return;
        if (h == ending) {
            run_.broken("VKTCP_GetSocketHnd(" + t.resource + ") in the DISCONNECT handler of " + hex(ending) +
                        " found that very handle");
            return;
        }
        book_.handedOut("VKTCP_GetSocketHnd", h, t.resource, before, false);
    }

    static _VKTCP_EVENT_INIT record(Target& t) {
        _VKTCP_EVENT_INIT r{};
        r.pAny = &t;
        r.eventId = VKTCP_EVENT_DISCONNECT;
        r.flag = VKTCP_EVENT_FLAG_CONTEXT;
        r.callback = &TcpStress::onDisconnect;
        return r;
    }

    void addHandler(Worker& w, Target& t, int h) {
        _VKTCP_EVENT_INIT r = record(t);
        w.call("VKTCP_AddEventHandler", h, kCallLimit, [&] { return VKTCP_AddEventHandler(h, &r); });
    }

    void handler(Worker& w, Target& t) {
        const int h = t.handle.load();
        if (w.chance(0.7)) {
            addHandler(w, t, h);
        } else {
            _VKTCP_EVENT_INIT r = record(t);
            w.call("VKTCP_DelEventHandler", h, kCallLimit, [&] { return VKTCP_DelEventHandler(h, &r); });
        }
    }

    void setPara(Worker& w, Target& t) {
        const int h = t.handle.load();
        static constexpr std::array<const char*, 5> kKeys = {"TIMEOUT", "CHARTIMEOUT", "USENUBO",
                                                             "TXDELAYTIME", "HOSTADR"};
        const std::size_t k = static_cast<std::size_t>(w.uniform(0, kKeys.size() - 1));
        if (k == 4) {
            char value[128] = {};
            w.call("VKTCP_GetSocketPara", h, kCallLimit,
                   [&] { return VKTCP_GetSocketPara(h, kKeys[k], value); });
            return;
        }
        const std::string value =
            std::to_string(k == 0   ? w.uniform(kEchoShortestTimeoutMs, kEchoLongestTimeoutMs)
                           : k == 1 ? w.uniform(5, kCharTimeoutMs)
                           : k == 2 ? w.uniform(0, 1)
                                    : w.uniform(0, 5));
        if (k == 2) oracle_.framingChanging(h);
        const int rc = w.call("VKTCP_SetSocketPara", h, kCallLimit,
                              [&] { return VKTCP_SetSocketPara(h, kKeys[k], value.c_str()); });
        if (k == 2) oracle_.framingChanged(h, value == "1", rc == 0);
    }

    // A handle answers for the connection it was handed out for.
    void portNumber(Worker& w, Target& t) {
        const int h = t.handle.load();
        char value[128] = {};
        if (w.call("VKTCP_GetSocketPara", h, kCallLimit,
                   [&] { return VKTCP_GetSocketPara(h, "PORTNR", value); }) != 0)
            return;
        if (std::atoi(value) != t.port)
            run_.broken("VKTCP_GetSocketPara(" + hex(h) + ", \"PORTNR\") gave " + value +
                        " for a handle of " + t.resource);
    }

    void list(Worker& w) {
        int h = 0;
        for (int i = 0; i < 64; ++i) {
            const HandleBook::Stamp before = book_.stamp();
            h = w.call("VKTCP_GetSocketList", h, kCallLimit, [&] { return VKTCP_GetSocketList(h); });
            if (h <= 0) return;
            book_.listed("VKTCP_GetSocketList", h, before);
        }
        run_.broken("VKTCP_GetSocketList walked more than 64 sockets");
    }

    void lastError(Worker& w, Target& t) {
        const int h = t.handle.load();
        int code = 0;
        char text[256];
        if (w.call("VKTCP_GetLastError", h, kCallLimit, [&] { return VKTCP_GetLastError(h, &code, text); }) ==
            0)
            run_.expectDocumented("VKTCP_GetLastError's code", h, code);
    }

    Run& run_;
    HandleBook book_;
    std::atomic<bool> closing_{false};
    EchoOracle oracle_; // before the simulators, whose loops call it until they end
    std::array<Target, kTargets> targets_;
    HangingHost hanging_;
    bool hangs_ = false; // there is a host whose connects hang
};

} // namespace

void runTcp(Run& run) {
    // The main thread moves, before any thread that uses the network starts:
    // every thread of the run is in the namespace, as is what /proc/net shows.
    const std::string failure = vktesting::enterPrivateNetwork({kSynRetries});
    if (!failure.empty()) std::printf("stress tcp: %s\n", failure.c_str());
    auto stress = std::make_unique<TcpStress>(run, failure.empty());
    drive(run, *stress);
}

} // namespace vkstress
