#include "full_listener.h"

#include <vktesting/loopback_listener.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace vktcp_test {

bool FullListener::open() {
    listener = vktesting::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zero-filled address leaves port 0, so bind picks a free port; getsockname afterwards
    // reads that port back into the same address, and `length` must hold its size for that call.
    socklen_t length = sizeof address;
    // Any failing step returns false before `port` or `filler` are set, so a caller must check the
    // result before using either.
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 0) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    port = ntohs(address.sin_port);
    filler = vktesting::connectLoopback(port);
    return static_cast<bool>(filler);
}

vktesting::UniqueFd FullListener::acceptOne(std::chrono::milliseconds timeout) {
    pollfd ready{listener.get(), POLLIN, 0};
    // Only a poll result of exactly 1 leads to accept4, so a time-out or a poll error returns an
    // empty UniqueFd and the call never blocks past `timeout`.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return {};
    return vktesting::UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

} // namespace vktcp_test
