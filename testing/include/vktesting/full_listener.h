// A listener on 127.0.0.1 that does not accept, its accept queue filled by one
// connection of its own: the kernel drops every further SYN, so a connect to
// it hangs until the queue has room again (the client's next SYN retry, about
// a second after its first) or until the system's connect time-out
// (net.ipv4.tcp_syn_retries).
#ifndef VKTESTING_FULL_LISTENER_H
#define VKTESTING_FULL_LISTENER_H

#include <vktesting/unique_fd.h>

#include <chrono>
#include <cstdint>

namespace vktesting {

class FullListener {
  public:
    // Listens on a port the kernel picks and fills the queue; false when it
    // could not.
    bool open();
    std::uint16_t port() const { return port_; }
    // Takes the oldest connection off the queue (the filler first), making
    // room for one more; an empty UniqueFd when none came within `timeout`.
    UniqueFd acceptOne(std::chrono::milliseconds timeout);

  private:
    UniqueFd listener_;
    UniqueFd filler_;
    std::uint16_t port_ = 0;
};

} // namespace vktesting

#endif
