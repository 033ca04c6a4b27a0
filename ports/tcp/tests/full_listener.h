// A listener on 127.0.0.1 that does not accept, its queue filled by one
// connection: the kernel drops every further SYN, so a connect to it hangs
// until the queue has room again (the client's next SYN retry, about a second
// after its first) or until the system's connect time-out.
#ifndef VKTCP_TESTS_FULL_LISTENER_H
#define VKTCP_TESTS_FULL_LISTENER_H

#include <vktesting/unique_fd.h>

#include <chrono>
#include <cstdint>

namespace vktcp_test {

struct FullListener {
    vktesting::UniqueFd listener;
    vktesting::UniqueFd filler;
    std::uint16_t port = 0;

    // Listens with a queue of one and fills it; false when that fails.
    bool open();
    // Takes the oldest connection off the queue (the filler first), making room
    // for one more; an empty UniqueFd when none came within `timeout`.
    vktesting::UniqueFd acceptOne(std::chrono::milliseconds timeout);
};

} // namespace vktcp_test

#endif
