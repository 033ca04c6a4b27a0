// What a request block was still owed when its exchange ended early: kept
// per line, so that the next exchange on the line knows the late answers.
#ifndef VKTCL_OWED_ANSWERS_H
#define VKTCL_OWED_ANSWERS_H

#include "codes.h"

namespace vktcl {

// The answer ids a request block was still owed when its exchange ended before
// the reader's last answer to it: a range from the lowest id that had not come
// to the highest (unbounded while the last block had not come). What comes of
// them later on the line is late: the next exchange reads and drops it. Ids
// run 0, 1, 2, ... for every request block, so an id 0 is never taken for late.
class OwedAnswers {
  public:
    static constexpr int kUnbounded = 0x7FFFFFFF;

    bool any() const { return from_ <= to_; }
    // Whether an answer numbered `id` is one of them (never for id 0).
    bool owes(int id) const { return id != 0 && from_ <= id && id <= to_; }
    void clear() { *this = OwedAnswers(); }
    // The ids `from` to `to` (inclusive) are owed.
    void owe(int from, int to) {
        from_ = from;
        to_ = to;
    }
    // An answer of that block came after all (`status` negative: a frame that
    // did not split, which tells nothing): one that ends the reader's answers
    // (any status but 0x94) ends the debt, and the ids come in order, so any
    // other moves it on past its own id.
    void arrived(int status, int id) {
        if (!any() || status < 0) return;
        if (status != kStatusMoreData)
            clear();
        else if (id >= from_ && id <= to_)
            from_ = id + 1;
    }

  private:
    int from_ = 1;
    int to_ = 0;
};

} // namespace vktcl

#endif
