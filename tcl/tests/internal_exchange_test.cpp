// The exchange of one request block, answer by answer, per route; and the walk
// over the frames of one read.
#include "exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using vktcl::AnswerFrame;
using vktcl::BlockExchange;
using vktcl::OwedAnswers;
using vktcl::RequestKind;
using vktcl::Route;
using vktcl::VKResponse;

using Bytes = std::vector<std::uint8_t>;

// Runs vktcl's BlockExchange, which gathers the answers to one request block into a VKResponse,
// through tables of answer frames on each route. Each row checks whether the exchange ended, its
// result, how much response it holds, how many waiting-time raises it made and how many frames it
// took. run feeds the frames in order, with an endOfRead after each on the direct routes. check
// gives each row its own copy of what the line still owed, since the exchange updates that debt as
// it drops late answers. Further tests cover stillOwed, lastAnswerRead, readFailed, walkRead over
// the bytes of one read, routeOf by port handle, and the frame, size and time bounds; Fed pairs a
// frame's status with its data bytes.
struct Fed {
    int status;
    Bytes data;
};

// Lays out an answer block as three header bytes, PSTAT and then the id big-endian in two bytes,
// followed by the payload; block(2, 0x0102, {9}) gives {2, 1, 2, 9}.
Bytes block(int pstat, int id, const Bytes& payload = {}) {
    Bytes d(3 + payload.size());
    d[0] = static_cast<std::uint8_t>(pstat);
    d[1] = static_cast<std::uint8_t>(id >> 8);
    d[2] = static_cast<std::uint8_t>(id);
    std::copy(payload.begin(), payload.end(), d.begin() + 3);
    return d;
}

// A waiting-time request is PSTAT 1 with wtxm and fwi as payload, five bytes in all; a four-byte
// one such as {1, 0, 0, 5} is the rows' "short waiting time" and ends with -4273.
Bytes wtx(int id, std::uint8_t wtxm, std::uint8_t fwi) {
    return block(1, id, {wtxm, fwi});
}

// The field order matches the expected tuples in the rows. fedBeforeEnd counts only the frames
// handed over before the exchange ended, so frames a row lists after the end are not counted.
struct Outcome {
    bool ended = false;
    int result = 0;
    bool complete = false;
    int length = 0;
    int raises = 0;
    std::size_t fedBeforeEnd = 0;
};

// What the line's last request block still owed: the ids from `from` on.
OwedAnswers owedFrom(int from, int to = OwedAnswers::kUnbounded) {
    // With the default upper end every id from `from` up is owed; owedFrom(1, 1) owes id 1 alone.
    OwedAnswers owed;
    owed.owe(from, to);
    return owed;
}

// Feeds the answers in order; for the direct routes every answer is a read of
// its own (endOfRead after each). `owed`: what the line's last block still
// owed (updated as its late answers are dropped).
Outcome run(Route route, const std::vector<Fed>& answers, int raiseResult = 0, OwedAnswers* owed = nullptr,
            RequestKind kind = RequestKind::Apdu) {
    VKResponse response;
    Outcome out;
    // The raise callback counts its calls and returns raiseResult, so a row can make the raise
    // fail. The options hand over the request kind, a pointer to the caller's debt (which the
    // exchange updates in place) and the block's time bound, counted from this run's start.
    BlockExchange exchange(route, 0, response,
                           [&](std::uint8_t, std::uint8_t) {
                               ++out.raises;
                               return raiseResult;
                           },
                           BlockExchange::Clock::now(), {kind, owed, vktcl::kMaxBlockTime});
    for (const Fed& a : answers) {
        // Feeding stops at the end, so "raise fails" takes only its waiting-time frame (fed 1 of
        // 2): the failed raise ends the exchange with -1030.
        if (exchange.ended()) break;
        ++out.fedBeforeEnd;
        exchange.feed(AnswerFrame{a.status, a.data.data(), static_cast<int>(a.data.size())});
        if (route != Route::Library) exchange.endOfRead();
    }
    out.ended = exchange.ended();
    out.result = exchange.result();
    // complete and length are read from the response, not from the exchange. This lets a row end
    // with some data yet stay incomplete, as "0x96 without data" on the library route does (length
    // 1, complete false, result -4273).
    out.complete = response.isComplete();
    out.length = response.getResponseLength();
    return out;
}

struct Row {
    const char* name;
    std::vector<Fed> answers;
    int raiseResult;
    Outcome expected; // ended, result, complete, length, raises, fed
    RequestKind kind = RequestKind::Apdu;
};

// Each row on a line that owes `owed` (by default nothing).
void check(Route route, const std::vector<Row>& rows, const OwedAnswers& owed = {}) {
    for (const Row& row : rows) {
        // A fresh copy for each row, because run lets the exchange change the debt as it drops
        // late answers.
        OwedAnswers lineOwes = owed;
        const Outcome got = run(route, row.answers, row.raiseResult, &lineOwes, row.kind);
        const std::string name =
            std::string(row.name) + (route == Route::Library ? " (library)" : " (direct)");
        EXPECT_EQ(got.ended, row.expected.ended) << name;
        EXPECT_EQ(got.result, row.expected.result) << name;
        EXPECT_EQ(got.complete, row.expected.complete) << name;
        EXPECT_EQ(got.length, row.expected.length) << name;
        EXPECT_EQ(got.raises, row.expected.raises) << name;
        EXPECT_EQ(got.fedBeforeEnd, row.expected.fedBeforeEnd) << name;
    }
}

TEST(TclBlockExchange, DirectRoutes) {
    // Status 0x94 marks a frame with more to come and 0 the reader's last. Payloads of ids 0 to 2
    // make length 3 in any order, but the exchange ends only once every id below the last block
    // has come. So "a last block numbered 1 alone" stays open with length 1, and "duplicate" (0,
    // 0, 1) stays open and incomplete with length 3.
    check(Route::Serial,
          {
              {"one block", {{0, block(2, 0, {1, 2, 3})}}, 0, {true, 0, true, 3, 0, 1}},
              {"three blocks",
               {{0x94, block(2, 0, {1})}, {0x94, block(2, 1, {2})}, {0, block(2, 2, {3})}},
               0,
               {true, 0, true, 3, 0, 3}},
              {"permuted, the last block first",
               {{0, block(2, 2, {3})}, {0x94, block(2, 0, {1})}, {0x94, block(2, 1, {2})}},
               0,
               {true, 0, true, 3, 0, 3}},
              {"permuted, block 1 first",
               {{0x94, block(2, 1, {2})}, {0x94, block(2, 0, {1})}, {0, block(2, 2, {3})}},
               0,
               {true, 0, true, 3, 0, 3}},
              {"a last block numbered 1 alone", {{0, block(2, 1, {3})}}, 0, {false, 0, false, 1, 0, 1}},
              {"permuted after the first",
               {{0x94, block(2, 0, {1})}, {0, block(2, 2, {3})}, {0x94, block(2, 1, {2})}},
               0,
               {true, 0, true, 3, 0, 3}},
              {"duplicate",
               {{0x94, block(2, 0, {1})}, {0x94, block(2, 0, {1})}, {0, block(2, 1, {2})}},
               0,
               {false, 0, false, 3, 0, 3}},
              {"waiting time then data",
               {{0x94, wtx(0, 1, 10)}, {0, block(2, 1, {9})}},
               0,
               {true, 0, true, 1, 1, 2}},
              {"raise fails",
               {{0x94, wtx(0, 1, 10)}, {0, block(2, 1, {9})}},
               -1030,
               {true, -1030, false, 0, 1, 1}},
              {"none block", {{0x94, block(0xFF, 0)}, {0, block(2, 1, {9})}}, 0, {true, 0, true, 1, 0, 2}},
              {"0x96 takes the last id",
               {{0x94, block(2, 0, {1})}, {0x96, {0x6A}}},
               0,
               {true, 0x96, true, 1, 0, 2}},
              {"0x96 alone", {{0x96, {0x6A}}}, 0, {true, 0x96, true, 1, 0, 1}},
              {"0x96 without data", {{0x96, {}}}, 0, {true, -4273, false, 0, 0, 1}},
              {"short", {{0, {2, 0}}}, 0, {true, -4273, false, 0, 0, 1}},
              {"short waiting time", {{0x94, {1, 0, 0, 5}}}, 0, {true, -4273, false, 0, 0, 1}},
              {"status 0 PSTAT 1", {{0, wtx(0, 1, 1)}}, 0, {true, 0, false, 0, 0, 1}},
              {"0x94 PSTAT 3", {{0x94, block(3, 0)}}, 0, {true, 0x94, false, 0, 0, 1}},
              {"status 1", {{0x01, {}}}, 0, {true, 1, false, 0, 0, 1}},
              {"split failure", {{-4031, {}}}, 0, {true, -4031, false, 0, 0, 1}},
          });
}

// On a line whose last request block got its block 0 and then ended before
// its last answer, a block numbered above 0 that comes before the block's
// first answer of its own is that block's late answer: dropped, on every route
// (on the library's route also when it comes as the reply to command 0xB2).
TEST(TclBlockExchange, LateAnswersOnEveryRoute) {
    // With ids from 1 owed, answers numbered above 0 are dropped until the block's own 0 arrives.
    // In "late answers before its own", frames 1 and 2 go, then 0 {1} and 1 {2} give length 2 over
    // four frames. A late waiting-time request is dropped without a raise.
    const std::vector<Row> rows = {
        {"first id above 0", {{0, block(2, 1, {3})}}, 0, {false, 0, false, 0, 0, 1}},
        {"late answers before its own",
         {{0x94, block(2, 1, {7})}, {0, block(2, 2, {8})}, {0x94, block(2, 0, {1})}, {0, block(2, 1, {2})}},
         0,
         {true, 0, true, 2, 0, 4}},
        {"a late waiting time raises nothing",
         {{0x94, wtx(1, 1, 10)}, {0, block(2, 0, {5})}},
         0,
         {true, 0, true, 1, 0, 2}},
        {"a late last block before the first",
         {{0, block(2, 5, {7})}, {0x94, block(2, 0, {1})}, {0, block(2, 1, {2})}},
         0,
         {true, 0, true, 2, 0, 3}},
    };
    // owedFrom(1) has no upper end, so the late last block numbered 5 in the fourth row is dropped
    // as well.
    check(Route::Serial, rows, owedFrom(1));
    check(Route::Library, rows, owedFrom(1));
}

// Only the ids the line's last block still owed are late, and only until they
// have come; the rest is the block's own, in whatever order it comes. Right
// after a failure a block of its own numbered like a late one cannot be told
// from it: dropped, its response stays incomplete.
TEST(TclBlockExchange, OnlyWhatTheLineOwesIsLate) {
    // owedAfter tells whether any debt is left once the row's frames are in; owed.any() is checked
    // against it.
    const struct {
        const char* name;
        OwedAnswers owed;
        std::vector<Fed> answers;
        bool complete;
        int length;
        bool owedAfter;
    } rows[] = {
        {"owed from 2: its own 1, 0, 2",
         owedFrom(2),
         {{0x94, block(2, 1, {2})}, {0x94, block(2, 0, {1})}, {0, block(2, 2, {3})}},
         true,
         3,
         true},
        {"owed 1 alone: the late 1 and then its own",
         owedFrom(1, 1),
         {{0x94, block(2, 1, {9})}, {0x94, block(2, 0, {1})}, {0, block(2, 1, {2})}},
         true,
         2,
         false},
        {"a late last block ends the debt",
         owedFrom(1),
         {{0, block(2, 3, {9})}, {0x94, block(2, 1, {2})}, {0x94, block(2, 0, {1})}, {0, block(2, 2, {3})}},
         true,
         3,
         false},
        {"owed from 1: its own 1, 0, 2",
         owedFrom(1),
         {{0x94, block(2, 1, {2})}, {0x94, block(2, 0, {1})}, {0, block(2, 2, {3})}},
         false,
         2,
         true},
    };
    // In "owed from 1: its own 1, 0, 2", the block's own id 1 comes first and is taken as late. So
    // only 0 {1} and 2 {3} count: length 2, incomplete. With ids from 2 owed instead, the same 1
    // is not owed and the response completes with length 3.
    for (const Route route : {Route::Tcp, Route::Library}) {
        for (const auto& row : rows) {
            const std::string name = std::string(row.name) + (route == Route::Library ? " (library)" : "");
            OwedAnswers owed = row.owed;
            const Outcome got = run(route, row.answers, 0, &owed);
            EXPECT_EQ(got.complete, row.complete) << name;
            EXPECT_EQ(got.length, row.length) << name;
            // owed is the copy run passed by pointer, so this reads the debt as the exchange left
            // it.
            EXPECT_EQ(owed.any(), row.owedAfter) << name;
        }
    }
}

// What a request block is still owed when its exchange ends: the ids from the
// lowest that did not come, to the highest missing below the last block (or
// without end when the last block did not come); nothing once the response is
// complete or the reader ended the block otherwise.
TEST(TclBlockExchange, StillOwed) {
    // Owed ids are sampled at 1 to 6, and at 1000 for an open-ended debt. In "blocks 0 and 3
    // (last) came", ids 1 and 2 are missing below the last block, so just those are owed and 1000
    // is not. When the last block never came, every id from the lowest missing one upward stays
    // owed.
    const struct {
        const char* name;
        Route route;
        std::vector<Fed> answers;
        std::vector<int> owed; // ids owed among 1 to 6
        bool unbounded;        // 1000 owed too
    } rows[] = {
        {"nothing came", Route::Serial, {}, {1, 2, 3, 4, 5, 6}, true},
        {"block 0 came", Route::Serial, {{0x94, block(2, 0, {1})}}, {1, 2, 3, 4, 5, 6}, true},
        {"blocks 0 and 3 (last) came",
         Route::Tcp,
         {{0x94, block(2, 0, {1})}, {0, block(2, 3, {4})}},
         {1, 2},
         false},
        {"complete", Route::Serial, {{0x94, block(2, 0, {1})}, {0, block(2, 1, {2})}}, {}, false},
        {"reader status", Route::Serial, {{0x94, block(2, 0, {1})}, {0x01, {}}}, {}, false},
        {"ack of a chained request block", Route::Serial, {{0, block(0xFF, 0)}}, {}, false},
        {"card's error byte", Route::Library, {{0x96, {0x6A}}}, {}, false},
        {"library: follow-ups missing", Route::Library, {{0x94, block(2, 0, {1})}}, {1, 2, 3, 4, 5, 6}, true},
        {"library: a last block 3 first", Route::Library, {{0, block(2, 3, {4})}}, {1, 2}, false},
    };
    for (const auto& row : rows) {
        VKResponse response;
        BlockExchange exchange(row.route, 0, response, [](std::uint8_t, std::uint8_t) { return 0; });
        for (const Fed& a : row.answers)
            exchange.feed(AnswerFrame{a.status, a.data.data(), static_cast<int>(a.data.size())});
        const OwedAnswers owed = exchange.stillOwed();
        std::vector<int> got;
        for (int id = 1; id <= 6; ++id)
            if (owed.owes(id)) got.push_back(id);
        EXPECT_EQ(got, row.owed) << row.name;
        EXPECT_EQ(owed.owes(1000), row.unbounded) << row.name;
        // No row owes id 0, even when nothing at all came.
        EXPECT_FALSE(owed.owes(0)) << row.name;
    }
}

// Whether the reader's last answer to the block has come: the rest of an
// answer that ended before it is still on its way.
TEST(TclBlockExchange, LastAnswerRead) {
    // lateLine rows start owing ids from 1, so their frame numbered 1 is dropped as late and the
    // reader's last answer counts as not read. A frame that failed to split (-4031) also leaves it
    // unread, while a reader status or a 0x96 error byte counts as the last answer.
    const struct {
        const char* name;
        Route route;
        std::vector<Fed> answers;
        bool lastRead;
        bool lateLine = false; // the line's last block still owed ids from 1
    } rows[] = {
        {"last data block", Route::Serial, {{0x94, block(2, 0, {1})}, {0, block(2, 1, {2})}}, true},
        {"more data to come", Route::Tcp, {{0x94, block(2, 0, {1})}}, false},
        {"a late last block dropped", Route::Serial, {{0, block(2, 1, {2})}}, false, true},
        {"a late last block dropped (library)", Route::Library, {{0, block(2, 1, {2})}}, false, true},
        {"card's error byte", Route::Serial, {{0x96, {0x6A}}}, true},
        {"reader status", Route::Tcp, {{0x01, {}}}, true},
        {"frame that does not split", Route::Serial, {{-4031, {}}}, false},
        {"first answer of the library's route", Route::Library, {{0, block(2, 0, {1})}}, true},
        {"library follow-up missing", Route::Library, {{0x94, block(2, 0, {1})}}, false},
    };
    for (const auto& row : rows) {
        VKResponse response;
        OwedAnswers owed = row.lateLine ? owedFrom(1) : OwedAnswers();
        BlockExchange exchange(row.route, 0, response, [](std::uint8_t, std::uint8_t) { return 0; },
                               BlockExchange::Clock::now(), {RequestKind::Apdu, &owed, vktcl::kMaxBlockTime});
        for (const Fed& a : row.answers)
            exchange.feed(AnswerFrame{a.status, a.data.data(), static_cast<int>(a.data.size())});
        EXPECT_EQ(exchange.lastAnswerRead(), row.lastRead) << row.name;
    }
}

// Rules of this route as the rows show them. The first frame of an APDU counts as block 0 whatever
// its id, until the reader's own block 0 comes. Only the first waiting-time request raises: two of
// them give raises 1, and a failed raise is ignored with result 0. A 0x96 reply gives result 0x96
// only as the first answer and ends with result 0 as a follow-up. A ping or deselect answered with
// id 5 completes with no data.
TEST(TclBlockExchange, LibraryRoute) {
    check(
        Route::Library,
        {
            {"one block", {{0, block(2, 0, {1, 2, 3})}}, 0, {true, 0, true, 3, 0, 1}},
            {"follow-ups",
             {{0x94, block(2, 0, {1})}, {0x94, block(2, 1, {2})}, {0, block(2, 2, {3})}},
             0,
             {true, 0, true, 3, 0, 3}},
            // The reply to command 0xB2 is block 0 whatever its id...
            {"first id ignored",
             {{0x94, block(2, 5, {1})}, {0, block(2, 1, {2})}},
             0,
             {true, 0, true, 2, 0, 2}},
            {"a ping answered with id 5", {{0, block(2, 5)}}, 0, {true, 0, true, 0, 0, 1}, RequestKind::Ping},
            {"a deselect answered with id 5",
             {{0, block(2, 5)}},
             0,
             {true, 0, true, 0, 0, 1},
             RequestKind::Deselect},
            // ...until the reader's own block 0 comes; and of an APDU a last
            // block keeps its id.
            {"1, 0, 2",
             {{0x94, block(2, 1, {2})}, {0x94, block(2, 0, {1})}, {0, block(2, 2, {3})}},
             0,
             {true, 0, true, 3, 0, 3}},
            {"2, 0, 1",
             {{0, block(2, 2, {3})}, {0x94, block(2, 0, {1})}, {0x94, block(2, 1, {2})}},
             0,
             {true, 0, true, 3, 0, 3}},
            {"a last block numbered 5 alone", {{0, block(2, 5, {7})}}, 0, {false, 0, false, 1, 0, 1}},
            {"second waiting time ignored",
             {{0x94, wtx(0, 1, 10)}, {0x94, wtx(1, 1, 12)}, {0, block(2, 2, {9})}},
             0,
             {true, 0, true, 1, 1, 3}},
            {"raise failure ignored",
             {{0x94, wtx(0, 1, 10)}, {0, block(2, 1, {9})}},
             -1,
             {true, 0, true, 1, 1, 2}},
            {"0x96 first", {{0x96, {0x6A}}}, 0, {true, 0x96, true, 1, 0, 1}},
            {"0x96 follow-up", {{0x94, block(2, 0, {1})}, {0x96, {0x6A}}}, 0, {true, 0, true, 1, 0, 2}},
            {"0x96 without data", {{0x94, block(2, 0, {1})}, {0x96, {}}}, 0, {true, -4273, false, 1, 0, 2}},
            {"short first", {{0x94, {2, 0}}}, 0, {true, -4273, false, 0, 0, 1}},
            {"short follow-up", {{0x94, block(2, 0)}, {0, {2, 0}}}, 0, {true, -4273, false, 0, 0, 2}},
            {"short waiting time", {{0x94, {1, 0, 0, 1}}}, 0, {true, -4273, false, 0, 0, 1}},
            {"status 0 PSTAT FF", {{0, block(0xFF, 0)}}, 0, {true, 0, false, 0, 0, 1}},
            {"status 2", {{0x02, {}}}, 0, {true, 2, false, 0, 0, 1}},
            {"library code", {{-4030, {}}}, 0, {true, -4030, false, 0, 0, 1}},
            {"follow-up status", {{0x94, block(2, 0)}, {0x83, {}}}, 0, {true, 0x83, false, 0, 0, 2}},
        });
}

// Blocks 0 and 2 leave id 1 missing, so the exchange stays open. A failed read with -4238 then
// turns into -4274 because the last block has come; the second exchange never got its last block
// and keeps -4238.
TEST(TclBlockExchange, LibraryIncompleteLast) {
    VKResponse response;
    BlockExchange exchange(Route::Library, 0, response, [](std::uint8_t, std::uint8_t) { return 0; });
    const Bytes first = block(2, 0, {1});
    const Bytes last = block(2, 2, {3});
    exchange.feed(AnswerFrame{0x94, first.data(), 4});
    exchange.feed(AnswerFrame{0, last.data(), 4});
    EXPECT_FALSE(exchange.ended());
    exchange.readFailed(-4238);
    EXPECT_EQ(exchange.result(), -4274);
    // Without the last block the time-out stands.
    VKResponse other;
    BlockExchange waiting(Route::Library, 0, other, [](std::uint8_t, std::uint8_t) { return 0; });
    waiting.feed(AnswerFrame{0x94, first.data(), 4});
    waiting.readFailed(-4238);
    EXPECT_EQ(waiting.result(), -4238);
}

// A reply frame: standard when the data fit, else advanced (the CRC is not
// checked by the walk: the split does that).
Bytes frame(int status, const Bytes& data, bool advanced = false) {
    // A standard frame is one length byte n = data + 6, then 1, 0xB2, the status, the data and two
    // zero CRC bytes; n counts the whole frame. frame(0x94, five data bytes) is 11 bytes long and
    // starts with 11. An advanced frame starts with 2 and a 16-bit n = data + 8, and is otherwise
    // the same.
    Bytes f;
    const std::size_t n = data.size() + (advanced ? 8 : 6);
    if (advanced)
        f = {2, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    else
        f = {static_cast<std::uint8_t>(n)};
    f.push_back(1);
    f.push_back(0xB2);
    f.push_back(static_cast<std::uint8_t>(status));
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0);
    f.push_back(0);
    return f;
}

struct Walked {
    int result;
    bool ended;
    int frames;
};

// The split given to walkRead reads the status at head + 2 and the data from head + 3, leaving out
// the header, 1, 0xB2, the status and the two CRC bytes (length - head - 5). frames counts how
// many frames walkRead split before the exchange ended or the walk failed.
Walked walk(const Bytes& read) {
    VKResponse response;
    BlockExchange exchange(Route::Tcp, 0, response, [](std::uint8_t, std::uint8_t) { return 0; });
    int frames = 0;
    vktcl::walkRead(
        read.data(), static_cast<int>(read.size()),
        [&frames](const std::uint8_t* f, int length) {
            ++frames;
            const bool advanced = f[0] == 2;
            const int head = advanced ? 3 : 1;
            return AnswerFrame{f[head + 2], f + head + 3, length - head - 5};
        },
        exchange);
    return {exchange.result(), exchange.ended(), frames};
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// walkRead cuts the read at each frame's own length: b0 is 11 bytes with more to come, b1 an
// advanced last block. A frame cut short, even in its advanced header, gives -4030 after the whole
// frames before it. A standard length below 6, or an advanced length below 8, gives -4276. "status
// 1 ends" stops after the first frame with result 1 and never splits b1.
TEST(TclFrameWalk, Reads) {
    const Bytes b0 = frame(0x94, block(2, 0, {1, 2}));
    const Bytes b1 = frame(0, block(2, 1, {3}), true);
    const struct {
        const char* name;
        Bytes read;
        Walked expected;
    } rows[] = {
        {"back to back", join({b0, b1}), {0, true, 2}},
        {"one of two", b0, {0, false, 1}},
        {"cut", join({b0, Bytes(b1.begin(), b1.end() - 1)}), {-4030, true, 1}},
        {"cut advanced head", join({b0, Bytes{2, 0}}), {-4030, true, 1}},
        {"first byte 0", Bytes{0, 1, 2, 3, 4, 5}, {-4276, true, 0}},
        {"first byte 1", Bytes{1, 1, 2, 3, 4, 5}, {-4276, true, 0}},
        {"first byte 3", join({b0, Bytes{3, 1, 2}}), {-4276, true, 1}},
        {"first byte 4", Bytes{4, 1, 2, 3}, {-4276, true, 0}},
        {"first byte 5", Bytes{5, 1, 2, 3, 4}, {-4276, true, 0}},
        {"advanced length 0", Bytes{2, 0, 0, 1, 0xB2, 0, 0, 0}, {-4276, true, 0}},
        {"advanced length 7", Bytes{2, 0, 7, 1, 0xB2, 0, 0, 0}, {-4276, true, 0}},
        {"status 1 ends", join({frame(1, {}), b1}), {1, true, 1}},
    };
    for (const auto& row : rows) {
        const Walked got = walk(row.read);
        EXPECT_EQ(got.result, row.expected.result) << row.name;
        EXPECT_EQ(got.ended, row.expected.ended) << row.name;
        EXPECT_EQ(got.frames, row.expected.frames) << row.name;
    }
}

// Per these handles, the top four bits pick the route: 0 is serial, 2 is TCP, and 1, 3, 7 and -1
// all go to the library.
TEST(TclRoutes, ByPortHandle) {
    EXPECT_EQ(vktcl::routeOf(0x00000001), Route::Serial);
    EXPECT_EQ(vktcl::routeOf(0x20000001), Route::Tcp);
    EXPECT_EQ(vktcl::routeOf(0x10000001), Route::Library);
    EXPECT_EQ(vktcl::routeOf(0x30000001), Route::Library);
    EXPECT_EQ(vktcl::routeOf(0x70000001), Route::Library);
    EXPECT_EQ(vktcl::routeOf(-1), Route::Library);
}

// A reader that keeps answering one request block is cut off: by the number of
// frames, by the size of the response, and by the time since the block went out.
TEST(TclBlockExchange, BoundsEndABlockThatNeverEnds) {
    using Clock = BlockExchange::Clock;
    for (const Route route : {Route::Serial, Route::Library}) {
        const std::string name = route == Route::Library ? " (library)" : " (direct)";
        {
            VKResponse response;
            BlockExchange exchange(route, 0, response, [](std::uint8_t, std::uint8_t) { return 0; });
            int fed = 0;
            // Waiting-time requests with wtxm and fwi 0 and rising ids: the exchange takes
            // kMaxAnswerFrames + 1 of them and then ends with -4271. The loop limit of twice that
            // number only guards the test.
            for (int id = 0; !exchange.ended() && id < 2 * vktcl::kMaxAnswerFrames; ++id, ++fed) {
                const Bytes w = wtx(id, 0, 0);
                exchange.feed(AnswerFrame{0x94, w.data(), static_cast<int>(w.size())});
            }
            EXPECT_EQ(exchange.result(), -4271) << "waiting-time frames" << name;
            EXPECT_EQ(fed, vktcl::kMaxAnswerFrames + 1) << name;
        }
        {
            VKResponse response;
            BlockExchange exchange(route, 0, response, [](std::uint8_t, std::uint8_t) { return 0; });
            const Bytes payload(1000, 0x5A);
            int id = 0;
            // Each more-data frame adds 1000 bytes; the exchange ends with -4271 after
            // kMaxResponseBytes / 1000 + 1 frames, the first one to cross the size bound.
            for (; !exchange.ended() && id < 200; ++id) {
                const Bytes b = block(2, id, payload);
                exchange.feed(AnswerFrame{0x94, b.data(), static_cast<int>(b.size())});
            }
            EXPECT_EQ(exchange.result(), -4271) << "more-data frames" << name;
            EXPECT_EQ(id, vktcl::kMaxResponseBytes / 1000 + 1) << name;
        }
        {
            VKResponse response;
            const Clock::time_point sent = Clock::now();
            BlockExchange exchange(
                route, 0, response, [](std::uint8_t, std::uint8_t) { return 0; }, sent);
            // overdue holds only strictly after sent + kMaxBlockTime, so exactly at the bound the
            // block is still in time. The overdue call leaves the exchange with -4232, the same
            // code the bound test gets from a flooding card.
            EXPECT_FALSE(exchange.overdue(sent + vktcl::kMaxBlockTime)) << name;
            EXPECT_TRUE(exchange.overdue(sent + vktcl::kMaxBlockTime + std::chrono::milliseconds(1))) << name;
            EXPECT_EQ(exchange.result(), -4232) << name;
        }
    }
}

} // namespace
