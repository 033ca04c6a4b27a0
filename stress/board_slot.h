// One board of the board family's run: its library, its simulated board, the
// handle every thread shares, and what keeps the calls on that handle out
// while the handle is made again.
#ifndef VKSTRESS_BOARD_SLOT_H
#define VKSTRESS_BOARD_SLOT_H

#include "board_api.h"
#include "board_model.h"
#include "board_registers.h"
#include "board_replies.h"
#include "harness.h"

#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace vkstress::board {

// The driver's read time-out: every read of a report waits at most this long
// (the library sets it for every exchange). The blocking receive raises it to
// 10 s for its exchange, the blocking transfer to its frame waiting time (in
// carrier cycles, 13 560 a millisecond) plus a second.
inline constexpr Millis kReadTimeout{1000};
inline constexpr Millis kBlockingReceiveTimeout{10000};
inline constexpr std::uint32_t kCyclesPerMillisecond = 13560;

// The longest a call may take that makes exchanges with answers of these
// sizes: before each the library may ping the board after a failure (one
// read), then it reads every report of the answer, each read waiting up to
// `readTimeout`. What comes too late is dropped with reads that do not wait.
constexpr Millis exchangesLimit(std::initializer_list<std::size_t> answers,
                                Millis readTimeout = kReadTimeout) {
    long reads = 0;
    for (std::size_t n : answers)
        reads += 1 + static_cast<long>((kTelegramHeader + n + kReportPayload - 1) / kReportPayload);
    return readTimeout * reads;
}

// Lets the calls on a board's handle in, and keeps them out while the handle
// is made again.
class HandleGate {
  public:
    // Waits while the handle is being made again.
    void enter();
    void leave();
    // Waits for the calls inside to leave, and keeps new ones out until open().
    void close();
    void open();

    class Use {
      public:
        explicit Use(HandleGate& gate) : gate_(gate) { gate_.enter(); }
        ~Use() { gate_.leave(); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

      private:
        HandleGate& gate_;
    };

  private:
    std::mutex mutex_; // guards users_ and closed_; taken alone
    std::condition_variable changed_;
    int users_ = 0;
    bool closed_ = false;
};

struct Slot {
    Slot(int index, const char* library, bool firstBoard, std::uint16_t product, std::uint8_t salt,
         std::uint8_t bitrateCommand)
        : index(index), library(library), firstBoard(firstBoard), bitrateCommand(bitrateCommand),
          model(product, salt, bitrateCommand), trim(model.fixedValue(kTrimRegister)) {}

    const int index;
    const char* const library;
    const bool firstBoard;
    const std::uint8_t bitrateCommand; // the variant's board command that sets the bit rates
    BoardLibrary lib;
    BoardModel model;
    HandleGate gate;
    // Changed only while the gate is closed.
    KXx0HANDLE handle = nullptr;
    std::uint32_t firmware = 0; // the firmware number the board had when the handle was made
    // Held by the thread that pulls the board out and makes its handle again
    // (taken with try_lock, so nobody waits for it); that thread then closes
    // the gate.
    std::mutex replug;
    // Held while making sure no fault is pending before the next is queued:
    // two faults in one answer can cancel out. Taken alone.
    std::mutex faults;
    // Register 0x21: antennaSetTrimVal writes it from any thread.
    SharedRegister trim;

    const BoardApi& api() const { return lib.api(); }
    // The board's product id names it in reports and is the lane of its calls.
    int label() const { return model.product(); }
    Lane lane() const { return model.product(); }
};

} // namespace vkstress::board

#endif
