#include "socket_io.h"

#include "error_codes.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace vktcp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kScratchSize = 4096;
constexpr std::size_t kHeadSize = 3;
constexpr std::uint8_t kAdvancedFrameMark = 0x02;
constexpr std::size_t kShortestStandardFrame = 5;
constexpr std::size_t kShortestAdvancedFrame = 7;

// Waits for `events` on `fd` until `timeoutUs` has passed; EINTR resumes with
// the time that remains.
WaitOutcome waitFor(int fd, short events, std::int64_t timeoutUs, int& systemError) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::microseconds(std::max<std::int64_t>(timeoutUs, 0));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        const std::int64_t ns = std::max<std::int64_t>(left.count(), 0);
        timespec wait{static_cast<std::time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd entry{fd, events, 0};
        const int ready = ::ppoll(&entry, 1, &wait, nullptr);
        if (ready > 0) {
            if (entry.revents & POLLNVAL) {
                systemError = EBADF;
                return WaitOutcome::Failed;
            }
            return WaitOutcome::Ready;
        }
        if (ready == 0) return WaitOutcome::Expired;
        if (errno != EINTR) {
            systemError = errno;
            return WaitOutcome::Failed;
        }
        if (ns == 0) return WaitOutcome::Expired;
    }
}

enum class StepKind { Data, Expired, EndOfStream, Failed };

struct Step {
    StepKind kind;
    std::size_t count;
    int systemError;
};

std::int64_t microsecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// One read from the socket of at least one and at most `room` bytes, waiting at
// most `waitUs` for input, as `first` says.
Step readOnce(int fd, std::uint8_t* target, std::size_t room, std::int64_t waitUs, FirstRead first) {
    bool wait = first == FirstRead::Wait;
    if (first == FirstRead::InRead) {
        const Clock::time_point start = Clock::now();
        const ssize_t n = ::recv(fd, target, room, 0);
        if (n > 0) return {StepKind::Data, static_cast<std::size_t>(n), 0};
        if (n == 0) return {StepKind::EndOfStream, 0, 0};
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return {StepKind::Failed, 0, errno};
        // The slice ended, or a signal came, before any input: wait for the rest.
        waitUs = std::max<std::int64_t>(waitUs - microsecondsSince(start), 0);
        wait = true;
    }
    for (;;) {
        if (wait) {
            int systemError = 0;
            switch (waitReadable(fd, waitUs, systemError)) {
            case WaitOutcome::Expired: return {StepKind::Expired, 0, 0};
            case WaitOutcome::Failed: return {StepKind::Failed, 0, systemError};
            case WaitOutcome::Ready: break;
            }
        }
        const ssize_t n = ::recv(fd, target, room, MSG_DONTWAIT);
        if (n > 0) return {StepKind::Data, static_cast<std::size_t>(n), 0};
        if (n == 0) return {StepKind::EndOfStream, 0, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait = true;
            continue;
        }
        return {StepKind::Failed, 0, errno};
    }
}

// One read of at least one byte into `target`: from the bytes kept ahead when
// there are any (at most `want`, at once), else from the socket (at most
// `room`, which may pass `want`).
Step readSome(int fd, vk::ReadAhead& ahead, std::uint8_t* target, std::size_t want, std::size_t room,
              std::int64_t waitUs, FirstRead first) {
    if (!ahead.empty()) return {StepKind::Data, ahead.take(target, want), 0};
    return readOnce(fd, target, room, waitUs, first);
}

// The result of a step that brought no data.
IoResult failureOf(const Step& step) {
    if (step.kind == StepKind::Expired) return {kErrReceiveTimeout, 0};
    return {kErrRead, step.kind == StepKind::Failed ? step.systemError : 0};
}

// Reads and drops `remaining` bytes of an overlong frame; stops early when a
// read waits longer than `charTimeoutUs`, at end of stream or on an error.
void dropRestOfFrame(int fd, vk::ReadAhead& ahead, std::size_t remaining, std::int64_t charTimeoutUs) {
    std::uint8_t scratch[kScratchSize];
    while (remaining > 0) {
        const std::size_t want = std::min(remaining, sizeof scratch);
        const Step step = readSome(fd, ahead, scratch, want, want, charTimeoutUs, FirstRead::Ready);
        if (step.kind != StepKind::Data) return;
        remaining -= step.count;
    }
}

// The length a frame's head names; 0 when the head starts no frame.
std::size_t frameLengthOf(const std::uint8_t* head) {
    if (head[0] == kAdvancedFrameMark) {
        const std::size_t length = static_cast<std::size_t>(head[1]) * 256 + head[2];
        return length < kShortestAdvancedFrame ? 0 : length;
    }
    return head[0] < kShortestStandardFrame ? 0 : head[0];
}

} // namespace

bool connectBlocking(int fd, const sockaddr_in& peer) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return true;
    if (errno != EINTR) return false;
    // The connection goes on in the kernel; wait for its outcome.
    pollfd entry{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

WaitOutcome waitReadable(int fd, std::int64_t timeoutUs, int& systemError) {
    return waitFor(fd, POLLIN, timeoutUs, systemError);
}

bool armReadSlice(int fd) {
    const timeval slice{0, static_cast<suseconds_t>(kReadSliceUs)};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) == 0;
}

IoResult sendAll(int fd, const std::uint8_t* data, std::size_t length, std::int64_t timeoutUs) {
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int systemError = 0;
            switch (waitFor(fd, POLLOUT, timeoutUs, systemError)) {
            case WaitOutcome::Ready: continue;
            case WaitOutcome::Expired: return {kErrTransmit, ETIMEDOUT};
            case WaitOutcome::Failed: return {kErrTransmit, systemError};
            }
        }
        return {kErrTransmit, n < 0 ? errno : 0};
    }
    return {kOk, 0};
}

void discardPendingInput(int fd, std::size_t limit) {
    std::uint8_t scratch[kScratchSize];
    std::size_t dropped = 0;
    while (dropped < limit) {
        const ssize_t n = ::recv(fd, scratch, std::min(limit - dropped, sizeof scratch), MSG_DONTWAIT);
        if (n > 0) {
            dropped += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

void dropLateReply(int fd, std::int64_t windowUs, std::size_t limit) {
    const auto end = Clock::now() + std::chrono::microseconds(windowUs);
    std::uint8_t scratch[kScratchSize];
    std::size_t dropped = 0;
    while (dropped < limit) {
        const std::int64_t left =
            std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
        if (left <= 0) return;
        // Until the window ends: other bytes may come before the late reply.
        const Step step =
            readOnce(fd, scratch, std::min(limit - dropped, sizeof scratch), left, FirstRead::Wait);
        if (step.kind != StepKind::Data) return;
        dropped += step.count;
    }
}

IoResult readLengthFramed(int fd, vk::ReadAhead& ahead, std::uint8_t* buffer, int size,
                          std::int64_t timeoutUs, std::int64_t charTimeoutUs, FirstRead first) {
    buffer[0] = 0;
    const std::size_t capacity = static_cast<std::size_t>(size);
    // The head goes to the caller's buffer when it holds one, else to a buffer
    // of its own, so that a buffer of one or two bytes never asks for a read of
    // nothing. A read from the socket asks for all the room there is.
    std::uint8_t head[kHeadSize];
    std::uint8_t* const into = capacity >= kHeadSize ? buffer : head;
    const std::size_t room = capacity >= kHeadSize ? capacity : kHeadSize;
    std::size_t have = 0;
    std::int64_t waitUs = timeoutUs;
    while (have < kHeadSize) {
        const Step step = readSome(fd, ahead, into + have, kHeadSize - have, room - have, waitUs, first);
        if (step.kind != StepKind::Data) return failureOf(step);
        have += step.count;
        waitUs = charTimeoutUs;
        first = FirstRead::Ready;
    }

    const std::size_t frameLength = frameLengthOf(into);
    if (frameLength == 0) {
        // The head is consumed; what came with it stays for the next read.
        ahead.keep(into + kHeadSize, have - kHeadSize);
        return {kErrRead, 0};
    }
    if (frameLength > capacity) {
        // Everything read so far lies within the frame.
        dropRestOfFrame(fd, ahead, frameLength - have, charTimeoutUs);
        std::memset(buffer, 0, capacity);
        return {kErrBufferTooSmall, 0};
    }
    if (have > frameLength) {
        ahead.keep(buffer + frameLength, have - frameLength);
        have = frameLength;
    }
    // The rest has mostly arrived with the head: read before waiting.
    while (have < frameLength) {
        const std::size_t want = frameLength - have;
        const Step step = readSome(fd, ahead, buffer + have, want, want, charTimeoutUs, FirstRead::Ready);
        if (step.kind != StepKind::Data) return failureOf(step);
        have += step.count;
    }
    return {static_cast<int>(have), 0};
}

IoResult readUntilQuiet(int fd, vk::ReadAhead& ahead, std::uint8_t* buffer, int size, std::int64_t timeoutUs,
                        std::int64_t charTimeoutUs) {
    int count = 0;
    std::int64_t waitUs = timeoutUs;
    for (;;) {
        const Step step = readSome(fd, ahead, buffer + count, 1, 1, waitUs, FirstRead::Wait);
        if (step.kind == StepKind::Expired) {
            if (count > 0) return {count, 0, true};
            return {kErrReceiveTimeout, 0};
        }
        if (step.kind != StepKind::Data) return failureOf(step);
        ++count;
        if (count == size) return {count, 0};
        waitUs = charTimeoutUs;
    }
}

} // namespace vktcp
