/*
 * Models the board by classifying each 64-byte output report by its first six bytes as ping,
 * fallback or data. receive records the report, and for data takeData checks the length, flag
 * byte, sequence and padding before appending the payload to inbound_. A responder, or else the
 * scripts in order, turn inbound_ into answers. sendAnswer builds each answer's reports with
 * answerReports and passes them to sendReports, which applies stream faults and returns the
 * reports or parks them in held_. takeFault consumes faults from faults_, except WriteFails, which
 * accepts matches against offered_. Public members lock mutex_; the private helpers run under it.
 */
#include <boardsim/board.h>

#include <algorithm>
#include <array>
#include <utility>

namespace boardsim {

namespace {

// Leading bytes of a ping and of a fallback report, compared at wire offset 0; bytes 4 and 5 of
// either are kept in pingLeftover_.
constexpr std::array<std::uint8_t, 6> kPing{0x07, 0x04, 0x03, 0x01, 0x04, 0x04};
constexpr std::array<std::uint8_t, 6> kFallback{0x08, 0x04, 0x03, 0x01, 0x00, 0xEB};
// Every byte past a valid data report's payload must equal this, apart from the ping leftover.
constexpr std::uint8_t kPadding = 0xCB;

// Wire offsets of a data report and of an answer report.
constexpr std::size_t kSequence = 0;
constexpr std::size_t kLength = 1;
constexpr std::size_t kFlag = 2;
// The payload follows the sequence, length and flag bytes, so 3 + kMaxPayload (61) fills the
// 64-byte report.
constexpr std::size_t kPayload = 3;
// Log packet: mark, ring index, flag, length, data.
constexpr std::size_t kLogHeader = 4;
// Log data starts at offset 3 + 4 = 7, leaving 64 - 7 = 57 data bytes per log report.
constexpr std::size_t kLogData = kPayload + kLogHeader;
constexpr std::size_t kMaxLogData = kWireReportSize - kLogData;

// Compares six bytes only; receive has already checked that the report holds 64.
bool startsWith(const std::uint8_t* report, const std::array<std::uint8_t, 6>& head) {
    return std::equal(head.begin(), head.end(), report);
}

// takeFault uses this so that answer paths (ping false) never take a ping fault, and answerPing
// never takes an answer fault.
bool isPingFault(FaultKind kind) {
    return kind == FaultKind::NoPingAnswer || kind == FaultKind::PingAnswer;
}

constexpr std::uint8_t kSurplusByte = 0xEE;

} // namespace

std::vector<hidsim::Report> Board::output(std::span<const std::uint8_t> report, std::size_t unread) {
    return receive(report.data(), report.size(), unread);
}

// Counts every offered report, ping or data, and fails the write whose count equals a WriteFails
// fault's due. Example: value 3 injected at offered_ 10 gives due 13; if persistent, due then
// moves to 16, 19 and so on. A value below 1 counts as 1.
bool Board::accepts(std::span<const std::uint8_t>) {
    std::lock_guard lock(mutex_);
    const std::uint64_t report = ++offered_;
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->fault.kind != FaultKind::WriteFails || it->due != report) continue;
        struck_.push_back(it->fault);
        // The loop returns right after the erase, so the invalidated iterator is never advanced,
        // and only the first due fault strikes a report.
        if (it->persistent)
            it->due += static_cast<std::uint64_t>(std::max(it->fault.value, 1));
        else
            faults_.erase(it);
        return false;
    }
    return true;
}

// Returns the Late reports to hidsim and empties held_, so each held report goes out once.
std::vector<hidsim::Report> Board::readTimedOut() {
    std::lock_guard lock(mutex_);
    return std::exchange(held_, {});
}

// Held reports go first, so they stay ahead of any answer the caller appends afterwards.
void Board::releaseHeld(std::vector<Bytes>& sent) {
    for (Bytes& report : held_)
        sent.push_back(std::move(report));
    held_.clear();
}

std::vector<Bytes> Board::receive(const std::uint8_t* report, std::size_t length, std::size_t unread) {
    std::lock_guard lock(mutex_);
    std::vector<Bytes> sent;
    // A report of any other size is only logged, not classified, counted or answered.
    if (report == nullptr || length != kWireReportSize) {
        violation("output report of " + std::to_string(length) + " bytes");
        return sent;
    }
    if (startsWith(report, kPing)) {
        kinds_.push_back(ReportKind::Ping);
        ++pings_;
        // Kept so that takeData accepts these two bytes where the next data report's padding
        // starts.
        pingLeftover_.assign(report + 4, report + 6);
        // A ping opens a host session: its first data report may start any
        // sequence, and a request the board holds in part is dropped.
        lastSequence_.reset();
        inbound_.clear();
        answerPing(sent);
    } else if (startsWith(report, kFallback)) {
        kinds_.push_back(ReportKind::Fallback);
        ++fallbacks_;
        pingLeftover_.assign(report + 4, report + 6);
    } else {
        kinds_.push_back(ReportKind::Data);
        // The report is still processed; overrun only records that the host wrote before reading
        // everything.
        if (unread != 0 || !held_.empty()) overrun_ = true;
        takeData(report, sent);
    }
    return sent;
}

void Board::takeData(const std::uint8_t* report, std::vector<Bytes>& sent) {
    // Each failed check is logged on its own. The sequence still advances to the received value,
    // so one bad number gives one violation rather than one per later report.
    DataReport record{report[kSequence], report[kLength], true};
    const std::string where = "data report " + std::to_string(data_.size() + 1) + ": ";
    if (record.length < 1 || record.length > kMaxPayload) {
        violation(where + "length " + std::to_string(record.length));
        record.valid = false;
    }
    if (report[kFlag] != 0) {
        violation(where + "byte 3 is " + std::to_string(report[kFlag]));
        record.valid = false;
    }
    // The uint8_t cast wraps, so 0 after 255 is in order; an empty lastSequence_ (after a ping,
    // powerCycle or reset) accepts any value.
    if (lastSequence_ && record.sequence != static_cast<std::uint8_t>(*lastSequence_ + 1)) {
        violation(where + "sequence " + std::to_string(record.sequence) + " after " +
                  std::to_string(*lastSequence_));
        record.valid = false;
    }
    lastSequence_ = record.sequence;
    if (record.valid) {
        // The host refills the report with padding after each data report; only
        // the two bytes a ping wrote may still stand where the payload ended.
        for (std::size_t i = kPayload + record.length; i < kWireReportSize; ++i) {
            const bool leftover =
                (i == 4 || i == 5) && pingLeftover_.size() == 2 && report[i] == pingLeftover_[i - 4];
            if (report[i] != kPadding && !leftover) {
                violation(where + "padding byte " + std::to_string(i + 1) + " is " +
                          std::to_string(report[i]));
                record.valid = false;
                break;
            }
        }
    }
    // Cleared after any data report, so the leftover is accepted only in the first data report
    // after a ping or fallback.
    pingLeftover_.clear();
    data_.push_back(record);
    // Invalid reports add nothing to inbound_ and trigger no answer.
    if (!record.valid) return;
    inbound_.insert(inbound_.end(), report + kPayload, report + kPayload + record.length);

    // A set responder takes precedence, and the scripts wait even when it returns no answers.
    if (responder_) {
        for (const Answer& answer : responder_(inbound_))
            sendAnswer(answer, sent);
        return;
    }
    // Each script removes exactly its length from the front of inbound_, and several may fire on
    // one report. Example: scripts of 3 and 2 bytes with 5 bytes inbound send both answers; with 4
    // bytes only the first fires and one byte waits.
    while (!scripts_.empty() && inbound_.size() >= scripts_.front().first) {
        inbound_.erase(inbound_.begin(),
                       inbound_.begin() + static_cast<std::ptrdiff_t>(scripts_.front().first));
        const Answer answer = std::move(scripts_.front().second);
        scripts_.pop_front();
        sendAnswer(answer, sent);
    }
}

// Held reports go out even when no answer follows. NoPingAnswer is checked first; when it strikes,
// a PingAnswer fault is not taken and stays for a later ping.
void Board::answerPing(std::vector<Bytes>& sent) {
    releaseHeld(sent);
    if (std::optional<Fault> none = takeFault(true, FaultKind::NoPingAnswer)) {
        struck_.push_back(*none);
        return;
    }
    // The ping answer is zero apart from its first byte.
    Bytes answer(kWireReportSize, 0);
    const std::optional<Fault> other = takeFault(true, FaultKind::PingAnswer);
    if (other) struck_.push_back(*other);
    answer[0] = other ? static_cast<std::uint8_t>(other->value) : kPingAnswerByte;
    sent.push_back(std::move(answer));
}

void Board::sendAnswer(const Answer& answer, std::vector<Bytes>& sent) {
    // The queued log packets are taken before the Silence check, so a silenced answer also
    // discards them.
    releaseHeld(sent);
    std::deque<PendingLog> logs;
    logs.swap(logs_);
    if (std::optional<Fault> silence = takeFault(false, FaultKind::Silence)) {
        struck_.push_back(*silence);
        return;
    }
    sendReports(answerReports(answer, logs), answer.status, sent);
}

// A one-shot shape fault is taken, and so used up, even by an answer with no bytes. It is recorded
// as struck only if at least one report was built.
std::vector<Board::Outgoing> Board::answerReports(const Answer& answer, std::deque<PendingLog>& logs) {
    const std::optional<Fault> lengthByte = takeFault(false, FaultKind::LengthByte);
    const std::optional<Fault> shortReports = takeFault(false, FaultKind::ShortReports);
    const std::optional<Fault> split = takeFault(false, FaultKind::Split);
    std::vector<Outgoing> out;

    // Sends the packets due after reportsSent answer reports. The final call also flushes packets
    // whose count exceeds the answer's length. Log reports get index 0, so stream faults count
    // only answer reports.
    auto sendLogs = [&](std::size_t reportsSent, bool last) {
        for (auto it = logs.begin(); it != logs.end();) {
            if (it->afterReports == reportsSent || (last && it->afterReports > reportsSent)) {
                out.push_back({logPacketReport(it->packet), 0});
                it = logs.erase(it);
            } else {
                ++it;
            }
        }
    };

    std::size_t offset = 0;
    std::size_t reports = 0;
    while (offset < answer.bytes.size()) {
        sendLogs(reports, false);
        // Split example: sizes {10, 0, 20} on 100 bytes give payloads 10, 0 and 20, then 61 and 9.
        // Sizes above 61 are capped.
        std::size_t size = kMaxPayload;
        if (split && reports < split->sizes.size()) size = std::min(split->sizes[reports], kMaxPayload);
        size = std::min(size, answer.bytes.size() - offset);
        Bytes report(kWireReportSize, 0);
        // Only the length byte lies; the copied payload keeps its real size.
        report[kLength] =
            lengthByte ? static_cast<std::uint8_t>(lengthByte->value) : static_cast<std::uint8_t>(size);
        report[kFlag] = answer.status;
        std::copy_n(answer.bytes.begin() + static_cast<std::ptrdiff_t>(offset), size,
                    report.begin() + kPayload);
        // The cut comes after the payload is written, so a value below 3 also removes header
        // bytes.
        if (shortReports)
            report.resize(
                std::min<std::size_t>(static_cast<std::size_t>(shortReports->value), report.size()));
        offset += size;
        ++reports;
        out.push_back({std::move(report), reports});
        // A split list of zeros would never end: past the list every report is full.
        if (size == 0 && split && reports > split->sizes.size()) break;
    }
    sendLogs(reports, true);
    if (reports != 0)
        for (const std::optional<Fault>& fault : {lengthByte, shortReports, split})
            if (fault) struck_.push_back(*fault);
    return out;
}

// Lost, Twice and Surplus edit the list before Late looks for its index. Example: Twice 2 on three
// reports gives 1, 2, 2, 3; Late 2 then holds both copies of 2, report 3 and any log packets after
// them.
void Board::sendReports(std::vector<Outgoing> reports, std::uint8_t status, std::vector<Bytes>& sent) {
    const std::optional<Fault> lost = takeFault(false, FaultKind::Lost);
    const std::optional<Fault> twice = takeFault(false, FaultKind::Twice);
    const std::optional<Fault> surplus = takeFault(false, FaultKind::Surplus);
    const std::optional<Fault> late = takeFault(false, FaultKind::Late);
    auto find = [&reports](int index) {
        return std::find_if(reports.begin(), reports.end(), [index](const Outgoing& o) {
            // A value of 0 or below matches nothing, so the answer is unchanged and the fault is
            // not recorded as struck.
            return index > 0 && o.index == static_cast<std::size_t>(index);
        });
    };

    if (lost) {
        if (auto it = find(lost->value); it != reports.end()) {
            reports.erase(it);
            struck_.push_back(*lost);
        }
    }
    if (twice) {
        if (auto it = find(twice->value); it != reports.end()) {
            Outgoing copy = *it;
            reports.insert(it + 1, std::move(copy));
            struck_.push_back(*twice);
        }
    }
    if (surplus) {
        // The fault's value is clamped to 1..61 bytes.
        const auto size =
            static_cast<std::size_t>(std::clamp(surplus->value, 1, static_cast<int>(kMaxPayload)));
        Bytes report(kWireReportSize, 0);
        report[kLength] = static_cast<std::uint8_t>(size);
        report[kFlag] = status;
        std::fill_n(report.begin() + kPayload, size, kSurplusByte);
        // Right behind the answer's last report, before log packets that follow it.
        auto last =
            std::find_if(reports.rbegin(), reports.rend(), [](const Outgoing& o) { return o.index != 0; });
        // When no answer report exists, last.base() is begin(), so the surplus report goes first.
        reports.insert(last.base(), Outgoing{std::move(report), 0});
        struck_.push_back(*surplus);
    }
    std::size_t holdFrom = reports.size();
    if (late) {
        const auto from = std::find_if(reports.begin(), reports.end(), [&late](const Outgoing& o) {
            return late->value > 0 && o.index >= static_cast<std::size_t>(late->value);
        });
        if (from != reports.end()) {
            holdFrom = static_cast<std::size_t>(from - reports.begin());
            struck_.push_back(*late);
        }
    }
    // Reports before holdFrom return now; the rest go into held_ after any reports already held.
    for (std::size_t i = 0; i < reports.size(); ++i)
        (i < holdFrom ? sent : held_).push_back(std::move(reports[i].bytes));
}

// Returns the first match. A persistent fault stays and matches again; a one-shot fault is
// removed.
std::optional<Fault> Board::takeFault(bool ping, FaultKind kind) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->fault.kind != kind || isPingFault(kind) != ping) continue;
        Fault fault = it->fault;
        if (!it->persistent) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

void Board::violation(std::string text) {
    violations_.push_back(std::move(text));
}

// Data beyond 57 bytes is cut, but the announced byte defaults to the full size, capped at 255.
// Example: 70 bytes give length byte 61 (4 + 57) and an announced byte of 70. The sequence and
// flag bytes stay 0.
Bytes Board::logPacketReport(const LogPacket& packet) {
    Bytes report(kWireReportSize, 0);
    const std::size_t size = std::min(packet.data.size(), kMaxLogData);
    report[kLength] = static_cast<std::uint8_t>(kLogHeader + size);
    report[kPayload] = kLogPacketMark;
    report[kPayload + 1] = packet.index;
    report[kPayload + 2] = packet.flag;
    report[kPayload + 3] =
        packet.announced.value_or(static_cast<std::uint8_t>(std::min<std::size_t>(packet.data.size(), 255)));
    std::copy_n(packet.data.begin(), size, report.begin() + kLogData);
    return report;
}

// Unlike powerCycle, this also drops the responder, scripts, log packets, faults and the whole
// record, and restarts the output report count.
void Board::reset() {
    std::lock_guard lock(mutex_);
    responder_ = nullptr;
    scripts_.clear();
    logs_.clear();
    faults_.clear();
    inbound_.clear();
    kinds_.clear();
    data_.clear();
    violations_.clear();
    struck_.clear();
    held_.clear();
    offered_ = 0;
    lastSequence_.reset();
    pingLeftover_.clear();
    pings_ = 0;
    fallbacks_ = 0;
    overrun_ = false;
}

// offered_ keeps counting, so a pending WriteFails still strikes the report it named.
void Board::powerCycle() {
    std::lock_guard lock(mutex_);
    held_.clear();
    inbound_.clear();
    lastSequence_.reset();
    pingLeftover_.clear();
}

void Board::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void Board::scriptAnswer(std::size_t requestLength, Answer answer) {
    std::lock_guard lock(mutex_);
    scripts_.emplace_back(requestLength, std::move(answer));
}

void Board::queueLogPacket(LogPacket packet, std::size_t afterReports) {
    std::lock_guard lock(mutex_);
    logs_.push_back({std::move(packet), afterReports});
}

void Board::injectFault(Fault fault, bool persistent) {
    std::lock_guard lock(mutex_);
    std::uint64_t due = 0;
    if (fault.kind == FaultKind::WriteFails)
        due = offered_ + static_cast<std::uint64_t>(std::max(fault.value, 1));
    faults_.push_back({std::move(fault), persistent, due});
}

void Board::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// Counts persistent faults and WriteFails faults that are not yet due; a one-shot fault leaves
// only when it is taken.
std::size_t Board::pendingFaults() const {
    std::lock_guard lock(mutex_);
    return faults_.size();
}

int Board::pings() const {
    std::lock_guard lock(mutex_);
    return pings_;
}

int Board::fallbacks() const {
    std::lock_guard lock(mutex_);
    return fallbacks_;
}

std::vector<ReportKind> Board::kinds() const {
    std::lock_guard lock(mutex_);
    return kinds_;
}

std::vector<DataReport> Board::dataReports() const {
    std::lock_guard lock(mutex_);
    return data_;
}

Bytes Board::inbound() const {
    std::lock_guard lock(mutex_);
    return inbound_;
}

std::vector<std::string> Board::violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

bool Board::overrun() const {
    std::lock_guard lock(mutex_);
    return overrun_;
}

std::vector<Fault> Board::struck() const {
    std::lock_guard lock(mutex_);
    return struck_;
}

std::vector<Fault> Board::takeStruck() {
    std::lock_guard lock(mutex_);
    return std::exchange(struck_, {});
}

void Board::clearRecord() {
    std::lock_guard lock(mutex_);
    kinds_.clear();
    data_.clear();
}

// Reports are declared unnumbered, matching wire offsets that count from the first byte.
int plug(std::shared_ptr<Board> board, std::uint16_t product, std::string path) {
    hidsim::DeviceProfile profile;
    profile.vendor = kVendorId;
    profile.product = product;
    profile.manufacturer = L"Kesto";
    profile.productName = product == kKx10ProductId ? L"KX10 evaluation board" : L"KX20 evaluation board";
    profile.path = std::move(path);
    profile.numberedReports = false;
    return hidsim::plug(profile, std::move(board));
}

} // namespace boardsim
