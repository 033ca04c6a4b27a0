// What the oracle knows of a board register: the values it may hold.
//
// A register only its owner thread writes holds, after a write that
// succeeded, the value written; after a failed write it holds the
// old value or the new one, and a read that succeeded tells which. A register
// several threads write (the trim register, through antennaSetTrimVal, which
// has no result) may hold any value a write left in it: a read must return a
// value that some write put there or that was known before; only a read that
// no write overlapped tells the value for certain.
#ifndef VKSTRESS_BOARD_REGISTERS_H
#define VKSTRESS_BOARD_REGISTERS_H

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace vkstress::board {

// The values one register may hold; its owner thread's alone.
class OwnedRegister {
  public:
    explicit OwnedRegister(std::uint8_t value = 0) : possible_{value} {}

    bool mayHold(std::uint8_t value) const;
    // A read or a write that succeeded: it holds `value`.
    void holds(std::uint8_t value) { possible_ = {value}; }
    // A write that failed: it may hold `value` as well.
    void mayHoldToo(std::uint8_t value);
    // "0x12 or 0x34", for reports.
    std::string text() const;

  private:
    std::vector<std::uint8_t> possible_;
};

// A register several threads write.
class SharedRegister {
  public:
    explicit SharedRegister(std::uint8_t value) : possible_{value} {}
    SharedRegister(const SharedRegister&) = delete;
    SharedRegister& operator=(const SharedRegister&) = delete;

    // Brackets one write of `value`, from before the call to after it returned.
    class Write {
      public:
        Write(SharedRegister& r, std::uint8_t value);
        ~Write();
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;

      private:
        SharedRegister& register_;
    };

    // Brackets one read, from before the call to after it returned.
    class Read {
      public:
        explicit Read(SharedRegister& r);
        ~Read();
        Read(const Read&) = delete;
        Read& operator=(const Read&) = delete;

        // The read returned `value`: false when no write could have left it.
        // A read no write overlapped fixes the value; `overlapped` tells
        // whether one did (then the read was checked against the values alone).
        bool returned(std::uint8_t value, bool& overlapped);
        std::string text() const;

      private:
        friend class SharedRegister;
        SharedRegister& register_;
        std::vector<std::uint8_t> possible_; // at the read's start, and every value written since
        bool overlapped_ = false;
        bool done_ = false;
        std::list<Read*>::iterator self_;
    };

  private:
    std::mutex mutex_; // guards every member below and the open reads' records; taken alone
    std::vector<std::uint8_t> possible_;
    int writing_ = 0;
    std::list<Read*> reads_;
};

} // namespace vkstress::board

#endif
