/*
 * Builds checked faults and turns one reply frame into the plan a fault sends in its place. Each
 * factory fills only the fields its kind reads: value_ for a replaced byte, amount_ for a count or
 * a length change, bytes_ for added or substituted bytes, pieces_ and gaps_ for a split, and
 * pause_ for a delay or a repeat. apply() works on a copy of the frame and returns timed steps
 * plus an end action for the simulator to carry out. The command and connection filters are read
 * only by matches().
 */
#include <krnsim/fault.h>

#include <algorithm>
#include <stdexcept>

namespace krnsim {

namespace {

// Every factory rejects a bad argument through this check, as std::invalid_argument with `what` as
// its message.
void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(what);
}

// Empty bytes give a plan with no steps at all, so a fault that leaves nothing to send, such as
// closeAfter(0) or a truncation as long as the frame, schedules no write.
Plan sendNow(Bytes bytes) {
    Plan plan;
    if (!bytes.empty()) plan.steps.push_back(Step{Millis(0), std::move(bytes)});
    return plan;
}

} // namespace

Fault Fault::badCrc() {
    return Fault(FaultKind::BadCrc);
}

Fault Fault::wrongCommand(std::uint8_t command) {
    Fault fault(FaultKind::WrongCommand);
    fault.value_ = command;
    return fault;
}

Fault Fault::wrongAddress(std::uint8_t address) {
    Fault fault(FaultKind::WrongAddress);
    fault.value_ = address;
    return fault;
}

// The bound keeps k within what a 16-bit length field can move; a standard frame's one-byte field
// still wraps modulo 256 in apply().
Fault Fault::lengthDelta(int k) {
    require(k != 0 && k > -65536 && k < 65536, "length change must be non-zero and below 65536");
    Fault fault(FaultKind::LengthDelta);
    fault.amount_ = k;
    return fault;
}

Fault Fault::truncate(std::size_t k) {
    require(k > 0, "truncation must remove at least one byte");
    Fault fault(FaultKind::Truncate);
    // Clamped so the count fits in amount_; apply() clamps it again to the frame's own size.
    fault.amount_ = static_cast<long>(std::min<std::size_t>(k, kMaxFrameLength));
    return fault;
}

Fault Fault::surplus(Bytes extra) {
    require(!extra.empty(), "surplus needs bytes");
    Fault fault(FaultKind::Surplus);
    fault.bytes_ = std::move(extra);
    return fault;
}

Fault Fault::split(std::vector<std::size_t> pieces, std::vector<Millis> gaps) {
    require(!pieces.empty(), "split needs pieces");
    require(gaps.size() == pieces.size(), "split needs one gap per piece");
    require(std::none_of(pieces.begin(), pieces.end(), [](std::size_t n) { return n == 0; }),
            "split pieces must not be empty");
    require(std::none_of(gaps.begin(), gaps.end(), [](Millis gap) { return gap.count() < 0; }),
            "split gaps must not be negative");
    Fault fault(FaultKind::Split);
    fault.pieces_ = std::move(pieces);
    fault.gaps_ = std::move(gaps);
    return fault;
}

Fault Fault::delay(Millis pause) {
    require(pause.count() >= 0, "delay must not be negative");
    Fault fault(FaultKind::Delay);
    fault.pause_ = pause;
    return fault;
}

Fault Fault::silence() {
    return Fault(FaultKind::Silence);
}

Fault Fault::raw(Bytes bytes) {
    require(!bytes.empty(), "raw reply needs bytes");
    Fault fault(FaultKind::Raw);
    fault.bytes_ = std::move(bytes);
    return fault;
}

Fault Fault::noise(Bytes bytes) {
    require(!bytes.empty(), "noise needs bytes");
    Fault fault(FaultKind::Noise);
    fault.bytes_ = std::move(bytes);
    return fault;
}

Fault Fault::close() {
    return Fault(FaultKind::Close);
}

// Unlike truncate there is no lower bound: k of 0 closes without sending a byte.
Fault Fault::closeAfter(std::size_t k) {
    Fault fault(FaultKind::CloseAfter);
    fault.amount_ = static_cast<long>(std::min<std::size_t>(k, kMaxFrameLength));
    return fault;
}

Fault Fault::reset() {
    return Fault(FaultKind::Reset);
}

Fault Fault::twice(Millis gap) {
    require(gap.count() >= 0, "the gap must not be negative");
    Fault fault(FaultKind::Twice);
    fault.pause_ = gap;
    return fault;
}

Fault& Fault::onlyCommand(std::uint8_t command) {
    command_ = command;
    return *this;
}

Fault& Fault::onlyConnection(ConnectionId connection) {
    connection_ = connection;
    return *this;
}

// An unset filter matches any value, so a fault with neither filter set matches every reply.
bool Fault::matches(std::uint8_t command, ConnectionId connection) const {
    return (!command_ || *command_ == command) && (!connection_ || *connection_ == connection);
}

Plan Fault::apply(const Bytes& frame, Form form) const {
    // As the cases below index the frame, the address sits at offset head and the command right
    // after it.
    const std::size_t head = headerLength(form);
    Bytes bytes = frame;
    switch (kind_) {
    // The CRC is the frame's last two bytes; only the first is inverted and nothing is recomputed.
    case FaultKind::BadCrc: bytes[bytes.size() - 2] ^= 0xFF; return sendNow(std::move(bytes));
    case FaultKind::WrongCommand:
        bytes[head + 1] = value_;
        rewriteCrc(bytes);
        return sendNow(std::move(bytes));
    case FaultKind::WrongAddress:
        bytes[head] = value_;
        rewriteCrc(bytes);
        return sendNow(std::move(bytes));
    // Advanced frames keep a big-endian 16-bit length in bytes 1 and 2, the others a one-byte
    // length in byte 0. The sum wraps: an advanced 0x0010 with k = -0x20 becomes 0xFFF0, and a
    // standard 0x05 with k = 300 becomes 0x31.
    case FaultKind::LengthDelta:
        if (form == Form::Advanced) {
            const auto length = static_cast<std::uint16_t>((bytes[1] << 8 | bytes[2]) + amount_);
            bytes[1] = static_cast<std::uint8_t>(length >> 8);
            bytes[2] = static_cast<std::uint8_t>(length);
        } else {
            bytes[0] = static_cast<std::uint8_t>(bytes[0] + amount_);
        }
        rewriteCrc(bytes);
        return sendNow(std::move(bytes));
    case FaultKind::Truncate:
        // Removes min(k, size) bytes, so a k at or beyond the frame's length leaves nothing to
        // send.
        bytes.resize(bytes.size() - std::min(bytes.size(), static_cast<std::size_t>(amount_)));
        return sendNow(std::move(bytes));
    case FaultKind::Surplus:
        bytes.insert(bytes.end(), bytes_.begin(), bytes_.end());
        return sendNow(std::move(bytes));
    case FaultKind::Split: {
        Plan plan;
        std::size_t at = 0;
        Millis pause{0};
        // Each piece is cut to what is left, and the loop stops once the frame runs out, so later
        // pieces and gaps go unused; gaps_[i] becomes the delay of the step after piece i.
        // Example: 10 bytes with pieces {3, 4} and gaps {5, 7} ms give the steps (0 ms, 3 bytes),
        // (5 ms, 4 bytes) and (7 ms, 3 bytes).
        for (std::size_t i = 0; i < pieces_.size() && at < bytes.size(); ++i) {
            const std::size_t take = std::min(pieces_[i], bytes.size() - at);
            plan.steps.push_back(Step{pause, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + take))});
            at += take;
            pause = gaps_[i];
        }
        // The remainder goes as one more step after the last used gap; there is none when the
        // pieces already cover the frame.
        if (at < bytes.size())
            plan.steps.push_back(
                Step{pause, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end())});
        return plan;
    }
    case FaultKind::Delay: {
        Plan plan;
        plan.steps.push_back(Step{pause_, std::move(bytes)});
        return plan;
    }
    case FaultKind::Silence: return Plan{};
    case FaultKind::Raw: return sendNow(bytes_);
    case FaultKind::Noise: {
        Bytes all = bytes_;
        all.insert(all.end(), bytes.begin(), bytes.end());
        return sendNow(std::move(all));
    }
    // There are no steps, so the link ends before any byte of the frame goes out.
    case FaultKind::Close: return Plan{{}, EndAction::Close};
    case FaultKind::CloseAfter: {
        bytes.resize(std::min(bytes.size(), static_cast<std::size_t>(amount_)));
        Plan plan = sendNow(std::move(bytes));
        plan.end = EndAction::Close;
        return plan;
    }
    case FaultKind::Reset: return Plan{{}, EndAction::Reset};
    // sendNow gets a copy here, which leaves `bytes` whole for the second step after pause_.
    case FaultKind::Twice: {
        Plan plan = sendNow(bytes);
        plan.steps.push_back(Step{pause_, std::move(bytes)});
        return plan;
    }
    }
    return sendNow(std::move(bytes));
}

// A short label of the kind with its count, size or pause; replaced byte values and filters are
// not shown.
std::string Fault::describe() const {
    switch (kind_) {
    case FaultKind::BadCrc: return "bad CRC";
    case FaultKind::WrongCommand: return "wrong command";
    case FaultKind::WrongAddress: return "wrong address";
    case FaultKind::LengthDelta: return "length field " + std::to_string(amount_);
    case FaultKind::Truncate: return "truncated " + std::to_string(amount_);
    case FaultKind::Surplus: return "surplus " + std::to_string(bytes_.size());
    case FaultKind::Split: return "split " + std::to_string(pieces_.size());
    case FaultKind::Delay: return "delay " + std::to_string(pause_.count()) + " ms";
    case FaultKind::Silence: return "silence";
    case FaultKind::Raw: return "raw";
    case FaultKind::Noise: return "noise";
    case FaultKind::Close: return "close";
    case FaultKind::CloseAfter: return "close after " + std::to_string(amount_);
    case FaultKind::Reset: return "reset";
    case FaultKind::Twice: return "twice, " + std::to_string(pause_.count()) + " ms apart";
    }
    return "?";
}

} // namespace krnsim
