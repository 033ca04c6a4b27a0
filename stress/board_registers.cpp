/*
 * Tracks the byte values a board register may hold. OwnedRegister keeps that set for one thread.
 * SharedRegister guards its set with a mutex and uses Write and Read as scoped brackets around a
 * call. A Write adds its value to the register's set and to every open Read's set, and marks those
 * reads overlapped. A Read copies the set when it starts and stays listed in reads_ until it is
 * destroyed. returned checks a read's value against that set.
 */
#include "board_registers.h"

#include <algorithm>
#include <cstdio>

namespace vkstress::board {
namespace {

void addValue(std::vector<std::uint8_t>& values, std::uint8_t value) {
    // Adds a value only if absent, so text() lists each value once.
    if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
}

bool contains(const std::vector<std::uint8_t>& values, std::uint8_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

std::string joined(const std::vector<std::uint8_t>& values) {
    std::string text;
    for (std::uint8_t v : values) {
        char one[8];
        std::snprintf(one, sizeof one, "0x%02X", v);
        // For {0x12, 0x34} this gives "0x12 or 0x34"; an empty set gives "".
        text += (text.empty() ? "" : " or ") + std::string(one);
    }
    return text;
}

} // namespace

bool OwnedRegister::mayHold(std::uint8_t value) const {
    return contains(possible_, value);
}

void OwnedRegister::mayHoldToo(std::uint8_t value) {
    addValue(possible_, value);
}

std::string OwnedRegister::text() const {
    return joined(possible_);
}

SharedRegister::Write::Write(SharedRegister& r, std::uint8_t value) : register_(r) {
    std::lock_guard lock(r.mutex_);
    // A Read that starts while this count is above zero counts as overlapped.
    ++r.writing_;
    addValue(r.possible_, value);
    for (Read* read : r.reads_) {
        addValue(read->possible_, value);
        read->overlapped_ = true;
    }
}

SharedRegister::Write::~Write() {
    std::lock_guard lock(register_.mutex_);
    --register_.writing_;
}

SharedRegister::Read::Read(SharedRegister& r) : register_(r) {
    std::lock_guard lock(r.mutex_);
    possible_ = r.possible_;
    overlapped_ = r.writing_ > 0;
    // Keeping the list iterator lets the destructor erase this entry directly; other inserts and
    // erases leave it valid.
    self_ = r.reads_.insert(r.reads_.end(), this);
}

SharedRegister::Read::~Read() {
    std::lock_guard lock(register_.mutex_);
    register_.reads_.erase(self_);
}

bool SharedRegister::Read::returned(std::uint8_t value, bool& overlapped) {
    std::lock_guard lock(register_.mutex_);
    overlapped = overlapped_;
    if (!contains(possible_, value)) return false;
    // No write ran while this read did: every earlier write had ended, so the
    // register held `value` then, and holds it until the next write begins.
    if (!overlapped_ && !done_) register_.possible_ = {value};
    // done_ lets only a read's first matching return narrow the shared set.
    done_ = true;
    return true;
}

std::string SharedRegister::Read::text() const {
    std::lock_guard lock(register_.mutex_);
    return joined(possible_);
}

} // namespace vkstress::board
