// Counts the system calls a program makes, without any tool outside the test:
// the program runs as a child under ptrace, and the calls of its main thread
// between two marks that the program sets itself are recorded with their
// arguments and results. Other threads of the child are not traced.
#ifndef VKTESTING_SYSCALL_TRACE_H
#define VKTESTING_SYSCALL_TRACE_H

#include <cstdint>
#include <string>
#include <vector>

namespace vktesting {

struct TracedCall {
    long number = -1;           // the system call number
    std::uint64_t args[6] = {}; // its arguments as passed
    std::int64_t result = 0;    // its return value (a negative error number on failure)
    std::vector<int> fds;       // the descriptors it works on: the first argument, or a poll's set
};

struct SyscallTrace {
    bool traced = false;           // false when the child could not be started or traced
    int exitStatus = -1;           // the child's exit status, -1 when it did not exit normally
    std::string output;            // what the child wrote to its standard output
    std::vector<TracedCall> calls; // the calls between the first and the second mark
};

// Runs `argv` (the program's path first) as a traced child and waits for its end.
SyscallTrace traceSyscalls(const std::vector<std::string>& argv);

// Called by the traced program: the first call starts the recorded span, the
// second ends it. Costs one harmless system call, which is not recorded.
void markSyscallSpan();

// For the traced program to name its link: the descriptor connected to TCP port
// `port` on loopback, or the one open on the file that `path` names (through
// links); -1 when there is none.
int descriptorConnectedTo(int port);
int descriptorOpenOn(const std::string& path);

// The calls in `calls` that work on descriptor `fd`.
std::vector<TracedCall> callsOn(const std::vector<TracedCall>& calls, int fd);

// One line per call ("recvfrom(5) = 15"), for a test's failure message.
std::string describeCalls(const std::vector<TracedCall>& calls);

} // namespace vktesting

#endif
