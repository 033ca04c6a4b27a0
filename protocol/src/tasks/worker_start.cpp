/*
 * Starts the library's worker threads and records, per thread, which reader a worker belongs to.
 * startWorkerThread first asks the gate for a worker slot and runs the body under gate.runWorker
 * with endJavaAttachment as the end step. WorkerMark sets the thread-local owner that
 * currentWorkerOf reads.
 */
#include "tasks/worker_start.h"

#include "reader/java_attachment.h"

#include <vkcommon/exit_gate.h>

#include <atomic>
#include <system_error>

namespace vkkrn {

namespace {
std::atomic<bool> g_failStarts{false};
thread_local const void* tlWorkerOf = nullptr;
} // namespace

const void* currentWorkerOf() {
    return tlWorkerOf;
}

WorkerMark::WorkerMark(const void* reader) {
    tlWorkerOf = reader;
}

WorkerMark::~WorkerMark() {
    tlWorkerOf = nullptr;
}

bool startWorkerThread(std::thread& out, ExitGate& gate, std::function<void()> body) {
    if (g_failStarts.load() || !gate.workerStarting()) return false;
    try {
        out = std::thread([&gate, body = std::move(body)] { gate.runWorker(body, &endJavaAttachment); });
    } catch (const std::system_error&) {
        // A thread that failed to start gives its slot back to the gate.
        gate.workerNotStarted();
        return false;
    } catch (const std::bad_alloc&) {
        gate.workerNotStarted();
        return false;
    }
    return true;
}

void failWorkerStarts(bool fail) {
    g_failStarts.store(fail);
}

} // namespace vkkrn
