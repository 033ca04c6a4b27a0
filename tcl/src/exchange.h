// The pure parts of an exchange: cutting a request into blocks, the waiting
// time a card asks for, and the state machine that takes the answers to one
// request block one at a time. No I/O: the transponder reads, splits and feeds.
#ifndef VKTCL_EXCHANGE_H
#define VKTCL_EXCHANGE_H

#include "blocks.h"
#include "codes.h"
#include "owed_answers.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vktcl {

// How a transponder reaches its reader, by the port handle's type bits.
enum class Route { Serial, Tcp, Library };
Route routeOf(int portHandle);

enum class RequestKind { Deselect = 0, Apdu = 1, Ping = 0x80 };

struct RequestShape {
    int receiveSize = 0; // the reader's receive-buffer size: bounds a request frame
    bool advanced = false;
    bool useCid = false;
    bool useNad = false;
    std::uint8_t cid = 0;
    std::uint8_t nad = 0;
};

// The frame overhead a block is cut for: 7 for advanced frames and when more
// than 250 bytes would go into one frame, else 5.
int blockOverhead(int remaining, bool advanced);

// Fills `request` with the blocks of one request: an APDU (`data` may be null
// only for 0 bytes) or a ping or deselect (data not read). 0, or -4203.
int buildRequest(VKProtocol& request, RequestKind kind, const std::uint8_t* data, int length,
                 const RequestShape& shape);

// The time-out in milliseconds a waiting-time request asks for, clamped to
// [300, 6500]; none when both values are 0.
std::optional<int> wantedTimeout(std::uint8_t wtxm, std::uint8_t fwi);

// Bounds of the answers to one request block, so that a reader that keeps
// sending waiting-time or more-data frames cannot hold a call or grow a response
// without end: more than kMaxAnswerFrames frames, or a response of more than
// kMaxResponseBytes bytes (a 65,536-byte response and its status word), end the
// block with -4271; more than kMaxBlockTime after the block went out, with -4232.
inline constexpr int kMaxAnswerFrames = 4096;
inline constexpr int kMaxResponseBytes = 65538;
inline constexpr std::chrono::seconds kMaxBlockTime{60};

// One answer frame after splitting: the reader status (or a negative split
// code) and the answer data.
struct AnswerFrame {
    int status = 0;
    const std::uint8_t* data = nullptr;
    int length = 0;
};

// The answer block id of answer data of 3 bytes or more.
inline int answerId(const AnswerFrame& answer) {
    return answer.data[1] << 8 | answer.data[2];
}

// What the exchange of one request block knows besides its answers.
struct BlockOptions {
    RequestKind kind = RequestKind::Apdu;
    // The ids the line's last request block still owed; updated as its late
    // answers are dropped. Null: none.
    OwedAnswers* owed = nullptr;
    // How long after the block went out its answers may still come.
    std::chrono::steady_clock::duration bound = kMaxBlockTime;
};

// The answers to one request block. The direct routes feed every frame of a
// read, then say the read has ended; the library route feeds the answer of
// command 0xB2 first, then each follow-up frame. `raise` sets a waiting time
// and returns the port's result; on the direct routes a result other than 0
// ends the block with it.
//
// The response is put together by answer id, in whatever order the blocks
// come. The library route takes the reply to command 0xB2 as block 0 whatever
// its id; of an APDU, though, a reply that is the last block (status 0)
// numbered above 0 keeps its id, as the blocks before it are still to come,
// and a reply taken as block 0 gets its own id back when the reader's block 0
// follows.
//
// A line brings frames in the order the reader sent them. So before the
// block's first answer of its own, an answer whose id the line's last block
// still owed (`owed`) is that block's late answer: it is dropped, and the
// block's first answer is still to come. On a line whose blocks all ended with
// their last answer nothing is taken for late.
class BlockExchange {
  public:
    using Raise = std::function<int(std::uint8_t wtxm, std::uint8_t fwi)>;
    using Clock = std::chrono::steady_clock;

    // `sent`: when the request block went out (or when its exchange began to
    // drop what an exchange before it left on the line).
    BlockExchange(Route route, int requestIndex, VKResponse& response, Raise raise,
                  Clock::time_point sent = Clock::now(), BlockOptions options = {});

    // Takes one answer; true once the block has ended (result() then holds it).
    bool feed(const AnswerFrame& answer);
    // Before each further read: true once the block has ended, by now after
    // its bound (-4232).
    bool overdue(Clock::time_point now);
    // When the block's bound ends.
    Clock::time_point deadline() const { return deadline_; }
    // Direct routes: the frames of one read have been fed. Ends the block with 0
    // when the response is complete.
    bool endOfRead();
    // A read gave no frame: `code` 0 or a negative port or library code, or the
    // end of the waiting (-4238). Ends the block.
    void readFailed(int code);
    // The cancel flag stopped the reads: -4234, the response did not come.
    void cancelled() { end(kErrCancelled); }

    bool ended() const { return ended_; }
    int result() const { return result_; }
    // An answer that ends the reader's answers to the block has come: one with
    // a status other than 0x94 (the last block of the response, the card's
    // error byte, or a reader status that ended the block).
    bool lastAnswerRead() const { return lastAnswerRead_; }
    // The ids the block is still owed now: none once its response is complete
    // or the reader ended its answers otherwise (a status other than 0 and
    // 0x94, or a status-0 answer that is no data block).
    OwedAnswers stillOwed() const;

  private:
    bool lateAnswer(const AnswerFrame& answer);
    bool end(int result);
    bool feedDirect(const AnswerFrame& answer);
    bool feedFirst(const AnswerFrame& answer);
    bool feedFollowUp(const AnswerFrame& answer);
    bool add(int id, const AnswerFrame& answer, int pstat);
    bool feedOne(const AnswerFrame& answer);

    Route route_;
    RequestKind kind_;
    OwedAnswers* owed_;
    Clock::time_point deadline_;
    int frames_ = 0;
    VKResponse& response_;
    Raise raise_;
    bool first_ = true;
    bool taken_ = false; // an answer of the block's own has come
    bool lastAnswerRead_ = false;
    bool readerEnded_ = false; // an answer that ends the block without a last data block
    bool ended_ = false;
    int result_ = 0;
    int lastId_;
    int firstIdTaken_ = 0; // library route: the id of the reply taken as block 0
};

// The frames of one read of a direct route, in order: `each` (frame, length)
// is called for each until it returns true. 0, or the code of bytes that are
// no frame: -4030 for a frame that runs past the bytes read, -4276 for a first
// byte below 6 other than 2, or an advanced length below 8.
template <typename Each> int forEachFrame(const std::uint8_t* bytes, int count, Each&& each) {
    int position = 0;
    while (position < count) {
        const std::uint8_t* frame = bytes + position;
        const int left = count - position;
        int length = 0;
        if (frame[0] >= 6) {
            length = frame[0];
        } else if (frame[0] == 2) {
            if (left < 3) return kErrFrameLength;
            length = frame[1] << 8 | frame[2];
            if (length < 8) return kErrProtocol;
        } else {
            return kErrProtocol;
        }
        if (length > left) return kErrFrameLength;
        if (each(frame, length)) return 0;
        position += length;
    }
    return 0;
}

// Walks the frames of one read of a direct route through `split` (frame,
// length -> the split answer) into `exchange`; bytes that are no frame end the
// block with their code (forEachFrame). Ends with endOfRead() when no frame
// ended the block.
using FrameSplit = std::function<AnswerFrame(const std::uint8_t* frame, int length)>;
void walkRead(const std::uint8_t* bytes, int count, const FrameSplit& split, BlockExchange& exchange);

} // namespace vktcl

#endif
