/*
 * Keeps a book of the APDUs sent to simulated cards and uses it both to shape the cards' answers
 * and to judge what came back. make and makePlain record each APDU under its first bytes, together
 * with its reader, its handle and a drawn fault. attach installs a hook through which the card
 * passes every APDU it has put together to shape. shape marks the APDU as run and, at most once,
 * delays, loses, drops or precedes its answer blocks. The checks compare a result with
 * response(apdu), excuse a late first block taken by the next exchange, and otherwise describe
 * whose blocks the bytes were, using the results that ended records.
 */
#include "tcl_apdus.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vkstress {
namespace {

// The book keys entries by an APDU's first five bytes, so APDUs that share them map to one entry.
constexpr std::size_t kTagSize = 5;
// A block's first bytes: enough to tell whose answer it is.
constexpr std::size_t kProbe = 8;

const char* faultName(AnswerFault fault) {
    switch (fault) {
    case AnswerFault::None: return "none";
    case AnswerFault::LateFirst: return "late first block";
    case AnswerFault::LateMiddle: return "late middle block";
    case AnswerFault::LateLast: return "late last block";
    case AnswerFault::Lost: return "answer lost";
    case AnswerFault::WaitingTime: return "waiting time";
    case AnswerFault::Drop: return "connection dropped";
    }
    return "?";
}

std::string tagText(const Bytes& apdu) {
    std::string text;
    char two[3];
    for (std::size_t i = 0; i < kTagSize && i < apdu.size(); ++i) {
        std::snprintf(two, sizeof two, "%02X", apdu[i]);
        text += two;
    }
    return text;
}

// An APDU shorter than the key is keyed by all its bytes.
Bytes tagOf(const Bytes& apdu) {
    return Bytes(apdu.begin(), apdu.begin() + static_cast<std::ptrdiff_t>(std::min(kTagSize, apdu.size())));
}

bool contains(const Bytes& haystack, const std::uint8_t* needle, std::size_t size) {
    return std::search(haystack.begin(), haystack.end(), needle, needle + size) != haystack.end();
}

} // namespace

// The card model and the checks share this function, so the expected response and the one the card
// sends agree. For example, {0x01, 0xFF} is answered by {0xFE, 0x00, 0x90, 0x00}.
Bytes ApduBook::response(const Bytes& apdu) {
    Bytes out(apdu.size());
    std::transform(apdu.begin(), apdu.end(), out.begin(), [](std::uint8_t b) { return std::uint8_t(~b); });
    out.push_back(0x90);
    out.push_back(0x00);
    return out;
}

void ApduBook::attach(krnsim::TclCard& card, int reader, std::function<int()> timeoutMs,
                      std::function<void()> dropped) {
    card.setModel(&ApduBook::response);
    card.setChainingSize(kChainingSize);
    // The hook reads the time-out anew for each APDU, so the delays that shape adds follow the
    // port's current time-out.
    card.setApduHook([this, reader, timeoutMs = std::move(timeoutMs), dropped = std::move(dropped)](
                         const krnsim::Bytes& apdu, std::vector<krnsim::CardAnswer>& answers) {
        shape(reader, timeoutMs(), dropped, apdu, answers);
    });
}

Bytes ApduBook::add(Entry entry) {
    // The APDU is copied before the entry is moved into the map. emplace keeps an existing entry
    // with the same tag and drops the new one.
    Bytes apdu = entry.apdu;
    std::lock_guard lock(mutex_);
    entries_.emplace(tagOf(apdu), std::move(entry));
    return apdu;
}

Bytes ApduBook::make(Worker& w, int reader, int handle) {
    // The weights follow AnswerFault's order from None to Drop and total 100: 82% of APDUs are
    // answered normally, and 5% are preceded by a waiting-time answer.
    static constexpr std::array<int, 7> kWeights = {82, 3, 3, 3, 2, 5, 2};
    Entry e;
    e.reader = reader;
    e.handle = handle;
    e.fault = static_cast<AnswerFault>(w.pick(kWeights));
    // draw (0 to 999) later sets how late a block is, which block is struck, and whether the line
    // is closed or reset.
    e.draw = w.uniform(0, 999);
    // A response of n bytes comes in ceil(n / kChainingSize) blocks; it is the
    // APDU and 2 bytes.
    int length = 0;
    constexpr int longest = static_cast<int>(kLongest);
    // LateMiddle needs three blocks. A length of 2C-1 gives a response of 2C+1 bytes, which is
    // three blocks of size C. LateLast needs two blocks: C-1 bytes give a response of C+1 bytes.
    if (e.fault == AnswerFault::LateMiddle)
        length = w.uniform(2 * static_cast<int>(kChainingSize) - 1, longest);
    else if (e.fault == AnswerFault::LateLast)
        length = w.uniform(static_cast<int>(kChainingSize) - 1, longest);
    else
        length = w.chance(0.7) ? w.uniform(static_cast<int>(kShortest), 40) : w.uniform(41, longest);
    e.apdu = run_.uniqueTag();
    // The tag first, then random bytes up to the drawn length.
    while (e.apdu.size() < static_cast<std::size_t>(length))
        e.apdu.push_back(static_cast<std::uint8_t>(w.uniform(0, 255)));
    return add(std::move(e));
}

Bytes ApduBook::makePlain(int reader, int handle) {
    Entry e;
    e.reader = reader;
    e.handle = handle;
    e.apdu = run_.uniqueTag();
    // The tag is followed by fixed bytes; fault and draw keep Entry's defaults.
    const Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    e.apdu.insert(e.apdu.end(), select.begin(), select.end());
    return add(std::move(e));
}

void ApduBook::shape(int reader, int timeoutMs, const std::function<void()>& dropped, const Bytes& apdu,
                     std::vector<krnsim::CardAnswer>& answers) {
    AnswerFault fault = AnswerFault::None;
    {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(tagOf(apdu));
        // An APDU the card put together from the blocks of several is nobody's.
        if (it == entries_.end() || it->second.apdu != apdu || it->second.reader != reader) return;
        Entry& e = it->second;
        // ran is set even when nothing is shaped, so that expectAnswerOut can tell an APDU the
        // card never received from one it did.
        e.ran = true;
        // struck makes each fault apply only once: an APDU sent again with the same bytes is
        // answered plainly.
        if (answers.empty() || e.struck) return;
        const int draw = e.draw;
        // Between 1.3 and 1.599 times the time-out. With 200 ms and draw 450, 450 % 300 = 150,
        // which gives 200 × 1450 / 1000 = 290 ms.
        const Millis late(timeoutMs * (1300 + draw % 300) / 1000);
        switch (e.fault) {
        case AnswerFault::None: return;
        case AnswerFault::LateFirst: answers.front().delay += late; break;
        case AnswerFault::LateMiddle:
            // With too few blocks it returns without setting struck, so the fault is neither
            // applied nor counted.
            if (answers.size() < 3) return;
            // The index runs from 1 to size-2, never the first or the last block. With four blocks
            // and draw 7, 7 % 2 = 1 picks block 2.
            answers[1 + static_cast<std::size_t>(draw) % (answers.size() - 2)].delay += late;
            break;
        case AnswerFault::LateLast:
            if (answers.size() < 2) return;
            answers.back().delay += late;
            break;
        case AnswerFault::Lost: answers.clear(); break;
        case AnswerFault::WaitingTime: {
            // WTXM 1 and FWI 1 ask for less than the library's least raised
            // time-out, 300 ms; the response comes well within it, but later
            // than the port's own.
            answers.insert(answers.begin(), krnsim::TclCard::waitingTimeAnswer(1, 1));
            // The response's first block is now at index 1, behind the waiting-time answer. Its
            // delay is capped at 260 ms: a 100 ms time-out and draw 250 give 100 + 40 + 50 = 190
            // ms.
            answers[1].delay = Millis(std::min(timeoutMs + 40 + draw % 100, 260));
            break;
        }
        case AnswerFault::Drop: {
            krnsim::CardAnswer& at = answers[static_cast<std::size_t>(draw) % answers.size()];
            // draw picks the block at which the line ends, and its parity picks close or reset.
            at.fault = draw % 2 == 0 ? krnsim::Fault::close() : krnsim::Fault::reset();
            break;
        }
        }
        e.struck = true;
        fault = e.fault;
    }
    // Counted and reported after the lock is released, and only for faults actually applied.
    run_.countFault(faultName(fault));
    if (fault == AnswerFault::Drop) dropped();
}

void ApduBook::expectAnswerOut(const std::string& call, int handle, const krnsim::TclCard& card,
                               const Bytes& apdu, const std::string& note) {
    const std::optional<krnsim::TimePoint> due = card.wholeAnswerDue(apdu);
    const auto now = Clock::now();
    // A whole answer due at or before now was out before the call reported 0, so there is nothing
    // to report.
    if (due && *due <= now) return;
    std::string why;
    {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(tagOf(apdu));
        const bool ran = it != entries_.end() && it->second.ran;
        if (!ran)
            why = "the card never ran it";
        else if (!due)
            why = std::string("the card never sent its whole answer (") + faultName(it->second.fault) + ")";
        else
            why = "the card's last answer block is due only " +
                  std::to_string(std::chrono::duration_cast<Millis>(*due - now).count()) + " ms later";
    }
    run_.broken(call + "(" + hex(handle) + ") reported 0 for the APDU tagged " + tagText(apdu) + ", but " +
                why + note);
}

void ApduBook::expectResponse(const std::string& call, int handle, const Bytes& apdu, const std::uint8_t* got,
                              int length) {
    const Bytes expected = response(apdu);
    // A negative length is a failure code and never matches.
    if (length >= 0 && static_cast<std::size_t>(length) == expected.size() &&
        std::equal(expected.begin(), expected.end(), got)) {
        run_.countCompared();
        return;
    }
    // The answer of another APDU on this reader, whose first block was held back, may arrive in
    // this exchange. That is counted, not reported.
    if (takenLate(apdu, got, length)) {
        run_.countMatchedElsewhere("a late first answer block taken by the next exchange");
        return;
    }
    run_.expectAnswer(call + " [" + whose(apdu, got, length) + "]", handle, got, length, expected);
}

bool ApduBook::takenLate(const Bytes& apdu, const std::uint8_t* got, int length) const {
    if (length < 0) return false;
    std::lock_guard lock(mutex_);
    const auto own = entries_.find(tagOf(apdu));
    if (own == entries_.end()) return false;
    // Only other struck LateFirst entries on the same reader qualify, and their whole response
    // must equal the received bytes exactly.
    for (const auto& [tag, e] : entries_) {
        if (e.reader != own->second.reader || &e == &own->second || e.fault != AnswerFault::LateFirst ||
            !e.struck)
            continue;
        const Bytes theirs = response(e.apdu);
        if (theirs.size() == static_cast<std::size_t>(length) &&
            std::equal(theirs.begin(), theirs.end(), got))
            return true;
    }
    return false;
}

std::string ApduBook::whose(const Bytes& apdu, const std::uint8_t* got, int length) const {
    if (length <= 0) return "no bytes";
    std::lock_guard lock(mutex_);
    const auto own = entries_.find(tagOf(apdu));
    if (own == entries_.end()) return "an APDU the book does not know";
    const Entry& mine = own->second;
    // Up to the first eight received bytes, inverted back: an answer to one block of a request
    // starts with that block inverted.
    Bytes inverted(got, got + std::min(kProbe, static_cast<std::size_t>(length)));
    for (std::uint8_t& b : inverted)
        b = static_cast<std::uint8_t>(~b);
    std::string text;
    for (const auto& [tag, e] : entries_) {
        const Bytes theirs = response(e.apdu);
        bool found = false;
        // A probe starts at each block boundary of the received bytes. A tail shorter than eight
        // bytes is not probed, and this APDU's own response never counts as found.
        for (std::size_t at = 0; at < static_cast<std::size_t>(length) && !found; at += kChainingSize) {
            const std::size_t n = std::min(kProbe, static_cast<std::size_t>(length) - at);
            found = &e != &mine && n == kProbe && contains(theirs, got + at, n);
        }
        // A block of its request that the card took for an APDU of its own:
        // the answer starts with that block's bytes, inverted.
        const bool part = !found && static_cast<std::size_t>(length) >= kProbe + 2 &&
                          contains(e.apdu, inverted.data(), kProbe);
        if (!found && !part) continue;
        if (!text.empty()) text += "; ";
        text += part
                    ? "the card's answer to a part of the request of the APDU tagged " + tagText(e.apdu) + " "
                    : "answer blocks of the APDU tagged " + tagText(e.apdu) + " ";
        if (&e == &mine)
            text += "itself";
        else if (e.reader != mine.reader)
            text += "on the other reader";
        else if (e.handle == mine.handle)
            text += "sent before on this transponder";
        else
            text += "of transponder " + hex(e.handle) + ", another of this reader";
        // result is set by ended; without it, the exchange has not finished.
        text += e.result ? ", which ended with " + std::to_string(*e.result) : ", still running";
        if (e.struck) text += std::string(", whose card made it a ") + faultName(e.fault);
    }
    return text.empty() ? "no other APDU's answer blocks" : text;
}

// Stores the handle and the result that whose reports. An APDU missing from the book is ignored.
void ApduBook::ended(const Bytes& apdu, int handle, int result) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(tagOf(apdu));
    if (it == entries_.end()) return;
    it->second.handle = handle;
    it->second.result = result;
}

} // namespace vkstress
