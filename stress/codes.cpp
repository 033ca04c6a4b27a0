#include "codes.h"

#include <vkcom/vizer.h>
#include <vkkrn.h>
#include <vktcl.h>
#include <vktcp.h>

#include <cstdio>

namespace vkstress {

std::string_view familyName(Family family) {
    switch (family) {
    case Family::Com: return "com";
    case Family::Tcp: return "tcp";
    case Family::Usb: return "usb";
    case Family::Krn: return "krn";
    case Family::Tcl: return "tcl";
    case Family::Board: return "board";
    }
    return "?";
}

bool CodeBook::inRange(int code) const {
    for (const Range& range : ranges) {
        if (code >= range.low && code <= range.high) return true;
    }
    return false;
}

namespace {

// The board link libraries return the status of their board commands, read as
// a signed byte: 0 success, 1 a failed transfer, 2 another telegram's answer,
// any other value the firmware's status in their KXx0ComError numbering; and
// checkConnection reports a latched link error as a negative number. So a
// negative result is documented as long as it fits a signed byte; the family
// checks every result, negative or not, against what the header gives for its
// operation.
int boardResultText(int code, char* text) {
    if (code < -128 || code > 127) return -1;
    std::snprintf(text, 128, "%s %d",
                  code < 0 ? "a link error or a firmware status read as a signed byte:" : "status", code);
    return 0;
}

} // namespace

// The ranges as each header states them: its own codes first, then those it
// passes on. libvkkrn passes on the codes of the serial and TCP libraries its
// readers use here; libvktcl those of libvkkrn and of the port libraries.
CodeBook codeBook(Family family) {
    switch (family) {
    case Family::Com: return {"libvkcom", {{-1099, -1000}}, &VIZER_GetErrorText};
    case Family::Tcp: return {"libvktcp", {{-1299, -1200}}, &VKTCP_GetErrorText};
    case Family::Usb: return {"libvkusb", {{-1199, -1100}}, nullptr};
    case Family::Krn: return {"libvkkrn", {{-4099, -4000}, {-1299, -1000}}, &VKKRN_GetErrorText};
    case Family::Tcl:
        return {"libvktcl", {{-4299, -4200}, {-4099, -4001}, {-1299, -1001}}, &VKTCL_GetErrorText};
    case Family::Board: return {"the board link libraries", {{-128, -1}}, &boardResultText};
    }
    return {};
}

} // namespace vkstress
