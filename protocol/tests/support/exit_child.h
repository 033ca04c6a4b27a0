// What the exit programs (children of the exit tests) share: the case named on
// their command line, and a reader of the simulator on loopback TCP, through
// libvktcp loaded as the reader library would load it.
#ifndef VKKRN_TESTS_EXIT_CHILD_H
#define VKKRN_TESTS_EXIT_CHILD_H

#include <krnsim/simulator.h>
#include <vkkrn.h>
#include <vktcp.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstring>

// The case whose name is the only argument; null when there is none such.
template <typename Case, std::size_t N> const Case* namedCase(const Case (&cases)[N], int argc, char** argv) {
    if (argc != 2) return nullptr;
    for (const Case& c : cases)
        if (std::strcmp(argv[1], c.name) == 0) return &c;
    return nullptr;
}

// A new reader on a TCP connection to the simulator; -1 when none.
inline int simTcpReader(krnsim::Simulator& sim) {
    void* tcp = ::dlopen("libvktcp.so", RTLD_NOW | RTLD_GLOBAL);
    if (tcp == nullptr) return -1;
    auto connect = reinterpret_cast<VKTCP_Connect_Fn>(::dlsym(tcp, "VKTCP_Connect"));
    if (connect == nullptr) return -1;
    return VKKRN_NewReader(connect("127.0.0.1", sim.listenTcp().port));
}

#endif
