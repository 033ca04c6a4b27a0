/*
 * Puts a simulated UART under the library's line operations, from construction until destruction.
 * Each operation first goes through enter, which counts the call, passes that operation's hold and
 * then reports whether the test has made the operation fail. Data, speed and the kept flags go on
 * to the real pseudo-terminal. The frame bits (character size, parity, odd parity) are kept per
 * device in frames_. getAttr lays the frame bits stored by the last setAttr on the same device
 * over what the pseudo-terminal reports. The modem lines live only in inputs_ and outputs_, shared
 * by every descriptor.
 */
#include "fake_uart.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstring>

namespace vkcom_test {

namespace {

std::size_t index(FakeUart::Op op) {
    return static_cast<std::size_t>(op);
}

// The line a descriptor is open on: two descriptors of one device share its
// settings, as they do on a serial line.
bool lineOf(int fd, dev_t& line) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    // st_rdev names the device node itself, so two descriptors opened on the same slave get the
    // same key in frames_ and share its frame bits.
    line = status.st_rdev;
    return true;
}

// Compares everything tcsetattr could change. setAttr has already copied the current frame bits
// into the request, so only the kept bits can differ in c_cflag.
bool sameKeptSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

} // namespace

FakeUart::FakeUart() {
    vkcom::installLineOps(this);
}

FakeUart::~FakeUart() {
    vkcom::installLineOps(nullptr);
}

void FakeUart::fail(Op op, bool failing) {
    std::lock_guard lock(mutex_);
    failing_[index(op)] = failing;
}

int FakeUart::calls(Op op) const {
    std::lock_guard lock(mutex_);
    return calls_[index(op)];
}

void FakeUart::setInputs(int bits) {
    std::lock_guard lock(mutex_);
    // Any output bits the test passes are dropped, so getModem's DTR and RTS come only from
    // setModem.
    inputs_ = bits & (TIOCM_CTS | TIOCM_DSR | TIOCM_CAR);
}

int FakeUart::outputs() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

tcflag_t FakeUart::lastControlFlags() const {
    std::lock_guard lock(mutex_);
    return lastFlags_;
}

vktesting::Hold& FakeUart::hold(Op op) {
    return holds_[index(op)];
}

// The calls lock is released before the hold is passed. A caller held there then blocks neither
// calls() nor fail() on the test thread.
bool FakeUart::enter(Op op) {
    {
        std::lock_guard lock(mutex_);
        ++calls_[index(op)];
    }
    holds_[index(op)].pass();
    std::lock_guard lock(mutex_);
    // Read after the hold is passed, so a fail() set while a caller is held still applies to that
    // caller.
    return !failing_[index(op)];
}

int FakeUart::getAttr(int fd, termios& settings) {
    if (!enter(Op::GetAttr)) return -1;
    dev_t line = 0;
    if (!lineOf(fd, line) || ::tcgetattr(fd, &settings) != 0) return -1;
    std::lock_guard lock(mutex_);
    const auto frame = frames_.find(line);
    // Only after a setAttr on this device. For example, if the pseudo-terminal reports CS8 and the
    // stored frame is CS8|PARENB, the caller sees CS8|PARENB.
    if (frame != frames_.end()) settings.c_cflag = (settings.c_cflag & ~kShadowed) | frame->second;
    return 0;
}

int FakeUart::setAttr(int fd, const termios& settings) {
    if (!enter(Op::SetAttr)) return -1;
    dev_t line = 0;
    termios current{};
    if (!lineOf(fd, line) || ::tcgetattr(fd, &current) != 0) return -1;
    // Pass on only what the pseudo-terminal keeps; a request that changes
    // nothing it keeps is not passed on (some kernels refuse it).
    termios kept = settings;
    // For example, a request for CS7|PARENB on a line holding CS8 passes on CS8 with the request's
    // other bits.
    kept.c_cflag = (settings.c_cflag & ~kShadowed) | (current.c_cflag & kShadowed);
    if (!sameKeptSettings(kept, current) && ::tcsetattr(fd, TCSANOW, &kept) != 0) return -1;
    std::lock_guard lock(mutex_);
    // Recorded even when tcsetattr was skipped as a no-op, so a later getAttr still returns the
    // requested frame.
    frames_[line] = settings.c_cflag & kShadowed;
    lastFlags_ = settings.c_cflag;
    return 0;
}

int FakeUart::flush(int fd, int queue) {
    if (!enter(Op::Flush)) return -1;
    return ::tcflush(fd, queue);
}

// The descriptor is ignored: all lines share one set of modem bits.
int FakeUart::getModem(int, int& bits) {
    if (!enter(Op::GetModem)) return -1;
    std::lock_guard lock(mutex_);
    bits = outputs_ | inputs_;
    return 0;
}

int FakeUart::setModem(int, int bits) {
    if (!enter(Op::SetModem)) return -1;
    std::lock_guard lock(mutex_);
    outputs_ = bits & (TIOCM_DTR | TIOCM_RTS);
    return 0;
}

} // namespace vkcom_test
