/*
 * Loads a board library through the platform's LoadLibraryA and binds each operation the binding
 * header lists into a BoardApi by its decorated name, collecting every name it cannot find into
 * one message. The destructor calls unload, which clears all pointers before it closes the module.
 */
#include "board_api.h"

#include <vkplatform/kernel_services.h>

#include <dlfcn.h>

namespace vkstress {

using vkplatform::kernel::GetProcAddress;
using vkplatform::kernel::LoadLibraryA;

BoardLibrary::~BoardLibrary() {
    unload();
}

std::string BoardLibrary::load(const std::string& directory, const char* name, bool firstBoard) {
    const std::string path = directory + "/" + name + ".dll";
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
        const char* error = ::dlerror();
        return "cannot load " + path + ": " + (error != nullptr ? error : "?");
    }
    std::string missing;
// The decorated name is "_", the operation, "@" and the byte count the header's list gives; a
// symbol that cannot be found leaves its pointer null and only adds its name to `missing`.
#define VKSTRESS_BOARD_BIND(name, bytes)                                                                     \
    api_.name = reinterpret_cast<decltype(&::name)>(GetProcAddress(module_, "_" #name "@" #bytes));          \
    if (api_.name == nullptr) missing += " _" #name "@" #bytes;
    KXX0_COMMON_OPERATIONS(VKSTRESS_BOARD_BIND)
    if (firstBoard) {
        KXX0_FIRST_BOARD_OPERATIONS(VKSTRESS_BOARD_BIND)
    }
#undef VKSTRESS_BOARD_BIND
    return missing.empty() ? std::string() : path + " lacks" + missing;
}

std::string BoardLibrary::unload() {
    // Cleared before the module check, so after any unload api() holds only null pointers, even
    // when dlclose fails.
    api_ = BoardApi{};
    if (module_ == nullptr) return {};
    void* module = module_;
    module_ = nullptr;
    if (::dlclose(module) == 0) return {};
    const char* error = ::dlerror();
    return error != nullptr ? error : "dlclose failed";
}

} // namespace vkstress
