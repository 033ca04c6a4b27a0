// Which handle a port number has open, as the opens and closes the family
// makes tell it, for judging a look-up by number made meanwhile: a look-up
// answers from the ports open at one moment during it, and a close of another
// port never makes it fail.
#ifndef VKSTRESS_OPEN_HANDLES_H
#define VKSTRESS_OPEN_HANDLES_H

#include <cstdint>
#include <mutex>
#include <string>

namespace vkstress {

class OpenHandles {
  public:
    // What was known at one moment: the handle open (0: none), and whether
    // no open or close was under way; `changes` counts the begins and ends
    // of opens and closes so far.
    struct Look {
        int handle = 0;
        bool settled = true;
        std::uint64_t changes = 0;
    };

    // An open or close of the port from its begin to its end.
    class Change {
      public:
        explicit Change(OpenHandles& handles);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        void opened(int handle);
        void closed(int handle);

      private:
        OpenHandles& handles_;
    };

    Look look() const;

    // What is wrong with the look-up's `result`, begun when `before` was known
    // and ended when `after` was (empty: nothing). `noneOpen`: the code for
    // no port open at all.
    static std::string judge(const Look& before, const Look& after, int result, int noneOpen);

  private:
    mutable std::mutex mutex_; // guards the three below; taken alone
    int handle_ = 0;
    int underWay_ = 0;
    std::uint64_t changes_ = 0;
};

} // namespace vkstress

#endif
