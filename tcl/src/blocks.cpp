/*
 * Keeps T=CL blocks in owned byte buffers: an outgoing block is framed by 0xBE and a mode byte,
 * and an incoming one keeps its payload or its single error byte. VKProtocol lists a request's
 * blocks in order and sums their lengths. VKResponse keeps incoming blocks sorted by id, whatever
 * order they arrive in. Once the last block has come, no id repeats and every id below it is held,
 * it drops the non-data blocks so getResponse copies the payloads out in order.
 */
#include "blocks.h"

#include "codes.h"

#include <algorithm>
#include <cstring>

namespace vktcl {

// A length of 0 or less still gets a one-byte buffer, so getBlock() never returns null; callers
// copy only when length_ > 0.
void VKProtocolBlock::allocate(int length) {
    length_ = length;
    bytes_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length > 0 ? length : 1));
}

// Outgoing example: length 10 and maxLength 8 give 0xBE, the mode byte and 6 source bytes from
// offset. Incoming example: 10 answer bytes give a 7-byte payload copied from source[3].
VKProtocolBlock::VKProtocolBlock(int blockId, int status, int maxLength, int pstat, std::uint8_t mode,
                                 const std::uint8_t* source, int offset, int length)
    : kind_(pstat), status_(status), pstat_(pstat), blockId_(blockId) {
    if (pstat == 0) {
        // The mode and block bytes, as far as the block's length has room for them.
        allocate(std::min(length + 2, maxLength));
        if (length_ > 0) bytes_[0] = 0xBE;
        if (length_ > 1) bytes_[1] = mode;
        if (length_ > 2) std::memcpy(&bytes_[2], source + offset, static_cast<std::size_t>(length_ - 2));
        return;
    }
    if (pstat == kStatusIsoError) {
        allocate(1);
        bytes_[0] = source[0];
        return;
    }
    allocate(length > 3 ? length - 3 : 0);
    if (length_ > 0) std::memcpy(bytes_.get(), source + 3, static_cast<std::size_t>(length_));
}

VKProtocolBlock::VKProtocolBlock(const VKProtocolBlock& other)
    : kind_(other.kind_), status_(other.status_), pstat_(other.pstat_), blockId_(other.blockId_) {
    allocate(other.length_);
    if (length_ > 0) std::memcpy(bytes_.get(), other.bytes_.get(), static_cast<std::size_t>(length_));
}

int VKProtocol::addProtocolBlock(std::unique_ptr<VKProtocolBlock> block) {
    total_ += block->getBlockLength();
    blocks_.push_back(std::move(block));
    return ++count_;
}

void VKProtocol::clearProtocol() {
    blocks_.clear();
    count_ = 0;
    total_ = 0;
}

// A status-0 block is the last one: id 4 sets expected_ to 5, so ids 0 to 4 must all be held.
bool VKResponse::addProtocolBlock(std::unique_ptr<VKProtocolBlock> block) {
    if (block->getSTATUS() == kStatusIsoError) {
        // The card ended the exchange with an error: its one byte is the whole
        // response, whatever data came before it.
        blocks_.clear();
        blocks_.push_back(std::move(block));
        received_ = expected_ = 1;
        length_ = 1;
        duplicate_ = false;
        lastSeen_ = complete_ = true;
        return true;
    }
    const int id = block->getBlockID();
    // Sticky: a repeated id keeps the response from completing until it is cleared or replaced by
    // an error byte.
    duplicate_ = duplicate_ || std::any_of(blocks_.begin(), blocks_.end(),
                                           [id](const auto& held) { return held->getBlockID() == id; });
    const auto at = std::upper_bound(blocks_.begin(), blocks_.end(), id,
                                     [](int key, const auto& held) { return key < held->getBlockID(); });
    const int status = block->getSTATUS();
    const int pstat = block->getPSTAT();
    const int length = block->getBlockLength();
    blocks_.insert(at, std::move(block));
    ++received_;
    if (status == kStatusOk) {
        lastSeen_ = true;
        expected_ = id + 1;
    }
    // Only data blocks add to the length; other blocks still count in received_.
    if (pstat == kPstatData) length_ += length;
    // Example: id 1 with status 0 arrives first and leaves received_ at 1 of 2; id 0 then
    // completes the response and filters it.
    if (lastSeen_ && checkComplete()) filterResponse();
    return complete_;
}

// Relies on ascending order: ids 0, 1, 1, 3 give 2, because a repeated id neither stops the walk
// nor advances next.
int VKResponse::lowestMissingId() const {
    int next = 0;
    for (const auto& held : blocks_) {
        if (held->getBlockID() > next) break;
        if (held->getBlockID() == next) ++next;
    }
    return next;
}

// Example: expected_ 5 with ids 0, 1 and 4 held gives 3. Before the last block has come, expected_
// is 0 and the result is -1.
int VKResponse::highestMissingId() const {
    int candidate = expected_ - 2; // the ids below the last block's
    auto it = blocks_.rbegin();
    while (candidate >= 0) {
        while (it != blocks_.rend() && (*it)->getBlockID() > candidate)
            ++it;
        if (it == blocks_.rend() || (*it)->getBlockID() != candidate) return candidate;
        --candidate;
    }
    return -1;
}

void VKResponse::renumber(int from, int to) {
    const auto it = std::find_if(blocks_.begin(), blocks_.end(),
                                 [from](const auto& held) { return held->getBlockID() == from; });
    if (it == blocks_.end()) return;
    std::unique_ptr<VKProtocolBlock> block = std::move(*it);
    blocks_.erase(it);
    block->setBlockID(to);
    duplicate_ = duplicate_ || std::any_of(blocks_.begin(), blocks_.end(),
                                           [to](const auto& held) { return held->getBlockID() == to; });
    const auto at = std::upper_bound(blocks_.begin(), blocks_.end(), to,
                                     [](int key, const auto& held) { return key < held->getBlockID(); });
    blocks_.insert(at, std::move(block));
}

bool VKResponse::checkComplete() {
    complete_ = lastSeen_ && !duplicate_ && received_ == expected_;
    return complete_;
}

// complete_ is not recomputed here, so received_ may drop below expected_ while the response stays
// complete.
void VKResponse::filterResponse() {
    const auto end = std::remove_if(blocks_.begin(), blocks_.end(),
                                    [](const auto& held) { return held->getPSTAT() != kPstatData; });
    received_ -= static_cast<int>(blocks_.end() - end);
    blocks_.erase(end, blocks_.end());
}

void VKResponse::clearResponse() {
    blocks_.clear();
    complete_ = lastSeen_ = duplicate_ = false;
    expected_ = received_ = length_ = 0;
}

// buffer needs room for the smaller of length_ and the summed block lengths. Example: length_ 10
// with two 6-byte blocks copies 6 bytes, then 4; held is 12, so the result is incomplete.
int VKResponse::getResponse(std::uint8_t* buffer) const {
    std::int64_t copied = 0;
    std::int64_t held = 0;
    for (const auto& block : blocks_) {
        const int n = block->getBlockLength();
        held += n;
        const std::int64_t take = std::min<std::int64_t>(n, length_ - copied);
        if (take > 0) {
            std::memcpy(buffer + copied, block->getBlock(), static_cast<std::size_t>(take));
            copied += take;
        }
    }
    return complete_ && held == length_ ? 0 : kErrIncomplete;
}

} // namespace vktcl
