/*
 * Serves the reader on real descriptors from one loop thread that owns all listener and connection
 * state. Control calls wrap their work as commands, queue them under commandsMutex_ and wake the
 * loop through the eventfd. Each round runs those commands, then the timers, then one poll over
 * the wake fd, the listeners and the connections. A connection's reassembler cuts input into
 * units, and the reader turns each unit into a plan. advance() writes the head plan step by step
 * once each step is due, resuming on POLLOUT after a short write, and hands the plan's end action
 * to finish().
 */
#include <krnsim/simulator.h>

#include <vktesting/loopback_listener.h>
#include <vktesting/pty_pair.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace krnsim {

namespace {

// The most bytes one readInput call takes into readBuffer_; anything beyond that waits for the
// next poll round.
constexpr std::size_t kReadChunk = 65536;
// A pty hang-up discards what the client has not read yet, so after a partial
// reply the master stays open until the client has read it, within a grace time.
constexpr Millis kHangUpGrace{250};
// While a pty hang-up waits, the loop wakes at this interval to check what the client has left
// unread.
constexpr Millis kHangUpPoll{5};

// Set by run() on the loop thread, so call() runs a command directly there instead of blocking on
// a future that only this thread could complete.
thread_local const Simulator* tLoopOwner = nullptr;

// A symlink the simulator placed; removed again unless a newer guard has placed
// its own link at the same path since. Placing and removing are one step under
// one lock, so a pty ending on one thread never removes the link another thread
// has just placed for a new pty (as a client reconnecting after a hang-up does).
class SymlinkGuard {
  public:
    // An existing symlink is replaced and anything else at the path is refused. Recording this
    // guard as the owner makes an older guard for the same path leave the link alone when it ends.
    SymlinkGuard(std::string path, std::string target) : path_(std::move(path)), target_(std::move(target)) {
        std::lock_guard lock(ownersMutex());
        std::error_code error;
        const auto status = std::filesystem::symlink_status(path_, error);
        if (!error && std::filesystem::exists(status)) {
            if (!std::filesystem::is_symlink(status))
                throw std::runtime_error("link path exists and is not a symlink: " + path_);
            std::filesystem::remove(path_, error);
        }
        std::filesystem::create_symlink(target_, path_, error);
        if (error) throw std::runtime_error("cannot create link " + path_ + ": " + error.message());
        owners()[path_] = this;
    }
    SymlinkGuard(const SymlinkGuard&) = delete;
    SymlinkGuard& operator=(const SymlinkGuard&) = delete;
    // Removes the link only while this guard is still the recorded owner and the link still points
    // at its target.
    ~SymlinkGuard() {
        if (path_.empty()) return;
        std::lock_guard lock(ownersMutex());
        const auto owner = owners().find(path_);
        if (owner == owners().end() || owner->second != this) return;
        owners().erase(owner);
        std::error_code error;
        if (std::filesystem::read_symlink(path_, error) == target_ && !error)
            std::filesystem::remove(path_, error);
    }
    const std::string& path() const { return path_; }

  private:
    // Which guard placed the link now at each path; the mutex is taken alone.
    // Both live as long as the process, for simulators that outlive main.
    static std::mutex& ownersMutex() {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::map<std::string, const SymlinkGuard*>& owners() {
        static auto* map = new std::map<std::string, const SymlinkGuard*>;
        return *map;
    }

    std::string path_;
    std::string target_;
};

// Sets or clears O_NONBLOCK and keeps the other status flags.
void setNonBlocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Rounds up so poll never returns before `due` (a wait of 1.2 ms becomes 2). The cap of 60 s keeps
// poll's int timeout small, and the loop recomputes the timeout every round.
int millisUntil(TimePoint due, TimePoint now) {
    if (due <= now) return 0;
    const auto wait = std::chrono::ceil<Millis>(due - now).count();
    return static_cast<int>(std::min<long long>(wait, 60000));
}

} // namespace

// A listener without a socket is stopped. port is kept so resumeListening can bind it again, and
// accepted keeps counting across stops.
struct Simulator::Listener {
    EndpointId id = 0;
    std::uint16_t port = 0;
    std::optional<vktesting::LoopbackListener> socket;
    std::size_t accepted = 0;
};

// Built on any thread, but once added it is touched only on the loop thread.
struct Simulator::Connection {
    Connection(LinkKind kind, Millis gap) : kind(kind), reassembler(gap) {}

    int fd() const { return kind == LinkKind::Pty ? pty->master() : socket.get(); }

    ConnectionId id = 0;
    LinkKind kind;
    EndpointId endpoint = 0;
    vktesting::UniqueFd socket;              // TCP and local links
    std::unique_ptr<vktesting::PtyPair> pty; // pty links: the reader's own slave stays open in it
    std::unique_ptr<SymlinkGuard> link;
    Reassembler reassembler;
    std::unique_ptr<ConnectionContext> context;

    // Output: plans in order; the head is sent step by step.
    std::deque<Plan> plans;
    // The index of the head plan's current step, and how many bytes of that step are already
    // written.
    std::size_t step = 0;
    std::size_t offset = 0;
    std::optional<TimePoint> due; // when the current step may go out
    // Set after EAGAIN. The loop then waits for POLLOUT, and neither the timers nor new input
    // restart the write before it comes.
    bool wantWrite = false;
    bool readClosed = false; // the client sent FIN and the connection is kept
    bool finSent = false;    // we sent FIN or hang up: input is dropped until the end
    bool sentInPlan = false; // the head plan has sent bytes
    // Pty hang-up waiting for the client to read what was sent.
    std::optional<TimePoint> hangUpBy;
    // Set once FIONREAD shows unread bytes on the slave; when that count later falls to 0, the
    // hang-up ends early.
    bool hangUpSawQueued = false;
};

// readBuffer_ is sized before the loop starts. thread_ is the last member, so run() sees every
// other member already built.
Simulator::Simulator() : readBuffer_(kReadChunk) {
    wakeFd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wakeFd_) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread([this] { run(); });
}

// run() sees stopping_ at the top of its next round and clears connections and listeners on the
// loop thread before join returns.
Simulator::~Simulator() {
    stopping_ = true;
    wake();
    thread_.join();
}

bool Simulator::onLoopThread() const {
    return tLoopOwner == this;
}

// The result is ignored because poll only needs the eventfd counter to be non-zero.
void Simulator::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

void Simulator::post(std::function<void()> command) {
    {
        std::lock_guard lock(commandsMutex_);
        commands_.push_back(std::move(command));
    }
    wake();
}

// `task` lives in this frame and the posted lambda refers to it; that holds because result.get()
// blocks until the loop has run it. An exception from `command` is stored in the future and
// rethrown by get().
template <typename Result> Result Simulator::call(std::function<Result()> command) {
    if (onLoopThread()) return command();
    std::packaged_task<Result()> task(std::move(command));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
}

// Swaps the queue out under the lock and runs it unlocked. A command may then post more commands,
// which run next round, and other threads can queue in the meantime.
void Simulator::runCommands() {
    std::vector<std::function<void()>> commands;
    {
        std::lock_guard lock(commandsMutex_);
        commands.swap(commands_);
    }
    for (auto& command : commands)
        command();
}

// ---------------------------------------------------------------- control

TcpEndpoint Simulator::listenTcp(std::uint16_t port) {
    // The socket is bound on the calling thread, so a bind failure throws there; only the id and
    // the map insert run on the loop.
    auto listener = std::make_unique<Listener>();
    listener->socket.emplace(port);
    listener->port = listener->socket->port();
    return call<TcpEndpoint>([&] {
        listener->id = nextEndpoint_++;
        const TcpEndpoint endpoint{listener->id, listener->port};
        listeners_[endpoint.id] = std::move(listener);
        return endpoint;
    });
}

void Simulator::stopListening(EndpointId endpoint) {
    call<void>([&] {
        const auto it = listeners_.find(endpoint);
        if (it == listeners_.end()) throw std::invalid_argument("no such TCP endpoint");
        // With the socket closed, connects are refused; run() skips a listener that has no socket,
        // and open connections stay.
        it->second->socket.reset();
    });
}

void Simulator::resumeListening(EndpointId endpoint) {
    call<void>([&] {
        const auto it = listeners_.find(endpoint);
        if (it == listeners_.end()) throw std::invalid_argument("no such TCP endpoint");
        // Rebinds the remembered port, and does nothing while the listener is already listening.
        if (!it->second->socket) it->second->socket.emplace(it->second->port);
    });
}

std::size_t Simulator::acceptCount(EndpointId endpoint) {
    return call<std::size_t>([&] {
        const auto it = listeners_.find(endpoint);
        if (it == listeners_.end()) throw std::invalid_argument("no such TCP endpoint");
        return it->second->accepted;
    });
}

// Connects blocking on the caller's thread, then switches to non-blocking for the loop; endpoint
// stays 0.
ConnectionId Simulator::connectTcp(std::uint16_t port) {
    vktesting::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    setNonBlocking(socket.get(), true);
    auto connection = std::make_unique<Connection>(LinkKind::Tcp, reader_.interByteGap());
    connection->socket = std::move(socket);
    return call<ConnectionId>([&] { return addConnection(std::move(connection)); });
}

PtyEndpoint Simulator::openPty(const std::string& linkPath) {
    auto connection = std::make_unique<Connection>(LinkKind::Pty, reader_.interByteGap());
    connection->pty = std::make_unique<vktesting::PtyPair>();
    PtyEndpoint endpoint{0, connection->pty->slavePath(), linkPath};
    // The link is placed before the connection is registered; if placing it throws, the
    // unregistered pty is destroyed along with `connection`.
    if (!linkPath.empty()) connection->link = std::make_unique<SymlinkGuard>(linkPath, endpoint.slavePath);
    endpoint.connection = call<ConnectionId>([&] { return addConnection(std::move(connection)); });
    return endpoint;
}

LocalLink Simulator::openLocal() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    LocalLink link;
    // fds[1] stays blocking for the caller; only the served end, fds[0], is made non-blocking.
    link.fd.reset(fds[1]);
    auto connection = std::make_unique<Connection>(LinkKind::Local, reader_.interByteGap());
    connection->socket.reset(fds[0]);
    setNonBlocking(fds[0], true);
    link.connection = call<ConnectionId>([&] { return addConnection(std::move(connection)); });
    return link;
}

std::vector<ConnectionInfo> Simulator::connections() {
    return call<std::vector<ConnectionInfo>>([&] {
        std::vector<ConnectionInfo> list;
        for (const auto& [id, connection] : connections_)
            list.push_back(ConnectionInfo{id, connection->kind, connection->endpoint});
        return list;
    });
}

void Simulator::setWriteObserver(WriteObserver observer) {
    call<void>([&] { writeObserver_ = std::move(observer); });
}

void Simulator::send(ConnectionId id, Plan plan) {
    call<void>([&] {
        // advance() only works on the head plan, so this plan starts at once only when nothing is
        // queued before it.
        connection(id).plans.push_back(std::move(plan));
        advance(id);
    });
}

void Simulator::send(ConnectionId id, Bytes bytes) {
    send(id, Plan{{Step{Millis(0), std::move(bytes)}}, EndAction::None});
}

void Simulator::sendFrame(ConnectionId id, std::uint8_t command, std::uint8_t status, Bytes data, Form form) {
    // The frame carries the reader's bus address at the time of the call.
    send(id, buildReply(form, reader_.busAddress(), command, status, data));
}

// ---------------------------------------------------------------- loop

ConnectionId Simulator::addConnection(std::unique_ptr<Connection> connection) {
    // Ids start at 1 and are never reused. This runs only on the loop thread, through call() or
    // acceptAll().
    const ConnectionId id = nextConnection_++;
    connection->id = id;
    connection->context = std::make_unique<ConnectionContext>(id);
    connections_[id] = std::move(connection);
    return id;
}

Simulator::Connection& Simulator::connection(ConnectionId id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) throw std::invalid_argument("no such connection");
    return *it->second;
}

// Each round runs queued commands, then due timers, then one poll. The poll timeout is the
// earliest reassembler deadline, due step or hang-up check, or -1 when there is none. The ready
// descriptors are handled after the poll.
void Simulator::run() {
    tLoopOwner = this;
    std::vector<pollfd> fds;
    std::vector<std::pair<bool, std::uint64_t>> owners; // (is listener, id) per pollfd after the first
    while (!stopping_) {
        runCommands();
        const TimePoint now = Clock::now();
        serviceTimers(now);

        fds.clear();
        owners.clear();
        fds.push_back(pollfd{wakeFd_.get(), POLLIN, 0});
        std::optional<TimePoint> next;
        auto earliest = [&](std::optional<TimePoint> due) {
            if (due && (!next || *due < *next)) next = due;
        };
        for (const auto& [id, listener] : listeners_) {
            if (!listener->socket) continue;
            fds.push_back(pollfd{listener->socket->fd(), POLLIN, 0});
            owners.emplace_back(true, id);
        }
        for (const auto& [id, connection] : connections_) {
            short events = 0;
            if (!connection->readClosed) events |= POLLIN;
            if (connection->wantWrite) events |= POLLOUT;
            fds.push_back(pollfd{connection->fd(), events, 0});
            owners.emplace_back(false, id);
            earliest(connection->reassembler.deadline());
            // A step blocked on POLLOUT is woken by poll, not by its due time.
            if (!connection->wantWrite) earliest(connection->due);
            if (connection->hangUpBy) earliest(Clock::now() + kHangUpPoll);
        }
        const int timeout = next ? millisUntil(*next, Clock::now()) : -1;
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            // Any poll error other than EINTR leaves the loop, which then drops every connection
            // and listener.
            break;
        }
        // Drains the eventfd counter so it does not keep poll returning.
        if (fds[0].revents) {
            std::uint64_t count;
            [[maybe_unused]] const auto got = ::read(wakeFd_.get(), &count, sizeof count);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const auto [isListener, id] = owners[i - 1];
            if (isListener) {
                const auto it = listeners_.find(id);
                if (it != listeners_.end() && it->second->socket) acceptAll(*it->second);
                continue;
            }
            // An earlier entry this round may already have erased this connection.
            if (!connections_.count(id)) continue;
            if (connections_[id]->readClosed && (fds[i].revents & (POLLHUP | POLLERR))) {
                connections_.erase(id); // kept after the client's FIN, now gone altogether
                continue;
            }
            if (fds[i].revents & POLLOUT) {
                // Cleared before advance(), so a new EAGAIN can set it again.
                connections_[id]->wantWrite = false;
                advance(id);
            }
            // Checked again because advance() may have erased the connection.
            if (connections_.count(id) && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) readInput(id);
        }
    }
    // Connections and listeners are destroyed here, on the loop thread, which closes their
    // descriptors and removes their pty links.
    connections_.clear();
    listeners_.clear();
    tLoopOwner = nullptr;
}

void Simulator::serviceTimers(TimePoint now) {
    // Ids are copied first because dispatch and advance may erase map entries during the walk.
    std::vector<ConnectionId> ids;
    for (const auto& [id, connection] : connections_)
        ids.push_back(id);
    for (const ConnectionId id : ids) {
        const auto it = connections_.find(id);
        if (it == connections_.end()) continue;
        Connection& connection = *it->second;
        if (connection.hangUpBy) {
            int queued = 0;
            ::ioctl(connection.pty->slave(), FIONREAD, &queued);
            if (queued > 0) connection.hangUpSawQueued = true;
            if ((connection.hangUpSawQueued && queued == 0) || now >= *connection.hangUpBy)
                connections_.erase(id);
            continue;
        }
        std::vector<Unit> units;
        // Units whose inter-byte gap has run out by `now` go to the reader just as freshly read
        // ones do.
        connection.reassembler.expire(now, units);
        if (!units.empty()) dispatch(connection, units);
        if (!connection.wantWrite) advance(id);
    }
}

void Simulator::acceptAll(Listener& listener) {
    for (;;) {
        // Accepts with no wait until none is left, so one readiness event takes every pending
        // connect.
        vktesting::UniqueFd socket = listener.socket->accept(Millis(0));
        if (!socket) return;
        setNonBlocking(socket.get(), true);
        ++listener.accepted;
        auto connection = std::make_unique<Connection>(LinkKind::Tcp, reader_.interByteGap());
        connection->socket = std::move(socket);
        connection->endpoint = listener.id;
        addConnection(std::move(connection));
    }
}

void Simulator::readInput(ConnectionId id) {
    Connection& connection = *connections_.at(id);
    const ssize_t got = ::read(connection.fd(), readBuffer_.data(), readBuffer_.size());
    // Nothing to read after all; poll will report the descriptor again.
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
        // End of stream or a failed link. A pty keeps its own slave open, so this
        // only happens when the pty itself failed.
        if (connection.kind != LinkKind::Pty && got == 0 && keepOpenAfterFin_ && !connection.finSent) {
            // Poll stops asking for POLLIN, and run() erases the connection on POLLHUP or POLLERR.
            connection.readClosed = true;
            return;
        }
        connections_.erase(id);
        return;
    }
    if (connection.finSent) return; // drained: the reader has hung up
    std::vector<Unit> units;
    // The gap is refreshed on every read, so a change of the reader's inter-byte gap applies to
    // the next bytes.
    connection.reassembler.setGap(reader_.interByteGap());
    connection.reassembler.feed(ByteView(readBuffer_.data(), static_cast<std::size_t>(got)), Clock::now(),
                                units);
    dispatch(connection, units);
    // Writes at once any plan whose first step is already due, unless a blocked write is waiting
    // for POLLOUT.
    if (connections_.count(id) && !connection.wantWrite) advance(id);
}

void Simulator::dispatch(Connection& connection, std::vector<Unit>& units) {
    for (Unit& unit : units) {
        Plan plan = reader_.handle(std::move(unit), *connection.context);
        if (!plan.empty()) connection.plans.push_back(std::move(plan));
    }
}

void Simulator::advance(ConnectionId id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& connection = *it->second;
    if (connection.finSent) return;
    while (!connection.plans.empty()) {
        Plan& plan = connection.plans.front();
        if (connection.step < plan.steps.size()) {
            const Step& step = plan.steps[connection.step];
            const TimePoint now = Clock::now();
            // A step's delay counts from when advance() first reaches it, which is after the
            // previous step was written in full.
            if (!connection.due) connection.due = now + step.delay;
            if (now < *connection.due) return;
            while (connection.offset < step.bytes.size()) {
                const std::uint8_t* data = step.bytes.data() + connection.offset;
                const std::size_t size = step.bytes.size() - connection.offset;
                // Sockets use send with MSG_NOSIGNAL, so a gone client gives an error rather than
                // SIGPIPE; a pty master is not a socket and takes write.
                const ssize_t sent = connection.kind == LinkKind::Pty
                                         ? ::write(connection.fd(), data, size)
                                         : ::send(connection.fd(), data, size, MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR) continue;
                if (sent < 0 && errno == EAGAIN) {
                    // offset keeps the position, and the rest of the step goes out after POLLOUT.
                    connection.wantWrite = true;
                    return;
                }
                if (sent <= 0) { // the client is gone
                    connections_.erase(id);
                    return;
                }
                connection.offset += static_cast<std::size_t>(sent);
                connection.sentInPlan = true;
            }
            // Reported once the whole step is written, with the time its last write ended; steps
            // without bytes are not reported.
            if (writeObserver_ && !step.bytes.empty()) writeObserver_(id, step.bytes, Clock::now());
            ++connection.step;
            connection.offset = 0;
            connection.due.reset();
            continue;
        }
        // finish() clears or drops the plan queue, so no plan behind this one is sent.
        if (plan.end != EndAction::None) {
            finish(id, plan.end);
            return;
        }
        connection.plans.pop_front();
        // Resets the step for the next plan; offset and due were already reset after the last
        // step.
        connection.step = 0;
        connection.sentInPlan = false;
    }
}

void Simulator::finish(ConnectionId id, EndAction action) {
    Connection& connection = *connections_.at(id);
    if (connection.kind == LinkKind::Pty) { // hang up: master closed, the pty ends
        // No byte of this plan reached the pty, so there is nothing to wait for and the pty ends
        // at once.
        if (!connection.sentInPlan) {
            connections_.erase(id);
            return;
        }
        // finSent stops further writes and makes readInput drop input; serviceTimers ends the pty
        // once the client has read the sent bytes or the grace time has passed.
        connection.finSent = true;
        connection.plans.clear();
        connection.hangUpBy = Clock::now() + kHangUpGrace;
        return;
    }
    if (action == EndAction::Reset) {
        if (connection.kind == LinkKind::Tcp) {
            // SO_LINGER on with a zero timeout makes the close during the erase send RST instead
            // of FIN; a local link is simply closed.
            const linger hard{1, 0};
            ::setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        connections_.erase(id);
        return;
    }
    ::shutdown(connection.fd(), SHUT_WR);
    connection.finSent = true;
    connection.plans.clear();
    // With finSent set, the client's later end of stream erases the connection even when
    // keepOpenAfterFin_ is on.
    connection.readClosed = false; // read on until the client closes
}

} // namespace krnsim
