// What a device owes the requests of one line, handle or reader. Where a
// library may hand a success another request's answer (stress/README.md says
// where, and which sentence of its header allows it), the success must still
// be made of what the device sent for the requests of that line, handle or
// reader, exactly: nothing changed, nothing left out inside, nothing made up.
//
// A piece is what the device sends whole for one request: its answer, the
// answer with surplus bytes written behind it in the same write, the surplus
// alone (left waiting when a read took the answer by its length field), or
// the head of an answer the line ended in. A read completed by a quiet line
// may take several pieces one after another; a read of one frame by its
// length, or one USB transfer, takes one. A read that may begin where an
// earlier read left off (a Receive, which drops nothing before it) and ends
// by a length field may begin and end inside pieces: a surplus byte taken for
// a frame's length field makes the read end wherever that length says, and
// the next read begin there.
#ifndef VKSTRESS_OWED_ANSWERS_H
#define VKSTRESS_OWED_ANSWERS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace vkstress {

using Bytes = std::vector<std::uint8_t>;

struct OwedPiece {
    Bytes bytes;
    int times = 1;         // how often the device sent it (a copy: 2)
    bool endsLine = false; // nothing came after it: only the last piece of a read
};

// How a read may have taken the pieces.
enum class Reading : std::uint8_t {
    OnePiece, // exactly one piece
    Pieces,   // whole pieces one after another
    Anywhere, // the tail of a piece (or a whole one), whole pieces, the head of a piece (or a whole one)
};

// Whether the `length` bytes at `got` are pieces as `reading` says, each
// taken at most as often as the device sent it. No bytes are no pieces.
bool madeOfOwed(const std::uint8_t* got, std::size_t length, const std::vector<OwedPiece>& pieces,
                Reading reading);

// The pieces one reader sent lately, for a device whose answers carry nothing
// but their request: the latest `kept` of them. Any thread.
class OwedLog {
  public:
    explicit OwedLog(std::size_t kept) : kept_(kept) {}
    OwedLog(const OwedLog&) = delete;
    OwedLog& operator=(const OwedLog&) = delete;

    void add(Bytes piece, int times = 1);
    // madeOfOwed over the pieces kept.
    bool holds(const std::uint8_t* got, std::size_t length, Reading reading) const;

  private:
    const std::size_t kept_;
    mutable std::mutex mutex_; // guards pieces_; taken alone
    std::deque<OwedPiece> pieces_;
};

} // namespace vkstress

#endif
