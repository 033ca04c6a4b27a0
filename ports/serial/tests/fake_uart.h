// A simulated UART under the library's line operations. Data and line speed go
// to the pseudo-terminal underneath; what a pseudo-terminal does not keep is
// kept here: data bits, parity and odd parity, and the modem lines (DTR and RTS
// as the library sets them, CTS, DSR and DCD as the test scripts them). Any
// operation can be made to fail on demand, or hold its caller before it reaches
// the line. Installed for the whole library while the object lives.
#ifndef VKCOM_TESTS_FAKE_UART_H
#define VKCOM_TESTS_FAKE_UART_H

#include "line_ops.h"

#include <vktesting/hold.h>

#include <sys/types.h>

#include <array>
#include <map>
#include <mutex>

namespace vkcom_test {

class FakeUart final : public vkcom::LineOps {
  public:
    enum class Op { GetAttr, SetAttr, Flush, GetModem, SetModem };

    FakeUart();
    ~FakeUart() override;
    FakeUart(const FakeUart&) = delete;
    FakeUart& operator=(const FakeUart&) = delete;

    // Makes every further call of `op` fail (or succeed again).
    void fail(Op op, bool failing = true);
    int calls(Op op) const;
    // The point every call of `op` passes once counted, before it reaches the
    // line: armed, it holds the next caller there until released.
    vktesting::Hold& hold(Op op);
    // Scripts the modem inputs (TIOCM_CTS, TIOCM_DSR, TIOCM_CAR bits).
    void setInputs(int bits);
    // The modem outputs the library set (TIOCM_DTR, TIOCM_RTS bits).
    int outputs() const;
    // The control flags of the last settings applied (shadowed bits included).
    tcflag_t lastControlFlags() const;

    int getAttr(int fd, termios& settings) override;
    int setAttr(int fd, const termios& settings) override;
    int flush(int fd, int queue) override;
    int getModem(int fd, int& bits) override;
    int setModem(int fd, int bits) override;

  private:
    bool enter(Op op); // counts the call, passes its hold; false when it is to fail

    static constexpr tcflag_t kShadowed = CSIZE | PARENB | PARODD;

    // Guards the members below but holds_ (each has a lock of its own); taken
    // alone, and never held while a hold is passed.
    mutable std::mutex mutex_;
    std::array<bool, 5> failing_{};
    std::array<int, 5> calls_{};
    std::array<vktesting::Hold, 5> holds_; // passed with mutex_ free
    std::map<dev_t, tcflag_t> frames_;     // shadowed bits applied, per line (device)
    tcflag_t lastFlags_ = 0;
    int inputs_ = 0;
    int outputs_ = 0;
};

} // namespace vkcom_test

#endif
