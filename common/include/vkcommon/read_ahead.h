// The bytes a port read from its line beyond the frame it was reading. A reply
// that has arrived whole is read in one call of the buffer's size, which may
// bring the start of what follows too; those bytes belong to the next read,
// which takes them before anything from the line, so a following frame stays
// queued as if it had never been read. Dropping what waits before a request
// drops them with the line's input.
//
// Used under the port's I/O lock; not synchronised itself.
#ifndef VKCOMMON_READ_AHEAD_H
#define VKCOMMON_READ_AHEAD_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vk {

class ReadAhead {
  public:
    bool empty() const { return next_ == bytes_.size(); }
    std::size_t size() const { return bytes_.size() - next_; }

    // Moves up to `most` of the kept bytes, oldest first, to `out`; the count.
    std::size_t take(std::uint8_t* out, std::size_t most) {
        const std::size_t count = std::min(most, size());
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(next_), count, out);
        next_ += count;
        if (empty()) clear();
        return count;
    }

    // Keeps `count` bytes read past a frame. They came from the line after
    // everything kept so far, so they go behind it.
    void keep(const std::uint8_t* bytes, std::size_t count) {
        if (count == 0) return;
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(next_));
        next_ = 0;
        bytes_.insert(bytes_.end(), bytes, bytes + count);
    }

    // Drops every kept byte; the storage stays for the next time.
    void clear() {
        bytes_.clear();
        next_ = 0;
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t next_ = 0; // the first byte not yet taken
};

} // namespace vk

#endif
