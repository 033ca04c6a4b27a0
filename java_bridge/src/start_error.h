// The last error of a start whose callback may run before the start returns.
#ifndef NUBOKRN4J_START_ERROR_H
#define NUBOKRN4J_START_ERROR_H

#include <vkdm/vkdm_core.h>

namespace nubokrn4j {

// A start's last error: 0 before the library can run the task (whose
// callback records its own status, maybe before the start returns); a refusal
// puts the earlier one back, as a start that the library refuses leaves it.
class StartError final {
  public:
    explicit StartError(VKDM_KRNReader& module) : module_(module), before_(module.GetLastError()) {
        module_.SetLastError(0);
    }
    void refused() const { module_.SetLastError(before_); }

  private:
    VKDM_KRNReader& module_;
    int before_;
};

} // namespace nubokrn4j

#endif
