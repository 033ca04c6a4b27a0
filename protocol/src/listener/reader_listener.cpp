// The notification listener (tasks 3, 6 and 7): a TCP server for readers that
// connect on their own. One connection at a time: the listening socket is
// closed while a connection is served and opened again when it ends. The
// per-connection work (framing, handshake, dispatch, acknowledgements, limits)
// is the socket-free `listener::Session`; this thread owns the sockets, the
// clock and the stop request, and is the session's host towards the reader:
// stores and log lines under the command lock, callbacks without any lock.
#include "listener/listener_session.h"
#include "listener/listener_socket.h"
#include "reader/dispatch_mark.h"
#include "reader/reader.h"
#include "security/crypto_plugin_aes.h"
#include "tasks/task_key.h"
#include "tasks/worker_start.h"
#include "texts/error_codes.h"

#include <vkkrn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace vkkrn;
using Clock = std::chrono::steady_clock;

// All diagnostic lines of the listener are written at this log level.
constexpr int kListenerLevel = 2;
// Both waits poll in 10 ms steps, so a stop request is seen about that soon.
constexpr int kPollMs = 10;
// The idle limit is three times the frame limit: with uiTimeout 2, frames get 2000 ms and idleness
// 6000 ms.
constexpr int kIdleFactor = 3;
// This code is reported when the listening socket cannot be opened or reopened.
constexpr int kErrSocket = -4083;
// A record whose uiMode differs ends the thread with startFailed set but no error logged.
constexpr unsigned kListenerMode = 5;

// These are steady-clock milliseconds: they only move forward, and the session uses them for its
// limits.
listener::Millis nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The listener's side towards its reader and the application.
class ReaderHost final : public listener::ListenerHost {
  public:
    ReaderHost(VKKRNReader& reader, LibraryServices& library, _VKKRN_STRUCT_THREAD_PARA& para,
               std::chrono::milliseconds sendLimit)
        : reader_(reader), library_(library), para_(para), rec_(*para.taskRecord), sendLimit_(sendLimit) {
        // All of cAddress is copied and a NUL is added after it, so the record's field need not be
        // terminated.
        std::memcpy(configured_, rec_.cAddress, sizeof rec_.cAddress);
        configured_[sizeof rec_.cAddress] = '\0';
    }

    // The descriptor serves send(), and the peer text goes to every delivery of this connection.
    // snprintf cuts the peer text to 15 characters.
    void connected(int fd, const char* peer) {
        fd_ = fd;
        std::snprintf(peer_, sizeof peer_, "%s", peer);
    }

    void line(const char* text) override { reader_.StringToLogFile(text, kListenerLevel); }
    void line(const char* text, int value) override { reader_.StringToLogFile(text, value, kListenerLevel); }

    // The error line is written under the command lock unless the reader is stopped. The callback
    // still runs, with no data, the task's command and the configured address rather than the
    // peer.
    void report(int code) override {
        if (reader_.IsStopFlag() == 0) {
            auto lock = reader_.Lock();
            reader_.SetActiveFlag();
            reader_.ErrorStrToLogDoc(code);
            reader_.ClearActiveFlag();
        }
        unsigned char none[1] = {0};
        unsigned char unused = 0;
        call(code, para_.command, none, 0, configured_, &unused);
    }

    int deliver(const listener::Delivery& frame, std::uint8_t* acknowledge) override {
        return call(frame.status, frame.command, frame.data, frame.length, peer_, acknowledge);
    }

    // Stores and lines are skipped while stopped. The active flag counts this write while it runs,
    // so GetActiveFlag shows it as under way.
    void storeReceived(const std::uint8_t* frame, int length, int status, bool secured) override {
        if (reader_.IsStopFlag() != 0) return;
        auto lock = reader_.Lock();
        reader_.SetActiveFlag();
        reader_.SetLastRecProt(frame, length);
        reader_.ConnectionReceiveLine(length, status, secured);
        reader_.ClearActiveFlag();
    }

    void storeSent(const std::uint8_t* frame, int length, bool secured) override {
        if (reader_.IsStopFlag() != 0) return;
        auto lock = reader_.Lock();
        reader_.SetActiveFlag();
        reader_.SetLastSendProt(frame, length);
        reader_.ConnectionSendLine(length, secured);
        reader_.ClearActiveFlag();
    }

    // para_.inCallback is 1 while a frame is being handled.
    void frameBegins() override { para_.inCallback.store(1); }
    void frameEnds() override { para_.inCallback.store(0); }

    int send(std::span<const std::uint8_t> bytes) override {
        // A send gives up at sendLimit_ or when a stop is requested.
        return listener::sendWithin(fd_, bytes, sendLimit_, para_.stopRequest);
    }

    int frameMode() override { return reader_.GetCommFrame(); }
    // This locks the frame mode at ADVANCED, which changeFrameMode then keeps unless forced.
    void lockAdvanced() override { reader_.LockFrameMode(2); }

    std::unique_ptr<VKKRN_CryptoPlugIn> makeCipher(unsigned keyType, const std::uint8_t* key) override {
        // The result is null when memory runs out. The library is told a cipher library opened
        // only when the cipher reports no error state.
        std::unique_ptr<VKKRN_CryptoPlugIn> cipher(new (std::nothrow) VKKRN_CryptoPlugIn_AES(keyType, key));
        if (cipher && cipher->ErrorState() == 0) library_.CipherLibraryOpened();
        return cipher;
    }

  private:
    // Calls back by the record's variant; nothing once the task is asked to stop.
    int call(int status, unsigned char command, unsigned char* data, int length, char* address,
             unsigned char* acknowledge) {
        // After a stop request no callback runs and 0 is returned; the acknowledge byte is left
        // untouched.
        if (para_.stopRequest.load() != 0) return 0;
        const DispatchMark mark(&reader_); // commands to this reader from the callback: -4032
        const ApplicationCall call(reader_.Gate());
        // When the exit gate refuses, at process end, nothing is called.
        if (!call.entered()) return 0;
        const int hnd = reader_.GetReaderHnd();
        const int task = static_cast<int>(para_.taskId);
        const int port = static_cast<int>(rec_.uiTcpPort);
        // Variant 1 gets no address, variant 2 adds the address and port. Any other variant (3 is
        // the only one variantServes lets through, for task 6) starts with the acknowledge byte at
        // 0, and its callback's result is returned.
        switch (rec_.uiCallbackVariant) {
        case 1: rec_.callback.form1(rec_.pAny, hnd, task, status, command, data, length); return 0;
        case 2:
            rec_.callback.form2(rec_.pAny, hnd, task, status, command, data, length, address, port);
            return 0;
        default:
            *acknowledge = 0;
            return rec_.callback.form3(rec_.pAny, hnd, task, status, command, data, length, address, port,
                                       acknowledge);
        }
    }

    VKKRNReader& reader_;
    LibraryServices& library_;
    _VKKRN_STRUCT_THREAD_PARA& para_;
    const _VKKRN_TASK_INIT& rec_;
    std::chrono::milliseconds sendLimit_;
    // This is -1 until a connection is served.
    int fd_ = -1;
    char configured_[sizeof(_VKKRN_TASK_INIT{}.cAddress) + 1] = {};
    // The buffer holds a dotted IPv4 address of up to 15 characters and its NUL.
    char peer_[16] = {};
};

// Task 6 needs variant 3; every other task takes variant 1 or 2.
bool variantServes(unsigned int variant, unsigned int taskId) {
    if (taskId == 6) return variant == 3;
    return variant == 1 || variant == 2;
}

} // namespace

void VKKRNReader::keepConnection(int fd) {
    // Only the newest connection is kept; an older one is closed at once.
    const int older = keptConnection_.exchange(fd);
    if (older >= 0) close(older);
}

void VKKRNReader::closeKeptConnection() {
    // Swapping in -1 first means a second call finds nothing and closes nothing twice.
    const int kept = keptConnection_.exchange(-1);
    if (kept >= 0) close(kept);
}

void VKKRNReader::closeListenerConnection(int fd, int number) {
    // A failed close is logged, and the "Disconnected" line follows anyway.
    if (close(fd) != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Disconnect (%d) with closesocket failed: ", number);
        StringToLogFile(text, errno, kListenerLevel);
    }
    char text[32];
    std::snprintf(text, sizeof text, "Disconnected (%d)", number);
    StringToLogFile(text, kListenerLevel);
}

void VKKRNReader::threadNotification() {
    const WorkerMark mark(this);
    _VKKRN_STRUCT_THREAD_PARA& para = taskThreadPara_;
    const _VKKRN_TASK_INIT& rec = *para.taskRecord;
    // However the listener ends, its key leaves the record with it (after the
    // session below, which reads it).
    const TaskKeyWipe wipe(*para.taskRecord);
    // The lock is deferred: logTaskError takes it only when it must and releases it afterwards.
    std::unique_lock<std::mutex> lock(commandMutex_, std::defer_lock);

    char text[64];
    std::snprintf(text, sizeof text, "VKKRN V%s : Enter notification thread", "07.04.01");
    StringToLogFile(text, kListenerLevel);
    // A timeout of 0 is treated as 1 second.
    const unsigned int seconds = rec.uiTimeout == 0 ? 1 : rec.uiTimeout;
    StringToLogFile("Set communication timeout: ", static_cast<int>(seconds), kListenerLevel);

    // A refused start marks startFailed, logs the code unless it is 0, and clears the task;
    // `started` is never set.
    auto refuse = [&](int code) {
        para.startFailed.store(1);
        if (code != 0) logTaskError(lock, code);
        ClearThreadAsyncTask();
    };
    if (!variantServes(rec.uiCallbackVariant, para.taskId)) return refuse(kErrUnsupportedOption);
    if (rec.callback.form1 == nullptr) return refuse(kErrNullPointer);
    // Refused without a logged code.
    if (rec.uiMode != kListenerMode) return refuse(0);

    const listener::LineSink line = [this](const char* t, std::optional<int> value) {
        if (value)
            StringToLogFile(t, *value, kListenerLevel);
        else
            StringToLogFile(t, kListenerLevel);
    };
    int listening = listener::openListeningSocket(rec, line);
    if (listening < 0) return refuse(kErrSocket);
    // A failed allocation closes the already opened listening socket before refusing.
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[listener::kBufferSize]);
    if (!buffer) {
        close(listening);
        return refuse(kErrNoMemory);
    }

    // A timeout of 5 s gives a frame limit of 5000 ms, a send limit of 5000 ms and an idle limit
    // of 15000 ms.
    const std::chrono::milliseconds limit(1000LL * seconds);
    ReaderHost host(*this, library_, para, limit);
    listener::SessionConfig config;
    config.taskId = static_cast<int>(para.taskId);
    config.command = para.command;
    config.busAddress = rec.ucBusAdr;
    config.acknowledge = rec.uiAcknowledge;
    config.cipher = rec.ucCipher != 0;
    config.keyLength = rec.uiKeyLength;
    config.key = rec.ucKey;
    config.frameLimit = limit.count();
    config.idleLimit = kIdleFactor * limit.count();
    listener::Session session(config, host);
    // `started` is set only once the socket, the buffer and the session all exist.
    para.started.store(1);

    int connection = -1;
    while (para.stopRequest.load() == 0) {
        // The socket is -1 after a connection ended or after a failed accept, and is reopened
        // here.
        if (listening < 0) {
            listening = listener::openListeningSocket(rec, line);
            if (listening < 0) {
                // Listening again failed: the task ends, and says so.
                host.report(kErrSocket);
                para.startFailed.store(1);
                ClearThreadAsyncTask();
                para.started.store(0);
                return;
            }
        }
        pollfd waiting{listening, POLLIN, 0};
        const int ready = poll(&waiting, 1, kPollMs);
        // A time-out or a poll error just loops back to check the stop request again.
        if (ready <= 0) continue;
        sockaddr_in peer{};
        socklen_t peerSize = sizeof peer;
        connection =
            accept4(listening, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            // Transient errors retry. Any other error closes the listening socket so the next
            // round reopens it.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            StringToLogFile("Accept returns: ", errno, kListenerLevel);
            close(listening);
            listening = -1;
            continue;
        }
        close(listening); // no second connection while this one is served
        listening = -1;
        char address[16];
        listener::formatPeer(peer.sin_addr.s_addr, address);
        char connected[48];
        std::snprintf(connected, sizeof connected, "Connected with: %s", address);
        StringToLogFile(connected, kListenerLevel);
        host.connected(connection, address);
        // Each connection starts the session afresh at the current time.
        session.start(nowMs());
        connection = serveListenerConnection(session, connection, buffer.get());
        // -1 means the connection closed, and the loop goes back to listening.
        if (connection >= 0) break; // stopped while connected
    }

    if (connection >= 0) {
        // A connection still open at stop is closed (line number 5) or kept, as uiKeepConnection
        // says.
        if (rec.uiKeepConnection == 0)
            closeListenerConnection(connection, 5);
        else
            keepConnection(connection);
    }
    if (listening >= 0) close(listening);
    // The task has ended even when the cancel that stopped it was refused
    // because a callback ran at that moment.
    ClearThreadAsyncTask();
    // `started` is cleared last, after the task has been cleared.
    para.started.store(0);
}

// Serves one connection until it ends (-1, closed) or the task is asked to stop
// (the descriptor, still open).
int VKKRNReader::serveListenerConnection(listener::Session& session, int fd, unsigned char* buffer) {
    _VKKRN_STRUCT_THREAD_PARA& para = taskThreadPara_;
    bool readable = false; // the last read got all it asked for: read again before waiting
    while (para.stopRequest.load() == 0) {
        // The tick runs before waiting, so idleness and failed sends end the connection even when
        // no bytes arrive.
        session.tick(nowMs());
        switch (session.closing()) {
        case listener::Session::Close::Idle: closeListenerConnection(fd, 6); return -1;
        // A failed send closes the connection without a "Disconnected" line.
        case listener::Session::Close::SendFailed: close(fd); return -1;
        case listener::Session::Close::None: break;
        }
        if (!readable) {
            // The poll is skipped when the last read filled its request, since more bytes may
            // already be waiting.
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, kPollMs);
            if (ready < 0) {
                if (errno == EINTR) continue;
                StringToLogFile("First select failed: ", errno, kListenerLevel);
                closeListenerConnection(fd, 1);
                return -1;
            }
            if (ready == 0) continue;
        }
        // This is taken before the read, because feed() moves the session on. It picks
        // disconnection number 2 (between frames) or 4 (inside a frame).
        const bool head = session.betweenFrames();
        const std::size_t wanted = session.wanted();
        const ssize_t count = read(fd, buffer, wanted);
        readable = count > 0 && static_cast<std::size_t>(count) == wanted;
        // A read of 0 bytes means the peer closed the connection.
        if (count == 0) {
            closeListenerConnection(fd, head ? 2 : 4);
            return -1;
        }
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            StringToLogFile(head ? "Read error (1): " : "Read error (2): ", errno, kListenerLevel);
            closeListenerConnection(fd, head ? 2 : 4); // a broken connection does not mend
            return -1;
        }
        session.feed({buffer, static_cast<std::size_t>(count)}, nowMs());
    }
    // The descriptor is returned still open, so threadNotification closes or keeps it.
    return fd;
}
