// One open T=CL connection to a card in the field of one reader: request
// blocks out, answer blocks in, through the serial or TCP port library
// directly or through the reader library's command 0xB2.
#ifndef VKTCL_TRANSPONDER_H
#define VKTCL_TRANSPONDER_H

#include "blocks.h"
#include "exchange.h"
#include "exchange_claim.h"
#include "line.h"

#include <vktcl.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vktcl {

class VKManager;

class VKTransponder {
  public:
    VKTransponder(VKManager& manager, int transponderHandle, int readerHandle, unsigned char busAddress,
                  unsigned char cid, unsigned char nad, bool useCid, bool useNad);
    // Stops the transponder as shutdown() does.
    virtual ~VKTransponder();
    VKTransponder(const VKTransponder&) = delete;
    VKTransponder& operator=(const VKTransponder&) = delete;

    // Reads the reader's buffer sizes, port handle and time-out: 0 or the first
    // failure (-4200 for a receive size below 10, a port handle of 0 or no
    // time-out).
    int initVKTransponder();
    // One APDU (0 to 65,535 bytes): synchronous without `event`, else on a worker.
    // APDU, ping and deselect claim the transponder: -4209 while another holds it.
    int apdu(const unsigned char* data, int length, const _VKTCL_EVENT_INIT* event);
    int deselect();
    int ping();
    int getResponseData(unsigned char* buffer, int size);
    int getVKTransponderHnd() const { return handle_; }
    // Stops every exchange of the transponder and waits until none of its
    // callbacks runs: a running worker stops at its next read, synchronous
    // calls under way return -4234 and later starts are refused with -4234;
    // every worker is joined (the one this runs on goes to the manager). The
    // application's stop flag of the reader library is left as it is. Called
    // by the deletion once the registry no longer holds the transponder, on
    // the deleting thread; other threads' calls may still hold the object.
    void shutdown() noexcept;
    // Stops the exchanges as shutdown() does, waiting for no worker (the
    // process ends).
    void stopExchanges() noexcept { cancel_.store(true, std::memory_order_release); }

  private:
    struct Event {
        unsigned int selector = 0;
        void* callback = nullptr;
        void* pAny = nullptr;
    };
    // A worker thread; `done` is set once its callback has returned.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Reads the reader's port handle and finds its line.
    int getPortHandle();
    // Reads "Timeout" into the line's state: the base time-out of this exchange
    // (0 after a failed read, 6500 for a value outside 0 to 6500); the value
    // read is kept for the restore.
    void readTimeout(LineTimeout& timeout);
    int setTimeout(LineTimeout& timeout, std::uint8_t wtxm, std::uint8_t fwi);
    int restoreTimeout(LineTimeout& timeout);
    bool advancedFrames();
    int buildProtocol(RequestKind kind, const unsigned char* data, int length);
    // The exchange of the request built, in the line's turn, between reading the
    // port's time-out and setting it back; an answer block that cannot be
    // allocated ends it with -4203.
    int sendProtocol(RequestKind kind);
    // `start`: when the exchange got the line's turn, from which the first
    // block's bound runs; each later block's runs from its sending.
    int sendBlocks(RequestKind kind, Line& line, BlockExchange::Clock::time_point start);
    int sendDirectBlock(Route route, RequestKind kind, int index, Line& line,
                        BlockExchange::Clock::time_point sent);
    int sendLibraryBlock(RequestKind kind, int index, Line& line, BlockExchange::Clock::time_point sent);
    BlockExchange::Raise raiser(Line& line);
    // After a request block's answers, also when an exception ends them: the
    // line keeps what the block is still owed, and what the card still sends
    // for it is read and dropped now, or, when the exchange was cancelled, by
    // the next exchange on the line.
    void settle(const BlockExchange& exchange, Line& line) noexcept;
    // Reads and drops frames until the line's last block is owed nothing more
    // (its last answer came, or each id it was owed), a read that brings
    // nothing within the time-out in force, the cancel flag or `deadline`
    // (the bound of the block whose exchange drains: no read starts after it);
    // at most as many frames as one request block may have. Stopped by the
    // cancel flag or the deadline, it leaves the line owed.
    void drainLine(Line& line, BlockExchange::Clock::time_point deadline) noexcept;
    // The split of one answer frame (`format` of libvkkrn); a frame of another
    // command than 0xB2 gives -4035.
    AnswerFrame splitAnswer(const std::uint8_t* frame, int length, int format);
    int shortOrNothing(RequestKind kind);
    // A synchronous call's result: -4234 once the transponder is being deleted.
    int unlessStopped(int result) const;
    void runWorker(std::shared_ptr<std::atomic<bool>> done);

    VKManager& manager_;
    std::atomic<bool> responseReady_{false};
    std::atomic<bool> cancel_{false}; // set by shutdown(); read under workerMutex_ by a start
    ExchangeClaim claim_;
    Event event_;
    const int handle_;
    const int readerHandle_;
    const unsigned char busAddress_;
    const unsigned char cid_;
    const unsigned char nad_;
    const bool useCid_;
    const bool useNad_;
    int transmitSize_ = 0;
    int receiveSize_ = 0;
    int portHandle_ = 0;
    int initialTimeout_ = 0; // read at initialisation: restored when no exchange read one
    // The line of portHandle_, shared with the reader's other transponders.
    // Set at initialisation and by an APDU; used by the exchange that holds the
    // claim.
    std::shared_ptr<Line> line_;
    // Used by the exchange that holds the claim.
    std::vector<unsigned char> frame_;   // a request frame
    std::vector<unsigned char> receive_; // one read
    std::vector<unsigned char> data_;    // the data of one split answer
    VKProtocol protocol_;
    VKResponse response_;
    std::mutex workerMutex_;    // guards workers_; a leaf
    std::list<Worker> workers_; // started and not yet joined, in start order
};

} // namespace vktcl

#endif
