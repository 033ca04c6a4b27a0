/*
 * Implements the connection and register logic of KestoCommunication and the board operations of
 * KX20Com_UsbHid. A connect opens the device through openDevice, records the outcome and emits
 * connectionChanged; on success it runs afterConnect, which here is getBoardInfo. Register and
 * sub-register operations connect on demand, run the low-level accesses under registerMutex_, and
 * emit their signals once the lock is released. The low-level accesses queue telegrams on channel_
 * and turn latched link errors into kReadError or kWriteError. A sub-register access first merges
 * the sub-register into the page register chosen by setPageRegister.
 */
#include "kx20_com_usb_hid.h"

#include "status_names.h"

#include <QDebug>

namespace board_link {

namespace {

// The board command shared by getObvsMode and checkConnection, and the answer length passed with
// it.
constexpr std::uint8_t kObvsModeCommand = 0x23;
constexpr int kObvsModeAnswer = 3;

// Bits set in mask come from value and the rest from current: mask 0x0F, value 0x35 and current
// 0xA0 give 0x05 | 0xA0 = 0xA5.
uchar merged(uchar mask, uchar value, uchar current) {
    return static_cast<uchar>((mask & value) | (~mask & current));
}

} // namespace

// --- KestoCommunication ---

int KestoCommunication::finishConnect(int result) {
    // connected_ is set before the signal and before afterConnect, so the readRegister calls made
    // by getBoardInfo see a connection and do not connect again.
    connected_ = result == 0;
    emit connectionChanged(result == 0);
    if (result == 0) afterConnect();
    return result;
}

int KestoCommunication::connect() {
    // A second connect is refused with -8 and reopens nothing.
    if (connected_) return kAlreadyConnected;
    return finishConnect(openDevice());
}

int KestoCommunication::connect(const char* path) {
    if (connected_) return kAlreadyConnected;
    return finishConnect(openDevice(path));
}

// beforeDisconnect goes out while the device is still open; connected_ is cleared only after
// connectionChanged(false), so a slot run directly by that signal still sees isConnected() true.
void KestoCommunication::disconnect() {
    emit beforeDisconnect();
    closeDevice();
    emit connectionChanged(false);
    connected_ = false;
}

void KestoCommunication::deviceNodeChanged() {
    if (connected_)
        connect();
    else
        disconnect();
}

// Any code not listed, -7 and -8 among them, gives "Unknown Error".
QString KestoCommunication::errorText() const {
    switch (lastError_.load()) {
    case 0: return QStringLiteral("OK");
    case kConnectionError: return QStringLiteral("Connection Error");
    case kReadError: return QStringLiteral("Read Error");
    case kWriteError: return QStringLiteral("Write Error");
    case kVerifyError: return QStringLiteral("Verify Error");
    default: return QStringLiteral("Unknown Error");
    }
}

void KestoCommunication::notifySubRegisterChanged(uchar reg, uchar subreg, uchar value) {
    emit dataChanged(reg, subreg, true, value);
}

void KestoCommunication::notifyRegisterChanged(uchar reg, uchar value) {
    emit dataChanged(reg, 0, false, value);
}

// lastError_ is reset first and then set to this call's result; the change signal goes out only on
// success and only after the guard's scope has ended.
int KestoCommunication::readRegister(uchar reg, uchar& value, bool notify) {
    lastError_ = 0;
    int result = connected_ ? 0 : connect();
    if (result == 0) {
        std::lock_guard<std::mutex> guard(registerMutex_);
        result = readRegisterLow(reg, value);
    }
    lastError_ = result;
    if (notify && result == 0) notifyRegisterChanged(reg, value);
    return result;
}

// With verify, a written value that reads back differently gives kVerifyError even though the
// write itself went through: writing 0x12 and reading 0x10 returns -4.
int KestoCommunication::writeRegister(uchar reg, uchar value, bool verify, bool notify) {
    lastError_ = 0;
    int result = connected_ ? 0 : connect();
    if (result == 0) {
        std::lock_guard<std::mutex> guard(registerMutex_);
        result = writeRegisterLow(reg, value);
        if (result == 0 && verify) {
            uchar back = 0;
            result = readRegisterLow(reg, back);
            if (result == 0 && back != value) result = kVerifyError;
        }
    }
    lastError_ = result;
    if (notify && result == 0) notifyRegisterChanged(reg, value);
    return result;
}

// Read, merge, write. A failed read skips the write, yet next is still computed. A read-back that
// fails counts as kVerifyError, not as a read error. The short signal carries the merged value.
int KestoCommunication::modifyRegister(uchar reg, uchar mask, uchar value, bool verify, bool notify) {
    lastError_ = 0;
    int result = connected_ ? 0 : connect();
    uchar next = 0;
    if (result == 0) {
        std::lock_guard<std::mutex> guard(registerMutex_);
        uchar current = 0;
        result = readRegisterLow(reg, current);
        next = merged(mask, value, current);
        if (result == 0) result = writeRegisterLow(reg, next);
        if (result == 0 && verify) {
            uchar back = 0;
            if (readRegisterLow(reg, back) != 0 || back != next) result = kVerifyError;
        }
    }
    lastError_ = result;
    if (notify && result == 0) notifyRegisterChanged(reg, next);
    return result;
}

// Writes the page register with the sub-register placed in pageMask_'s bits and hands that value
// back in page. With pageMask_ 0x03, subreg 2 and a current value of 0xF0, page becomes 0xF2. A
// failed read skips the write.
int KestoCommunication::selectPage(uchar subreg, uchar& page) {
    int result = readRegisterLow(static_cast<uchar>(pageRegister_), page);
    page = merged(pageMask_, subreg, page);
    if (result == 0) result = writeRegisterLow(static_cast<uchar>(pageRegister_), page);
    return result;
}

// Leaves lastError_ untouched; the long dataChanged goes out on every call and carries the result,
// failures included.
int KestoCommunication::readSubRegister(uchar reg, uchar& value, uchar subreg, bool notify) {
    int result = connected_ ? 0 : connect();
    if (result == 0) {
        std::lock_guard<std::mutex> guard(registerMutex_);
        uchar page = 0;
        result = selectPage(subreg, page);
        if (result == 0) result = readRegisterLow(reg, value);
    }
    if (notify && result == 0) notifySubRegisterChanged(reg, subreg, value);
    emit dataChanged(reg, subreg, true, 0, value, kAccessRead, result, QString());
    return result;
}

// With verify, the page value is written again before the read-back, so the order is page select,
// register write, page write, register read.
int KestoCommunication::writeSubRegister(uchar reg, uchar value, uchar subreg, bool verify, bool notify) {
    int result = connected_ ? 0 : connect();
    if (result == 0) {
        std::lock_guard<std::mutex> guard(registerMutex_);
        uchar page = 0;
        result = selectPage(subreg, page);
        if (result == 0) result = writeRegisterLow(reg, value);
        if (result == 0 && verify) {
            uchar back = 0;
            if (writeRegisterLow(static_cast<uchar>(pageRegister_), page) != 0 ||
                readRegisterLow(reg, back) != 0 || back != value)
                result = kVerifyError;
        }
    }
    if (notify && result == 0) notifySubRegisterChanged(reg, subreg, value);
    emit dataChanged(reg, subreg, true, 0, value, kAccessWrite, result, QString());
    return result;
}

// The page register is written again after the read and again after the write. The long signal
// carries mask and value as given, while the short one carries the merged value.
int KestoCommunication::modifySubRegister(uchar reg, uchar mask, uchar value, uchar subreg, bool verify,
                                          bool notify) {
    int result = connected_ ? 0 : connect();
    uchar next = 0;
    if (result == 0) {
        std::lock_guard<std::mutex> guard(registerMutex_);
        uchar page = 0;
        uchar current = 0;
        result = selectPage(subreg, page);
        if (result == 0) result = readRegisterLow(reg, current);
        if (result == 0) result = writeRegisterLow(static_cast<uchar>(pageRegister_), page);
        next = merged(mask, value, current);
        if (result == 0) result = writeRegisterLow(reg, next);
        if (result == 0) result = writeRegisterLow(static_cast<uchar>(pageRegister_), page);
        if (result == 0 && verify) {
            uchar back = 0;
            if (readRegisterLow(reg, back) != 0 || back != next) result = kVerifyError;
        }
    }
    if (notify && result == 0) notifySubRegisterChanged(reg, subreg, next);
    emit dataChanged(reg, subreg, true, mask, value, kAccessModify, result, QString());
    return result;
}

// The two fields are changed under the register mutex, so an access in progress keeps the page it
// started with; the signal carries only the low 8 bits of reg.
void KestoCommunication::setPageRegister(std::uint16_t reg, uchar mask) {
    {
        std::lock_guard<std::mutex> guard(registerMutex_);
        pageRegister_ = reg;
        pageMask_ = mask;
    }
    emit dataChanged(static_cast<uchar>(reg), 0, false, mask, 0, kAccessPage, 0, QString());
}

// The long dataChanged, with the text and the result, goes out whether or not the command
// succeeded.
int KestoCommunication::command(const QString& text) {
    int result = connected_ ? 0 : connect();
    if (result == 0) {
        std::lock_guard<std::mutex> guard(registerMutex_);
        result = commandLow(text);
    }
    emit dataChanged(0, 0, false, 0, 0, kAccessCommand, result, text);
    return result;
}

// --- KX20Com_UsbHid ---

KX20Com_UsbHid::KX20Com_UsbHid(const BoardVariant& variant, std::uint16_t vendorId)
    : variant_(variant), driver_(variant, vendorId), channel_(&driver_, &immediateFlushPolicy()) {
    // Only variants with pidDiagnostic set, kKx20Board among them, route the channel's debug lines
    // to qDebug.
    if (variant_.pidDiagnostic)
        channel_.setDebugSink([](const std::string& line) { qDebug("%s", line.c_str()); });
}

KX20Com_UsbHid::~KX20Com_UsbHid() = default;

QString KX20Com_UsbHid::message(const char* operation) const {
    return QStringLiteral("%1 : received packet too short")
        .arg(QString::fromLatin1(variant_.messagePrefix) + QString::fromLatin1(operation));
}

void KX20Com_UsbHid::reportShortAnswer(const char* operation, const char* text) {
    emit communicationErrorMessage(QStringLiteral("%1%2 : %3")
                                       .arg(QString::fromLatin1(variant_.messagePrefix),
                                            QString::fromLatin1(operation), QString::fromLatin1(text)));
}

void KX20Com_UsbHid::reportMessage(const QString& text) {
    emit communicationErrorMessage(text);
}

QString KX20Com_UsbHid::firmwareText() const {
    std::lock_guard<std::mutex> guard(textMutex_);
    return firmwareText_;
}

// Codes 0 to 47 give the name alone; any other code gets its number appended, so 50 becomes
// "<name> 50".
QString KX20Com_UsbHid::statusName(int code) const {
    const QString name = QString::fromLatin1(statusNameText(code));
    if (code == 39 || (code >= 0 && code <= 47)) return name;
    return name + QLatin1Char(' ') + QString::number(code);
}

// The placeholder text set here remains when the board gives no firmware info. Success is judged
// by a non-empty info text; registers 0 and 1 are then read with notify set, so their values are
// signalled.
void KX20Com_UsbHid::getBoardInfo() {
    FirmwareNumberObject number(1);
    GetFirmwareInfoObject info(1);
    {
        std::lock_guard<std::mutex> guard(textMutex_);
        firmwareText_ = QStringLiteral("err 43.43.43");
    }
    channel_.queue(&number);
    channel_.queue(&info);
    if (info.text()[0] != 0) {
        {
            std::lock_guard<std::mutex> guard(textMutex_);
            firmwareText_ = firmwareNumberToText(number.number());
        }
        uchar value = 0;
        readRegister(0, value, true);
        readRegister(1, value, true);
    } else {
        emit communicationErrorMessage(message("getBoardInfo"));
    }
}

int KX20Com_UsbHid::getObvsMode(int& first, int& second) {
    std::vector<std::uint8_t> answer;
    const std::uint8_t status = sendBoardCommand(kObvsModeCommand, {}, kObvsModeAnswer, answer);
    takeObvsMode(status, answer, first, second);
    return status;
}

// A non-zero status leaves both outputs unchanged and emits nothing. The answer bytes are read as
// signed, so 0xFF gives -1.
void KX20Com_UsbHid::takeObvsMode(std::uint8_t status, const std::vector<std::uint8_t>& answer, int& first,
                                  int& second) {
    if (status != 0) return;
    if (answer.size() >= 2) {
        first = static_cast<std::int8_t>(answer[0]);
        second = static_cast<std::int8_t>(answer[1]);
    } else {
        emit communicationErrorMessage(message("getObvsMode"));
    }
}

int KX20Com_UsbHid::checkConnection() {
    std::vector<std::uint8_t> answer;
    std::uint8_t status = 0;
    int errors = 0;
    {
        // No other thread's telegram, register access or check takes or
        // clears the error between this exchange and the look at the latch.
        const auto hold = channel_.hold();
        status = sendBoardCommand(kObvsModeCommand, {}, kObvsModeAnswer, answer);
        errors = takeLinkErrors();
    }
    // The message goes out with the channel given back: a slot may call in.
    int first = 0;
    int second = 0;
    takeObvsMode(status, answer, first, second);
    // The result is the latched link errors, not the board status.
    return errors;
}

int KX20Com_UsbHid::takeLinkErrors() {
    return channel_.takeLinkErrors();
}

// A telegram carries parameters only when there are any; the board status is returned even when
// the answer is cleared.
std::uint8_t KX20Com_UsbHid::sendBoardCommand(std::uint8_t command,
                                              const std::vector<std::uint8_t>& parameters,
                                              int expectedAnswerLength, std::vector<std::uint8_t>& answer) {
    KXx0CommandObject telegram(command, expectedAnswerLength, 0xFFFFFFFFu);
    if (!parameters.empty()) telegram.setData(parameters);
    channel_.queue(&telegram);
    // An answer the channel did not take whole is no answer.
    if (telegram.answered())
        answer = telegram.responseData();
    else
        answer.clear();
    return telegram.result();
}

// The flush pushes the queued request out before the error latch is read; takeLinkErrors also
// clears that latch, so a later access does not report this failure again.
int KX20Com_UsbHid::readRegisterLow(uchar reg, uchar& value) {
    KXx0RegisterObject telegram(1, 1, reg);
    channel_.queue(&telegram);
    channel_.flush();
    // Only a value the board sent is stored.
    if (channel_.takeLinkErrors() != 0 || !telegram.answered()) return kReadError;
    value = static_cast<uchar>(telegram.value());
    return 0;
}

// The write is not checked for an answer: only link errors latched by the write and the flush
// count.
int KX20Com_UsbHid::writeRegisterLow(uchar reg, uchar value) {
    KXx0RegisterObject telegram(1, 1, reg, value);
    channel_.write(&telegram);
    channel_.flush();
    return channel_.takeLinkErrors() != 0 ? kWriteError : 0;
}

int KX20Com_UsbHid::commandLow(const QString&) {
    return kWriteError;
}

int KX20Com_UsbHid::pingBoard() {
    if (driver_.ping(false)) return 0;
    // The connect reports the unanswered ping as -7; the read error it left
    // must not fail the next connect, which pings again on the open driver.
    channel_.takeLinkErrors();
    return kNoPingAnswer;
}

// The channel is opened first, and the ping runs only on a channel that opened.
int KX20Com_UsbHid::openDevice() {
    if (!channel_.open()) return kConnectionError;
    return pingBoard();
}

int KX20Com_UsbHid::openDevice(const char* path) {
    if (!channel_.open(path)) return kConnectionError;
    return pingBoard();
}

bool KX20Com_UsbHid::closeDevice() {
    return channel_.close();
}

// The same test as getBoardInfo: the board counts as alive when the firmware info text it sent is
// not empty.
bool KX20Com_UsbHid::isBoardAlive() {
    GetFirmwareInfoObject info(1);
    channel_.queue(&info);
    return info.text()[0] != 0;
}

} // namespace board_link
