/*
 * Moves a thread into a new network namespace, brings up its loopback and optionally sets its SYN
 * retry count. runInPrivateNetwork does this on a fresh thread and runs the body there only when
 * setup returned no error.
 */
#include <vktesting/private_network.h>

#include <vktesting/unique_fd.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace vktesting {

namespace {

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

std::string enterPrivateNetwork(const PrivateNetworkOptions& options) {
    // This must come first: the socket and the /proc/sys file opened below belong to the namespace
    // the thread is in at that moment.
    if (::unshare(CLONE_NEWNET) != 0) return systemError("unshare(CLONE_NEWNET)");
    const vktesting::UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!control) return systemError("socket");
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read, then written back with IFF_UP added, so the other flags of lo stay as
    // they were; lo starts down in a new namespace.
    if (::ioctl(control.get(), SIOCGIFFLAGS, &loopback) != 0) return systemError("SIOCGIFFLAGS lo");
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    if (::ioctl(control.get(), SIOCSIFFLAGS, &loopback) != 0) return systemError("SIOCSIFFLAGS lo");
    if (options.synRetries > 0) {
        // The namespace's own value: /proc/sys/net shows the opening thread's.
        const vktesting::UniqueFd sysctl(::open("/proc/sys/net/ipv4/tcp_syn_retries", O_WRONLY | O_CLOEXEC));
        if (!sysctl) return systemError("open tcp_syn_retries");
        const std::string value = std::to_string(options.synRetries);
        if (::write(sysctl.get(), value.data(), value.size()) != static_cast<ssize_t>(value.size()))
            return systemError("write tcp_syn_retries");
    }
    return {};
}

std::string runInPrivateNetwork(const PrivateNetworkOptions& options, const std::function<void()>& body) {
    std::string failure;
    // The thread's namespace goes with it: the test's own threads stay where
    // they were.
    std::thread inside([&] {
        failure = enterPrivateNetwork(options);
        if (failure.empty()) body();
    });
    // failure is written on the thread and read only after join, which orders the two.
    inside.join();
    return failure;
}

} // namespace vktesting
