#include "owed_answers.h"

#include <algorithm>

namespace vkstress {
namespace {

// Reads of more pieces than this are taken for no answers at all: a
// quiet-line read gathers the answers the reader sent at once, and it sends
// all those held back behind a late one together.
constexpr int kMostPieces = 64;

bool startsWith(const std::uint8_t* at, std::size_t left, const Bytes& piece) {
    return !piece.empty() && piece.size() <= left && std::equal(piece.begin(), piece.end(), at);
}

// The search through one read: which pieces it may take from where, and how
// often each may still be taken.
struct Search {
    const std::uint8_t* got;
    std::size_t length;
    const std::vector<OwedPiece>& pieces;
    Reading reading;
    std::vector<int> left;

    // Whether got[from, length) is made of pieces not yet used up.
    bool rest(std::size_t from, int depth) {
        if (from == length) return true;
        if (depth == kMostPieces) return false;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (left[i] == 0) continue;
            const Bytes& bytes = pieces[i].bytes;
            const std::size_t ahead = length - from;
            // The read ends inside this piece.
            if (reading == Reading::Anywhere && bytes.size() > ahead &&
                std::equal(got + from, got + length, bytes.begin()))
                return true;
            if (!startsWith(got + from, ahead, bytes)) continue;
            if (pieces[i].endsLine && bytes.size() != ahead) continue;
            if (take(i, from + bytes.size(), depth)) return true;
        }
        return false;
    }

    // Takes piece `i` and goes on at `next`.
    bool take(std::size_t i, std::size_t next, int depth) {
        --left[i];
        const bool made = rest(next, depth + 1);
        ++left[i];
        return made;
    }

    // Whether the read begins inside a piece: its tail (which may end before
    // the piece does), then the rest.
    bool fromInside() {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Bytes& bytes = pieces[i].bytes;
            for (std::size_t at = 1; at < bytes.size(); ++at) {
                const std::size_t tail = bytes.size() - at;
                const std::size_t compared = std::min(tail, length);
                if (!std::equal(got, got + compared, bytes.begin() + static_cast<std::ptrdiff_t>(at)))
                    continue;
                if (compared == length) return true;
                if (take(i, tail, 0)) return true;
            }
        }
        return false;
    }
};

} // namespace

bool madeOfOwed(const std::uint8_t* got, std::size_t length, const std::vector<OwedPiece>& pieces,
                Reading reading) {
    if (length == 0) return false;
    if (reading == Reading::OnePiece) {
        return std::any_of(pieces.begin(), pieces.end(), [&](const OwedPiece& piece) {
            return piece.times > 0 && piece.bytes.size() == length && startsWith(got, length, piece.bytes);
        });
    }
    // Only the pieces the read can hold part of. The same bytes sent for
    // several requests are one piece sent as often: the search then tries
    // each way to go on once.
    std::vector<OwedPiece> merged;
    for (const OwedPiece& piece : pieces) {
        if (piece.times <= 0 || piece.bytes.empty()) continue;
        const bool inside =
            std::search(got, got + length, piece.bytes.begin(), piece.bytes.end()) != got + length;
        if (!inside && reading != Reading::Anywhere) continue;
        const auto same = std::find_if(merged.begin(), merged.end(), [&](const OwedPiece& m) {
            return m.endsLine == piece.endsLine && m.bytes == piece.bytes;
        });
        if (same != merged.end())
            same->times += piece.times;
        else
            merged.push_back(piece);
    }
    Search search{got, length, merged, reading, {}};
    for (const OwedPiece& piece : merged)
        search.left.push_back(piece.times);
    return search.rest(0, 0) || (reading == Reading::Anywhere && search.fromInside());
}

void OwedLog::add(Bytes piece, int times) {
    std::lock_guard lock(mutex_);
    pieces_.push_back(OwedPiece{std::move(piece), times, false});
    if (pieces_.size() > kept_) pieces_.pop_front();
}

bool OwedLog::holds(const std::uint8_t* got, std::size_t length, Reading reading) const {
    std::vector<OwedPiece> pieces;
    {
        std::lock_guard lock(mutex_);
        pieces.assign(pieces_.begin(), pieces_.end());
    }
    return madeOfOwed(got, length, pieces, reading);
}

} // namespace vkstress
