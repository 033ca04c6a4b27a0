// A board library as a caller meets it: loaded by path through the platform's
// loader, every operation of the binding header bound by its decorated name.
#ifndef VKSTRESS_BOARD_API_H
#define VKSTRESS_BOARD_API_H

#include <KXx0EVALOComm.h>

#include <string>

namespace vkstress {

// Every operation of the header as a typed pointer.
struct BoardApi {
#define VKSTRESS_BOARD_FIELD(name, bytes) decltype(&::name) name = nullptr;
    KXX0_COMMON_OPERATIONS(VKSTRESS_BOARD_FIELD)
    KXX0_FIRST_BOARD_OPERATIONS(VKSTRESS_BOARD_FIELD)
#undef VKSTRESS_BOARD_FIELD
};

// One loaded board library.
class BoardLibrary {
  public:
    BoardLibrary() = default;
    ~BoardLibrary();
    BoardLibrary(const BoardLibrary&) = delete;
    BoardLibrary& operator=(const BoardLibrary&) = delete;

    // Loads "<directory>/<name>.dll" (the loader's name for lib<name>.so) and
    // binds every operation, antennaSetTrimVal only when `firstBoard`: "" or
    // what went wrong.
    std::string load(const std::string& directory, const char* name, bool firstBoard);
    // Unloads it: "" or what went wrong.
    std::string unload();

    const BoardApi& api() const { return api_; }

  private:
    void* module_ = nullptr;
    BoardApi api_;
};

} // namespace vkstress

#endif
