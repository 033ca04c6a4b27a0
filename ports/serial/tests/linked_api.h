// The library's functions and its registry of ports as linked from its static
// core, for the programs that run the core with a simulated UART underneath.
#ifndef VKCOM_TESTS_LINKED_API_H
#define VKCOM_TESTS_LINKED_API_H

#include "vizer_api.h"
#include "vizer_drv_hnd.h"

extern vkcom::VIZERDrvHnd g_LibVizerDrvHnd;

namespace vkcom_test {

VizerApi linkedVizerApi();

} // namespace vkcom_test

#endif
