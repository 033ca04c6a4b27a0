// A KRN reader on the simulated USB bus: the maker's vendor id, the second
// generation's product, and the strings the USB library identifies it by (the
// device id in hex at index 1).
#ifndef VKBRIDGE_USB_READER_H
#define VKBRIDGE_USB_READER_H

#include <usbsim/usbsim.h>
#include <vkusb/vkusb.h>

#include <cstdint>
#include <cstdio>

namespace vkbridge {

inline usbsim::ReaderProfile usbReader(std::uint32_t id) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", id);
    usbsim::ReaderProfile profile;
    profile.vendor = VKUSB_VENDOR_ID;
    profile.product = 2;
    profile.strings = {{1, hex}, {3, "KRN-SIM"}, {5, "ID KRN.SIM200-U"}, {6, "NUBO RCI2"}, {10, "TN-4711"}};
    return profile;
}

} // namespace vkbridge

#endif
