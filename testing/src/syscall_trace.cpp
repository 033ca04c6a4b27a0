/*
 * Runs a program as a ptrace child and records the system calls its main thread makes between two
 * marking calls. traceSyscalls forks, has the child ask to be traced and exec the program with
 * leak detection off, then sets the trace options and hands the stopped child to follow. follow
 * resumes it one system call stop at a time, toggles recording at each mark, and stores each
 * recorded call's arguments at entry and its result at exit. The child's standard output goes
 * through a pipe that is read only after the child has ended.
 */
#include <vktesting/syscall_trace.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vktesting {

namespace {

// The first argument of the marking call; no program passes it by chance.
constexpr std::uint64_t kSpanMark = 0x5E1FC0DEu;
// Only this many entries of a poll set are read; a larger set is cut to its first 16.
constexpr std::uint64_t kMostPollEntries = 16;
// Descriptor scans stop below this number, so higher descriptors are never found.
constexpr int kMostDescriptors = 1024;

bool isMark(const __ptrace_syscall_info& info) {
    // getppid takes no arguments, so the value in its first argument register changes nothing for
    // the program but is visible to the tracer.
    return info.entry.nr == SYS_getppid && info.entry.args[0] == kSpanMark;
}

// SYS_poll does not exist on every architecture; where it is missing only ppoll counts.
bool isPoll(long number) {
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

// Calls whose first argument is the descriptor they work on.
bool takesDescriptorFirst(long number) {
    static const long numbers[] = {SYS_read,       SYS_write,  SYS_readv,    SYS_writev,  SYS_ioctl,
                                   SYS_recvfrom,   SYS_sendto, SYS_recvmsg,  SYS_sendmsg, SYS_setsockopt,
                                   SYS_getsockopt, SYS_fcntl,  SYS_shutdown, SYS_close};
    for (long n : numbers)
        if (n == number) return true;
    return false;
}

// The descriptors of the poll set at `address` in the child.
std::vector<int> pollDescriptors(pid_t pid, std::uint64_t address, std::uint64_t count) {
    pollfd entries[kMostPollEntries];
    // Example: a poll over 20 descriptors reads 16 entries of 8 bytes, 128 bytes in all.
    const std::uint64_t n = count < kMostPollEntries ? count : kMostPollEntries;
    iovec local{entries, n * sizeof(pollfd)};
    iovec remote{reinterpret_cast<void*>(address), n * sizeof(pollfd)};
    std::vector<int> fds;
    // A short or failed read of the child's memory gives an empty list, not a partial one.
    if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(local.iov_len)) return fds;
    for (std::uint64_t i = 0; i < n; ++i)
        fds.push_back(entries[i].fd);
    return fds;
}

// Names for describeCalls; null for an unlisted number, which is then printed as a number.
const char* nameOf(long number) {
    struct Name {
        long number;
        const char* name;
    };
    static const Name names[] = {
        {SYS_read, "read"},
        {SYS_write, "write"},
        {SYS_readv, "readv"},
        {SYS_writev, "writev"},
        {SYS_ioctl, "ioctl"},
        {SYS_recvfrom, "recvfrom"},
        {SYS_sendto, "sendto"},
        {SYS_recvmsg, "recvmsg"},
        {SYS_sendmsg, "sendmsg"},
        {SYS_setsockopt, "setsockopt"},
        {SYS_getsockopt, "getsockopt"},
        {SYS_fcntl, "fcntl"},
        {SYS_ppoll, "ppoll"},
        {SYS_shutdown, "shutdown"},
        {SYS_close, "close"},
    };
    for (const Name& entry : names)
        if (entry.number == number) return entry.name;
#ifdef SYS_poll
    if (number == SYS_poll) return "poll";
#endif
    return nullptr;
}

// Follows the stopped child `pid` to its end, recording the marked span.
void follow(pid_t pid, SyscallTrace& trace) {
    bool recording = false;
    // Set at the mark's entry so that the mark's exit stop is skipped and is not taken for a
    // recorded call's exit.
    bool inMark = false;
    bool pendingExit = false; // the last recorded call waits for its result
    // A signal the child received, passed on when it is next resumed so that tracing does not
    // swallow it.
    int signal = 0;
    for (;;) {
        // PTRACE_SYSCALL resumes the child until its next system call entry or exit; a failure, as
        // when the child is gone, ends the loop.
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) != 0)
            return;
        signal = 0;
        int status = 0;
        if (::waitpid(pid, &status, __WALL) != pid) return;
        if (WIFEXITED(status)) {
            trace.exitStatus = WEXITSTATUS(status);
            return;
        }
        // Killed by a signal: exitStatus stays -1.
        if (WIFSIGNALED(status)) return;
        if (!WIFSTOPPED(status)) continue;
        const int stop = WSTOPSIG(status);
        // With PTRACE_O_TRACESYSGOOD set, system call stops report SIGTRAP with 0x80 added, which
        // sets them apart from a real SIGTRAP; bits above 16 of the status carry a ptrace event.
        if (stop != (SIGTRAP | 0x80)) {
            // An event stop (exec) passes on nothing; a signal is delivered.
            if (status >> 16 == 0) signal = stop;
            continue;
        }
        __ptrace_syscall_info info{};
        // The call returns the size of the data it filled; 0 or an error leaves info unusable, so
        // the stop is skipped.
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0)
            continue;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            if (isMark(info)) {
                inMark = true;
                // The first mark turns recording on and the second turns it off; a third would
                // turn it on again.
                recording = !recording;
                continue;
            }
            if (!recording) continue;
            TracedCall call;
            call.number = static_cast<long>(info.entry.nr);
            for (int i = 0; i < 6; ++i)
                call.args[i] = info.entry.args[i];
            // For both poll and ppoll the first argument is the pollfd array and the second its
            // count.
            if (isPoll(call.number))
                call.fds = pollDescriptors(pid, call.args[0], call.args[1]);
            else if (takesDescriptorFirst(call.number))
                call.fds.push_back(static_cast<int>(call.args[0]));
            trace.calls.push_back(std::move(call));
            pendingExit = true;
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            if (inMark) {
                inMark = false;
                continue;
            }
            // Exits of calls made while not recording find pendingExit false and are ignored.
            if (pendingExit && !trace.calls.empty()) trace.calls.back().result = info.exit.rval;
            pendingExit = false;
        }
    }
}

} // namespace

SyscallTrace traceSyscalls(const std::vector<std::string>& argv) {
    SyscallTrace trace;
    if (argv.empty()) return trace;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return trace;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // LeakSanitizer stops the process with ptrace itself, which a traced
    // program cannot: the child runs without it.
    std::vector<std::string> environment;
    // Appended last so that it follows the caller's own settings: ASAN_OPTIONS=halt_on_error=1
    // becomes ASAN_OPTIONS=halt_on_error=1:detect_leaks=0.
    std::string asanOptions = "ASAN_OPTIONS=detect_leaks=0";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // 13 is the length of ASAN_OPTIONS= including the equals sign.
        if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) == 0)
            asanOptions = std::string(*entry) + ":detect_leaks=0";
        else
            environment.emplace_back(*entry);
    }
    environment.push_back(asanOptions);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return trace;
    }
    // In the child, the pipe's write end becomes standard output, which stays open across exec
    // though the pipe is close-on-exec; the child then asks to be traced so that exec stops it
    // before the program runs.
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);

    int status = 0;
    // The child stops with SIGTRAP once its program has been loaded.
    if (::waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status)) {
        // EXITKILL kills the child if the tracer exits; TRACEEXEC turns a later exec into an event
        // stop that follow passes over.
        const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
        if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(options)) == 0) {
            trace.traced = true;
            follow(pid, trace);
        } else {
            ::kill(pid, SIGKILL);
        }
    }
    // Collects the child whatever state it was left in.
    while (::waitpid(pid, &status, __WALL) == pid) {
        // Once follow has seen the exit, the child is already reaped and waitpid fails at once;
        // after the kill above, this reaps it.
        if (WIFEXITED(status)) trace.exitStatus = WEXITSTATUS(status);
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    }

    char chunk[4096];
    for (;;) {
        // Reads until end of file, which comes once the child and anything that inherited its
        // standard output have closed it; EINTR retries.
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n > 0) {
            trace.output.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(out[0]);
    return trace;
}

void markSyscallSpan() {
    ::syscall(SYS_getppid, kSpanMark);
}

// Matches on the port alone: the first IPv4 socket whose peer has that port; descriptors that are
// closed or are not sockets fail getpeername and are skipped.
int descriptorConnectedTo(int port) {
    for (int fd = 0; fd < kMostDescriptors; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            return fd;
    }
    return -1;
}

int descriptorOpenOn(const std::string& path) {
    char file[PATH_MAX];
    // realpath resolves links so that the name compares with the targets /proc/self/fd shows; a
    // path that does not exist gives -1.
    if (::realpath(path.c_str(), file) == nullptr) return -1;
    for (int fd = 0; fd < kMostDescriptors; ++fd) {
        char target[PATH_MAX];
        const std::string entry = "/proc/self/fd/" + std::to_string(fd);
        // readlink does not end its text with a null, so one byte is kept for it.
        const ssize_t n = ::readlink(entry.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::strcmp(target, file) == 0) return fd;
    }
    return -1;
}

std::vector<TracedCall> callsOn(const std::vector<TracedCall>& calls, int fd) {
    std::vector<TracedCall> on;
    for (const TracedCall& call : calls)
        for (int callFd : call.fds)
            if (callFd == fd) {
                // The break adds a call once even when its poll set names fd twice.
                on.push_back(call);
                break;
            }
    return on;
}

std::string describeCalls(const std::vector<TracedCall>& calls) {
    std::string text;
    for (const TracedCall& call : calls) {
        const char* name = nameOf(call.number);
        // Example: a poll on descriptors 3 and 5 that returned 1 prints poll(3,5) = 1; an unnamed
        // call prints as syscall followed by its number.
        text += name != nullptr ? name : "syscall " + std::to_string(call.number);
        text += "(";
        for (std::size_t i = 0; i < call.fds.size(); ++i)
            text += (i > 0 ? "," : "") + std::to_string(call.fds[i]);
        text += ") = " + std::to_string(call.result) + "\n";
    }
    return text;
}

} // namespace vktesting
