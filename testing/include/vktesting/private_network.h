// A private network namespace for tests that need the kernel's TCP behaviour
// changed without touching the machine's: a thread of its own moves into a new
// namespace, brings its loopback up and runs the test's body there; threads the
// body starts share the namespace. Needs the privilege to make a namespace
// (root or CAP_SYS_ADMIN).
#ifndef VKTESTING_PRIVATE_NETWORK_H
#define VKTESTING_PRIVATE_NETWORK_H

#include <functional>
#include <string>

namespace vktesting {

struct PrivateNetworkOptions {
    // net.ipv4.tcp_syn_retries in the namespace (1: a connect that gets no
    // answer fails after about three seconds); 0 leaves the default.
    int synRetries = 0;
};

// Runs `body` on a thread inside a new network namespace and waits for it. The
// result is empty when the body ran, else why the namespace could not be made.
std::string runInPrivateNetwork(const PrivateNetworkOptions& options, const std::function<void()>& body);

// Moves the calling thread into a new network namespace and sets it up: empty
// when it did, else why not. Called on the main thread before any other
// starts, it moves the whole process (/proc/net shows the main thread's
// namespace, which a library that reads the kernel's TCP table sees).
std::string enterPrivateNetwork(const PrivateNetworkOptions& options);

} // namespace vktesting

#endif
