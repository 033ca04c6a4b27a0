/*
 * Fills a VizerApi table with the library's functions as linked from its static core. Tests can
 * then call the core in the same process, under a FakeUart installed for the whole library.
 */
#include "linked_api.h"

namespace vkcom_test {

VizerApi linkedVizerApi() {
    VizerApi api;
    api.GetDLLVersion = VIZER_GetDLLVersion;
    api.GetErrorText = VIZER_GetErrorText;
    api.GetLastError = VIZER_GetLastError;
    api.DetectPort = VIZER_DetectPort;
    api.AddEventHandler = VIZER_AddEventHandler;
    api.DelEventHandler = VIZER_DelEventHandler;
    api.OpenPort = VIZER_OpenPort;
    api.ClosePort = VIZER_ClosePort;
    api.GetPortList = VIZER_GetPortList;
    api.GetPortPara = VIZER_GetPortPara;
    api.SetPortPara = VIZER_SetPortPara;
    api.DoPortCmd = VIZER_DoPortCmd;
    api.GetPortHnd = VIZER_GetPortHnd;
    api.Transceive = VIZER_Transceive;
    api.Transmit = VIZER_Transmit;
    api.Receive = VIZER_Receive;
    api.AddEventHandlerEx = VIZER_AddEventHandlerEx;
    api.DelEventHandlerEx = VIZER_DelEventHandlerEx;
    return api;
}

} // namespace vkcom_test
