// Waiting, sending and reading on a connected stream socket, and the two ways a
// reply is completed. No state of its own: the socket object keeps the time-outs
// and the errors.
#ifndef VKTCP_SOCKET_IO_H
#define VKTCP_SOCKET_IO_H

#include <vkcommon/read_ahead.h>

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace vktcp {

// Outcome of a transfer: the result (a count or a negative code) and, when a
// system call failed, its error number (0 otherwise).
struct IoResult {
    int result;
    int systemError;
    // Time-out framing that ended quietly after some bytes clears the socket's
    // last error.
    bool clearsLastError = false;
};

// A blocking connect; a signal that interrupts it does not end it.
bool connectBlocking(int fd, const sockaddr_in& peer);

enum class WaitOutcome { Ready, Expired, Failed };

// Waits until `fd` has input (or an error or end of stream to report), at most
// `timeoutUs` microseconds; an interrupted wait goes on with the time that
// remains. On Failed, `systemError` holds the error number.
WaitOutcome waitReadable(int fd, std::int64_t timeoutUs, int& systemError);

// Sends all `length` bytes; signals never raise SIGPIPE and interruptions resume
// with the rest. A peer that takes nothing for `timeoutUs` ends the send.
// Returns kOk or kErrTransmit with the error number.
IoResult sendAll(int fd, const std::uint8_t* data, std::size_t length, std::int64_t timeoutUs);

// Reads and drops what is already waiting, without waiting, at most `limit` bytes.
void discardPendingInput(int fd, std::size_t limit);

// Drops a reply that may still arrive after its request timed out: reads and
// drops whatever comes until `windowUs` have passed, at most `limit` bytes.
void dropLateReply(int fd, std::int64_t windowUs, std::size_t limit);

// How the first read of a reply meets its input.
enum class FirstRead {
    // The input may have arrived already: read it, and wait only when it has not.
    Ready,
    // A request has just been sent, so its reply cannot be there yet: wait, then read.
    Wait,
    // As Wait, but the wait happens inside one blocking read, which the armed
    // read slice bounds; the rest of the time-out is waited for as usual. Only
    // on a socket whose read slice is armed, for a time-out of at least
    // kShortestSlicedTimeoutUs.
    InRead,
};

// A blocking read on a socket whose read slice is armed (its receive time-out)
// ends after about this long without input.
inline constexpr std::int64_t kReadSliceUs = 50'000;
// The shortest reply time-out whose first read may use the slice: a slice
// that ends a system clock tick late still leaves time for the precise wait.
inline constexpr std::int64_t kShortestSlicedTimeoutUs = 2 * kReadSliceUs;

// Arms the read slice on `fd`; false when the socket refuses it.
bool armReadSlice(int fd);

// Length-field framing: the first byte gives the length of a standard frame
// (5 or more), 0x02 and a 16-bit big-endian length an advanced one (7 or more).
// Bytes kept in `ahead` come first. The first read from the socket asks for as
// much as the buffer holds, so a reply that has arrived whole takes one call;
// what it brings beyond the frame goes to `ahead` for the next read, so a
// frame that follows stays queued. A frame longer than `size` is read to its
// end (each read at most `charTimeoutUs`, stopping at end of stream or an
// error), the buffer zeroed and kErrBufferTooSmall returned.
IoResult readLengthFramed(int fd, vk::ReadAhead& ahead, std::uint8_t* buffer, int size,
                          std::int64_t timeoutUs, std::int64_t charTimeoutUs, FirstRead first);

// Time-out framing: one wait and one single-byte read per byte (bytes kept in
// `ahead` first, without a wait); the reply ends when the line stays quiet for
// `charTimeoutUs` or the buffer is full.
IoResult readUntilQuiet(int fd, vk::ReadAhead& ahead, std::uint8_t* buffer, int size, std::int64_t timeoutUs,
                        std::int64_t charTimeoutUs);

} // namespace vktcp

#endif
