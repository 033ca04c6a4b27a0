// What a success that may be another request's answer must still be made of:
// the pieces the device sent on the line, whole or, for a read that may begin
// where another stopped, cut where a length field said.
#include "../owed_answers.h"

#include <gtest/gtest.h>

#include <string>

namespace vkstress {
namespace {

// Three answers on one line: A and B, and C sent twice; D with surplus bytes
// behind it; the head of E, whose line ended after two bytes.
const Bytes kA{0x09, 0x01, 0xB2, 0x00, 0xA1, 0xA2, 0xA3, 0x11, 0x12};
const Bytes kB{0x08, 0x01, 0xB2, 0x00, 0xB1, 0xB2, 0x21, 0x22};
const Bytes kC{0x07, 0x01, 0xB2, 0x00, 0xC1, 0x31, 0x32};
const Bytes kD{0x07, 0x01, 0xB2, 0x00, 0xD1, 0x41, 0x42};
const Bytes kExtra{0xEE, 0x0E};
const Bytes kEHead{0x0A, 0x01};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes flipLast(Bytes bytes) {
    bytes.back() = static_cast<std::uint8_t>(~bytes.back());
    return bytes;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<OwedPiece> line() {
    return {{kA}, {kB}, {kC, 2}, {cat({kD, kExtra})}, {kD}, {kExtra}, {kEHead, 1, true}};
}

struct Case {
    const char* name;
    Bytes got;
    Reading reading;
    bool made;
};

TEST(OwedAnswers, ASuccessIsMadeOfWhatTheLineCarriedAndNothingElse) {
    const Case cases[] = {
        {"one answer", kA, Reading::OnePiece, true},
        {"one answer, its last byte changed", flipLast(kA), Reading::OnePiece, false},
        {"two answers where one is owed", cat({kA, kB}), Reading::OnePiece, false},
        {"an answer and its surplus, by a quiet line", cat({kD, kExtra}), Reading::Pieces, true},
        {"two answers after a quiet line", cat({kB, kA}), Reading::Pieces, true},
        {"an answer and its copy", cat({kC, kC}), Reading::Pieces, true},
        {"an answer sent once, taken twice", cat({kA, kA}), Reading::Pieces, false},
        {"an answer, then the head of one the line ended in", cat({kA, kEHead}), Reading::Pieces, true},
        {"the head of an answer before another", cat({kEHead, kA}), Reading::Pieces, false},
        {"two answers, the last byte changed", flipLast(cat({kB, kA})), Reading::Pieces, false},
        {"an answer cut short, by a quiet line", slice(kA, 0, 5), Reading::Pieces, false},
        {"nothing", {}, Reading::Pieces, false},
        {"surplus bytes read as a length, into the next answer", cat({kExtra, slice(kB, 0, 4)}),
         Reading::Anywhere, true},
        {"the rest of that answer, then another", cat({slice(kB, 4, kB.size()), kA}), Reading::Anywhere,
         true},
        {"the middle of an answer", slice(kA, 2, 6), Reading::Anywhere, true},
        {"surplus bytes into the next answer, its last byte changed",
         flipLast(cat({kExtra, slice(kB, 0, 4)})), Reading::Anywhere, false},
        {"a whole answer, its last byte changed, read from anywhere", flipLast(kA), Reading::Anywhere, false},
        {"bytes no answer holds", Bytes{0x05, 0x55, 0x66, 0x77, 0x88}, Reading::Anywhere, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(madeOfOwed(c.got.data(), c.got.size(), line(), c.reading), c.made);
    }
}

// A reader's log keeps its latest pieces only.
TEST(OwedAnswers, TheLogKeepsTheLatestPieces) {
    OwedLog log(2);
    log.add(kA);
    log.add(kB);
    log.add(kC);
    EXPECT_FALSE(log.holds(kA.data(), kA.size(), Reading::OnePiece));
    EXPECT_TRUE(log.holds(kB.data(), kB.size(), Reading::OnePiece));
    EXPECT_TRUE(log.holds(kC.data(), kC.size(), Reading::OnePiece));
}

} // namespace
} // namespace vkstress
