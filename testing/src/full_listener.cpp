/*
 * Opens a loopback listener with a backlog of 0 and fills its queue with a connection from
 * connectLoopback, so later connects get no answer until acceptOne takes one off.
 */
#include <vktesting/full_listener.h>
#include <vktesting/loopback_listener.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace vktesting {

bool FullListener::open() {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 0) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    // The port was 0 in bind, so getsockname is what gives the one the kernel chose.
    port_ = ntohs(address.sin_port);
    filler_ = connectLoopback(port_);
    return static_cast<bool>(filler_);
}

UniqueFd FullListener::acceptOne(std::chrono::milliseconds timeout) {
    pollfd ready{listener_.get(), POLLIN, 0};
    // A timeout and a poll error both give an empty result.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return {};
    return UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

} // namespace vktesting
