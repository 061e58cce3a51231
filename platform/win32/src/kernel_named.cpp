// Named objects (placeholder until the shared namespace lands).
#include "kernel_internal.h"

namespace ntx::k {

HANDLE NamedCreateOrOpen(NamedKind, const char*, bool, const NamedParams&) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}
void RelayRegister(Waiter*) {}
void RelayUnregister(Waiter*) {}

}  // namespace ntx::k
