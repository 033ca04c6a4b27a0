#include "transponder.h"

#include "codes.h"
#include "manager.h"
#include "worker_waits.h"

#include <vkkrn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace vktcl {

namespace {

// Every buffer libvkkrn fills without being told its size holds any frame.
constexpr std::size_t kBufferSize = 65538;
constexpr int kReadSize = 65536;
constexpr int kFormatBytes = 0;
constexpr int kFormatUnwrapped = 20; // as the transparent exchange hands frames over
constexpr int kCommandIso = 0xB2;
constexpr int kTimeoutCeiling = 6500;

bool readInt(const char* text, int& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text) return false;
    out = static_cast<int>(value);
    return true;
}

// The port's "Timeout" as read: false when it cannot be read.
bool readPortTimeout(int reader, int& out) {
    char key[] = "Timeout";
    char value[128] = {};
    return VKKRN_PI_GetPortPara(reader, key, value) >= 0 && readInt(value, out);
}

// Runs `f` when the scope ends, also by an exception.
template <typename F> class OnExit {
  public:
    explicit OnExit(F f) : f_(std::move(f)) {}
    ~OnExit() { f_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

  private:
    F f_;
};

int setPortTimeout(int reader, int value) {
    char key[] = "Timeout";
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return VKKRN_PI_SetPortPara(reader, key, text);
}

} // namespace

VKTransponder::VKTransponder(VKManager& manager, int transponderHandle, int readerHandle,
                             unsigned char busAddress, unsigned char cid, unsigned char nad, bool useCid,
                             bool useNad)
    : manager_(manager), handle_(transponderHandle), readerHandle_(readerHandle), busAddress_(busAddress),
      cid_(cid), nad_(nad), useCid_(useCid), useNad_(useNad), frame_(kBufferSize), receive_(kBufferSize),
      data_(kBufferSize) {}

VKTransponder::~VKTransponder() {
    shutdown();
}

void VKTransponder::shutdown() noexcept {
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(workerMutex_);
        cancel_.store(true, std::memory_order_release);
        workers.swap(workers_);
    }
    // No callback of this transponder runs once it is gone: every worker is
    // joined, also one still in its callback; except the one running this (its
    // callback deletes the transponder) and one whose callback waits, in a
    // deletion of its own, for this thread. Those go to the manager, which
    // joins them once they have ended.
    for (Worker& worker : workers) {
        if (!worker.thread.joinable()) continue;
        const WorkerWait wait(worker.thread.get_id());
        if (wait.allowed())
            worker.thread.join();
        else
            manager_.adoptWorker(std::move(worker.thread), std::move(worker.done));
    }
}

int VKTransponder::unlessStopped(int result) const {
    return cancel_.load(std::memory_order_acquire) ? kErrCancelled : result;
}

int VKTransponder::getPortHandle() {
    char value[1024] = {};
    const int rc = VKKRN_GetReaderPara(readerHandle_, "PortHnd", value);
    if (rc < 0) return rc;
    if (!readInt(value, portHandle_)) portHandle_ = 0;
    const LineKey key =
        routeOf(portHandle_) == Route::Library ? LineKey{false, readerHandle_} : LineKey{true, portHandle_};
    try {
        line_ = manager_.line(key);
    } catch (const std::bad_alloc&) {
        return kErrMemory;
    }
    return 0;
}

int VKTransponder::initVKTransponder() {
    std::vector<unsigned char> info(kBufferSize, 0);
    const int rc = VKKRN_0x66_ReaderInfo(readerHandle_, busAddress_, 0, info.data(), kFormatBytes);
    if (rc != 0) return rc;
    receiveSize_ = info[7] * 256 + info[8];
    transmitSize_ = info[9] * 256 + info[10];
    // Below 10 bytes no request block has room for a payload byte.
    if (receiveSize_ < 10) return kErrCreate;
    const int port = getPortHandle();
    if (port != 0) return port;
    if (portHandle_ < 0) return portHandle_;
    if (portHandle_ == 0) return kErrCreate;
    if (!readPortTimeout(readerHandle_, initialTimeout_) || initialTimeout_ <= 0) return kErrCreate;
    return 0;
}

void VKTransponder::readTimeout(LineTimeout& timeout) {
    int read = 0;
    if (!readPortTimeout(readerHandle_, read)) {
        // The restore writes back the last value read.
        if (timeout.restoreValue == 0) timeout.restoreValue = initialTimeout_;
        timeout.base = 0;
        timeout.inForce = timeout.restoreValue > 0 && timeout.restoreValue <= kTimeoutCeiling
                              ? timeout.restoreValue
                              : kTimeoutCeiling;
        return;
    }
    timeout.restoreValue = read;
    timeout.base = read < 0 || read > kTimeoutCeiling ? kTimeoutCeiling : read;
    timeout.inForce = timeout.base;
}

int VKTransponder::setTimeout(LineTimeout& timeout, std::uint8_t wtxm, std::uint8_t fwi) {
    const std::optional<int> wanted = wantedTimeout(wtxm, fwi);
    if (!wanted || timeout.base >= *wanted) return 0;
    const int rc = setPortTimeout(readerHandle_, *wanted);
    if (rc == 0) timeout.inForce = *wanted;
    return rc;
}

int VKTransponder::restoreTimeout(LineTimeout& timeout) {
    timeout.inForce = timeout.base;
    return setPortTimeout(readerHandle_, timeout.restoreValue);
}

bool VKTransponder::advancedFrames() {
    char value[1024] = {};
    if (VKKRN_GetReaderPara(readerHandle_, "FrameSupport", value) < 0) return false;
    return std::strcmp(value, "ADVANCED") == 0;
}

int VKTransponder::buildProtocol(RequestKind kind, const unsigned char* data, int length) {
    RequestShape shape;
    shape.receiveSize = receiveSize_;
    shape.advanced = advancedFrames();
    shape.useCid = useCid_;
    shape.useNad = useNad_;
    shape.cid = cid_;
    shape.nad = nad_;
    return buildRequest(protocol_, kind, data, length, shape);
}

int VKTransponder::sendProtocol(RequestKind kind) {
    response_.clearResponse();
    if (kind != RequestKind::Apdu) responseReady_.store(false, std::memory_order_release);
    // The line's turn: exchanges of the reader's other transponders wait, and
    // this one waits for theirs.
    Line& line = *line_;
    switch (line.take(cancel_)) {
    case Line::Take::HeldHere: return kErrBusy;
    case Line::Take::Cancelled: return kErrCancelled;
    case Line::Take::Taken: break;
    }
    LineTurn turn(line);
    // The first request block's bound runs from here: what an exchange before
    // left on the line is read and dropped within it.
    const BlockExchange::Clock::time_point start = BlockExchange::Clock::now();
    readTimeout(line.timeout);
    int result = kErrMemory;
    try {
        if (line.owed) drainLine(line, start + manager_.blockBound());
        // Still owed after the drain: its time ran out, or the cancel flag.
        if (line.owed && !cancel_.load(std::memory_order_acquire))
            result = kErrBlockTime;
        else
            result = sendBlocks(kind, line, start);
    } catch (const std::bad_alloc&) {
        // An answer block that could not be kept: the time-out goes back all the same.
    }
    const int restored = restoreTimeout(line.timeout);
    return result != 0 ? result : restored;
}

int VKTransponder::sendBlocks(RequestKind kind, Line& line, BlockExchange::Clock::time_point start) {
    const Route route = routeOf(portHandle_);
    if (kind != RequestKind::Apdu)
        return route == Route::Serial ? sendDirectBlock(route, kind, 0, line, start)
                                      : sendLibraryBlock(kind, 0, line, start);
    int result = 0;
    for (int i = 0; i < protocol_.getBlockCount() && result == 0; ++i) {
        if (cancel_.load(std::memory_order_acquire)) return kErrCancelled;
        response_.clearResponse();
        const auto sent = i == 0 ? start : BlockExchange::Clock::now();
        result = route == Route::Library ? sendLibraryBlock(kind, i, line, sent)
                                         : sendDirectBlock(route, kind, i, line, sent);
    }
    return result;
}

BlockExchange::Raise VKTransponder::raiser(Line& line) {
    return [this, &line](std::uint8_t m, std::uint8_t f) { return setTimeout(line.timeout, m, f); };
}

void VKTransponder::settle(const BlockExchange& exchange, Line& line) noexcept {
    line.owedIds = exchange.stillOwed();
    if (!line.owedIds.any()) return;
    if (exchange.result() == kErrCancelled)
        line.owed = true; // the deletion does not wait for the card
    else
        drainLine(line, exchange.deadline());
}

void VKTransponder::drainLine(Line& line, BlockExchange::Clock::time_point deadline) noexcept {
    line.owed = false;
    int frames = 0;
    for (int reads = 0; reads < kMaxAnswerFrames && frames < kMaxAnswerFrames; ++reads) {
        // Stopped, or out of time: the next exchange on the line goes on.
        if (cancel_.load(std::memory_order_acquire) || BlockExchange::Clock::now() >= deadline) {
            line.owed = true;
            return;
        }
        const int n = VKKRN_Receive(readerHandle_, receive_.data(), kReadSize, 0);
        if (n <= 0) return;
        forEachFrame(receive_.data(), n, [&](const std::uint8_t* frame, int length) {
            ++frames;
            const AnswerFrame answer = splitAnswer(frame, length, kFormatUnwrapped);
            line.owedIds.arrived(answer.status, answer.length >= 3 ? answerId(answer) : -1);
            return !line.owedIds.any();
        });
        if (!line.owedIds.any()) return;
    }
}

AnswerFrame VKTransponder::splitAnswer(const std::uint8_t* frame, int length, int format) {
    unsigned char address = 0;
    unsigned char command = 0;
    int dataLength = 0;
    const int status = VKKRN_SplitRecProtocol(readerHandle_, const_cast<std::uint8_t*>(frame), length,
                                              &address, &command, data_.data(), &dataLength, format);
    if (status >= 0 && command != kCommandIso) return AnswerFrame{kErrForeignReply, data_.data(), 0};
    return AnswerFrame{status, data_.data(), status < 0 ? 0 : dataLength};
}

// The block goes out and its first answer comes back in one transparent
// exchange, which holds the reader's command lock, so no other command of the
// reader comes between them. Later answers to the same block (waiting-time
// requests, chained data) come without a request and are read one by one, each
// read under the lock on its own: a command of another thread between two of
// them makes the reads fail (the port drops the waiting answers before it sends,
// or an answer of that command is met: -4035), never hands over its reply.
int VKTransponder::sendDirectBlock(Route route, RequestKind kind, int index, Line& line,
                                   BlockExchange::Clock::time_point sent) {
    const VKProtocolBlock& block = protocol_.getProtocolBlock(index);
    const int frameLength = VKKRN_BuildSendProtocol(readerHandle_, busAddress_, kCommandIso,
                                                    const_cast<std::uint8_t*>(block.getBlock()),
                                                    block.getBlockLength(), frame_.data(), kFormatUnwrapped);
    if (frameLength <= 0) return frameLength;
    BlockExchange exchange(route, index, response_, raiser(line), sent,
                           {kind, &line.owedIds, manager_.blockBound()});
    const OnExit settled([&] { settle(exchange, line); });
    const FrameSplit split = [this](const std::uint8_t* frame, int length) {
        return splitAnswer(frame, length, kFormatUnwrapped);
    };
    int n =
        VKKRN_SendTransparent(readerHandle_, frame_.data(), frameLength, receive_.data(), kReadSize, 0, 0);
    for (;;) {
        if (n <= 0) {
            exchange.readFailed(n);
            break;
        }
        walkRead(receive_.data(), n, split, exchange);
        if (exchange.ended() || exchange.overdue(BlockExchange::Clock::now())) break;
        if (cancel_.load(std::memory_order_acquire)) {
            exchange.cancelled();
            break;
        }
        n = VKKRN_Receive(readerHandle_, receive_.data(), kReadSize, 0);
    }
    return exchange.result();
}

// The reply to command 0xB2 is the block's first answer, unless it is a late
// answer the line's last block was still owed: then the first answer is read
// with the follow-ups.
int VKTransponder::sendLibraryBlock(RequestKind kind, int index, Line& line,
                                    BlockExchange::Clock::time_point sent) {
    using Clock = BlockExchange::Clock;
    const VKProtocolBlock& block = protocol_.getProtocolBlock(index);
    int answerLength = 0;
    const int status =
        VKKRN_0xB2_ISOCmd(readerHandle_, busAddress_, const_cast<std::uint8_t*>(block.getBlock()),
                          block.getBlockLength(), data_.data(), &answerLength, kFormatBytes);
    BlockExchange exchange(Route::Library, index, response_, raiser(line), sent,
                           {kind, &line.owedIds, manager_.blockBound()});
    const OnExit settled([&] { settle(exchange, line); });
    exchange.feed(AnswerFrame{status, data_.data(), status < 0 ? 0 : answerLength});
    Clock::time_point lastFrame = Clock::now();
    while (!exchange.ended() && !exchange.overdue(Clock::now())) {
        if (cancel_.load(std::memory_order_acquire)) {
            exchange.cancelled();
            break;
        }
        const int n = VKKRN_Receive(readerHandle_, receive_.data(), kReadSize, 0);
        if (n < 0) {
            exchange.readFailed(n);
            break;
        }
        if (n == 0) {
            // A plug-in that leaves receiving to its default gives nothing: wait
            // no longer than the time-out in force.
            if (Clock::now() - lastFrame >= std::chrono::milliseconds(line.timeout.inForce)) {
                exchange.readFailed(kErrPortTimeout);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        lastFrame = Clock::now();
        exchange.feed(splitAnswer(receive_.data(), n, kFormatBytes));
    }
    return exchange.result();
}

int VKTransponder::apdu(const unsigned char* data, int length, const _VKTCL_EVENT_INIT* event) {
    if (!claim_.tryExchange()) return kErrBusy;
    ExchangeHold hold(claim_);
    if (cancel_.load(std::memory_order_acquire)) return kErrCancelled;
    int prepared = getPortHandle();
    if (prepared == 0) prepared = buildProtocol(RequestKind::Apdu, data, length);
    if (prepared != 0) return prepared;
    if (event == nullptr) {
        responseReady_.store(false, std::memory_order_release);
        const int result = sendProtocol(RequestKind::Apdu);
        responseReady_.store(true, std::memory_order_release);
        return unlessStopped(result);
    }
    // What the start needs is made before anything changes: an allocation that
    // fails leaves the transponder as it was.
    std::list<Worker> next; // the new worker's place in workers_
    std::function<void()> body;
    try {
        auto done = std::make_shared<std::atomic<bool>>(false);
        body = [this, done] { manager_.gate().runWorker([this, &done] { runWorker(done); }, [] {}); };
        next.push_back(Worker{std::thread(), std::move(done)});
    } catch (const std::bad_alloc&) {
        return kErrMemory;
    }
    event_ = Event{};
    event_.selector = event->uiFlag;
    if (event->uiFlag == VKTCL_CALLBACK3 || event->uiFlag == VKTCL_CALLBACK4)
        event_.callback = event->callback;
    if (event->uiFlag == VKTCL_CALLBACK4) event_.pAny = event->pAny;
    responseReady_.store(false, std::memory_order_release);
    // Workers before this one whose callbacks have returned are joined here;
    // one still in its callback (this call may come from it, or that callback
    // may wait for the caller) is left running, for a later APDU or the
    // deletion to join.
    std::list<Worker> finished;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(workerMutex_);
        const std::thread::id self = std::this_thread::get_id();
        for (auto it = workers_.begin(); it != workers_.end();) {
            const auto following = std::next(it);
            if (it->thread.get_id() != self && it->done->load(std::memory_order_acquire))
                finished.splice(finished.end(), workers_, it);
            it = following;
        }
        if (cancel_.load(std::memory_order_acquire) || !manager_.gate().workerStarting()) {
            // The deletion has begun (it would not join this worker), or the process ends.
            result = kErrCancelled;
        } else if (manager_.threadStarter()(next.back().thread, std::move(body))) {
            workers_.splice(workers_.end(), next);
            hold.handOn(); // the worker gives the claim back
        } else {
            manager_.gate().workerNotStarted();
            result = kErrThread;
        }
    }
    for (Worker& worker : finished)
        worker.thread.join();
    manager_.reapWorkers(false);
    return result;
}

void VKTransponder::runWorker(std::shared_ptr<std::atomic<bool>> done) {
    // Wait until the starter has stored this thread.
    { std::lock_guard<std::mutex> lock(workerMutex_); }
    const int result = sendProtocol(RequestKind::Apdu);
    const int length = response_.getResponseLength();
    const Event event = event_;
    const int handle = handle_;
    vk::ExitGate& gate = manager_.gate();
    responseReady_.store(true, std::memory_order_release);
    // From here on the transponder may start its next APDU or be deleted.
    claim_.endExchange();
    if (event.callback != nullptr) {
        // Skipped once the process ends; a worker that stays inside it for good
        // is not waited for then.
        const vk::ApplicationCall call(gate);
        if (call.entered() && event.selector == VKTCL_CALLBACK3)
            reinterpret_cast<VKTCL_ApduCallback3>(event.callback)(handle, result, length);
        else if (call.entered() && event.selector == VKTCL_CALLBACK4)
            reinterpret_cast<VKTCL_ApduCallback4>(event.callback)(event.pAny, handle, result, length);
    }
    done->store(true, std::memory_order_release);
}

int VKTransponder::shortOrNothing(RequestKind kind) {
    if (!claim_.tryExchange()) return kErrBusy;
    ExchangeHold hold(claim_);
    if (cancel_.load(std::memory_order_acquire)) return kErrCancelled;
    int result = buildProtocol(kind, nullptr, 0);
    if (result == 0) result = sendProtocol(kind);
    return unlessStopped(result);
}

int VKTransponder::deselect() {
    return shortOrNothing(RequestKind::Deselect);
}

int VKTransponder::ping() {
    return shortOrNothing(RequestKind::Ping);
}

int VKTransponder::getResponseData(unsigned char* buffer, int size) {
    if (!claim_.tryRead()) return kErrBusy;
    int result = kErrBusy;
    if (responseReady_.load(std::memory_order_acquire)) {
        const int length = response_.getResponseLength();
        const int rc = size < length ? kErrSmallBuffer : response_.getResponse(buffer);
        result = rc != 0 ? rc : length;
    }
    claim_.endRead();
    return result;
}

} // namespace vktcl
