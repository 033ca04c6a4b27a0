// libvkkrn: reader handles on ports of the serial and TCP libraries to
// simulated readers, and a reader without a port that listens for readers
// calling in. Every thread sends commands and transparent frames (through
// VKKRN_SendTransparent, and VKKRN_Transmit followed by VKKRN_Receive), sets
// parameters, adds and removes event handlers, deletes readers and makes new
// ones, closes and reopens their ports, starts, triggers and cancels tasks
// (inventories, the command queue's reply reader, notification listeners), and
// calls in as a reader that notifies, while the simulators drop connections
// and spoil the answers to echo requests (late, lost, twice, with surplus
// bytes, a second frame, an empty enciphered frame). Two readers authenticate
// (AES-128 and AES-256) and authenticate again after any failure of an
// exchange on their channel. The command readers' ports complete reads by the
// length field or, now and then, by a quiet line (TCP: set on the port; serial:
// through each new reader, which sets the length field). Every success is
// compared with its own request's answer (krn_line.h says what is exempt). A
// reader takes tasks only on its own line (the command readers none), as the
// library asks: its task waits for its replies.
#include "families.h"
#include "krn_line.h"
#include "sim_parts.h"

#include <krnsim/demo_field.h>
#include <krnsim/frame.h>
#include <krnsim/notifier.h>
#include <vkcom/vizer.h>
#include <vkkrn.h>
#include <vktcp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <optional>
#include <shared_mutex>

namespace vkstress {
namespace {

enum class Line { Tcp, Pty, None };
enum class Role { Commands, Tasks, Listener };

// A command or transparent exchange waits out what is left of one time-out
// after a time-out before it sends (dropping a late answer), then up to one
// time-out for its answer and a character time-out or two after it.
constexpr Millis kExchangeLimit{2 * kLongestTimeout + Millis(300)};
// An authentication is two exchanges.
constexpr Millis kAuthLimit{2 * kExchangeLimit};
// A task's reply waits: an inventory's attempt waits up to T x 110 + 7000 ms
// (T = 1 here) before a cancel or a deletion that joins it can go on.
constexpr unsigned kTaskTimeout = 1;
constexpr Millis kTaskStopLimit{kTaskTimeout * 120 + 7000 + kExchangeLimit.count()};
// A listener's cancel waits for the frame it serves (T = 1 s per frame).
constexpr Millis kListenerStopLimit{3000};
constexpr Millis kCallLimit{1000};
// A TCP disconnection waits up to half a second for the connection's end.
constexpr Millis kDisconnectLimit{1500};
// The ports the listener reader takes turns on (a port a closed connection
// still holds is refused, -4086, until the system frees it).
constexpr int kListenerPorts = 3;
constexpr char kHost[] = "127.0.0.1";
// What an untouched byte of an output buffer holds.
constexpr std::uint8_t kUntouched = 0xEE;
constexpr std::size_t kSlots = 6;
// How often a command reader's port completes reads by a quiet line.
constexpr double kQuietLineReads = 0.3;

class KrnStress;

struct ReaderSlot {
    KrnStress* owner = nullptr;
    int index = 0;
    Line line = Line::Tcp;
    Role role = Role::Commands;
    Bytes key; // the authentication key (16 or 32 bytes); empty: a plain reader
    std::string resource;
    // Before the simulator: its echo handler reports to it until the simulator ends.
    std::unique_ptr<ReaderLine> oracle;     // command readers
    std::unique_ptr<krnsim::Simulator> sim; // none for the listener reader
    int tcpPort = 0;
    int comNumber = 0; // serial port number
    std::string link;
    std::atomic<int> port{0};
    std::atomic<int> reader{0};
    // Held by the thread that deletes the reader, closes its port, opens it
    // again and makes a new reader: guards `pty`. First in the program's lock
    // order: the calls it makes meanwhile take `channel`, the oracle's, the
    // handle book's and the run's locks.
    std::mutex lifecycle;
    krnsim::ConnectionId pty = 0;
    // Held over a call that may change how the port completes a read (a new
    // reader on a serial port, "UseNUBO") and the oracle's record of it, so
    // that the records come in the order of the calls. After `lifecycle`,
    // before the oracle's lock.
    std::mutex readMode;
    // Authenticated readers: every exchange (a Transmit and its Receive as one)
    // holds it shared, an authentication alone; an application authenticates
    // again when no other thread is amid an exchange. After `lifecycle`, before
    // the oracle's lock.
    std::shared_mutex channel;
    std::atomic<int> listenerPort{0};  // the port of the listener last started
    std::atomic<bool> lineLost{false}; // a task's callback found the line gone
};

Lane laneOf(const ReaderSlot& s) {
    return reinterpret_cast<Lane>(&s);
}

// A port that was free a moment ago (bound to :0 and released).
std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        a.sin_port = 0;
    if (fd >= 0) ::close(fd);
    return ntohs(a.sin_port);
}

// Reader commands write up to 65,538 bytes (hex text 131,075); the front of it
// is marked untouched before each call.
constexpr std::size_t kScratchSize = 131075;
constexpr std::size_t kScratchMarked = 1024;
unsigned char* scratch() {
    thread_local std::vector<unsigned char> buffer(kScratchSize);
    std::fill_n(buffer.begin(), kScratchMarked, kUntouched);
    return buffer.data();
}

// The bytes a command wrote to `out`: up to the first run of untouched bytes.
Bytes writtenPart(const unsigned char* out) {
    std::size_t n = 0;
    while (n + 4 <= kScratchMarked && !(out[n] == kUntouched && out[n + 1] == kUntouched &&
                                        out[n + 2] == kUntouched && out[n + 3] == kUntouched))
        ++n;
    return Bytes(out, out + n);
}

// The output of a command's reply data: the bytes and a zero, or "%02X" text and a zero.
Bytes commandOutput(const Bytes& data, bool hexOut) {
    Bytes out;
    char pair[3];
    for (std::uint8_t b : data) {
        if (hexOut) {
            std::snprintf(pair, sizeof pair, "%02X", b);
            out.insert(out.end(), pair, pair + 2);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0);
    return out;
}

// "%02x" text of `bytes`, as a caller may hand a frame over.
Bytes lowerHex(const Bytes& bytes) {
    Bytes text;
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text.insert(text.end(), pair, pair + 2);
    }
    return text;
}

// Codes the program reacts to, as the port libraries and the reader library document them.
constexpr int kTcpRead = -1232;
constexpr int kTcpTransmit = -1237;
constexpr int kComRead = -1032;
constexpr int kComTransmit = -1037;
constexpr int kRefusedInCallback = -4084;

class KrnStress {
  public:
    explicit KrnStress(Run& run) : run_(run), book_(run) {
        krnsim::addDemoTags(model_);
        std::string key = "PORTPREFIX";
        std::string prefix = dir_.prefix();
        VIZER_SetPortPara(0, key.data(), prefix.data());
        const Line lines[kSlots] = {Line::Tcp, Line::Pty, Line::Tcp, Line::None, Line::Tcp, Line::Pty};
        const std::size_t keySizes[kSlots] = {0, 0, 0, 0, 16, 32};
        const std::vector<Bytes> modelFrames = {modelReply(0x65, {}), modelReply(0x66, {0x00}),
                                                modelReply(0xB0, inventoryRequest())};
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            ReaderSlot& s = slots_[i];
            s.owner = this;
            s.index = static_cast<int>(i);
            s.line = lines[i];
            s.role = i == 2 ? Role::Tasks : s.line == Line::None ? Role::Listener : Role::Commands;
            s.resource = "reader " + std::to_string(i);
            for (std::size_t k = 0; k < keySizes[i]; ++k)
                s.key.push_back(static_cast<std::uint8_t>(0x30 + 7 * k + i));
            if (s.line == Line::None) continue;
            s.sim = std::make_unique<krnsim::Simulator>();
            krnsim::Reader& reader = s.sim->reader();
            krnsim::addDemoTags(reader);
            if (s.role == Role::Commands) {
                const std::string name = s.resource + (s.line == Line::Tcp ? ", TCP" : ", serial") +
                                         (s.key.empty() ? "" : ", AES-" + std::to_string(8 * s.key.size()));
                s.oracle =
                    std::make_unique<ReaderLine>(run, name, s.line == Line::Tcp, !s.key.empty(), modelFrames);
                installFaultyEcho(*s.sim, late_, *s.oracle);
            } else {
                installEcho(reader);
                reader.log().setObserver([this](const krnsim::LogEntry& entry) { dropSeen(entry); });
            }
            if (!s.key.empty()) reader.setAuthenticationKey(s.key);
            if (s.line == Line::Tcp) s.tcpPort = s.sim->listenTcp().port;
            if (s.line == Line::Pty) {
                s.comNumber = static_cast<int>(i) + 1;
                s.link = dir_.link(s.comNumber);
                s.pty = s.sim->openPty(s.link).connection;
            }
        }
        for (auto& p : listenerPorts_)
            p = freeLoopbackPort();
    }

    // The late answers' writer ends before the simulators do.
    ~KrnStress() { late_.stop(); }
    KrnStress(const KrnStress&) = delete;
    KrnStress& operator=(const KrnStress&) = delete;

    // Opens every port and makes the readers.
    void start(Worker& w) {
        for (ReaderSlot& s : slots_) {
            if (s.line == Line::None)
                newReader(w, s);
            else
                reconnect(w, s);
        }
    }

    void work(Worker& w) {
        while (w.next()) {
            ReaderSlot& s =
                slots_[static_cast<std::size_t>(w.uniform(0, static_cast<int>(slots_.size()) - 1))];
            // Mostly, what an application does first without a reader: make one.
            if (s.reader.load() == 0 && w.chance(0.8)) {
                if (s.line == Line::None || s.port.load() != 0)
                    newReader(w, s);
                else
                    reconnect(w, s);
                continue;
            }
            switch (s.role) {
            case Role::Listener: listenerOperation(w, s); break;
            case Role::Tasks: taskOperation(w, s); break;
            case Role::Commands: commandOperation(w, s); break;
            }
        }
    }

    // Deletes every reader and closes every port.
    void finish(Worker& w) {
        closing_.store(true);
        for (int h = VKKRN_GetReaderList(0); h > 0; h = VKKRN_GetReaderList(0)) {
            if (w.call("VKKRN_DeleteReader", h, kTaskStopLimit, [&] { return VKKRN_DeleteReader(h); }) != 0) {
                run_.broken("VKKRN_DeleteReader(" + hex(h) + ") failed for a reader the list names");
                break;
            }
        }
        for (ReaderSlot& s : slots_)
            closePort(w, s, s.port.exchange(0));
        late_.stop();
    }

    static void onTask(void* any, int reader, int taskId, int status, unsigned char, unsigned char*,
                       int len) {
        static_cast<ReaderSlot*>(any)->owner->taskEnded(*static_cast<ReaderSlot*>(any), reader, taskId,
                                                        status, len);
    }
    static void onNotification(void* any, int reader, int taskId, int status, unsigned char, unsigned char*,
                               int, char*, int) {
        static_cast<ReaderSlot*>(any)->owner->run_.expectDocumented("the listener callback", reader, status);
        (void)taskId;
    }
    static int onMessage(void* any, int reader, int, int status, unsigned char, unsigned char*, int, char*,
                         int, unsigned char* acknowledge) {
        static_cast<ReaderSlot*>(any)->owner->run_.expectDocumented("the listener callback", reader, status);
        *acknowledge = 0;
        return 1;
    }
    static void onEvent(void* any, unsigned char*, int) {
        ReaderSlot& s = *static_cast<ReaderSlot*>(any);
        // A handler may read its reader's parameters (not send commands).
        const int h = s.reader.load();
        char value[256] = {};
        s.owner->run_.call("VKKRN_GetReaderPara in an event handler", h, laneOf(s), kCallLimit,
                           [&] { return VKKRN_GetReaderPara(h, "ERRCODE", value); });
    }

  private:
    static constexpr std::uint8_t kInventory[] = {0x01, 0x00};
    static Bytes inventoryRequest() { return Bytes(std::begin(kInventory), std::end(kInventory)); }

    // The reply frame the simulator's model gives for a request (standard form).
    Bytes modelReply(std::uint8_t command, const Bytes& data) {
        return model_.exchange(krnsim::buildRequest(krnsim::Form::Standard, kBusAddress, command, data))
            .bytes();
    }
    // The data of that reply.
    Bytes modelData(std::uint8_t command, const Bytes& data) {
        const Bytes frame = modelReply(command, data);
        return Bytes(frame.begin() + 4, frame.end() - 2);
    }

    // Counts the task reader's queued line drops as they strike.
    void dropSeen(const krnsim::LogEntry& entry) {
        const std::string& fault = entry.fault;
        const char* kind = fault.rfind("close after", 0) == 0 ? "line cut"
                           : fault.rfind("close", 0) == 0     ? "line closed"
                           : fault.rfind("reset", 0) == 0     ? "line reset"
                                                              : nullptr;
        if (kind == nullptr) return;
        run_.countFault(kind);
    }

    // ---- Command readers ----------------------------------------------------

    void commandOperation(Worker& w, ReaderSlot& s) {
        enum {
            Transparent,
            Pair,
            Version,
            Info,
            Inventory,
            ReaderPara,
            PortPara,
            Delete,
            New,
            Reconnect,
            Handler,
            List,
            LastError,
            Authenticate
        };
        static constexpr std::array<int, 14> kWeights = {20, 8, 6, 4, 4, 5, 4, 3, 3, 3, 3, 2, 2, 1};
        switch (w.pick(kWeights)) {
        case Transparent: transparent(w, s); break;
        case Pair: transmitReceive(w, s); break;
        case Version: readOut(w, s, 0x65); break;
        case Info: readOut(w, s, 0x66); break;
        case Inventory: inventory(w, s); break;
        case ReaderPara: readerPara(w, s); break;
        case PortPara: portPara(w, s); break;
        case Delete: deleteReader(w, s, s.reader.load()); break;
        case New: newReader(w, s); break;
        case Reconnect: reconnect(w, s); break;
        case Handler: handler(w, s); break;
        case List: list(w); break;
        case LastError: lastError(w, s); break;
        case Authenticate: authenticate(w, s); break;
        }
    }

    // Authenticated readers: held over an exchange, so that no thread's new
    // authentication comes between its request and its answer.
    static std::shared_lock<std::shared_mutex> exchangeGuard(ReaderSlot& s) {
        return s.key.empty() ? std::shared_lock<std::shared_mutex>() : std::shared_lock(s.channel);
    }

    // Mostly none; an authenticated reader's pair gets an empty enciphered
    // frame more often than others, as only VKKRN_Receive reads it alone.
    EchoFault drawFault(Worker& w, const ReaderSlot& s, bool pair) {
        if (!s.key.empty() && pair && w.chance(0.1)) return EchoFault::Empty;
        if (w.chance(0.6)) return EchoFault::None;
        static constexpr std::array<EchoFault, 7> kFaults = {
            EchoFault::Late,      EchoFault::Lost, EchoFault::Twice, EchoFault::Surplus,
            EchoFault::TwoFrames, EchoFault::Drop, EchoFault::Empty};
        return kFaults[static_cast<std::size_t>(w.uniform(0, s.key.empty() ? 5 : 6))];
    }

    // An echo request, how it goes out (bytes or hex text) and the rxSize for
    // its answer: now and then exactly what its own answer needs.
    struct Echo {
        EchoRequest request;
        bool hex = false;
        Bytes tx;
        int rxSize = 0;
    };
    Echo echo(Worker& w, const ReaderSlot& s, bool pair) {
        Echo e;
        e.request = echoRequest(w, drawFault(w, s, pair));
        e.hex = w.chance(0.3);
        e.tx = e.hex ? lowerHex(e.request.frame) : e.request.frame;
        const int reply = static_cast<int>(echoReply(e.request.data).size());
        e.rxSize = w.chance(0.1) ? (e.hex ? 2 * reply + 1 : reply) : 1024;
        return e;
    }

    void transparent(Worker& w, ReaderSlot& s) {
        const int h = s.reader.load();
        Echo e = echo(w, s, false);
        std::vector<unsigned char> rx(static_cast<std::size_t>(e.rxSize), kUntouched);
        int n = 0;
        {
            auto guard = exchangeGuard(s);
            s.oracle->sent(e.request, false);
            ReaderLine::Exchange exchange = s.oracle->begin(ReaderLine::Kind::Transceive, h);
            n = w.callOn(laneOf(s), "VKKRN_SendTransparent", h, kExchangeLimit, [&] {
                return VKKRN_SendTransparent(h, e.tx.data(), static_cast<int>(e.tx.size()), rx.data(),
                                             e.rxSize, 0, e.hex ? 1 : 0);
            });
            s.oracle->judgeEcho("VKKRN_SendTransparent", h, exchange, e.request, n, rx.data(), e.rxSize,
                                e.hex);
        }
        afterExchange(w, s, n);
    }

    // The request sent with VKKRN_Transmit, its answer read with VKKRN_Receive.
    void transmitReceive(Worker& w, ReaderSlot& s) {
        const int h = s.reader.load();
        Echo e = echo(w, s, true);
        std::vector<unsigned char> rx(static_cast<std::size_t>(e.rxSize), kUntouched);
        int n = 0;
        {
            auto guard = exchangeGuard(s);
            s.oracle->sent(e.request, true);
            ReaderLine::Exchange exchange = s.oracle->begin(ReaderLine::Kind::Pair, h);
            n = w.callOn(laneOf(s), "VKKRN_Transmit", h, kExchangeLimit, [&] {
                return VKKRN_Transmit(h, e.tx.data(), static_cast<int>(e.tx.size()), 0, e.hex ? 1 : 0);
            });
            if (n >= 0)
                n = w.callOn(laneOf(s), "VKKRN_Receive", h, kExchangeLimit,
                             [&] { return VKKRN_Receive(h, rx.data(), e.rxSize, e.hex ? 1 : 0); });
            s.oracle->judgeEcho("VKKRN_Receive", h, exchange, e.request, n, rx.data(), e.rxSize, e.hex);
        }
        afterExchange(w, s, n);
    }

    // 0x65 (software version) or 0x66 mode 0 (reader information), as bytes or hex text.
    void readOut(Worker& w, ReaderSlot& s, std::uint8_t command) {
        const int h = s.reader.load();
        const bool hexOut = w.chance(0.5);
        unsigned char* out = scratch();
        const char* name = command == 0x65 ? "VKKRN_0x65_SoftVersion" : "VKKRN_0x66_ReaderInfo";
        int rc = 0;
        {
            auto guard = exchangeGuard(s);
            ReaderLine::Exchange exchange = s.oracle->begin(ReaderLine::Kind::Transceive, h);
            rc = w.callOn(laneOf(s), name, h, kExchangeLimit, [&] {
                return command == 0x65 ? VKKRN_0x65_SoftVersion(h, kBusAddress, out, hexOut ? 1 : 0)
                                       : VKKRN_0x66_ReaderInfo(h, kBusAddress, 0, out, hexOut ? 1 : 0);
            });
            const Bytes data = modelData(command, command == 0x65 ? Bytes{} : Bytes{0x00});
            s.oracle->judgeCommand(name, h, exchange, rc, rc >= 0 ? writtenPart(out) : Bytes{},
                                   rc >= 0 ? commandOutput(data, hexOut) : Bytes{});
        }
        afterExchange(w, s, rc);
    }

    // An inventory of the demo tags: bytes in, bytes or hex text out.
    void inventory(Worker& w, ReaderSlot& s) {
        const int h = s.reader.load();
        unsigned char request[] = {kInventory[0], kInventory[1]};
        const int format = w.chance(0.5) ? 0 : 2;
        unsigned char* reply = scratch();
        int length = 0;
        int rc = 0;
        {
            auto guard = exchangeGuard(s);
            ReaderLine::Exchange exchange = s.oracle->begin(ReaderLine::Kind::Transceive, h);
            rc = w.callOn(laneOf(s), "VKKRN_0xB0_ISOCmd", h, kExchangeLimit, [&] {
                return VKKRN_0xB0_ISOCmd(h, kBusAddress, request, sizeof request, reply, &length, format);
            });
            Bytes got;
            if (rc >= 0 && length >= 0 && static_cast<std::size_t>(length) < kScratchMarked)
                got.assign(reply, reply + length + 1);
            const Bytes expected = commandOutput(modelData(0xB0, inventoryRequest()), format != 0);
            s.oracle->judgeCommand("VKKRN_0xB0_ISOCmd", h, exchange, rc, got, rc >= 0 ? expected : Bytes{});
        }
        if (rc < 0 && length != 0)
            run_.broken("VKKRN_0xB0_ISOCmd(" + hex(h) + ") failed with " + std::to_string(rc) +
                        " but left a reply length of " + std::to_string(length));
        afterExchange(w, s, rc);
    }

    // After an exchange: the port reports the line gone, and an application
    // mostly connects again; on the authenticated channel any other failure
    // but the checks that send nothing calls for a new authentication.
    void afterExchange(Worker& w, ReaderSlot& s, int result) {
        if (result >= 0) return;
        if (result == kTcpRead || result == kTcpTransmit || result == kComRead || result == kComTransmit) {
            if (w.chance(0.5)) {
                reconnect(w, s);
                return;
            }
        }
        if (!s.key.empty() && !sentNothing(result)) authenticate(w, s);
    }

    void authenticate(Worker& w, ReaderSlot& s) {
        if (s.key.empty()) return;
        const int h = s.reader.load();
        std::unique_lock guard(s.channel);
        ReaderLine::Exchange exchange = s.oracle->begin(ReaderLine::Kind::Authentication, h);
        Bytes key = s.key;
        const int keyType = key.size() == 16 ? 0 : 2;
        const int rc = w.callOn(laneOf(s), "VKKRN_0xAE_ReaderAuthent", h, kAuthLimit, [&] {
            return VKKRN_0xAE_ReaderAuthent(h, kBusAddress, 0, keyType, static_cast<int>(key.size()),
                                            key.data(), 0);
        });
        s.oracle->judgeCommand("VKKRN_0xAE_ReaderAuthent", h, exchange, rc, {}, {});
    }

    void readerPara(Worker& w, ReaderSlot& s) {
        const int h = s.reader.load();
        static constexpr std::array<const char*, 4> kKeys = {"REPCNT", "BUSYTO", "CHKRECBUSADR", "ERRCODE"};
        const std::size_t k = static_cast<std::size_t>(w.uniform(0, kKeys.size() - 1));
        if (k == 3) {
            char value[256] = {};
            w.callOn(laneOf(s), "VKKRN_GetReaderPara", h, kCallLimit,
                     [&] { return VKKRN_GetReaderPara(h, kKeys[k], value); });
            return;
        }
        const std::string value = std::to_string(k == 0 ? w.uniform(1, 2) : w.uniform(0, 1));
        w.callOn(laneOf(s), "VKKRN_SetReaderPara", h, kCallLimit,
                 [&] { return VKKRN_SetReaderPara(h, kKeys[k], value.c_str()); });
    }

    static Millis drawTimeout(Worker& w) {
        return Millis(
            w.uniform(static_cast<int>(kShortestTimeout.count()), static_cast<int>(kLongestTimeout.count())));
    }

    void setTimeout(Worker& w, ReaderSlot& s, int h) {
        std::string key = "Timeout";
        std::string value = std::to_string(drawTimeout(w).count());
        w.callOn(laneOf(s), "VKKRN_PI_SetPortPara", h, kCallLimit,
                 [&] { return VKKRN_PI_SetPortPara(h, key.data(), value.data()); });
    }

    void portPara(Worker& w, ReaderSlot& s) { setTimeout(w, s, s.reader.load()); }

    static void onCommandEvent(void* any, unsigned char* data, int value) { onEvent(any, data, value); }

    void handler(Worker& w, ReaderSlot& s) {
        const int h = s.reader.load();
        _VKKRN_EVENT_INIT r{};
        r.pAny = &s;
        r.uiUse = 1; // frames sent and received, errors
        r.uiFlag = 6;
        r.callback.form6 = &KrnStress::onCommandEvent;
        if (w.chance(0.5))
            w.callOn(laneOf(s), "VKKRN_AddEventHandler", h, kCallLimit,
                     [&] { return VKKRN_AddEventHandler(h, &r); });
        else
            w.callOn(laneOf(s), "VKKRN_DelEventHandler", h, kCallLimit,
                     [&] { return VKKRN_DelEventHandler(h, &r); });
    }

    void list(Worker& w) {
        int h = 0;
        for (int i = 0; i < 64; ++i) {
            const HandleBook::Stamp before = book_.stamp();
            h = w.call("VKKRN_GetReaderList", h, kCallLimit, [&] { return VKKRN_GetReaderList(h); });
            if (h <= 0) return;
            book_.listed("VKKRN_GetReaderList", h, before);
        }
        run_.broken("VKKRN_GetReaderList walked more than 64 readers");
    }

    void lastError(Worker& w, ReaderSlot& s) {
        const int h = s.reader.load();
        int code = 0;
        char text[256];
        if (w.callOn(laneOf(s), "VKKRN_GetLastError", h, kCallLimit,
                     [&] { return VKKRN_GetLastError(h, &code, text); }) == 0)
            run_.expectDocumented("VKKRN_GetLastError's code", h, code);
    }

    // ---- Reader and port lives ------------------------------------------------

    Millis deleteLimit(const ReaderSlot& s) const {
        return s.role == Role::Tasks      ? kTaskStopLimit
               : s.role == Role::Listener ? kListenerStopLimit
                                          : kCallLimit;
    }

    void deleteReader(Worker& w, ReaderSlot& s, int h) {
        if (w.callOn(laneOf(s), "VKKRN_DeleteReader", h, deleteLimit(s),
                     [&] { return VKKRN_DeleteReader(h); }) == 0) {
            book_.closed(h);
            if (s.oracle) s.oracle->readerDeleted(h);
            s.reader.compare_exchange_strong(h, 0);
        }
    }

    // A new reader on the slot's port in place of the one it had; an
    // authenticated reader authenticates at once.
    void newReader(Worker& w, ReaderSlot& s) {
        const int port = s.port.load();
        const HandleBook::Stamp before = book_.stamp();
        const int h = makeReader(w, s, port);
        if (h <= 0) return;
        book_.handedOut("VKKRN_NewReader", h, s.resource, before, true);
        if (s.line != Line::None) setTimeout(w, s, h);
        if (s.oracle) s.oracle->readerMade(h);
        if (const int old = s.reader.exchange(h); old > 0) deleteReader(w, s, old);
        authenticate(w, s);
    }

    // VKKRN_NewReader on `port`. A new reader sets a serial port to reads
    // completed by the length field ("UseNUBO" 1); a command reader's serial
    // port then completes them by a quiet line now and then (so that a read may
    // bring several frames), set through the new reader.
    int makeReader(Worker& w, ReaderSlot& s, int port) {
        const bool serial = s.oracle && s.line == Line::Pty && port > 0;
        std::unique_lock mode(s.readMode, std::defer_lock);
        if (serial) {
            mode.lock();
            s.oracle->readModeChanging();
        }
        const int h =
            w.callOn(laneOf(s), "VKKRN_NewReader", port, kCallLimit, [&] { return VKKRN_NewReader(port); });
        if (!serial) return h;
        s.oracle->readModeSet(h > 0 ? std::optional<bool>(false) : std::nullopt);
        if (h > 0 && w.chance(kQuietLineReads)) {
            s.oracle->readModeChanging();
            std::string key = "UseNUBO";
            std::string value = "0";
            const int rc = w.callOn(laneOf(s), "VKKRN_PI_SetPortPara", h, kCallLimit,
                                    [&] { return VKKRN_PI_SetPortPara(h, key.data(), value.data()); });
            s.oracle->readModeSet(rc == 0);
        }
        return h;
    }

    static void closePort(Worker& w, ReaderSlot& s, int port) {
        vkstress::closePort(w, s.line == Line::Tcp, port, kDisconnectLimit);
    }

    // A command reader's TCP port completes a read by its length field, or
    // now and then by a quiet line; a new reader leaves that as it is.
    void setReadMode(Worker& w, ReaderSlot& s, int port) {
        if (s.line != Line::Tcp) return;
        const bool whole = w.chance(kQuietLineReads);
        std::lock_guard mode(s.readMode);
        s.oracle->readModeChanging();
        const int rc = w.callOn(laneOf(s), "VKTCP_SetSocketPara", port, kCallLimit,
                                [&] { return VKTCP_SetSocketPara(port, "USENUBO", whole ? "0" : "1"); });
        s.oracle->readModeSet(rc == 0 ? std::optional<bool>(whole) : std::nullopt);
    }

    // What an application does when the line is gone: delete the reader, close
    // the port, open it again (a new pty in place of one that hung up) and make
    // a new reader on it.
    void reconnect(Worker& w, ReaderSlot& s) {
        if (s.line == Line::None) return;
        std::lock_guard lock(s.lifecycle);
        deleteReader(w, s, s.reader.load());
        closePort(w, s, s.port.exchange(0));
        if (s.oracle) s.oracle->portClosed();
        if (s.line == Line::Pty && !serving(*s.sim, s.pty)) s.pty = s.sim->openPty(s.link).connection;
        const int port = openPort(w, s.line == Line::Tcp, s.tcpPort, s.comNumber, drawTimeout(w), kCallLimit);
        if (port <= 0) return;
        if (s.oracle) setReadMode(w, s, port);
        s.port.store(port);
        newReader(w, s);
    }

    // ---- The task reader --------------------------------------------------------

    void taskOperation(Worker& w, ReaderSlot& s) {
        // The callback may not delete its reader: the application reconnects afterwards.
        if (s.lineLost.exchange(false) && w.chance(0.8)) {
            reconnect(w, s);
            return;
        }
        enum { Start, Trigger, Cancel, Queue, Delete, New, Reconnect, Drop };
        static constexpr std::array<int, 8> kWeights = {10, 6, 6, 3, 3, 3, 2, 2};
        switch (w.pick(kWeights)) {
        case Start: startTask(w, s, w.uniform(1, 2)); break;
        case Trigger: {
            const int h = s.reader.load();
            w.callOn(laneOf(s), "VKKRN_TriggerAsyncTask", h, kCallLimit,
                     [&] { return VKKRN_TriggerAsyncTask(h); });
            break;
        }
        case Cancel: cancel(w, s, kTaskStopLimit); break;
        case Queue: queue(w, s); break;
        case Delete: deleteReader(w, s, s.reader.load()); break;
        case New: newReader(w, s); break;
        case Reconnect: reconnect(w, s); break;
        case Drop: queueDrop(w, s.sim->reader()); break;
        }
    }

    _VKKRN_TASK_INIT taskRecord(ReaderSlot& s) {
        _VKKRN_TASK_INIT r{};
        r.pAny = &s;
        r.ucBusAdr = kBusAddress;
        r.uiMode = 1;
        r.uiTimeout = kTaskTimeout;
        r.uiCallbackVariant = 1;
        r.callback.form1 = &KrnStress::onTask;
        return r;
    }

    void startTask(Worker& w, ReaderSlot& s, int taskId) {
        const int h = s.reader.load();
        _VKKRN_TASK_INIT r = taskRecord(s);
        w.callOn(laneOf(s), "VKKRN_StartAsyncTask", h, kCallLimit,
                 [&] { return VKKRN_StartAsyncTask(h, taskId, &r, nullptr); });
    }

    void queue(Worker& w, ReaderSlot& s) {
        const int h = s.reader.load();
        _VKKRN_TASK_INIT r = taskRecord(s);
        unsigned char data[] = {0x01, 0x02};
        w.callOn(laneOf(s), "VKKRN_0xBC_CmdQueue", h, kExchangeLimit,
                 [&] { return VKKRN_0xBC_CmdQueue(h, 1, 2, data, sizeof data, &r); });
    }

    void cancel(Worker& w, ReaderSlot& s, Millis limit) {
        const int h = s.reader.load();
        w.callOn(laneOf(s), "VKKRN_CancelAsyncTask", h, limit, [&] { return VKKRN_CancelAsyncTask(h); });
    }

    // On the task thread: its result, then (now and then) what a callback may
    // do: a command to its reader (the line is free in the callback, so it
    // gets its own answer), and a cancel or delete it must be refused.
    void taskEnded(ReaderSlot& s, int reader, int taskId, int status, int len) {
        run_.expectDocumented("the task callback", reader, status);
        if (status < 0 && len != 0)
            run_.broken("the callback of task " + std::to_string(taskId) + " of reader " + hex(reader) +
                        " got code " + std::to_string(status) + " with data of length " +
                        std::to_string(len));
        if (status == kTcpRead || status == kTcpTransmit) s.lineLost.store(true);
        const unsigned turn = callbacks_.fetch_add(1);
        if (closing_.load()) return;
        if (turn % 5 == 0) {
            unsigned char* out = scratch();
            const char* name = "VKKRN_0x65_SoftVersion in a task callback";
            const int rc = run_.call(name, reader, laneOf(s), kExchangeLimit,
                                     [&] { return VKKRN_0x65_SoftVersion(reader, kBusAddress, out, 0); });
            if (rc == 0) {
                const Bytes got = writtenPart(out);
                run_.expectAnswer(name, reader, got.data(), static_cast<int>(got.size()),
                                  commandOutput(modelData(0x65, {}), false));
            }
        } else if (turn % 5 == 1) {
            expectRefused("VKKRN_CancelAsyncTask in its task's callback", reader,
                          run_.call("VKKRN_CancelAsyncTask", reader, laneOf(s), kCallLimit,
                                    [&] { return VKKRN_CancelAsyncTask(reader); }));
        } else if (turn % 5 == 2) {
            expectRefused("VKKRN_DeleteReader in its task's callback", reader,
                          run_.call("VKKRN_DeleteReader", reader, laneOf(s), kCallLimit,
                                    [&] { return VKKRN_DeleteReader(reader); }));
        }
    }

    void expectRefused(const char* call, int reader, int result) {
        // Refused with -4084; or the reader was deleted meanwhile by another thread.
        if (result != kRefusedInCallback && !run_.expectDocumented(call, reader, result)) return;
        if (result == 0) run_.broken(std::string(call) + " of reader " + hex(reader) + " succeeded");
    }

    // ---- The listener reader ------------------------------------------------------

    void listenerOperation(Worker& w, ReaderSlot& s) {
        enum { Start, Cancel, Delete, New, Notify };
        static constexpr std::array<int, 5> kWeights = {6, 4, 2, 2, 10};
        switch (w.pick(kWeights)) {
        case Start: startListener(w, s); break;
        case Cancel: cancel(w, s, kListenerStopLimit); break;
        case Delete: deleteReader(w, s, s.reader.load()); break;
        case New: newReader(w, s); break;
        case Notify: notify(w, s); break;
        }
    }

    void startListener(Worker& w, ReaderSlot& s) {
        const int h = s.reader.load();
        static constexpr std::array<int, 3> kTasks = {3, 6, 7};
        const int task = kTasks[static_cast<std::size_t>(w.uniform(0, 2))];
        const int port = listenerPorts_[static_cast<std::size_t>(w.uniform(0, kListenerPorts - 1))];
        _VKKRN_TASK_INIT r{};
        r.pAny = &s;
        r.ucBusAdr = kBusAddress;
        r.uiMode = 5;
        std::strcpy(r.cAddress, kHost);
        r.uiTcpPort = static_cast<unsigned>(port);
        r.uiTimeout = 1;
        r.uiKeepConnection = static_cast<unsigned>(w.uniform(0, 1));
        r.uiAcknowledge = static_cast<unsigned>(w.uniform(0, 1));
        if (task == 6) {
            r.uiCallbackVariant = 3;
            r.callback.form3 = &KrnStress::onMessage;
        } else {
            r.uiCallbackVariant = 2;
            r.callback.form2 = &KrnStress::onNotification;
        }
        if (w.callOn(laneOf(s), "VKKRN_StartAsyncTask", h, kCallLimit,
                     [&] { return VKKRN_StartAsyncTask(h, task, &r, nullptr); }) == 0)
            s.listenerPort.store(port);
    }

    // A reader calls in: connects, sends a notification or two, waits briefly
    // for the acknowledgement and goes (closing or resetting).
    void notify(Worker& w, ReaderSlot& s) {
        const int port = s.listenerPort.load();
        if (port == 0) return;
        static constexpr std::array<std::uint8_t, 3> kCommands = {0x22, 0x1F, 0x77};
        const int frames = w.uniform(1, 2);
        const bool reset = w.chance(0.3);
        try {
            krnsim::Notifier reader(static_cast<std::uint16_t>(port), kBusAddress, kHost);
            for (int i = 0; i < frames; ++i) {
                krnsim::Bytes data(static_cast<std::size_t>(w.uniform(0, 12)), static_cast<std::uint8_t>(i));
                reader.notify(kCommands[static_cast<std::size_t>(w.uniform(0, 2))], data);
                reader.waitFrame(Millis(w.uniform(0, 30)));
            }
            if (reset) reader.reset();
        } catch (const std::runtime_error&) {
            // Nobody listens, or the listener closed the connection meanwhile.
        }
    }

    Run& run_;
    HandleBook book_;
    LinkDir dir_;
    krnsim::Reader model_; // the simulator's model, asked for the answers commands must get
    std::atomic<bool> closing_{false};
    std::atomic<unsigned> callbacks_{0};
    std::array<std::uint16_t, kListenerPorts> listenerPorts_{};
    // Before the slots: the simulators' echo handlers hand it late answers
    // until they end; stopped (its thread joined) before they do.
    LateSender late_;
    std::array<ReaderSlot, kSlots> slots_;
};

} // namespace

void runKrn(Run& run) {
    auto stress = std::make_unique<KrnStress>(run);
    drive(run, *stress);
}

} // namespace vkstress
