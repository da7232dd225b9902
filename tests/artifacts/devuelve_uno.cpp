// A library of one routine, RMDLLuno, that returns 1 at once and asks
// nothing of the host: hostcall_cases.sh holds what hostcall says of it.
#include "rutinas.h"

namespace {
rm_int32 RM_CALL uno(void *, rm_uint32, void *, void *, void *, const HostServices *) { return 1; }
}  // namespace

extern "C" {
__attribute__((visibility("default"))) extern const EntryRow RM_EntryPoints[] = {
    {"RMDLLuno", uno, "RMDLLuno"},
    {nullptr, nullptr, nullptr},
};
}
