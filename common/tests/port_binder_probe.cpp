// Opens the serial port library through the port binder, as the libraries that
// bind it do, and prints under which file name the loader found it
// ("opened libvkcom.so.3") or why it could not ("failed <reason>"). The binder
// tests start it with a library path of their own making.
#include <vkcommon/port_binder.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <string>

int main() {
    vk::PortBinder binder;
    void* library = binder.library(vk::PortLibrary::Serial);
    if (library == nullptr) {
        std::printf("failed %s\n", binder.openFailure(vk::PortLibrary::Serial).c_str());
        return 0;
    }
    link_map* map = nullptr;
    if (::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return 1;
    const std::string path = map->l_name;
    std::printf("opened %s\n", path.substr(path.rfind('/') + 1).c_str());
    return 0;
}
