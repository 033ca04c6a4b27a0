/*
 * Carries a byte stream over fixed-size HID reports. write packs bytes into the payload of an
 * output report and sends it when the report is full or on flush; each report is stamped with a
 * sequence byte and its fill count. read draws bytes from the current input report and waits for
 * the next one as it runs out. Log packets that come ahead of an answer, behind a resynchronising
 * ping, or while waiting input is drained are set aside in a ring, which readLog hands out. An
 * error stays in error_ until it is taken, and while one is set read and write return it without
 * touching the device.
 */
#include "hid_com_driver.h"

#include <algorithm>
#include <cstring>

namespace board_link {

namespace {

constexpr std::uint8_t kPadding = 0xCB;
constexpr std::uint8_t kPingReport[6] = {0x07, 0x04, 0x03, 0x01, 0x04, 0x04};
constexpr std::uint8_t kFallbackReport[6] = {0x08, 0x04, 0x03, 0x01, 0x00, 0xEB};

// Input report layout (byte 0 is the report id).
constexpr int kLengthByte = 2;
constexpr int kStatusByte = 3;
constexpr int kPayloadStart = 4;
// Log packet: mark at byte 4, then ring index, flag, length and data.
constexpr int kLogIndexByte = 5;
constexpr int kLogFlagByte = 6;
constexpr int kLogLengthByte = 7;
constexpr int kLogDataStart = 8;

} // namespace

HidComDriver::HidComDriver(const std::uint16_t* productIds, std::uint16_t count, std::uint16_t vendorId,
                           bool logPacketsBeforeAnswer)
    : vendorId_(vendorId), logPacketsBeforeAnswer_(logPacketsBeforeAnswer) {
    // A null list leaves no product ids, so open finds no device.
    if (productIds != nullptr) productIds_.assign(productIds, productIds + count);
    fillPadding();
}

HidComDriver::~HidComDriver() {
    if (device_) close();
}

void HidComDriver::fillPadding() {
    std::memset(outReport_ + 1, kPadding, kReportSize - 1);
}

// Keeps the device only when it is open and its report lengths are accepted. It then clears error
// and status and applies the stored timeouts, so timeouts set before open still take effect.
// Otherwise the device is dropped, so the next open searches again.
bool HidComDriver::acceptDevice() {
    if (device_ && device_->isOpen() &&
        acceptReportLengths(device_->inputReportLength(), device_->outputReportLength())) {
        isOpen_ = true;
        takeError();
        takeStatus();
        device_->setTimeouts(static_cast<std::uint32_t>(readTimeout_),
                             static_cast<std::uint32_t>(writeTimeout_));
        return true;
    }
    device_.reset();
    isOpen_ = false;
    return false;
}

bool HidComDriver::open() {
    // A device already held is reported open again without reopening it.
    if (device_) {
        isOpen_ = true;
        return true;
    }
    takeError();
    takeStatus();
    // The first product id whose index-0 device opens wins; later ids are not tried.
    for (std::uint16_t productId : productIds_) {
        if (countDevices(vendorId_, productId) <= 0) continue;
        auto device = std::make_unique<CHIDDevice>();
        if (device->openByIndex(0, vendorId_, productId, 0) == kHidOk) {
            device_ = std::move(device);
            break;
        }
    }
    return acceptDevice();
}

bool HidComDriver::open(const char* path) {
    if (device_) {
        isOpen_ = true;
        return true;
    }
    takeError();
    takeStatus();
    // Opening by path uses only the first product id.
    if (!productIds_.empty()) {
        auto device = std::make_unique<CHIDDevice>();
        if (device->openByPath(path, vendorId_, productIds_.front(), 0) == kHidOk)
            device_ = std::move(device);
    }
    return acceptDevice();
}

// Always returns true, whether or not the device closed cleanly.
bool HidComDriver::close() {
    if (!device_) return true;
    if (device_->isOpen()) device_->close();
    isOpen_ = false;
    device_.reset();
    // Bytes of the closed session go with it: no stale answer byte is read,
    // and no pending request byte is sent, after the next open.
    rxCount_ = 0;
    txFill_ = 0;
    fillPadding();
    if (error_ != kDriverOk) takeError();
    if (status_ != 0) takeStatus();
    return true;
}

void HidComDriver::sendReport() {
    if (!isOpen_) {
        error_ = kDriverNotOpen;
        return;
    }
    // The sequence byte is pre-incremented, so the first report after construction carries 1. The
    // fill count goes in byte 2.
    outReport_[1] = ++sequence_;
    outReport_[2] = static_cast<std::uint8_t>(txFill_);
    outReport_[3] = 0;
    // Cleared before the write, so a failed report still loses its bytes rather than resending
    // them.
    txFill_ = 0;
    const std::uint8_t result = device_->writeReport(outReport_, device_->outputReportLength());
    error_ = result == kHidOk ? kDriverOk : kDriverWriteFailed;
    // Refilled after sending so the unused tail of the next report is padding again.
    fillPadding();
}

int HidComDriver::flush() {
    if (!isOpen_) {
        error_ = kDriverNotOpen;
        return error_;
    }
    // An empty buffer sends nothing, and a pending error keeps the partial report unsent.
    if (error_ == kDriverOk && txFill_ > 0) sendReport();
    return error_;
}

int HidComDriver::write(const std::uint8_t* data, int length) {
    if (!isOpen_) {
        error_ = kDriverNotOpen;
        return error_;
    }
    if (error_ != kDriverOk) return error_;
    if (data == nullptr) length = 0;
    while (length > 0 && error_ == kDriverOk) {
        // Example: with kPayloadSize - 3 bytes already filled and length 10, the first 3 bytes
        // complete the report, which is sent, and the other 7 start the next one.
        const int take = std::min(length, kPayloadSize - txFill_);
        std::memcpy(outReport_ + kPayloadStart + txFill_, data, static_cast<std::size_t>(take));
        txFill_ += take;
        data += take;
        length -= take;
        if (txFill_ == kPayloadSize) sendReport();
    }
    return error_;
}

void HidComDriver::takeReport(std::size_t received) {
    // The length byte is the board's word; the report holds what was received.
    const int held = received > kPayloadStart ? static_cast<int>(received) - kPayloadStart : 0;
    rxCount_ = std::min({static_cast<int>(inReport_[kLengthByte]), held, kPayloadSize});
    // A zero status byte leaves an earlier status in place.
    if (inReport_[kStatusByte] != 0) status_ = inReport_[kStatusByte];
    error_ = kDriverOk;
}

void HidComDriver::storeLogPacket(const std::uint8_t* report, std::size_t received) {
    // The ring slot and writeIndex_ come straight from the board's index byte rather than from a
    // local count.
    KestoComLogDataSet& entry = log_[report[kLogIndexByte]];
    const std::size_t held = received > kLogDataStart ? received - kLogDataStart : 0;
    const std::size_t length = std::min<std::size_t>(report[kLogLengthByte], held);
    entry.flag = report[kLogFlagByte];
    std::memcpy(entry.data, report + kLogDataStart, length);
    entry.length = static_cast<std::uint8_t>(length);
    writeIndex_ = report[kLogIndexByte];
}

void HidComDriver::waitReport(bool firstOfAnswer) {
    if (!isOpen_) {
        error_ = kDriverNotOpen;
        return;
    }
    // Log packets are set aside only before the first byte of an answer; later in an answer a
    // report with the mark is taken as payload.
    const bool setLogAside = firstOfAnswer && logPacketsBeforeAnswer_;
    for (int tries = 0; tries < kReportTries; ++tries) {
        std::size_t received = 0;
        if (device_->readReports(inReport_, sizeof inReport_, 1, received) != kHidOk) {
            error_ = kDriverReadFailed;
            return;
        }
        // If every try reads nothing, error_ stays unset and rxCount_ stays 0, so read ends with
        // fewer bytes and fails.
        if (received == 0) continue;
        if (setLogAside && inReport_[kPayloadStart] == kLogPacketMark) {
            storeLogPacket(inReport_, received);
            continue;
        }
        takeReport(received);
        return;
    }
}

int HidComDriver::read(std::uint8_t* buffer, int length) {
    if (error_ != kDriverOk) return error_;
    if (buffer == nullptr) length = 0;
    // Waits only when nothing is buffered; leftover bytes of the current report are served first.
    if (rxCount_ == 0 && length > 0) waitReport(true);
    while (error_ == kDriverOk) {
        const int take = std::min(length, rxCount_);
        if (take <= 0) break;
        std::memcpy(buffer, inReport_ + kPayloadStart, static_cast<std::size_t>(take));
        buffer += take;
        length -= take;
        rxCount_ -= take;
        // Shifts the rest down so the next take again starts at kPayloadStart.
        if (rxCount_ > 0)
            std::memmove(inReport_ + kPayloadStart, inReport_ + kPayloadStart + take,
                         static_cast<std::size_t>(rxCount_));
        else if (length > 0)
            waitReport(false);
    }
    // Fewer bytes than asked: the caller has no byte count, so this is a failed
    // read, not a short success.
    if (error_ == kDriverOk && length > 0) error_ = kDriverReadFailed;
    return error_;
}

bool HidComDriver::ping(bool sendFallback) {
    const bool wasOpen = isOpen_;
    // A closed driver is opened just for the ping and closed again afterwards.
    if (!wasOpen && !open()) {
        error_ = kDriverNotOpen;
        return false;
    }
    bool answered = false;
    if (!writePing()) {
        error_ = kDriverWriteFailed;
    } else {
        std::uint8_t answer[kReportSize];
        std::size_t received = 0;
        if (device_->readReports(answer, sizeof answer, 1, received) != kHidOk || received == 0) {
            error_ = kDriverReadFailed;
        } else if (answer[1] == kPingAnswer) {
            answered = true;
        } else if (sendFallback) {
            std::memcpy(outReport_ + 1, kFallbackReport, sizeof kFallbackReport);
            if (device_->writeReport(outReport_, device_->outputReportLength()) != kHidOk)
                error_ = kDriverWriteFailed;
        }
    }
    if (!wasOpen) close();
    return answered;
}

bool HidComDriver::writePing() {
    std::memcpy(outReport_ + 1, kPingReport, sizeof kPingReport);
    return device_->writeReport(outReport_, device_->outputReportLength()) == kHidOk;
}

bool HidComDriver::resynchronise() {
    // The new session starts empty both ways: a partial payload still pending
    // would follow the ping as the start of a request.
    rxCount_ = 0;
    txFill_ = 0;
    fillPadding();
    if (!isOpen_ || !device_) {
        error_ = kDriverNotOpen;
        return false;
    }
    if (!writePing()) {
        error_ = kDriverWriteFailed;
        return false;
    }
    // The board answers the ping after everything it sent before: what comes
    // first is the rest of an earlier answer.
    std::uint8_t report[kReportSize];
    // Gives up after kDropReports reports or on the first empty or failed read, keeping any log
    // packets it passes.
    for (int reports = 0; reports < kDropReports; ++reports) {
        std::size_t received = 0;
        if (device_->readReports(report, sizeof report, 1, received) != kHidOk || received == 0) break;
        if (report[1] == kPingAnswer) return true;
        if (report[kPayloadStart] == kLogPacketMark) storeLogPacket(report, received);
    }
    error_ = kDriverReadFailed;
    return false;
}

void HidComDriver::clearLog() {
    writeIndex_ = 0;
    readIndex_ = 0;
    for (KestoComLogDataSet& entry : log_)
        entry.length = 0;
}

// Uses zero timeouts so only reports already waiting are read, then restores the caller's
// timeouts. A timeout result ends the loop without counting as a failure. Returns how many reports
// were read, log packets included.
int HidComDriver::readWaiting(int limit, bool& readFailed) {
    readFailed = false;
    if (!isOpen_ || !device_) return 0;
    std::uint32_t savedRead = 0;
    std::uint32_t savedWrite = 0;
    device_->getTimeouts(savedRead, savedWrite);
    device_->setTimeouts(0, 0);
    int reports = 0;
    // A buffer of its own: pending answer bytes in inReport_ stay intact.
    std::uint8_t report[kReportSize];
    while (reports < limit) {
        std::size_t received = 0;
        const std::uint8_t result = device_->readReports(report, sizeof report, 1, received);
        if (result != kHidOk && result != kHidTimeout) readFailed = true;
        if (result != kHidOk || received == 0) break;
        ++reports;
        if (report[kPayloadStart] == kLogPacketMark) storeLogPacket(report, received);
    }
    device_->setTimeouts(savedRead, savedWrite);
    return reports;
}

int HidComDriver::pollLog() {
    bool readFailed = false;
    return readWaiting(kReportTries, readFailed);
}

int HidComDriver::logCount() {
    // The byte cast keeps the count within the ring. Example: writeIndex_ 2 and readIndex_ 250
    // give (2 - 250) as a byte, which is 8.
    return static_cast<std::uint8_t>(writeIndex_ - readIndex_);
}

// Advances readIndex_ before each copy, so the entries returned are those after readIndex_ up to
// writeIndex_. The caller's array must hold logCount() entries. Returns false when there are none.
bool HidComDriver::readLog(KestoComLogDataSet* entries, std::uint16_t& count) {
    count = 0;
    if (entries == nullptr || readIndex_ == writeIndex_) return false;
    while (readIndex_ != writeIndex_) {
        ++readIndex_;
        const KestoComLogDataSet& entry = log_[readIndex_];
        KestoComLogDataSet& copy = entries[count];
        copy.flag = entry.flag;
        copy.length = entry.length;
        std::memcpy(copy.data, entry.data, entry.length);
        ++count;
    }
    return true;
}

// Drops buffered bytes in both directions, so nothing from before the error is read or sent.
void HidComDriver::onErrorCleared() {
    rxCount_ = 0;
    txFill_ = 0;
}

void HidComDriver::onStatusCleared() {}

int HidComDriver::discardInput() {
    // Zeroed first so the rest of the current report is dropped too. The result is -1 on a failed
    // read, otherwise the number of reports dropped.
    rxCount_ = 0;
    bool readFailed = false;
    const int reports = readWaiting(kDropReports, readFailed);
    return readFailed ? -1 : reports;
}

void HidComDriver::setTimeouts(int readTimeout, int writeTimeout) {
    // Kept so a later open applies them to its device.
    readTimeout_ = readTimeout;
    writeTimeout_ = writeTimeout;
    if (device_)
        device_->setTimeouts(static_cast<std::uint32_t>(readTimeout),
                             static_cast<std::uint32_t>(writeTimeout));
}

} // namespace board_link
