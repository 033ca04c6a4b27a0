// The look-up of a port by number: what it may give while the family's own
// opens and closes of that port are known.
#include "../open_handles.h"

#include <gtest/gtest.h>

namespace vkstress {
namespace {

// Passed to judge as the code meaning none open; the cases accept it only when the port may have
// been closed at some moment of the call.
constexpr int kNoneOpen = -1001;

TEST(OpenHandles, ALookUpGivesThePortAsItWasAtSomeMomentAndNeverFailsForAClose) {
    OpenHandles port;
    // Taken before any change, so it is the port with nothing open.
    const OpenHandles::Look closed = port.look();
    OpenHandles::Look open;
    OpenHandles::Look opening;
    {
        OpenHandles::Change change(port);
        change.opened(7);
        // Taken while the Change is still in scope, so it records an open under way; paired with a
        // later open look it still lets 0 pass.
        opening = port.look();
    }
    // Taken once the Change has left scope, so the open of handle 7 is complete.
    open = port.look();
    struct Case {
        const char* name;
        OpenHandles::Look before;
        OpenHandles::Look after;
        int result;
        bool wrong;
    };
    const Case cases[] = {
        {"open all along: its handle", open, open, 7, false},
        {"open all along: not found", open, open, 0, true},
        {"open all along: none open", open, open, kNoneOpen, true},
        {"open all along: another handle", open, open, 8, true},
        {"open all along: failed for another port's close", open, open, -1023, true},
        {"closed all along: not found", closed, closed, 0, false},
        {"closed all along: none open", closed, closed, kNoneOpen, false},
        {"closed all along: a handle", closed, closed, 7, true},
        {"opened meanwhile: not found", closed, open, 0, false},
        {"opened meanwhile: its handle", closed, open, 7, false},
        {"opened meanwhile: failed", closed, open, -1020, true},
        {"an open under way at the begin: not found", opening, open, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // judge gives an empty result when the reported result fits some moment between the two
        // looks, else a report: for closed then open, 0 and 7 pass but -1020 does not.
        EXPECT_EQ(!OpenHandles::judge(c.before, c.after, c.result, kNoneOpen).empty(), c.wrong);
    }
}

} // namespace
} // namespace vkstress
