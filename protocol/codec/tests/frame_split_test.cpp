/*
 * Runs the frame splitters on heap copies sized exactly to each input, so that AddressSanitizer
 * catches any read past a frame. Requests and replies of both forms, from empty data up to each
 * form's data limit, must split back into their address, command, STATUS and data. Faulty frames
 * are made by cutting, padding or flipping a byte of a good frame, and each must fail with the
 * expected code and leave the output parts unchanged. The multi-reply cases run
 * leadingReplyLength, checkReplies and splitLeadingReply over joined frames, where each frame is
 * measured by its own length field.
 */
#include "frame_oracle.h"
#include "vkkrn_codec/frame.h"

#include <gtest/gtest.h>

#include <memory>

namespace vkkrn::codec {
namespace {

using testing::Bytes;
using testing::pattern;

// A heap copy of exactly the given bytes, so that AddressSanitizer reports any
// read past them.
struct Exact {
    explicit Exact(const Bytes& bytes)
        : size(bytes.size()), data(new std::uint8_t[bytes.size() ? bytes.size() : 1]) {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    std::span<const std::uint8_t> span() const { return {data.get(), size}; }
    std::size_t size;
    std::unique_ptr<std::uint8_t[]> data;
};

// A negative delta drops bytes from the end and a positive one adds zero bytes. Either way the
// length field no longer matches the count, which gives the "one short" and "one over" cases.
Bytes cut(Bytes b, int delta) {
    if (delta < 0)
        b.resize(b.size() - static_cast<std::size_t>(-delta));
    else
        b.insert(b.end(), static_cast<std::size_t>(delta), 0x00);
    return b;
}

// Flipping bit 0 of the high CRC byte keeps every length right, so only the CRC check can catch
// it.
Bytes flipLast(Bytes b) {
    if (!b.empty()) b.back() ^= 0x01;
    return b;
}

TEST(FrameSplit, RequestsOfBothFormsGiveTheirParts) {
    // Data sizes are 0 and each form's maximum: 250 and 65,528 request bytes.
    const Bytes frames[] = {
        testing::standardRequest(3, 0xB0, {}), testing::standardRequest(3, 0xB0, pattern(250)),
        testing::advancedRequest(3, 0xB0, {}), testing::advancedRequest(3, 0xB0, pattern(65528))};
    for (const auto& frame : frames) {
        const Exact exact(frame);
        RequestParts parts;
        ASSERT_EQ(splitRequest(exact.span(), parts), 0) << frame.size();
        EXPECT_EQ(parts.adr, 3);
        EXPECT_EQ(parts.cmd, 0xB0);
        // The data count is the frame size less the overhead of its form, chosen by the advanced
        // mark. A standard frame of 255 bytes holds 250.
        const std::size_t n = frame.size() - (frame[0] == 0x02 ? 7 : 5);
        const Bytes expected = pattern(n);
        ASSERT_EQ(parts.data.size(), n);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), parts.data.begin()));
    }
}

TEST(FrameSplit, RepliesOfBothFormsGiveStatusAndParts) {
    const Bytes frames[] = {
        testing::standardReply(7, 0x65, 0x84, {}), testing::standardReply(7, 0x65, 0x84, pattern(249)),
        testing::advancedReply(7, 0x65, 0x84, {}), testing::advancedReply(7, 0x65, 0x84, pattern(65527))};
    for (const auto& frame : frames) {
        const Exact exact(frame);
        ReplyParts parts;
        ASSERT_EQ(splitReply(exact.span(), parts), 0x84) << frame.size();
        EXPECT_EQ(parts.adr, 7);
        EXPECT_EQ(parts.cmd, 0x65);
        EXPECT_EQ(parts.status, 0x84);
        const std::size_t n = frame.size() - (frame[0] == 0x02 ? 8 : 6);
        const Bytes expected = pattern(n);
        ASSERT_EQ(parts.data.size(), n);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), parts.data.begin()));
    }
}

struct FaultCase {
    const char* what;
    Bytes frame;
    int result;
};

void expectFaults(const std::vector<FaultCase>& cases, bool request) {
    for (const auto& c : cases) {
        const Exact exact(c.frame);
        // The parts are preset to sentinel values. Each must read the same after the call, because
        // a failure writes no part.
        RequestParts requestParts{0xAA, 0xBB, {}};
        ReplyParts replyParts{0xAA, 0xBB, 0xCC, {}};
        const int result =
            request ? splitRequest(exact.span(), requestParts) : splitReply(exact.span(), replyParts);
        EXPECT_EQ(result, c.result) << c.what;
        // A failure hands out nothing.
        EXPECT_EQ(requestParts.adr, 0xAA) << c.what;
        EXPECT_EQ(replyParts.adr, 0xAA) << c.what;
        EXPECT_EQ(replyParts.status, 0xCC) << c.what;
    }
}

TEST(FrameSplit, RequestFaultsAreRefusedWithoutOverRead) {
    const Bytes standard = testing::standardRequest(1, 2, pattern(10));
    const Bytes advanced = testing::advancedRequest(1, 2, pattern(10));
    // Five bytes with length byte 4 fail on the count, not on the minimum. Six bytes behind the
    // advanced mark fail on the seven-byte minimum before any length is compared.
    expectFaults(
        {
            {"empty", {}, kLengthError},
            {"standard one short", cut(standard, -1), kLengthError},
            {"standard one over", cut(standard, 1), kLengthError},
            {"advanced one short", cut(advanced, -1), kLengthError},
            {"advanced one over", cut(advanced, 1), kLengthError},
            {"standard last byte changed", flipLast(standard), kChecksumError},
            {"advanced last byte changed", flipLast(advanced), kChecksumError},
            {"standard of four bytes", {0x04, 1, 2, 3}, kLengthError},
            {"length byte 4 in five bytes", {0x04, 1, 2, 3, 4}, kLengthError},
            {"lone advanced mark", {0x02}, kLengthError},
            {"advanced mark and length high", {0x02, 0x00}, kLengthError},
            {"advanced of six bytes", {0x02, 0x00, 0x06, 1, 2, 3}, kLengthError},
            {"advanced length below seven", testing::closed({0x02, 0x00, 0x06, 1, 2}), kLengthError},
        },
        true);
}

TEST(FrameSplit, ReplyFaultsAreRefusedWithoutOverRead) {
    const Bytes standard = testing::standardReply(1, 2, 0, pattern(10));
    const Bytes advanced = testing::advancedReply(1, 2, 0, pattern(10));
    // A lone byte fails on its size alone. Five bytes with length byte 6 fail on the six-byte
    // minimum, and seven advanced bytes fail on the eight-byte one.
    expectFaults(
        {
            {"empty", {}, kLengthError},
            {"one byte", {0x06}, kLengthError},
            {"standard one short", cut(standard, -1), kLengthError},
            {"standard one over", cut(standard, 1), kLengthError},
            {"advanced one short", cut(advanced, -1), kLengthError},
            {"advanced one over", cut(advanced, 1), kLengthError},
            {"standard last byte changed", flipLast(standard), kChecksumError},
            {"advanced last byte changed", flipLast(advanced), kChecksumError},
            {"standard length byte 5", testing::closed({0x05, 1, 2}), kLengthError},
            {"standard of five bytes", {0x06, 1, 2, 3, 4}, kLengthError},
            {"advanced of seven bytes", {0x02, 0x00, 0x07, 1, 2, 3, 4}, kLengthError},
            {"advanced mark and length high", {0x02, 0x00}, kLengthError},
            {"advanced length below eight", testing::closed({0x02, 0x00, 0x07, 1, 2, 3}), kLengthError},
        },
        false);
}

TEST(FrameSplit, UndersizedStandardRepliesAreTold) {
    // Length byte 5 in six bytes counts as undersized, even though the count matches the field.
    EXPECT_TRUE(isUndersizedStandardReply(Bytes{0x05, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(isUndersizedStandardReply(Bytes{0x00, 1}));
    EXPECT_FALSE(isUndersizedStandardReply(Bytes{0x05})) << "a lone byte is a plain length fault";
    EXPECT_FALSE(isUndersizedStandardReply(Bytes{0x02, 0, 8}));
    EXPECT_FALSE(isUndersizedStandardReply(Bytes{0x06, 1}));
}

// Several replies read at once: the first is taken by its own length, and
// every frame after it must be whole.
TEST(FrameSplit, SeveralRepliesInOneRead) {
    const Bytes a = testing::standardReply(1, 0xB2, 0x94, pattern(4));
    const Bytes b = testing::advancedReply(1, 0xB2, 0x00, pattern(300, 9));
    const Bytes c = testing::standardReply(2, 0x22, 0x00, {});
    const Bytes ab = testing::concat(a, b);
    const Bytes abc = testing::concat(ab, c);
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t leading;
        int check;
    };
    // In cut(abc, -1), c, an empty standard reply of 6 bytes, keeps only 5, so its stated 6 is
    // more than it has. cut(a, -2) holds 8 bytes but states 10, so leadingReplyLength returns all
    // 8 and checkReplies gives kLengthError. A first byte of 5 states no length, so all 7 bytes
    // count as the leading frame.
    const Case cases[] = {
        {"one frame", a, a.size(), 0},
        {"nothing", {}, 0, 0},
        {"standard then advanced", ab, a.size(), 0},
        {"three frames", abc, a.size(), 0},
        {"advanced first", testing::concat(b, a), b.size(), 0},
        {"the last cut short", cut(abc, -1), a.size(), kLengthError},
        {"the last with a bad CRC", flipLast(abc), a.size(), kChecksumError},
        {"a byte after the last", cut(abc, 1), a.size(), kLengthError},
        {"a length byte below 6 after the first", testing::concat(a, {0x05, 1, 2, 3, 4}), a.size(),
         kLengthError},
        {"an advanced mark alone after the first", testing::concat(a, {0x02}), a.size(), kLengthError},
        {"a first frame longer than the bytes", cut(a, -2), a.size() - 2, kLengthError},
        {"a length byte below 6 first", {0x05, 1, 2, 3, 4, 5, 6}, 7, kLengthError},
    };
    for (const Case& c : cases) {
        const Exact exact(c.bytes);
        EXPECT_EQ(leadingReplyLength(exact.span()), c.leading) << c.name;
        // checkReplies goes on past a's STATUS 0x94, since only negative results stop it.
        EXPECT_EQ(checkReplies(exact.span()), c.check) << c.name;
    }

    const Exact exact(abc);
    ReplyParts parts;
    std::size_t length = 0;
    EXPECT_EQ(splitLeadingReply(exact.span(), parts, length), 0x94);
    EXPECT_EQ(length, a.size());
    EXPECT_EQ(Bytes(parts.data.begin(), parts.data.end()), pattern(4));
    // Moving on from a.size() reaches b, an advanced frame, which is measured by its two-byte
    // length field.
    EXPECT_EQ(splitLeadingReply(exact.span().subspan(a.size()), parts, length), 0x00);
    EXPECT_EQ(length, b.size());
    EXPECT_EQ(Bytes(parts.data.begin(), parts.data.end()), pattern(300, 9));
    length = 99;
    // Nine bytes of a frame that states 10 fail before splitReply runs, and length keeps its
    // preset 99.
    EXPECT_EQ(splitLeadingReply(exact.span().first(a.size() - 1), parts, length), kLengthError);
    EXPECT_EQ(length, 99u) << "left alone on failure";
}

} // namespace
} // namespace vkkrn::codec
