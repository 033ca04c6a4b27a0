/*
 * Implements the registry that every exported call goes through. Each call checks its arguments,
 * looks the socket up while holding the registry mutex, and then calls the VKSocket through a
 * shared reference with the mutex released, so no transfer, connect or wait blocks other sockets.
 * Connect places an Attempt in connecting_ before it unlocks; later callers for the same host text
 * and port wait on changed_ for that attempt's result. DisConnect claims the socket, waits for its
 * end, wakes those waiters, fires the handlers and only then takes the socket off the list.
 */
#include "vktcp_drv_hnd.h"

#include "error_codes.h"
#include "handle_counter.h"
#include "host_address.h"
#include "socket_io.h"

#include <vkcommon/language_id.h>
#include <vkcommon/param_text.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vktcp {

namespace {

// Copied together with its terminator, so the caller's buffer needs sizeof kVersion, 9 bytes.
constexpr char kVersion[] = "03.00.00";
constexpr int kHighestPort = 65535;
constexpr char kLanguageKey[] = "LANGUAGE";

// Port 0 passes, as does every value up to 65535.
bool validPort(int port) {
    return port >= 0 && port <= kHighestPort;
}

} // namespace

VKTCPDrvHnd::VKTCPDrvHnd(char* sharedErrorText)
    : language_(vk::kLanguageEnglish), sharedErrorText_(sharedErrorText) {}

// The table is emptied first, and then each socket is disconnected (with its wait and handlers)
// while the registry lock is still held.
VKTCPDrvHnd::~VKTCPDrvHnd() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : sockets_.release())
        entry.ref->DisConnect();
}

void VKTCPDrvHnd::GetDLLVersion(char* version) {
    if (version == nullptr) {
        Store(kErrNullPointer);
        return;
    }
    lastError_.store(kOk);
    std::memcpy(version, kVersion, sizeof kVersion);
}

int VKTCPDrvHnd::GetErrorText(int code, char* text) {
    if (text == nullptr) return Store(kErrNullPointer);
    lastError_.store(kOk);
    char formatted[kErrorTextBufferSize];
    // An unknown code still yields formatted text for the caller. That text is also copied into
    // the library-wide buffer, and the last error becomes kErrUnknownCode.
    const bool known = formatErrorText(code, language_.load(), formatted);
    if (!known) {
        {
            std::lock_guard<std::mutex> lock(sharedErrorTextMutex_);
            std::memcpy(sharedErrorText_, formatted, sizeof formatted);
        }
        lastError_.store(kErrUnknownCode);
    }
    // Copies only up to the terminator, so the caller's buffer needs strlen + 1 bytes, not the
    // full formatting buffer.
    std::memcpy(text, formatted, std::strlen(formatted) + 1);
    return known ? kOk : kErrUnknownCode;
}

int VKTCPDrvHnd::GetLastError(int handle, int* code, char* text) {
    SocketRef socket;
    // Both out-pointers count as the pointer check; there is no length to check.
    if (const int rc = FindChecked(handle, code != nullptr && text != nullptr, true, socket); rc != kOk)
        return rc;
    *code = socket->GetLastError();
    // The library's last error ends as whatever GetErrorText stores; the socket's own last error
    // is not changed.
    return GetErrorText(*code, text);
}

int VKTCPDrvHnd::AddEventHandler(int handle, const _VKTCP_EVENT_INIT* record) {
    SocketRef socket;
    if (const int rc = FindChecked(handle, record != nullptr, true, socket); rc != kOk) return rc;
    return socket->AddEventHandler(record);
}

int VKTCPDrvHnd::DelEventHandler(int handle, const _VKTCP_EVENT_INIT* record) {
    SocketRef socket;
    // Found: a socket that is still listed but already claimed for disconnection is handed back,
    // so its handler can still be removed.
    if (const int rc = FindChecked(handle, record != nullptr, true, socket, Closing::Found); rc != kOk)
        return rc;
    const int removed = socket->DelEventHandler(record);
    // Gone for its caller as for every other call, but its handler is still
    // taken off: the caller may free what the handler would be handed.
    return socket->IsConnected() ? removed : Store(kErrHandleNotFound);
}

int VKTCPDrvHnd::Detect(const char* host, int port) {
    if (host == nullptr) return Store(kErrNullPointer);
    if (!validPort(port)) return Store(kErrOutOfRange);
    // No host-length check here, because the probe is never compared against listed sockets.
    lastError_.store(kOk);
    // A probe touches no registered socket: it does not hold the registry lock
    // through a name look-up and a connect that may take minutes.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The descriptor is made before the name look-up, so every later path closes it.
    if (fd < 0) return Store(kErrCreateSocket);
    const std::optional<in_addr> address = resolveHost(host);
    if (!address) {
        ::close(fd);
        return Store(kErrBadHost);
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr = *address;
    const bool accepted = connectBlocking(fd, peer);
    ::close(fd);
    return accepted ? kOk : Store(kErrServerNotFound);
}

int VKTCPDrvHnd::Connect(const char* host, int port) {
    if (host == nullptr) return Store(kErrNullPointer);
    // Checked before any lock is taken, so a host that is too long never reaches the registry.
    if (!ValidHostAndPort(host, port)) return Store(kErrOutOfRange);
    lastError_.store(kOk);
    SocketRef socket;
    AttemptRef attempt;
    int handle = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A caller connecting to the same host text and port as a connect under
        // way waits for that connect and takes its result, the handle or the
        // failure: no caller waits for more than one connect. A connection being
        // disconnected is not shared: its successor is made once it has ended,
        // also when its disconnection began while this caller waited for it.
        for (;;) {
            if (const SocketRef existing = FindByHostLocked(host, port)) return existing->GetSocketHnd();
            if (const AttemptRef underWay = FindConnectingLocked(host, port)) {
                changed_.wait(lock, [&] { return underWay->done; });
                if (underWay->result < 0) return Store(underWay->result);
                // A made socket that was claimed for disconnection in the meantime is not shared;
                // the loop then waits for its end and connects anew.
                if (const SocketRef made = FindLocked(underWay->result); made && made->IsConnected())
                    return underWay->result;
                continue;
            }
            // This wait has no predicate: whether the wake-up is spurious or real, the loop
            // re-runs every look-up.
            if (!ClosingLocked(host, port)) break;
            changed_.wait(lock);
        }
        // The counter moves on past candidates the table already holds. The handle is not listed
        // until the connect succeeds.
        counter_ = nextSocketCount(counter_, [this](int candidate) { return sockets_.contains(candidate); });
        handle = socketHandle(counter_);
        try {
            socket = std::make_shared<VKSocket>();
            attempt = std::make_shared<Attempt>();
            attempt->host = host;
            attempt->port = port;
            // Registered before unlocking, so any caller that arrives during the connect finds it.
            connecting_.push_back(attempt);
        } catch (const std::bad_alloc&) {
            return Store(kErrCreateSocket);
        }
    }
    const int rc = socket->Connect(host, port);
    int result = rc;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Erased whatever the outcome. Waiters keep the Attempt alive through their own reference
        // and read done and result from it.
        connecting_.erase(std::find(connecting_.begin(), connecting_.end(), attempt));
        if (rc == kOk) {
            socket->SetSocketHnd(handle);
            try {
                // A refused add gives kErrCreateSocket, which waiters also receive as the
                // attempt's result.
                result = sockets_.add(handle, socket) ? handle : kErrCreateSocket;
            } catch (const std::bad_alloc&) {
                result = kErrCreateSocket;
            }
        }
        attempt->done = true;
        attempt->result = result;
    }
    // Every waiter rechecks its own attempt or the closing state after it wakes.
    changed_.notify_all();
    return result < 0 ? Store(result) : result;
}

int VKTCPDrvHnd::DisConnect(int handle) {
    if (handle < 0) return Store(kErrHandleNegative);
    if (handle == 0) return Store(kErrHandleZero);
    SocketRef socket;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The order of the checks is negative, zero, empty list, then unknown or already-claimed
        // handle.
        if (sockets_.empty()) return Store(kErrEmptyList);
        socket = FindLocked(handle);
        // Claimed under the lock: from here on no look-up by host finds it. A
        // second caller finds it claimed (-1223).
        if (socket && !socket->BeginDisConnect()) return Store(kErrHandleNotFound);
    }
    if (!socket) return Store(kErrHandleNotFound);
    lastError_.store(kOk);
    // The wait for the connection's end (up to half a second) runs without the
    // registry lock: every other socket's transfers look their handle up in it.
    const int rc = socket->EndConnection();
    {
        // A connect to the same host and port waits for this end, not for the
        // handlers, which may connect anew themselves.
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
    }
    // Only a failed close stops here; the socket is then connected again and unclaimed, and it
    // stays listed. Any other result goes on to the handlers and the unlisting.
    if (rc == kErrClose) return Store(rc);
    socket->ReportDisConnected();
    std::lock_guard<std::mutex> lock(mutex_);
    // Removed only if the handle still names this same socket object.
    if (const SocketRef* listed = sockets_.find(handle); listed != nullptr && *listed == socket)
        sockets_.take(handle);
    return kOk;
}

int VKTCPDrvHnd::GetSocketList(int handle) {
    // The last error is cleared before the checks here, unlike the other calls.
    lastError_.store(kOk);
    if (handle < 0) return Store(kErrHandleNegative);
    std::lock_guard<std::mutex> lock(mutex_);
    // Walking the list: pass 0 to get the first handle, then pass each result back to get the
    // next. Past the last one, or for an unlisted handle, kErrUnknownListHandle is returned.
    if (handle == 0) return sockets_.empty() ? Store(kErrEmptyList) : *sockets_.first();
    const std::optional<int> next = sockets_.next(handle);
    return next ? *next : Store(kErrUnknownListHandle);
}

int VKTCPDrvHnd::GetSocketPara(int handle, const char* key, char* value) {
    if (key == nullptr || value == nullptr) return Store(kErrNullPointer);
    if (handle < 0) return Store(kErrHandleNegative);
    char upper[vk::kKeyBufferSize];
    if (!vk::upperCaseKey(key, upper)) return Store(kErrOutOfRange);
    // LANGUAGE belongs to the registry and needs no socket, so handle 0 is accepted for it. Every
    // other key needs a listed, connected handle.
    if (std::strcmp(upper, kLanguageKey) == 0) {
        std::snprintf(value, vk::kKeyBufferSize, "%d", language_.load());
        return kOk;
    }
    SocketRef socket;
    if (const int rc = FindChecked(handle, true, true, socket); rc != kOk) return rc;
    return socket->GetSocketPara(upper, value);
}

int VKTCPDrvHnd::SetSocketPara(int handle, const char* key, const char* value) {
    if (key == nullptr || value == nullptr) return Store(kErrNullPointer);
    if (handle < 0) return Store(kErrHandleNegative);
    char upper[vk::kKeyBufferSize];
    if (!vk::upperCaseKey(key, upper)) return Store(kErrOutOfRange);
    if (std::strcmp(upper, kLanguageKey) == 0) {
        // Text that fills the whole key buffer is refused before it is parsed. The parsed value
        // saturates, so huge numbers fail the language check instead of wrapping.
        if (vk::boundedLength(value, vk::kKeyBufferSize) >= vk::kKeyBufferSize) return Store(kErrOutOfRange);
        const std::int64_t language = vk::readSaturated(value);
        if (!vk::isLanguageId(language)) return Store(kErrOutOfRange);
        language_.store(static_cast<int>(language));
        return kOk;
    }
    SocketRef socket;
    if (const int rc = FindChecked(handle, true, true, socket); rc != kOk) return rc;
    return socket->SetSocketPara(upper, value);
}

int VKTCPDrvHnd::GetSocketHnd(const char* host, int port) {
    if (host == nullptr) return Store(kErrNullPointer);
    if (!ValidHostAndPort(host, port)) return Store(kErrOutOfRange);
    std::lock_guard<std::mutex> lock(mutex_);
    if (const SocketRef existing = FindByHostLocked(host, port)) return existing->GetSocketHnd();
    return Store(kErrHandleNotFound);
}

int VKTCPDrvHnd::Transceive(int handle, const std::uint8_t* request, int requestLength, std::uint8_t* reply,
                            int replySize) {
    SocketRef socket;
    const int rc = FindChecked(handle, request != nullptr && reply != nullptr,
                               requestLength > 0 && replySize > 0, socket);
    if (rc != kOk) return rc;
    return socket->Transceive(request, requestLength, reply, replySize);
}

int VKTCPDrvHnd::Transmit(int handle, const std::uint8_t* data, int length) {
    SocketRef socket;
    if (const int rc = FindChecked(handle, data != nullptr, length > 0, socket); rc != kOk) return rc;
    return socket->Transmit(data, length);
}

int VKTCPDrvHnd::Receive(int handle, std::uint8_t* buffer, int bufferSize) {
    SocketRef socket;
    if (const int rc = FindChecked(handle, buffer != nullptr, bufferSize > 0, socket); rc != kOk) return rc;
    return socket->Receive(buffer, bufferSize);
}

int VKTCPDrvHnd::GetSocketState(const char* host, int port) {
    // Every failure, including a negative state, reads as 0. The port is not range-checked and the
    // last error is left untouched.
    if (host == nullptr) return 0;
    // Touches no socket: the registry lock is not taken for a name look-up.
    const std::optional<in_addr> address = resolveHost(host);
    if (!address) return 0;
    char text[INET_ADDRSTRLEN];
    if (!dottedText(*address, text, sizeof text)) return 0;
    const int state = VKSocket::TestConnectionStatus(text, port);
    return state > 0 ? state : 0;
}

int VKTCPDrvHnd::FindChecked(int handle, bool pointersPresent, bool lengthsPositive, SocketRef& socket,
                             Closing closing) {
    // The order of the checks matters to callers: handle sign first, then pointers, then lengths,
    // then the list.
    if (handle < 0) return Store(kErrHandleNegative);
    if (handle == 0) return Store(kErrHandleZero);
    if (!pointersPresent) return Store(kErrNullPointer);
    if (!lengthsPositive) return Store(kErrOutOfRange);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sockets_.empty()) return Store(kErrEmptyList);
        socket = FindLocked(handle);
    }
    // Once its disconnection has begun, a handle is gone for its callers.
    if (socket && closing == Closing::Gone && !socket->IsConnected()) socket = nullptr;
    if (!socket) return Store(kErrHandleNotFound);
    lastError_.store(kOk);
    return kOk;
}

VKTCPDrvHnd::SocketRef VKTCPDrvHnd::FindLocked(int handle) const {
    const SocketRef* socket = sockets_.find(handle);
    return socket != nullptr ? *socket : nullptr;
}

VKTCPDrvHnd::AttemptRef VKTCPDrvHnd::FindConnectingLocked(const char* host, int port) const {
    const auto found = std::find_if(connecting_.begin(), connecting_.end(),
                                    [&](const AttemptRef& a) { return a->port == port && a->host == host; });
    return found != connecting_.end() ? *found : nullptr;
}

VKTCPDrvHnd::SocketRef VKTCPDrvHnd::FindByHostLocked(const char* host, int port) const {
    const auto found = std::find_if(sockets_.begin(), sockets_.end(), [&](const auto& entry) {
        // Claimed sockets are skipped, so a host whose connection is being disconnected is not
        // found here.
        return entry.ref->IsConnected() && Names(*entry.ref, host, port);
    });
    return found != sockets_.end() ? found->ref : nullptr;
}

bool VKTCPDrvHnd::ClosingLocked(const char* host, int port) const {
    return std::any_of(sockets_.begin(), sockets_.end(), [&](const auto& entry) {
        return entry.ref->IsClosing() && Names(*entry.ref, host, port);
    });
}

bool VKTCPDrvHnd::Names(const VKSocket& socket, const char* host, int port) {
    if (host[0] == '\0' || socket.GetPortNumber() != port) return false;
    const char* own = isDottedAddress(host) ? socket.GetSocketHost() : socket.GetSocketHostName();
    return std::strcmp(own, host) == 0;
}

bool VKTCPDrvHnd::ValidHostAndPort(const char* host, int port) const {
    // The socket keeps host texts in 127 characters; longer ones are refused here.
    return vk::boundedLength(host, vk::kKeyBufferSize) < vk::kKeyBufferSize && validPort(port);
}

} // namespace vktcp
